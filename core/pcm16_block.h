// Blocks of decoded samples to 16 bits, each value exactly as ToPcm16 converts it (NaN to the
// positive limit, saturation, truncation toward zero).
#pragma once

#include <cstdint>

#include "engine/cpu_features.h"

// out[i] = ToPcm16(in[i]) and, scaled, ToPcm16(in[i] * gain), for count values.
typedef void (*Pcm16BlockFunction)(const double* in, uint32_t count, double gain, int16_t* out);

void Pcm16BlockPlain(const double* in, uint32_t count, double gain, int16_t* out);
void Pcm16ScaledBlockPlain(const double* in, uint32_t count, double gain, int16_t* out);
#if KELVO_X86
void Pcm16BlockSse2(const double* in, uint32_t count, double gain, int16_t* out);
void Pcm16ScaledBlockSse2(const double* in, uint32_t count, double gain, int16_t* out);
void Pcm16BlockAvx2(const double* in, uint32_t count, double gain, int16_t* out);
void Pcm16ScaledBlockAvx2(const double* in, uint32_t count, double gain, int16_t* out);
#endif

// The builds for this process's CPU path; the gain is read only by the scaled one.
Pcm16BlockFunction ChosenPcm16Block(bool scaled);
