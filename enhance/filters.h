// The enhancement layer's filters (noise filter bank, half-band interpolators, full-rate
// delay): their history records, kept per instance in EnhancementState, and their one-step
// and block operations.
#pragma once

#include <cstdint>

struct EnhancementState;

// Histories are doubled rings: each value is stored at i and i + N, so that every FIR sum
// reads one contiguous window.
struct NoiseFilterBank {
  uint32_t position; // P, 0..63
  double stage1[128];
  double stage2[2][128];
  double stage3[4][128];
};

struct HalfBandInterpolator {
  uint32_t position; // I, 0..67, shared by both channels
  double history[2][136];
};

struct FullRateDelay {
  uint32_t position; // 0..67
  double frames[68][2];
};

// Every history of one instance's enhancement signal, and its noise generator's state.
struct EnhancementFilters {
  NoiseFilterBank noiseFilterBank;
  HalfBandInterpolator lowBandInterpolator;
  HalfBandInterpolator highBandInterpolator;
  FullRateDelay fullRateDelay;
  uint32_t noiseRandomState; // kNoiseSeed when the instance is created, never reseeded
};

constexpr uint32_t kNoiseSeed = 379960547u;

// Clears every history and position index; the noise state runs on.
void ClearEnhancementHistories(EnhancementFilters* filters);

// The mixer works in blocks of at most this many generator steps; the block forms below take
// counts up to it. Each gives exactly the values of the one-step operations run in turn.
constexpr uint32_t kEnhancementBlockSteps = 32;

void NoiseFilterBankReset(NoiseFilterBank* bank);
// bands[0] holds one noise sample on entry; on return bands[m] holds band m.
void NoiseFilterBankRun(NoiseFilterBank* bank, double bands[8]);
// count runs at once: noise[s] in, band m of run s out in bands[m][s].
void NoiseFilterBankRunBlock(NoiseFilterBank* bank, uint32_t count, const double* noise,
                             double bands[8][kEnhancementBlockSteps]);

void InterpolatorReset(HalfBandInterpolator* interpolator);
// Phase 0 pushes v and replaces it by the filtered value (negated for the high band); phase 1
// replaces v by the value written 33 pushes before the newest.
void LowBandInterpolate(HalfBandInterpolator* interpolator, int phase, int32_t channels, double* v);
void HighBandInterpolate(HalfBandInterpolator* interpolator, int phase, int32_t channels,
                         double* v);
// count steps at once, step s being a phase-0 call on input[s * channels + c] that gives
// even[c][s], then a phase-1 call that gives odd[c][s].
void LowBandInterpolateBlock(HalfBandInterpolator* interpolator, int32_t channels, uint32_t count,
                             const double* input, double even[2][kEnhancementBlockSteps],
                             double odd[2][kEnhancementBlockSteps]);
void HighBandInterpolateBlock(HalfBandInterpolator* interpolator, int32_t channels, uint32_t count,
                              const double* input, double even[2][kEnhancementBlockSteps],
                              double odd[2][kEnhancementBlockSteps]);

// The full-rate mixer's sums in output order: count steps of the high band on highInput (as
// the block form above) added to the 2 count frames of pcm through the full-rate delay (as
// FullRateDelayExchangeBlock): mixed[(2 s + w) * channels + c] = delayed value + high-band
// phase-w value of step s.
void MixFullRateBlock(HalfBandInterpolator* high, FullRateDelay* delay, int32_t channels,
                      uint32_t count, const double* highInput, const double* pcm, double* mixed);
// Both bands at once, as the half-rate mixer sums them: count steps of the low band on
// lowInput and the high band on highInput (as the block forms above), giving
// mixed[(2 s + w) * channels + c] = low phase-w value + high phase-w value of step s.
void InterpolateBothBandsBlock(HalfBandInterpolator* low, HalfBandInterpolator* high,
                               int32_t channels, uint32_t count, const double* lowInput,
                               const double* highInput, double* mixed);

void FullRateDelayReset(FullRateDelay* delay);
// Replaces frame by the one given 68 exchanges earlier (zeros while the ring fills).
void FullRateDelayExchange(FullRateDelay* delay, double frame[2]);
// frames exchanges at once, sample frames interleaved by channel; for one channel the ring's
// second value takes 0, as from the one-frame form.
void FullRateDelayExchangeBlock(FullRateDelay* delay, int32_t channels, uint32_t frames,
                                const double* input, double* output);

// count generator steps at once (channels 1 or 2, a valid state): values[s * channels + c].
// A tone whose amplitude is exactly 0 in every channel and does not move skips its sine: such a
// step's value can then differ from the one-step form only in the sign of a zero, never in a
// 16-bit sample.
void GeneratorRunBlock(EnhancementState* state, int32_t channels, uint32_t count, double* values);
