// Alias reduction and the IMDCT with windowing and overlap-add (first half of the hybrid
// synthesis filterbank).
#include <cmath>
#include <cstdint>

#include "layer3/stages.h"
#include "layer3/tables.h"

double SineLong[36];
double SineShort[12];
double ImdctLongCos[36][18];
double ImdctShortCos[6][6];
double cs[8];
double ca[8];

namespace {

constexpr double kPi = 3.14159265358979323846;

// ImdctLongCos transposed to [k][i]: the long transform runs k in the outer loop so that
// neighbouring outputs accumulate side by side in vector lanes. Each output's sum still starts
// at 0 and takes k in ascending order, so the results equal the row-by-row product bit for bit.
double ImdctLongCosT[18][36];

// Outputs per pass of the long transform: twelve accumulators stay in SSE2 registers, all 36
// would spill to the stack on every k.
constexpr int kLongBlock = 12;

// Inputs past the last nonzero one are left out: a sum starts at +0.0 and so is never -0.0,
// and adding a zero product (the cosines are finite) leaves such a sum as it is, bit for bit.
// The high subbands of most granules are zero throughout.
void LongTransform(double y[36], const double in[18]) {
  int end = 18;
  while (end > 0 && in[end - 1] == 0.0)
    --end;
  for (int base = 0; base < 36; base += kLongBlock) {
    double acc[kLongBlock] = {};
    for (int k = 0; k < end; ++k) {
      const double x = in[k];
      const double* row = ImdctLongCosT[k] + base;
      for (int i = 0; i < kLongBlock; ++i)
        acc[i] += x * row[i];
    }
    for (int i = 0; i < kLongBlock; ++i)
      y[base + i] = acc[i];
  }
}

// Windowed 12-point IMDCT of short window w; in holds the three windows interleaved.
void ShortWindow(double t[12], const double in[18], int w) {
  double s[6];
  for (int r = 0; r < 6; ++r) {
    double sum = 0.0;
    for (int c = 0; c < 6; ++c)
      sum += in[3 * c + w] * ImdctShortCos[r][c];
    s[r] = sum;
  }
  // The twelve rows of the 12-point matrix are the six rows above, up to sign.
  for (int i = 0; i < 3; ++i)
    t[i] = s[3 + i] * SineShort[i];
  for (int i = 3; i < 9; ++i)
    t[i] = -s[8 - i] * SineShort[i];
  for (int i = 9; i < 12; ++i)
    t[i] = -s[i - 9] * SineShort[i];
}

} // namespace

void BuildImdctTables() {
  for (int i = 0; i < 36; ++i)
    SineLong[i] = std::sin((i + 0.5) * kPi / 36.0);
  for (int i = 0; i < 12; ++i)
    SineShort[i] = std::sin((i + 0.5) * kPi / 12.0);
  for (int i = 0; i < 36; ++i) {
    for (int k = 0; k < 18; ++k) {
      ImdctLongCos[i][k] = std::cos(kPi / 72.0 * (2 * i + 19) * (2 * k + 1));
      ImdctLongCosT[k][i] = ImdctLongCos[i][k];
    }
  }
  for (int r = 0; r < 6; ++r) {
    for (int c = 0; c < 6; ++c)
      ImdctShortCos[r][c] = std::cos(kPi / 24.0 * (2 * r + 1) * (2 * c + 1));
  }
  for (int i = 0; i < 8; ++i) {
    const double root = std::sqrt(1.0 + alias_c[i] * alias_c[i]);
    cs[i] = 1.0 / root;
    ca[i] = alias_c[i] / root;
  }
}

void AliasReduce(double* lines, uint32_t count) {
  const uint32_t boundaries = count / 18;
  for (uint32_t b = 1; b < boundaries; ++b) {
    for (uint32_t i = 0; i < 8; ++i) {
      const uint32_t lo = 18 * b - 1 - i;
      const uint32_t hi = 18 * b + i;
      const double a = lines[lo];
      const double c = lines[hi];
      lines[lo] = a * cs[i] - c * ca[i];
      lines[hi] = c * cs[i] + a * ca[i];
    }
  }
}

void ImdctSubband(double out[18], double store[18], const double in[18], uint32_t blockType) {
  if (blockType == 2) {
    double t0[12], t1[12], t2[12];
    ShortWindow(t0, in, 0);
    ShortWindow(t1, in, 1);
    ShortWindow(t2, in, 2);
    for (int j = 0; j < 6; ++j) {
      out[j] = store[j];
      out[6 + j] = store[6 + j] + t0[j];
      out[12 + j] = (t1[j] + t0[6 + j]) + store[12 + j];
      store[j] = t1[6 + j] + t2[j];
      store[6 + j] = t2[6 + j];
      store[12 + j] = 0.0;
    }
    return;
  }

  double y[36];
  LongTransform(y, in);
  if (blockType == 3) {
    for (int i = 0; i < 6; ++i) {
      out[i] = store[i];
      out[6 + i] = y[6 + i] * SineShort[i] + store[6 + i];
      out[12 + i] = y[12 + i] + store[12 + i];
    }
  } else {
    for (int i = 0; i < 18; ++i)
      out[i] = y[i] * SineLong[i] + store[i];
  }
  if (blockType == 1) {
    for (int i = 0; i < 6; ++i) {
      store[i] = y[18 + i];
      store[6 + i] = y[24 + i] * SineShort[6 + i];
      store[12 + i] = 0.0;
    }
  } else {
    for (int i = 0; i < 18; ++i)
      store[i] = y[18 + i] * SineLong[18 + i];
  }
}
