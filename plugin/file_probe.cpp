// Header scanning for the playlist's length estimates and the ID3v2 skip.
#include "plugin/file_probe.h"

#include <cstdlib>

#include "core/frame_header.h"
#include "stream/id3v2_header.h"

namespace {

// The first frame header is looked for this far into the audio at most, so
// that a large file that is not audio costs little.
constexpr int32_t kScanBytes = 1 << 20;
constexpr int32_t kLargestFrameBytes = 2881; // MPEG-1 Layer III, 320 kbit/s at 32 kHz, padded
constexpr int32_t kId3v2HeaderBytes = 10;

} // namespace

int32_t LeadingTagBytes(FILE* file, int32_t fileSize) {
  uint8_t header[kId3v2HeaderBytes];
  if (fseek(file, 0, SEEK_SET) != 0) return 0;
  if (fread(header, 1, sizeof header, file) != sizeof header) return 0;
  const uint64_t size = Id3v2TagBytes(header);
  // A size past the end cannot be a real tag; the decoder's resynchronisation copes.
  if (size > static_cast<uint64_t>(fileSize)) return 0;
  return static_cast<int32_t>(size);
}

int32_t LengthFromBitrate(int64_t audioBytes, int32_t bitrateKbps) {
  if (bitrateKbps <= 0) return 0;
  return static_cast<int32_t>(audioBytes * 125 / (16 * int64_t{bitrateKbps}));
}

int32_t EstimateFileLength(const char* path) {
  FILE* file = fopen(path, "rb");
  if (file == nullptr) return 0;
  int32_t length = 0;
  uint8_t* window = nullptr;
  if (fseek(file, 0, SEEK_END) == 0) {
    long size = ftell(file);
    if (size > 0 && size <= INT32_MAX) {
      int32_t fileSize = static_cast<int32_t>(size);
      int32_t tag = LeadingTagBytes(file, fileSize);
      int32_t audioBytes = fileSize - tag;
      int32_t windowBytes = audioBytes < kScanBytes + kLargestFrameBytes + 4
                                ? audioBytes
                                : kScanBytes + kLargestFrameBytes + 4;
      window = static_cast<uint8_t*>(malloc(static_cast<size_t>(windowBytes) + 1));
      if (window != nullptr && fseek(file, tag, SEEK_SET) == 0) {
        int32_t got =
            static_cast<int32_t>(fread(window, 1, static_cast<size_t>(windowBytes), file));
        for (int32_t at = 0; at + 4 <= got && at < kScanBytes; ++at) {
          // A header the decoder accepts, confirmed by a second one at the frame's distance.
          const uint32_t word = FrameHeaderWord(window + at);
          FrameHeaderFields first;
          if (!FrameHeaderParse(word, &first)) continue;
          int32_t next = at + static_cast<int32_t>(first.frameBytes);
          if (next + 4 > got) continue;
          if (!FrameHeadersCompatible(word, FrameHeaderWord(window + next))) continue;
          length = LengthFromBitrate(audioBytes, first.bitrate);
          break;
        }
      }
    }
  }
  free(window);
  fclose(file);
  return length;
}
