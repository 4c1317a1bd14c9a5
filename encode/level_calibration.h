// What the decoder's enhancement generator makes of each level, measured by running the
// library's own generator and high-band interpolator: the encoder assumes no law.
#pragma once

#include <cstdint>

#include "encode/band_spectrum.h"

// Short frames reach the levels below this (their deltas work modulo 192).
constexpr int32_t kCodedLevels = 192;
constexpr int32_t kToneIndices = 128;

struct EnhancementCalibration {
  // Mean square in analysis band j (BandPower) per unit squared gain of noise gain i, with
  // every other gain at level 0: [i][j].
  double noisePower[kNoiseBands][kNoiseBands];
  // Neighbouring gains i and i + 1 filter the same noise, and where their bands overlap the two
  // add coherently: band j holds noisePower[i][j] g_i^2 + noisePower[i + 1][j] g_(i+1)^2 +
  // 2 noiseCross[i][j] g_i g_(i+1). Bands further apart do not overlap.
  double noiseCross[kNoiseBands - 1][kNoiseBands];
  // The gain a noise band settles on for each level, and a tone's amplitude.
  double noiseGain[kCodedLevels];
  double toneAmplitude[kCodedLevels];
  // Output amplitude of a tone at each frequency index per unit of its amplitude in the
  // generator: the high-band interpolator takes away from the lowest indices.
  double toneResponse[kToneIndices];
};

// About 0.5 M generator steps. False when out of memory.
bool MeasureEnhancementCalibration(BandSpectrum* spectrum, EnhancementCalibration* out);
