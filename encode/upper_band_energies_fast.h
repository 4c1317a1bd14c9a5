// The transient detector's block energies (UpperBandBlockEnergies) computed the same way, sum
// for sum, but with the high-pass filter's interior taken sixteen samples at a time and no bounds
// test per tap: the same bits, about a fifth of the time.
#pragma once

#include <cstdint>

#include "encode/transient_detector.h"

// As UpperBandBlockEnergies: upper-band mean square of the blocks b = 0 .. blocks - 1 of
// samples (block b is samples b * kTransientBlock on), samples past either end of the count
// counting as 0; and, unless squares is null, the square of each of the count samples' upper
// band into squares[0 .. count - 1].
void UpperBandBlockEnergiesFast(const TransientDetector* detector, const double* samples,
                                uint32_t count, uint32_t blocks, double* energies,
                                double* squares = nullptr);
