// The enhancement signal: eight shaped noise bands and four tones per channel, one value per
// channel and step, gliding linearly from set to set.
#include <cmath>

#include "enhance/enhancement.h"
#include "enhance/process_filters.h"

namespace {

constexpr double kPiOver128 = 0.02454369260617026;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kLevelFactor = 0.025085832971998418; // log10(2) / 12: 12 levels per octave
constexpr int32_t kLevelOffset = 188;                 // the level of gain 1
constexpr double kToneScale = 0.25;
constexpr double kTransientFactor = 4.0;
constexpr double kNoiseScale = 9.313225746154785e-10; // 2^-30
constexpr double kNoiseOffset = 0.5;

// Only called at frame starts: pow stays out of the per-step path.
inline double LevelGain(int32_t level) {
  return std::pow(10.0, (level - kLevelOffset) * kLevelFactor);
}

inline uint32_t FrameLengthOf(const EnhancementParams& params) {
  return (params.frameMode & 1) ? 384u : 576u;
}

void StartFrame(EnhancementState* state, int32_t channels) {
  state->framePos = 0;
  state->quarter = 0;
  if (state->ringCount > 0 && state->ring[state->ringRead].channelCount == channels) {
    state->active = &state->ring[state->ringRead];
    state->ringCount -= 1;
    state->ringRead = (state->ringRead + 1) & 3u;
    state->frameLength = FrameLengthOf(*state->active);
  } else {
    // A set for another channel layout stays queued; the parser has to resynchronise.
    state->active = &DefaultEnhancementParams;
    state->resync = 1;
    state->frameLength = FrameLengthOf(state->current);
  }

  const EnhancementParams& set = *state->active;
  const double steps = static_cast<double>(state->frameLength / 2);
  const double g = set.transientQuarter != -1 ? kTransientFactor : 1.0;

  for (int k = 0; k < 4; ++k) {
    double target;
    if (set.toneEnabled[k] != 0) {
      target = (128 - set.toneFrequency[k]) * kPiOver128;
      // A silent tone may jump to its frequency; a sounding one (even a residue) glides.
      if (state->toneAmplitude[0][k] == 0.0 && state->toneAmplitude[1][k] == 0.0)
        state->toneIncrement[k] = target;
    } else {
      target = state->toneIncrement[k];
    }
    state->toneIncrementSlope[k] = ((target - state->toneIncrement[k]) / steps) * g;
  }

  for (int c = 0; c < channels; ++c) {
    for (int k = 0; k < 4; ++k) {
      const double target =
          set.toneEnabled[k] != 0 ? kToneScale * LevelGain(set.toneLevel[c][k]) : 0.0;
      state->toneAmplitudeSlope[c][k] = ((target - state->toneAmplitude[c][k]) / steps) * g;
    }
    for (int j = 0; j < 8; ++j) {
      const double target = LevelGain(set.noiseLevel[c][j]);
      state->noiseGainSlope[c][j] = ((target - state->noiseGain[c][j]) / steps) * g;
    }
  }
}

} // namespace

uint32_t NoiseRandom() {
  const uint64_t next =
      static_cast<uint64_t>(gEnhancementProcess.noiseRandomState) * 16807u % 2147483647u;
  gEnhancementProcess.noiseRandomState = static_cast<uint32_t>(next);
  return static_cast<uint32_t>(next);
}

void GeneratorStep(EnhancementState* state, int32_t channels, double values[2]) {
  if (state == nullptr || state->magic != kEnhancementMagic) return;
  if (channels < 1 || channels > 2) return;

  if (state->framePos == 0 || state->framePos == state->frameLength)
    StartFrame(state, channels);
  else if (state->framePos % (state->frameLength / 4) == 0)
    state->quarter += 1;

  // r is 1..2^31 - 2, so the sample lies strictly inside (-1, 1).
  const int32_t centred = static_cast<int32_t>(NoiseRandom()) - (1 << 30);
  double bands[8];
  bands[0] = (centred + kNoiseOffset) * kNoiseScale;
  NoiseFilterBankRun(&gEnhancementProcess.noiseFilterBank, bands);

  // Read on every step: the set is referenced, not copied.
  const int32_t transientQuarter = state->active->transientQuarter;
  const bool glides =
      transientQuarter == -1 || transientQuarter == static_cast<int32_t>(state->quarter);

  // The phase moves by the increment from before this step's glide.
  double tone[4];
  for (int k = 0; k < 4; ++k) {
    state->tonePhase[k] += state->toneIncrement[k];
    if (state->tonePhase[k] >= kTwoPi) state->tonePhase[k] -= kTwoPi;
    if (glides) state->toneIncrement[k] += state->toneIncrementSlope[k];
    tone[k] = std::sin(state->tonePhase[k]);
  }

  // Every gain and amplitude is used at its old value, then moved.
  for (int c = 0; c < channels; ++c) {
    double sum = 0.0;
    for (int j = 0; j < 8; ++j) {
      sum += bands[7 - j] * state->noiseGain[c][j];
      if (glides) state->noiseGain[c][j] += state->noiseGainSlope[c][j];
    }
    for (int k = 0; k < 4; ++k) {
      sum += tone[k] * state->toneAmplitude[c][k];
      if (glides) state->toneAmplitude[c][k] += state->toneAmplitudeSlope[c][k];
    }
    values[c] = sum;
  }

  state->framePos += 2;
}
