// The matrixing of two channels at once (see Dct32), and of two channels' two slots: one
// channel (and slot) in each vector lane, each one's rows bit for bit those of Dct32 on it
// alone.
#pragma once

#include "engine/cpu_features.h"

void Dct32TwoChannels(double* own0, double* other0, double* own1, double* other1, const double* x0,
                      const double* x1);

#if KELVO_X86
// Rows 0..16 of the own and other column (own row 1 is left unset, as Dct32 leaves it) in
// the lanes: left slot t, left slot t + 1, right slot t, right slot t + 1.
struct Dct32Rows {
  double own[17][4];
  double other[17][4];
};

// The two slots from x0 and x1 (slot t of each channel) on; only for a CPU that has AVX2.
void Dct32TwoChannelsTwoSlots(const double* x0, const double* x1, Dct32Rows* rows);
#endif
