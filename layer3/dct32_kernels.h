// The matrixing of two channels at once (see Dct32): one channel in each vector lane, each
// channel's rows bit for bit those of Dct32 on it alone.
#pragma once

void Dct32TwoChannels(double* own0, double* other0, double* own1, double* other1, const double* x0,
                      const double* x1);
