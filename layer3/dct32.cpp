// Fast matrixing of the synthesis filterbank: the 33 values of V[i] = sum_k
// cos((16 + i)(2k + 1)pi/64) S[k] that the window pass reads, in 80 multiplications.
#include <cmath>

#include "layer3/stages.h"
#include "layer3/tables.h"

double DctTwiddle1[16];
double DctTwiddle2[8];
double DctTwiddle3[4];
double DctTwiddle4[2];
double DctTwiddle5;

void BuildDctTables() {
  static const int kBitReverse4[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  const double pi = 3.14159265358979323846;
  for (int i = 0; i < 16; i++)
    DctTwiddle1[i] = 1.0 / (2.0 * std::cos((4 * kBitReverse4[i] + 1) * pi / 64.0));
  for (int i = 0; i < 8; i++)
    DctTwiddle2[i] = 1.0 / (2.0 * std::cos((4 * kBitReverse4[2 * i] + 1) * pi / 32.0));
  for (int i = 0; i < 4; i++)
    DctTwiddle3[i] = 1.0 / (2.0 * std::cos((4 * kBitReverse4[4 * i] + 1) * pi / 16.0));
  for (int i = 0; i < 2; i++)
    DctTwiddle4[i] = 1.0 / (2.0 * std::cos((4 * kBitReverse4[8 * i] + 1) * pi / 8.0));
  DctTwiddle5 = 1.0 / (2.0 * std::cos(pi / 4.0));
}

namespace {

// Row sums shared by both output columns: P[k], k = 1..15, over 16 stage-3 results B
// (B = A + 16 gives the own column's rows, B = A the other column's low-half additions).
struct RowSums {
  double p[16];
};

inline void Recombine(const double* b, RowSums* out) {
  double* p = out->p;
  p[15] = b[15];
  p[14] = b[14];
  p[13] = b[13] + b[15];
  p[12] = b[12];
  p[11] = b[11] + p[13];
  p[10] = b[10] + b[14];
  p[9] = b[9] + (b[11] + b[15]);
  p[8] = b[8];
  p[7] = b[7] + p[9];
  p[6] = b[6] + p[10];
  const double b57 = b[5] + b[7];
  p[5] = b57 + p[11];
  p[4] = b[4] + b[12];
  p[3] = (b[3] + b57) + p[13];
  p[2] = b[2] + (b[6] + b[14]);
  p[1] = (b[1] + b[3]) + (b[7] + b[15]);
}

} // namespace

void Dct32(double* own, double* other, const double* x) {
  double a[32];

  // Stage 1: input butterflies, s = 2 * bitreverse3(j).
  static const int kS[8] = {0, 8, 4, 12, 2, 10, 6, 14};
  for (int j = 0; j < 8; j++) {
    const int s = kS[j];
    const double s0 = x[18 * s];
    const double s1 = x[18 * (31 - s)];
    const double s2 = x[18 * (15 - s)];
    const double s3 = x[18 * (16 + s)];
    a[4 * j] = s0 + s1;
    a[4 * j + 1] = (s0 - s1) * DctTwiddle1[2 * j];
    a[4 * j + 2] = s2 + s3;
    a[4 * j + 3] = (s3 - s2) * DctTwiddle1[2 * j + 1];
  }

  // Stage 2: radix-4 butterflies inside each group of eight.
  for (int o = 0; o < 4; o++) {
    for (int n = 0; n < 2; n++) {
      double* g = a + 8 * o + n;
      const double p = g[0], q = g[2], r = g[4], t = g[6];
      const double u = p + q;
      const double v = (p - q) * DctTwiddle2[2 * o];
      const double w = (r - t) * DctTwiddle2[2 * o + 1];
      g[0] = (t + r) + u;
      g[2] = w + v;
      g[4] = (u - (t + r)) * DctTwiddle3[o];
      g[6] = (v - w) * DctTwiddle3[o];
    }
  }

  // Stage 3: radix-4 butterflies across the groups.
  for (int n = 0; n < 8; n++) {
    const double p = a[n], q = a[n + 8], r = a[n + 16], t = a[n + 24];
    const double u = p + q;
    const double v = (p - q) * DctTwiddle4[0];
    const double w = (r - t) * DctTwiddle4[1];
    a[n] = (t + r) + u;
    a[n + 8] = w + v;
    a[n + 16] = (u - (t + r)) * DctTwiddle5;
    a[n + 24] = (v - w) * DctTwiddle5;
  }

  // Stage 4: own row r = P[r - 1] of the upper half; other row r adds P[17 - r] of the
  // lower half. Own row 1 is never read by the window pass, so it is not written.
  RowSums high, low;
  Recombine(a + 16, &high);
  Recombine(a, &low);
  own[0] = a[16];
  other[0] = a[16];
  other[16] = a[0];
  for (int r = 2; r <= 16; r++) {
    own[16 * r] = high.p[r - 1];
    other[16 * r] = high.p[r - 1] + low.p[17 - r];
  }
}
