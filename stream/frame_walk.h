// Walking the frames of a stream by their headers alone: the confirmed search for a header
// (the sync lock) and the index of every frame's offset that exact seeking uses.
#pragma once

#include <cstdint>

#include "stream/byte_source.h"

// A header is taken only when the next kConfirmingHeaders headers, each at the distance the
// one before it gives, pass the acceptance test with the same version, layer and sampling
// rate, or when that chain ends exactly at the end of the audio. A false header in a picture
// or in junk passes the test with a chance of about 1 in 40 000 per following header, so
// three make a false lock practically impossible while costing four frames of look-ahead.
constexpr int kConfirmingHeaders = 3;

// Every search gives up after this many bytes of candidates: the first frame is looked for
// this far past the leading tags, and after damage the next one this far on. A damaged
// stretch longer than that ends the stream (or the frame index) there.
constexpr int64_t kSearchLimitBytes = 8 * 1024 * 1024;

// Searches [from, end) (end < 0: to the end of the source), at most searchLimit bytes of
// candidates (< 0: no limit), for a confirmed header; with reference not 0 only headers of
// the reference's version, layer and rate are candidates. Returns the offset, or -1.
int64_t FindConfirmedHeader(ByteSource* bytes, int64_t from, int64_t end, uint32_t reference,
                            int64_t searchLimit, uint32_t* header);

struct FrameIndex {
  int64_t* offsets; // of every frame, in order; the last may be cut short by the end
  uint32_t count;
  uint32_t capacity;
  int64_t end; // one past the last frame
};

// Walks the frames from first (a header compatible with reference) to end, stepping over
// damaged stretches with the confirmed search. Returns false when memory runs out.
bool FrameIndexBuild(FrameIndex* index, ByteSource* bytes, int64_t first, int64_t end,
                     uint32_t reference);
void FrameIndexRelease(FrameIndex* index);
// The number of the frame that starts at offset, or -1.
int64_t FrameIndexFind(const FrameIndex* index, int64_t offset);
