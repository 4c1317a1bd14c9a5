// Header acceptance and the frame arithmetic derived from a header word.
#include "core/frame_header.h"

#include "core/bitrate_table.h"

namespace {

// Tests whether a header word is an acceptable Layer III one and turns such a word into rates,
// sizes and sample counts. Parsing runs the acceptance test first, then the table lookups, then
// the frame length. Nothing is kept between calls.
constexpr int32_t kBaseSampleRates[3] = {44100, 48000, 32000};

} // namespace

extern "C" int FrameHeaderAccepted(uint32_t header) {
  return (header & 0xFFE00000u) == 0xFFE00000u && (header & 0x60000u) == 0x20000u &&
         (header & 0xF000u) != 0xF000u && (header & 0xF000u) != 0 && (header & 0xC00u) != 0xC00u;
}

extern "C" uint32_t FrameHeaderFrameBytes(int32_t version, int32_t bitrate, int32_t sampleRate,
                                          uint32_t padding) {
  const uint32_t kbps = static_cast<uint32_t>(bitrate);
  const uint32_t rate = static_cast<uint32_t>(sampleRate);
  if (rate == 0) return 0;
  // The division truncates before the padding is added: 128 kbit/s at 44100 Hz in MPEG-1 gives
  // 18432000 / 44100 = 417, or 418 with padding.
  return version == 10 ? kbps * 144000u / rate + padding : kbps * 144000u / (2u * rate) + padding;
}

extern "C" int FrameHeaderParse(uint32_t header, FrameHeaderFields* fields) {
  // Acceptance must come first: it rules out sampling-rate index 3 and bit-rate index 15, which
  // would read past the ends of the two tables.
  if (!FrameHeaderAccepted(header) || fields == nullptr) return 0;
  int32_t version;
  int32_t rate = kBaseSampleRates[(header >> 10) & 3u];
  if ((header & 0x100000u) == 0) {
    version = 25;
    // Index 0 gives 44100 / 4 = 11025 Hz.
    rate /= 4;
  } else if (header & 0x80000u) {
    version = 10;
  } else {
    version = 20;
    rate /= 2;
  }
  const bool mono = ((header >> 6) & 3u) == 3u;
  fields->version = version;
  fields->sampleRate = rate;
  fields->channels = mono ? 1 : 2;
  fields->bitrate = BitrateKbps[version < 20 ? 0 : 1][(header >> 12) & 15u];
  fields->frameBytes = FrameHeaderFrameBytes(version, fields->bitrate, rate, (header >> 9) & 1u);
  if (version == 10) {
    fields->sideInfoBytes = mono ? 17 : 32;
    fields->samplesPerFrame = 1152;
  } else {
    fields->sideInfoBytes = mono ? 9 : 17;
    fields->samplesPerFrame = 576;
  }
  fields->crcBytes = ((header >> 16) & 1u) ? 0 : 2;
  return 1;
}

extern "C" int FrameHeadersCompatible(uint32_t a, uint32_t b) {
  // Version (bits 20-19), layer (18-17) and sampling-rate index (11-10).
  const uint32_t mask = 0x001E0C00u;
  return FrameHeaderAccepted(a) && FrameHeaderAccepted(b) && (a & mask) == (b & mask);
}
