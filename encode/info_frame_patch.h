// lame's info frame made true of the re-laid stream: the byte counts, the seek table, the
// music CRC and the tag CRC follow the frames as written, not as lame made them.
#pragma once

#include <cstdint>

struct InfoFramePatch {
  uint64_t audioBytes;      // of the audio frames after the info frame
  uint16_t musicCrc;        // CRC-16/ARC of those bytes
  uint64_t tocOffsets[100]; // byte offset, from the first audio frame, of the frame at i %
  bool variable;            // frames of more than one bit rate: "Xing" rather than "Info"
  uint32_t frames;          // audio frames
  uint32_t padding;         // end padding, samples at the stream rate
};

// Rewrites the info frame in place; false when it is not a Xing/Info frame with the LAME
// extension (nothing is changed then).
bool PatchInfoFrame(uint8_t* frame, uint32_t length, const InfoFramePatch* patch);
