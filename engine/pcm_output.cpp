// Where decoded audio leaves the decoder: each synthesis slot is converted to 16 bits, or
// mixed with the enhancement first, counted against the output window, and what lies inside
// the window goes to the sink. Gapless trimming and the discards of a seek's pre-roll are
// windows set by the stream layer.
#include <cfloat>
#include <cstdint>

#include "core/pcm16_block.h"
#include "engine/instance.h"
#include "enhance/enhancement.h"

namespace {

constexpr int64_t kLastPosition = INT64_MAX;

// Hands the part of a slot of `frames` sample frames that lies inside the window to the sink,
// and moves the position past the slot.
void Deliver(DecoderInstance* instance, const int16_t* pcm, uint32_t frames, int32_t channels) {
  OutputWindow& window = instance->window;
  const int64_t first = window.position;
  // A position set near the end of the range stays there rather than wrap.
  const int64_t last = first > kLastPosition - frames ? kLastPosition : first + frames;
  window.position = last;

  const int64_t from = first > window.start ? first : window.start;
  const int64_t to = window.end >= 0 && window.end < last ? window.end : last;
  if (from >= to || instance->pcmSink == nullptr) return;
  const uint32_t skipped = static_cast<uint32_t>(from - first);
  const uint32_t values = static_cast<uint32_t>(to - from) * static_cast<uint32_t>(channels);
  instance->pcmSink(instance, instance->sinkUser, pcm + skipped * channels, values);
}

void EmitSlot(DecoderInstance* instance, const double* samples) {
  const int32_t channels = instance->channels;
  const double gain = instance->scaleOutput ? instance->outputGain : 1.0;
  int16_t pcm[4 * kSlotFrames]; // room for twice the slot's frames in 2 channels
  if (!instance->enhancementActive) {
    const uint32_t count = kSlotFrames * static_cast<uint32_t>(channels);
    ChosenPcm16Block(instance->scaleOutput != 0)(samples, count, gain, pcm);
    Deliver(instance, pcm, kSlotFrames, channels);
  } else if (instance->version == 10) {
    // Full rate: the mixer delays the decoded audio and adds the upper band.
    MixEnhancement(instance->enhancementState, samples, channels, kSlotFrames / 2, pcm, 1, gain);
    Deliver(instance, pcm, kSlotFrames, channels);
  } else {
    // Half-rate streams: the mixer interpolates to twice the rate.
    MixEnhancement(instance->enhancementState, samples, channels, kSlotFrames, pcm, 0, gain);
    Deliver(instance, pcm, 2 * kSlotFrames, channels);
  }
}

} // namespace

void EmitGranule(DecoderInstance* instance, const GranuleSlots& slots) {
  for (uint32_t t = 0; t < kGranuleSlots; t++)
    EmitSlot(instance, slots[t]);
}

void OutputWindowReset(DecoderInstance* instance) {
  instance->window.position = 0;
  instance->window.start = 0;
  instance->window.end = -1;
}

extern "C" int DecoderSetOutputWindow(DecoderInstance* instance, int64_t position, int64_t start,
                                      int64_t end) {
  if (!ValidInstance(instance)) return -1;
  instance->window.position = position;
  instance->window.start = start;
  instance->window.end = end;
  return 0;
}

extern "C" int DecoderSetOutputGain(DecoderInstance* instance, double gain) {
  // Written so that NaN fails too.
  if (!ValidInstance(instance) || !(gain >= 0 && gain <= DBL_MAX)) return -1;
  instance->scaleOutput = gain != 1.0;
  instance->outputGain = gain;
  return 0;
}
