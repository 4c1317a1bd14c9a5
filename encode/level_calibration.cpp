// Calibration runs: the generator driven with known sets, its output read back.
#include "encode/level_calibration.h"

#include <cmath>
#include <cstring>
#include <new>

#include "enhance/enhancement.h"
#include "enhance/filters.h"

namespace {

constexpr int32_t kFullGainLevel = 188; // the set used to measure the noise bands
constexpr uint32_t kFrameSteps = 288;   // generator steps of a 576-sample frame
// Per band, kNoiseChunks runs of kNoiseSteps steps, about 110 analysis windows each: the
// noise's chance level over one run alone was up to 0.12 dB off in a band, the same for every
// stream (the noise starts from one seed), and was heard as that band's steady bias; four are
// within 0.04 dB.
constexpr uint32_t kNoiseSteps = 65536;
constexpr uint32_t kNoiseChunks = 4;
constexpr uint32_t kWindow = 1152;    // the analysis window of a 576-sample frame
constexpr uint32_t kToneSteps = 1024; // 2048 output samples: whole periods of every index
constexpr uint32_t kWarmSteps = 2 * kFrameSteps;

// A state as the decoder makes it, in the caller's memory rather than through the library's
// allocation hooks (which the host may not have installed).
void InitState(EnhancementState* state) {
  std::memset(state, 0, sizeof *state);
  state->magic = kEnhancementMagic;
  state->indicator = -1;
  state->resync = 1;
  state->current = DefaultEnhancementParams;
  ClearEnhancementHistories(&state->filters);
  state->filters.noiseRandomState = kNoiseSeed;
}

void Queue(EnhancementState* state, const EnhancementParams& set) {
  state->ring[state->ringWrite] = set;
  state->ringWrite = (state->ringWrite + 1) & 3u;
  state->ringCount += 1;
}

EnhancementParams MonoSet() {
  EnhancementParams set = DefaultEnhancementParams;
  set.channelCount = 1;
  set.noiseBandCount = 7;
  return set;
}

// steps generator steps of one channel with set queued for every frame, as the mixer runs
// them: generator block, then the high-band interpolator (2 output samples a step). out may be
// null when only the state matters.
void Run(EnhancementState* state, const EnhancementParams& set, uint32_t steps, double* out) {
  constexpr uint32_t kBlock = kEnhancementBlockSteps;
  while (steps > 0) {
    const uint32_t count = steps < kBlock ? steps : kBlock;
    // A block holds at most one frame start: one queued set is always there.
    while (state->ringCount < 2)
      Queue(state, set);
    double values[kBlock];
    GeneratorRunBlock(state, 1, count, values);
    double even[2][kBlock], odd[2][kBlock];
    HighBandInterpolateBlock(&state->filters.highBandInterpolator, 1, count, values, even, odd);
    if (out) {
      for (uint32_t s = 0; s < count; ++s) {
        *out++ = even[0][s];
        *out++ = odd[0][s];
      }
    }
    steps -= count;
  }
}

} // namespace

bool MeasureEnhancementCalibration(BandSpectrum* spectrum, EnhancementCalibration* out) {
  EnhancementState* state = new (std::nothrow) EnhancementState;
  double* samples = new (std::nothrow) double[2 * kNoiseSteps];
  double* power = new (std::nothrow) double[kSpectrumBins];
  const bool ok = state && samples && power;
  if (ok) {
    // The level laws: every gain and amplitude reaches its target by the end of a frame.
    InitState(state);
    for (int32_t v = 0; v < kCodedLevels; ++v) {
      EnhancementParams set = MonoSet();
      set.noiseLevel[0][0] = v;
      set.toneEnabled[0] = 1;
      set.toneFrequency[0] = 64;
      set.toneLevel[0][0] = v;
      // Only this set queued, so that the frame starting now plays it.
      state->ringCount = 0;
      state->ringRead = state->ringWrite;
      Run(state, set, kFrameSteps, nullptr);
      out->noiseGain[v] = state->noiseGain[0][0];
      out->toneAmplitude[v] = state->toneAmplitude[0][0];
    }

    // Each noise gain alone at the full-gain level, then each neighbouring pair together; the
    // analysis windows at half overlap. Every run starts from the same noise, so the pair's
    // excess over its two bands alone is the coherent part, not chance.
    for (int32_t run = 0; run < 2 * kNoiseBands - 1; ++run) {
      const int32_t i = run < kNoiseBands ? run : run - kNoiseBands;
      const bool pair = run >= kNoiseBands;
      InitState(state);
      EnhancementParams set = MonoSet();
      // The generator plays all eight levels whatever noiseBandCount says, so band 7, which no
      // frame can carry, is measured too.
      set.noiseLevel[0][i] = kFullGainLevel;
      if (pair) set.noiseLevel[0][i + 1] = kFullGainLevel;
      Run(state, set, kWarmSteps, nullptr);
      double sums[kNoiseBands] = {};
      uint32_t windows = 0;
      for (uint32_t chunk = 0; chunk < kNoiseChunks; ++chunk) {
        Run(state, set, kNoiseSteps, samples);
        for (uint32_t at = 0; at + kWindow <= 2 * kNoiseSteps; at += kWindow / 2, ++windows) {
          BandSpectrumPower(spectrum, samples + at, 1, kWindow, power);
          for (int32_t j = 0; j < kNoiseBands; ++j)
            sums[j] += BandPower(power, j);
        }
      }
      const double gain = state->noiseGain[0][i];
      for (int32_t j = 0; j < kNoiseBands; ++j) {
        const double measured = sums[j] / windows;
        if (!pair) {
          out->noisePower[i][j] = measured / (gain * gain);
        } else {
          const double next = state->noiseGain[0][i + 1];
          const double alone =
              out->noisePower[i][j] * gain * gain + out->noisePower[i + 1][j] * next * next;
          out->noiseCross[i][j] = (measured - alone) / (2.0 * gain * next);
        }
      }
    }

    // Each tone index alone: over 2048 output samples index f makes whole periods, so one DFT
    // bin holds it exactly.
    for (int32_t f = 0; f < kToneIndices; ++f) {
      InitState(state);
      EnhancementParams set = MonoSet();
      set.noiseBandCount = 0;
      set.toneEnabled[0] = 1;
      set.toneFrequency[0] = f;
      set.toneLevel[0][0] = kFullGainLevel;
      Run(state, set, kWarmSteps, nullptr);
      Run(state, set, kToneSteps, samples);
      const uint32_t n = 2 * kToneSteps;
      const double cycles = ToneCycles(f) * n;
      double re = 0.0, im = 0.0;
      for (uint32_t t = 0; t < n; ++t) {
        const double phase = 6.283185307179586 * cycles * t / n;
        re += samples[t] * std::cos(phase);
        im -= samples[t] * std::sin(phase);
      }
      const double amplitude = 2.0 * std::sqrt(re * re + im * im) / n;
      out->toneResponse[f] = amplitude / state->toneAmplitude[0][0];
    }
  }
  delete state;
  delete[] samples;
  delete[] power;
  return ok;
}
