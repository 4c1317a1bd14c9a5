// The generator's block form in a given build (SSE2 or AVX2 on x86), so that tests can hold
// each build to the one-step form; GeneratorRunBlock runs the build of ChosenCpuPath().
#pragma once

#include <cstdint>

#include "engine/cpu_features.h"
#include "enhance/enhancement.h"

void GeneratorRunBlockOnPath(CpuPath path, EnhancementState* state, int32_t channels,
                             uint32_t count, double* values);
