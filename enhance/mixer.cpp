// Adds the synthetic upper band to a block of decoded audio and converts the sum to 16 bits.
#include "enhance/enhancement.h"
#include "enhance/process_filters.h"

namespace {

// Truncation toward zero with saturation; clamping first keeps the integer conversion in range.
inline int16_t ToPcm16(double v) {
  double q = v * 32768.0;
  q = q < 32767.0 ? q : 32767.0;
  q = q > -32768.0 ? q : -32768.0;
  return static_cast<int16_t>(static_cast<int32_t>(q));
}

} // namespace

void MixEnhancement(EnhancementState* state, const double* pcm, int32_t channels, uint32_t steps,
                    int16_t* out, int fullRate) {
  if (state == nullptr || state->magic != kEnhancementMagic || steps == 0) return;

  EnhancementProcessState& process = gEnhancementProcess;
  const double* input = pcm;
  for (uint32_t step = 0; step < steps; step++) {
    double e[2] = {0.0, 0.0};
    GeneratorStep(state, channels, e);

    for (int w = 0; w < 2; w++) {
      double p[2] = {0.0, 0.0};
      for (int32_t c = 0; c < channels; c++)
        p[c] = input[c];
      if (fullRate) {
        FullRateDelayExchange(&process.fullRateDelay, p);
        if (w == 0) input += channels;
      } else {
        LowBandInterpolate(&process.lowBandInterpolator, w, channels, p);
      }
      HighBandInterpolate(&process.highBandInterpolator, w, channels, e);
      for (int32_t c = 0; c < channels; c++)
        *out++ = ToPcm16(p[c] + e[c]);
    }
    input += channels;
  }
}
