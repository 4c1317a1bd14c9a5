// Header-only walks through the audio: the sync lock and the frame index.
#include "stream/frame_walk.h"

#include <cstring>

#include "core/frame_header.h"
#include "engine/allocator.h"

namespace {

// The index walk reads in large blocks; the search reads little, so that opening a file with
// an info frame costs a few kilobytes.
constexpr uint32_t kWalkReadAhead = 64 * 1024;
constexpr uint32_t kSearchReadAhead = 0;

bool HeaderAt(ByteSource* bytes, int64_t offset, uint32_t* header, uint32_t readAhead) {
  const uint8_t* data = nullptr;
  if (ByteSourcePeek(bytes, offset, 4, readAhead, &data) < 4) return false;
  *header = FrameHeaderWord(data);
  return true;
}

int64_t EndOf(const ByteSource* bytes, int64_t end) {
  if (bytes->size >= 0 && (end < 0 || end > bytes->size)) return bytes->size;
  return end;
}

// Whether the chain of frames from a candidate at offset confirms it.
bool Confirmed(ByteSource* bytes, int64_t offset, uint32_t header, int64_t end) {
  FrameHeaderFields fields;
  int64_t position = offset;
  uint32_t current = header;
  for (int followers = 0; followers <= kConfirmingHeaders; ++followers) {
    if (!FrameHeaderParse(current, &fields)) return false;
    position += fields.frameBytes;
    if (followers == kConfirmingHeaders) return true;
    end = EndOf(bytes, end); // a forward-only source learns its end while reading
    if (end >= 0 && position == end) return true;
    uint32_t next;
    if (!HeaderAt(bytes, position, &next, kSearchReadAhead)) {
      // The stream ends inside this frame: a cut last frame, when a follower confirmed it.
      end = EndOf(bytes, end);
      return end >= 0 && followers > 0 && position > end;
    }
    if (!FrameHeadersCompatible(header, next)) return false;
    current = next;
  }
  return false;
}

bool SameVersion(uint32_t a, uint32_t b) {
  return ((a ^ b) & 0x00180000u) == 0;
}

} // namespace

int64_t FindConfirmedHeader(ByteSource* bytes, int64_t from, int64_t end, uint32_t reference,
                            int64_t searchLimit, uint32_t* header) {
  for (int64_t offset = from;; ++offset) {
    if (searchLimit >= 0 && offset - from >= searchLimit) return -1;
    const int64_t limit = EndOf(bytes, end);
    if (limit >= 0 && offset + 4 > limit) return -1;
    const uint8_t* data = nullptr;
    const uint32_t have = ByteSourcePeek(bytes, offset, 4, kSearchReadAhead, &data);
    if (have < 4) return -1;
    if (data[0] != 0xFF) continue;
    const uint32_t candidate = FrameHeaderWord(data);
    if (!FrameHeaderAccepted(candidate)) continue;
    if (reference != 0 && !FrameHeadersCompatible(reference, candidate)) continue;
    // A source that cannot seek must still hold the candidate once its followers are read.
    const int64_t keptBefore = bytes->keepFrom;
    bytes->keepFrom = offset;
    if (Confirmed(bytes, offset, candidate, end)) {
      *header = candidate;
      return offset;
    }
    bytes->keepFrom = keptBefore;
  }
}

bool FrameIndexBuild(FrameIndex* index, ByteSource* bytes, int64_t first, int64_t end,
                     uint32_t reference) {
  std::memset(index, 0, sizeof *index);
  end = EndOf(bytes, end);
  int64_t position = first;
  index->end = first;
  while (end < 0 || position + 4 <= end) {
    uint32_t header;
    FrameHeaderFields fields;
    if (!HeaderAt(bytes, position, &header, kWalkReadAhead)) break;
    if (!FrameHeadersCompatible(reference, header) || !FrameHeaderParse(header, &fields)) {
      // A stream may change its sampling rate where two streams were joined: a confirmed
      // header of the same version right here carries on the walk.
      if (FrameHeaderParse(header, &fields) && SameVersion(reference, header) &&
          Confirmed(bytes, position, header, end)) {
        reference = header;
      } else {
        position =
            FindConfirmedHeader(bytes, position + 1, end, reference, kSearchLimitBytes, &header);
        if (position < 0) break;
        continue;
      }
    }
    end = EndOf(bytes, end);
    // A cut last frame is kept: what it lacks may be only ancillary data, and the decoder
    // says whether it decodes.
    const bool cut = end >= 0 && position + fields.frameBytes > end;
    if (index->count == index->capacity) {
      const uint32_t maxEntries = 0x7FFFFFFFu / sizeof(int64_t);
      if (index->capacity >= maxEntries) break;
      uint32_t grown = index->capacity ? index->capacity * 2 : 4096;
      if (grown > maxEntries) grown = maxEntries;
      auto* larger =
          static_cast<int64_t*>(LibraryAlloc(grown * static_cast<uint32_t>(sizeof(int64_t))));
      if (larger == nullptr) {
        FrameIndexRelease(index);
        return false;
      }
      if (index->count) std::memcpy(larger, index->offsets, index->count * sizeof(int64_t));
      LibraryFree(index->offsets);
      index->offsets = larger;
      index->capacity = grown;
    }
    index->offsets[index->count++] = position;
    position += fields.frameBytes;
    index->end = cut ? end : position;
    if (cut) break;
  }
  return true;
}

void FrameIndexRelease(FrameIndex* index) {
  LibraryFree(index->offsets);
  std::memset(index, 0, sizeof *index);
}

int64_t FrameIndexFind(const FrameIndex* index, int64_t offset) {
  uint32_t low = 0, high = index->count;
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    if (index->offsets[middle] < offset) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low < index->count && index->offsets[low] == offset ? low : -1;
}
