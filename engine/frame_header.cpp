// Frame header reading and validation, and the byte-wise search for the next header.
#include <cstdint>

#include "engine/instance.h"
#include "layer3/tables.h"

namespace {

bool Valid(const DecoderInstance* instance) {
  return instance != nullptr && instance->magic == kDecoderMagic;
}

constexpr int32_t kBaseSampleRates[3] = {44100, 48000, 32000};

// The layer code maps through 0, 3, 2, 1; only Layer III gets past the acceptance test.
constexpr int32_t kLayerByCode[4] = {0, 3, 2, 1};

void FillStreamWords(DecoderInstance* instance) {
  const uint32_t header = instance->header;
  instance->layer = kLayerByCode[(header >> 17) & 3u];
  instance->sampleRate = kBaseSampleRates[HeaderSamplingIndex(header)];
  instance->channels = HeaderMode(header) == 3u ? 1 : 2;
  instance->enhancement = -1;
  if ((header & 0x100000u) == 0) {
    instance->version = 25; // the reserved pair 01 is taken as MPEG-2.5 too
    instance->sampleRate /= 4;
  } else if (header & 0x80000u) {
    instance->version = 10;
  } else {
    instance->version = 20;
    instance->sampleRate /= 2;
  }
  instance->bitrate = BitrateKbps[instance->version < 20 ? 0 : 1][HeaderBitrateIndex(header)];
}

} // namespace

bool HeaderAccepted(uint32_t header) {
  return (header & 0xFFE00000u) == 0xFFE00000u && (header & 0x60000u) == 0x20000u &&
         (header & 0xF000u) != 0xF000u && (header & 0xF000u) != 0 && (header & 0xC00u) != 0xC00u;
}

extern "C" int DecoderDecodeFrame(DecoderInstance* instance) {
  if (!Valid(instance)) return DECODER_INVALID_HANDLE;
  if (instance->state == kLostSync) return DECODER_FRAME_LOST;
  if (instance->state == kInFrame) {
    // The previous frame's remaining main data stands between us and the next header.
    if (BitReaderFill(&instance->reservoir) != 0) return DECODER_END_OF_DATA;
  }
  if (instance->state == kExpectHeader || instance->state == kInFrame) {
    uint8_t bytes[4];
    if (ReadExact(instance, bytes, 4) < 4) return DECODER_END_OF_DATA;
    instance->state = kHeaderHeld;
    instance->header = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                       (uint32_t{bytes[2]} << 8) | bytes[3];
  }
  if (!HeaderAccepted(instance->header)) {
    instance->state = kLostSync;
    return DECODER_FRAME_LOST;
  }
  FillStreamWords(instance);
  if (HeaderProtectionBit(instance->header) == 0) {
    // The CRC word is skipped unchecked; a short skip leaves the header held for a retry.
    if (ReadExact(instance, nullptr, 2) < 2) return DECODER_END_OF_DATA;
  }
  instance->state = kInFrame;
  return DecodeFrameBody(instance);
}

extern "C" int DecoderResync(DecoderInstance* instance) {
  if (!Valid(instance)) return DECODER_INVALID_HANDLE;
  if (instance->state != kLostSync) return DECODER_OK;
  uint32_t window = 0;
  for (;;) {
    uint8_t byte;
    if (instance->readCallback(instance->readUser, &byte, 1) != 1) return DECODER_END_OF_DATA;
    window = (window << 8) | byte;
    if (HeaderAccepted(window)) {
      instance->header = window;
      instance->state = kHeaderHeld;
      return DECODER_OK;
    }
  }
}
