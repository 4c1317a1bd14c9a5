// The two complementary half-band interpolators and the full-rate delay of the enhancement
// mixer.
#include <array>

#include "enhance/process_filters.h"

namespace {

constexpr uint32_t kTaps = 68;
constexpr uint32_t kDelayFrames = 68; // matches the interpolators' delay

// First half of the even branch of the half-band filter; the second half mirrors it.
constexpr double kHalfBandHalf[kTaps / 2] = {
    -3.03181204e-06,   8.55238214e-06,    -1.88533613e-05,   3.64286687e-05,    -6.458363434e-05,
    0.00010757851996,  -0.00017077428496, 0.00026077723988,  -0.0003855797905,  0.00055469563598,
    -0.00077928969714, 0.00107230591162,  -0.00144860011064, 0.00192509088194,  -0.00252094923978,
    0.00325785905396,  -0.0041603961727,  0.00525659778314,  -0.00657882959364, 0.00816511542482,
    -0.01006118734054, 0.012323673921,    -0.01502512728774, 0.01826211409092,  -0.02216861671368,
    0.02693909315512,  -0.03287016975886, 0.04044097334554,  -0.05048119785118, 0.06456327101462,
    -0.08606667388436, 0.12379623777472,  -0.21007266413318, 0.63590555927254};

constexpr std::array<double, kTaps> BuildHalfBand() {
  std::array<double, kTaps> h{};
  for (uint32_t k = 0; k < kTaps / 2; k++) {
    h[k] = kHalfBandHalf[k];
    h[kTaps - 1 - k] = kHalfBandHalf[k];
  }
  return h;
}

constexpr std::array<double, kTaps> kHalfBand = BuildHalfBand();

// Writes the new values and moves the shared index on; afterwards history[c] + position is
// the 68-value window of channel c, oldest first.
void Push(HalfBandInterpolator* interpolator, int32_t channels, const double* v) {
  const uint32_t i = interpolator->position;
  for (int32_t c = 0; c < channels; c++) {
    interpolator->history[c][i] = v[c];
    interpolator->history[c][i + kTaps] = v[c];
  }
  interpolator->position = (i + 1) % kTaps;
}

// The odd branch is the centre tap alone: the value written 33 pushes before the newest.
void Delayed(const HalfBandInterpolator* interpolator, int32_t channels, double* v) {
  for (int32_t c = 0; c < channels; c++)
    v[c] = interpolator->history[c][interpolator->position + 34];
}

} // namespace

void InterpolatorReset(HalfBandInterpolator* interpolator) {
  interpolator->position = 0;
  for (auto& channel : interpolator->history)
    for (double& value : channel)
      value = 0.0;
}

void LowBandInterpolate(HalfBandInterpolator* interpolator, int phase, int32_t channels,
                        double* v) {
  if (phase != 0) {
    Delayed(interpolator, channels, v);
    return;
  }
  Push(interpolator, channels, v);
  for (int32_t c = 0; c < channels; c++) {
    const double* window = interpolator->history[c] + interpolator->position;
    double sum = 0.0;
    for (uint32_t k = 0; k < kTaps; k++)
      sum += kHalfBand[k] * window[k];
    v[c] = sum;
  }
}

void HighBandInterpolate(HalfBandInterpolator* interpolator, int phase, int32_t channels,
                         double* v) {
  if (phase != 0) {
    Delayed(interpolator, channels, v);
    return;
  }
  Push(interpolator, channels, v);
  // Subtracting every term negates the low band's sum exactly: the mirror image.
  for (int32_t c = 0; c < channels; c++) {
    const double* window = interpolator->history[c] + interpolator->position;
    double sum = 0.0;
    for (uint32_t k = 0; k < kTaps; k++)
      sum -= kHalfBand[k] * window[k];
    v[c] = sum;
  }
}

void FullRateDelayReset(FullRateDelay* delay) {
  delay->position = 0;
  for (auto& frame : delay->frames) {
    frame[0] = 0.0;
    frame[1] = 0.0;
  }
}

void FullRateDelayExchange(FullRateDelay* delay, double frame[2]) {
  double* slot = delay->frames[delay->position];
  for (int c = 0; c < 2; c++) {
    const double given = frame[c];
    frame[c] = slot[c];
    slot[c] = given;
  }
  delay->position = (delay->position + 1) % kDelayFrames;
}
