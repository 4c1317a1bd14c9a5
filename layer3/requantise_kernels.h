// The builds of the long-block requantisation (Requantise runs the one for this process's CPU
// path). Every build gives the plain form's values bit for bit: lines side by side in lanes,
// each its own product.
#pragma once

#include <cstdint>

#include "engine/cpu_features.h"

// Lines [0, end) of long bands: line j of band b (bounds[b] <= j < bounds[b + 1]) becomes
// bandGains[b] * |q[j]|^(4/3) with the sign of q[j] (+0.0 for q[j] = 0); magnitudes past the
// power table take its last entry. bounds holds every band boundary up to one at or past end.
typedef void (*RequantiseLongFunction)(const int32_t* q, double* out, uint32_t end,
                                       const uint32_t* bounds, const double* bandGains);

// The scalar form every other build is held to.
void RequantiseLongPlain(const int32_t* q, double* out, uint32_t end, const uint32_t* bounds,
                         const double* bandGains);
// Two-lane vectors (SSE2 on x86).
void RequantiseLongSse2(const int32_t* q, double* out, uint32_t end, const uint32_t* bounds,
                        const double* bandGains);
#if KELVO_X86
// Four-lane vectors with AVX2 encodings; only for a CPU that has AVX2.
void RequantiseLongAvx2(const int32_t* q, double* out, uint32_t end, const uint32_t* bounds,
                        const double* bandGains);
#endif
