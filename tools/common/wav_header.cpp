/*
 * Lays out the WAV header field by field at fixed offsets, storing numbers a byte at a time so
 * that the host's byte order does not matter.
 */
#include "common/wav_header.h"

namespace {

void Put32(uint8_t* at, uint32_t value) {
  WavPut16(at, value & 0xFFFF);
  WavPut16(at + 2, value >> 16);
}

void PutTag(uint8_t* at, const char tag[4]) {
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<uint8_t>(tag[i]);
}

} // namespace

void WavPut16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

void WavHeaderBuild(uint8_t header[kWavHeaderBytes], uint32_t sampleRate, uint16_t channels,
                    uint64_t dataBytes) {
  // Tested in 64 bits first, so the casts below cannot cut off a large size.
  bool fits = dataBytes <= kWavLargestData;
  uint32_t blockAlign = 2u * channels;
  PutTag(header, "RIFF");
  // 1000 data bytes give 1036 here and 1000 at offset 40.
  Put32(header + 4, fits ? static_cast<uint32_t>(36 + dataBytes) : kWavUnknownSize);
  PutTag(header + 8, "WAVE");
  PutTag(header + 12, "fmt ");
  Put32(header + 16, 16);   // fmt chunk size
  WavPut16(header + 20, 1); // integer PCM
  WavPut16(header + 22, channels);
  Put32(header + 24, sampleRate);
  // 44100 Hz stereo has blocks of 4 bytes and so 176400 bytes a second.
  Put32(header + 28, sampleRate * blockAlign);
  WavPut16(header + 32, blockAlign);
  WavPut16(header + 34, 16); // bits per sample
  PutTag(header + 36, "data");
  Put32(header + 40, fits ? static_cast<uint32_t>(dataBytes) : kWavUnknownSize);
}
