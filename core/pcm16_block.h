// Blocks of decoded samples to 16 bits, each value exactly as ToPcm16 converts it (NaN to the
// positive limit, saturation, truncation toward zero).
#pragma once

#include <cstdint>

#include "core/pcm16.h"
#include "engine/cpu_features.h"

// out[i] = ToPcm16(in[i]) and, scaled, ToPcm16(in[i] * gain), for count values.
typedef void (*Pcm16BlockFunction)(const double* in, uint32_t count, double gain, int16_t* out);

// The plain forms (inline: on x86 only the tests use them).
inline void Pcm16BlockPlain(const double* in, uint32_t count, double, int16_t* out) {
  for (uint32_t i = 0; i < count; i++)
    out[i] = ToPcm16(in[i]);
}

inline void Pcm16ScaledBlockPlain(const double* in, uint32_t count, double gain, int16_t* out) {
  for (uint32_t i = 0; i < count; i++)
    out[i] = ToPcm16(in[i] * gain);
}

#if KELVO_X86
void Pcm16BlockSse2(const double* in, uint32_t count, double gain, int16_t* out);
void Pcm16ScaledBlockSse2(const double* in, uint32_t count, double gain, int16_t* out);
void Pcm16BlockAvx2(const double* in, uint32_t count, double gain, int16_t* out);
void Pcm16ScaledBlockAvx2(const double* in, uint32_t count, double gain, int16_t* out);
#endif

// The builds for this process's CPU path; the gain is read only by the scaled one.
Pcm16BlockFunction ChosenPcm16Block(bool scaled);
