// Frame header reading and validation, and the byte-wise search for the next header.
#include <cstdint>

#include "core/frame_header.h"
#include "engine/instance.h"

namespace {

// The stream words of an accepted header; the sample rate is the stream's own until the
// frame's enhancement data says otherwise.
void FillStreamWords(DecoderInstance* instance) {
  FrameHeaderParse(instance->header, &instance->frame);
  instance->layer = 3; // only Layer III gets past the acceptance test
  instance->version = instance->frame.version;
  instance->bitrate = instance->frame.bitrate;
  instance->sampleRate = instance->frame.sampleRate;
  instance->channels = instance->frame.channels;
  instance->enhancement = -1;
}

} // namespace

extern "C" int DecoderDecodeFrame(DecoderInstance* instance) {
  if (!ValidInstance(instance)) return DECODER_INVALID_HANDLE;
  if (instance->state == kLostSync) return DECODER_FRAME_LOST;
  if (instance->state == kInFrame) {
    // The previous frame's remaining main data stands between us and the next header.
    if (BitReaderFill(&instance->reservoir) != 0) return DECODER_END_OF_DATA;
  }
  if (instance->state == kExpectHeader || instance->state == kInFrame) {
    uint8_t bytes[4];
    if (ReadExact(instance, bytes, 4) < 4) return DECODER_END_OF_DATA;
    instance->state = kHeaderHeld;
    instance->header = FrameHeaderWord(bytes);
  }
  if (!FrameHeaderAccepted(instance->header)) {
    instance->state = kLostSync;
    return DECODER_FRAME_LOST;
  }
  FillStreamWords(instance);
  if (instance->frame.crcBytes > 0) {
    // The CRC word is skipped unchecked; a short skip leaves the header held for a retry.
    if (ReadExact(instance, nullptr, instance->frame.crcBytes) < instance->frame.crcBytes)
      return DECODER_END_OF_DATA;
  }
  instance->state = kInFrame;
  return DecodeFrameBody(instance);
}

extern "C" int DecoderResync(DecoderInstance* instance) {
  if (!ValidInstance(instance)) return DECODER_INVALID_HANDLE;
  if (instance->state != kLostSync) return DECODER_OK;
  uint32_t window = 0;
  for (;;) {
    uint8_t byte;
    if (instance->readCallback(instance->readUser, &byte, 1) != 1) return DECODER_END_OF_DATA;
    window = (window << 8) | byte;
    if (FrameHeaderAccepted(window)) {
      instance->header = window;
      instance->state = kHeaderHeld;
      return DECODER_OK;
    }
  }
}
