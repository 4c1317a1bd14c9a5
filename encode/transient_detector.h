// Attacks and releases in the upper half of the band: where the energy above a quarter of the
// rate jumps up or falls away from one short block to the next, so that the enhancement's gains
// can jump there too.
#pragma once

#include <cstdint>

// A quarter of a 384-sample enhancement frame.
constexpr uint32_t kTransientBlock = 96;
constexpr uint32_t kHighPassTaps = 31;

struct TransientDetector {
  double highPass[kHighPassTaps]; // a half-band high-pass, centre at tap 15
};

void TransientDetectorInit(TransientDetector* detector);

// Upper-band mean square of the blocks b = 0 .. blocks - 1 of samples (block b is samples
// b * kTransientBlock on, blocks * kTransientBlock at least count), and the square of each of
// the count samples' upper band (squares), for levels measured to the sample; samples past
// either end of the count count as 0.
void UpperBandBlockEnergies(const TransientDetector* detector, const double* samples,
                            uint32_t count, uint32_t blocks, double* energies, double* squares);

// The first block b in [first, last) that starts an attack: its energy, or that of the next
// block where its own rises 3 dB, stands 10 dB above the mean of the four before it (taken as
// no less than 10 dB under the silence floor, so that out of silence the first block past the
// floor is one), and it is itself above that floor. -1 when none does. first must be at least
// 4; block b + 1 is read, so last must not exceed the block count - 1.
int32_t FindAttack(const double* energies, uint32_t first, uint32_t last);

// The first block b in [first, last) that starts a release: the two blocks from b on hold 8 dB
// less than the two before, and those were above the silence floor. -1 when none does. first
// must be at least 2; block b + 1 is read, so last must not exceed the block count - 1.
int32_t FindRelease(const double* energies, uint32_t first, uint32_t last);
