// Header scanning for the playlist's length estimates and the ID3v2 skip.
#include "plugin/file_probe.h"

#include <cstdlib>

namespace {

// The first frame header is looked for this far into the audio at most, so
// that a large file that is not audio costs little.
constexpr int32_t kScanBytes = 1 << 20;
constexpr int32_t kLargestFrameBytes = 2881; // MPEG-1 Layer III, 320 kbit/s at 32 kHz, padded
constexpr int32_t kId3v2HeaderBytes = 10;

const int32_t kBitratesMpeg1[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                    112, 128, 160, 192, 224, 256, 320, 0};
const int32_t kBitratesMpeg2[16] = {0,  8,  16, 24,  32,  40,  48,  56,
                                    64, 80, 96, 112, 128, 144, 160, 0};
const int32_t kSampleRatesMpeg1[3] = {44100, 48000, 32000};

struct FrameHeader {
  int32_t bitrate = 0;    // kbit/s
  int32_t sampleRate = 0; // Hz
  int32_t frameBytes = 0;
  uint32_t formatBits = 0; // version, layer and sampling rate: equal within a stream
};

// A Layer III header of fixed bit rate, as the decoder accepts it.
bool ParseHeader(const uint8_t* bytes, FrameHeader* header) {
  uint32_t word = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                  (uint32_t{bytes[2]} << 8) | bytes[3];
  if ((word >> 21) != 0x7FF) return false;
  uint32_t version = (word >> 19) & 3; // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
  uint32_t layer = (word >> 17) & 3;
  uint32_t bitrateIndex = (word >> 12) & 15;
  uint32_t samplingIndex = (word >> 10) & 3;
  if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || samplingIndex == 3)
    return false;
  bool mpeg1 = version == 3;
  header->bitrate = mpeg1 ? kBitratesMpeg1[bitrateIndex] : kBitratesMpeg2[bitrateIndex];
  header->sampleRate = kSampleRatesMpeg1[samplingIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  int32_t padding = static_cast<int32_t>((word >> 9) & 1);
  header->frameBytes = (mpeg1 ? 144000 : 72000) * header->bitrate / header->sampleRate + padding;
  header->formatBits = word & 0xFFFE0C00u;
  return true;
}

} // namespace

int32_t LeadingTagBytes(FILE* file, int32_t fileSize) {
  uint8_t header[kId3v2HeaderBytes];
  if (fseek(file, 0, SEEK_SET) != 0) return 0;
  if (fread(header, 1, sizeof header, file) != sizeof header) return 0;
  if (header[0] != 'I' || header[1] != 'D' || header[2] != '3') return 0;
  if (header[3] == 0xFF || header[4] == 0xFF) return 0;
  int64_t size = 0;
  for (int i = 6; i < 10; ++i) {
    if (header[i] & 0x80) return 0; // sizes are syncsafe: seven bits a byte
    size = (size << 7) | header[i];
  }
  const uint8_t kFooterPresent = 0x10;
  size += kId3v2HeaderBytes + ((header[5] & kFooterPresent) ? 10 : 0);
  // A size past the end cannot be a real tag; the decoder's resynchronisation copes.
  if (size > fileSize) return 0;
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
          FrameHeader first, second;
          if (!ParseHeader(window + at, &first)) continue;
          int32_t next = at + first.frameBytes;
          if (next + 4 > got) continue;
          if (!ParseHeader(window + next, &second) || second.formatBits != first.formatBits)
            continue;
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
