// The builds of the subband IMDCT and the alias reduction (ImdctSubband and AliasReduce run
// the ones for this process's CPU path).
// Every build gives the plain form's values bit for bit: the vector builds put independent
// outputs side by side in lanes and keep each output's sum in its order.
#pragma once

#include <cstdint>

#include "engine/cpu_features.h"

typedef void (*ImdctSubbandFunction)(double out[18], double store[18], const double in[18],
                                     uint32_t blockType);

// The scalar form every other build is held to.
void ImdctSubbandPlain(double out[18], double store[18], const double in[18], uint32_t blockType);
// Two-lane vectors (SSE2 on x86).
void ImdctSubbandSse2(double out[18], double store[18], const double in[18], uint32_t blockType);
#if KELVO_X86
// Four-lane vectors with AVX2 encodings (no FMA); only for a CPU that has AVX2.
void ImdctSubbandAvx2(double out[18], double store[18], const double in[18], uint32_t blockType);
#endif

// The builds of ImdctGranule, held to the plain form in the same way.
void ImdctGranulePlain(double lines[576], double overlap[32][18], uint32_t blockType, bool mixed);
void ImdctGranuleSse2(double lines[576], double overlap[32][18], uint32_t blockType, bool mixed);
#if KELVO_X86
void ImdctGranuleAvx2(double lines[576], double overlap[32][18], uint32_t blockType, bool mixed);
#endif

// The alias reduction's builds (see AliasReduce), held to the plain form in the same way.
void AliasReducePlain(double* lines, uint32_t count);
void AliasReduceSse2(double* lines, uint32_t count);
#if KELVO_X86
void AliasReduceAvx2(double* lines, uint32_t count);
#endif
