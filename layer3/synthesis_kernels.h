// The builds of the synthesis window pass: one channel's 32 samples (16-bit units) from the
// own half of its store (its 16 columns of 17 rows, row r of column c at 17 c + r), col[m]
// being the column written m slots back. Every build gives the plain form's values bit for
// bit.
#pragma once

#include "engine/cpu_features.h"

typedef void (*WindowPassFunction)(const double (*half)[17], const int* col, double* out);

// The scalar form every other build is held to.
void WindowPassPlain(const double (*half)[17], const int* col, double* out);
// Two-lane vectors (SSE2 on x86).
void WindowPassSse2(const double (*half)[17], const int* col, double* out);
// WindowPassSse2 on both channels of a slot in one pass (the 32-bit build's stereo slots: the
// eight vector registers hold a block of rows of each).
void WindowPassTwoChannelsSse2(const double (*left)[17], const double (*right)[17], const int* col,
                               double* outLeft, double* outRight);
#if KELVO_X86
// The same with AVX2 encodings (no FMA); only for a CPU that has AVX2.
void WindowPassAvx2(const double (*half)[17], const int* col, double* out);
#endif

// The build for this process's CPU path.
WindowPassFunction ChosenWindowPass();
