// Which build of the vector kernels runs. Both give the same output bit for bit; the choice is
// made once per process from the CPU, and KELVO_CPU=baseline forces the baseline so that tests
// can run both.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#define KELVO_X86 1
#else
#define KELVO_X86 0
#endif

// Accumulators a vector kernel keeps in registers: half the vector registers, the rest holding
// coefficients and loads (32-bit x86 has 8 of them, x86-64 16).
#if defined(__i386__)
#define KELVO_ACCUMULATORS 4
#else
#define KELVO_ACCUMULATORS 8
#endif

enum CpuPath { kCpuBaseline = 0, kCpuAvx2 = 1 };

// The path for a CPU with or without AVX2 and the value of KELVO_CPU (null when unset).
CpuPath CpuPathFor(bool hasAvx2, const char* setting);

// The path of this process, decided at the first call (made by DecoderInitialise) and fixed
// from then on.
CpuPath ChosenCpuPath();
