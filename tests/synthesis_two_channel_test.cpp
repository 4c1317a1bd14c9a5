// The two-channel window pass (both channels of a stereo slot at once) against the plain form
// on each channel: the same bits in every sample, on stores of ordinary values of several
// scales with values of random bits mixed in (NaN, infinities, huge, denormal and signed-zero
// ones; a NaN only has to stay a NaN), at every ring position, the channels' stores different.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "layer3/synthesis_kernels.h"
#include "layer3/tables.h"

namespace {

// Three in four a uniform value of the given scale, else one of random bits: a zero or
// denormal exponent, the infinite one (infinities and NaN), any exponent or that of 2, with a
// zero or random mantissa and either sign.
double Draw(std::mt19937_64& random, double scale) {
  const uint64_t r = random();
  if (r % 4 != 0) return std::uniform_real_distribution<double>(-scale, scale)(random);
  const uint64_t exponents[4] = {0, 0x7FF, 1 + (r >> 8) % 0x7FE, 0x400};
  const uint64_t mantissa = ((r >> 5) & 1) ? random() & ((uint64_t{1} << 52) - 1) : 0;
  const uint64_t bits = ((r >> 2) & 1) << 63 | exponents[(r >> 3) % 4] << 52 | mantissa;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Every sample of one channel, bit for bit; false at the first that differs.
bool SameBits(const double* want, const double* got, const char* channel) {
  for (int n = 0; n < 32; n++) {
    if (std::isnan(want[n]) && std::isnan(got[n])) continue;
    uint64_t a, b;
    std::memcpy(&a, &want[n], sizeof a);
    std::memcpy(&b, &got[n], sizeof b);
    if (a != b) {
      ADD_FAILURE() << channel << " sample " << n << ": " << want[n] << " against " << got[n];
      return false;
    }
  }
  return true;
}

TEST(SynthesisTwoChannelWindow, GivesThePlainFormsBitsOnEachChannel) {
  BuildSynthWindow();
  std::mt19937_64 random(1414);
  for (double scale : {1.0, 32768.0, 1e-300, 1e300}) {
    for (int round = 0; round < 64; round++) {
      double left[16][17], right[16][17];
      for (int c = 0; c < 16; c++) {
        for (int r = 0; r < 17; r++) {
          left[c][r] = Draw(random, scale);
          right[c][r] = Draw(random, scale);
        }
      }
      int col[16];
      const int idx = round % 16;
      for (int m = 0; m < 16; m++)
        col[m] = (idx + m) & 15;
      double wantLeft[32], wantRight[32], gotLeft[32], gotRight[32];
      WindowPassPlain(left, col, wantLeft);
      WindowPassPlain(right, col, wantRight);
      WindowPassTwoChannelsSse2(left, right, col, gotLeft, gotRight);
      if (!SameBits(wantLeft, gotLeft, "left") || !SameBits(wantRight, gotRight, "right")) {
        ADD_FAILURE() << "scale " << scale << ", ring position " << idx;
        return;
      }
    }
  }
}

} // namespace
