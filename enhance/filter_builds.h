// The block forms of the enhancement filters in a given build (SSE2 or AVX2 on x86), so that
// tests can hold each build to the one-step forms; filters.h's block forms run the build of
// ChosenCpuPath().
#pragma once

#include <cstdint>

#include "engine/cpu_features.h"
#include "enhance/filters.h"

void InterpolateBlockOnPath(CpuPath path, bool highBand, HalfBandInterpolator* interpolator,
                            int32_t channels, uint32_t count, const double* input,
                            double even[2][kEnhancementBlockSteps],
                            double odd[2][kEnhancementBlockSteps]);
void NoiseFilterBankRunBlockOnPath(CpuPath path, NoiseFilterBank* bank, uint32_t count,
                                   const double* noise, double bands[8][kEnhancementBlockSteps]);
void InterpolateBothBandsBlockOnPath(CpuPath path, HalfBandInterpolator* low,
                                     HalfBandInterpolator* high, int32_t channels, uint32_t count,
                                     const double* lowInput, const double* highInput,
                                     double* mixed);
void MixFullRateBlockOnPath(CpuPath path, HalfBandInterpolator* high, FullRateDelay* delay,
                            int32_t channels, uint32_t count, const double* highInput,
                            const double* pcm, double* mixed);
