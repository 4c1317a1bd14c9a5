// Fast matrixing of the synthesis filterbank: the 33 values of V[i] = sum_k
// cos((16 + i)(2k + 1)pi/64) S[k] that the window pass reads, in 80 multiplications.
#include <cmath>
#include <cstring>

#include "core/vector_lanes.h"
#include "engine/cpu_features.h"
#include "layer3/dct32_kernels.h"
#include "layer3/stages.h"
#include "layer3/tables.h"

double DctTwiddle1[16];
double DctTwiddle2[8];
double DctTwiddle3[4];
double DctTwiddle4[2];
double DctTwiddle5;

namespace {
void BuildLaneTwiddles();
} // namespace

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
  BuildLaneTwiddles();
}

namespace {

// Row sums shared by both output columns: P[k], k = 1..15, over 16 stage-3 results B
// (B = A + 16 gives the own column's rows, B = A the other column's low-half additions).
// T is double for one channel, or a Pair with a channel in each lane: lane-wise arithmetic
// rounds as the scalar form does, so both channels get the one-channel values bit for bit.
template <typename T> struct RowSums { T p[16]; };

template <typename T> inline void Recombine(const T* b, RowSums<T>* out) {
  T* p = out->p;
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
  const T b57 = b[5] + b[7];
  p[5] = b57 + p[11];
  p[4] = b[4] + b[12];
  p[3] = (b[3] + b57) + p[13];
  p[2] = b[2] + (b[6] + b[14]);
  p[1] = (b[1] + b[3]) + (b[7] + b[15]);
}

// The transform of the 32 subband samples s[k] = x[18 k] into the own and other column's rows
// (own row 1 is never read by the window pass and is left out).
template <typename T> struct Twiddles {
  const T* t1;
  const T* t2;
  const T* t3;
  const T* t4;
  const T* t5;
};

// The twiddles in every lane, so that the vector forms multiply by a load rather than a
// broadcast.
Pair PairTwiddle1[16];
Pair PairTwiddle2[8];
Pair PairTwiddle3[4];
Pair PairTwiddle4[2];
Pair PairTwiddle5[1];
#if KELVO_X86
Quad QuadTwiddle1[16];
Quad QuadTwiddle2[8];
Quad QuadTwiddle3[4];
Quad QuadTwiddle4[2];
Quad QuadTwiddle5[1];
#endif

template <typename T>
inline __attribute__((always_inline)) void Matrix(const T s[32], T own[17], T other[17],
                                                  const Twiddles<T>& tw) {
  T a[32];

  // Stage 1: input butterflies, s = 2 * bitreverse3(j).
  static const int kS[8] = {0, 8, 4, 12, 2, 10, 6, 14};
  for (int j = 0; j < 8; j++) {
    const int k = kS[j];
    const T s0 = s[k];
    const T s1 = s[31 - k];
    const T s2 = s[15 - k];
    const T s3 = s[16 + k];
    a[4 * j] = s0 + s1;
    a[4 * j + 1] = (s0 - s1) * tw.t1[2 * j];
    a[4 * j + 2] = s2 + s3;
    a[4 * j + 3] = (s3 - s2) * tw.t1[2 * j + 1];
  }

  // Stage 2: radix-4 butterflies inside each group of eight.
  for (int o = 0; o < 4; o++) {
    for (int n = 0; n < 2; n++) {
      T* g = a + 8 * o + n;
      const T p = g[0], q = g[2], r = g[4], t = g[6];
      const T u = p + q;
      const T v = (p - q) * tw.t2[2 * o];
      const T w = (r - t) * tw.t2[2 * o + 1];
      g[0] = (t + r) + u;
      g[2] = w + v;
      g[4] = (u - (t + r)) * tw.t3[o];
      g[6] = (v - w) * tw.t3[o];
    }
  }

  // Stage 3: radix-4 butterflies across the groups.
  for (int n = 0; n < 8; n++) {
    const T p = a[n], q = a[n + 8], r = a[n + 16], t = a[n + 24];
    const T u = p + q;
    const T v = (p - q) * tw.t4[0];
    const T w = (r - t) * tw.t4[1];
    a[n] = (t + r) + u;
    a[n + 8] = w + v;
    a[n + 16] = (u - (t + r)) * tw.t5[0];
    a[n + 24] = (v - w) * tw.t5[0];
  }

  // Stage 4: own row r = P[r - 1] of the upper half; other row r adds P[17 - r] of the
  // lower half.
  RowSums<T> high, low;
  Recombine(a + 16, &high);
  Recombine(a, &low);
  own[0] = a[16];
  other[0] = a[16];
  other[1] = a[0];
  for (int r = 2; r <= 16; r++) {
    own[r] = high.p[r - 1];
    other[r] = high.p[r - 1] + low.p[17 - r];
  }
}

// Each twiddle into lanes copies of it at out.
void Spread(const double* twiddles, int count, int lanes, double* out) {
  for (int i = 0; i < count; i++)
    for (int l = 0; l < lanes; l++)
      out[lanes * i + l] = twiddles[i];
}

void BuildLaneTwiddles() {
  const double* tables[5] = {DctTwiddle1, DctTwiddle2, DctTwiddle3, DctTwiddle4, &DctTwiddle5};
  const int counts[5] = {16, 8, 4, 2, 1};
  Pair* pairs[5] = {PairTwiddle1, PairTwiddle2, PairTwiddle3, PairTwiddle4, PairTwiddle5};
  for (int n = 0; n < 5; n++)
    Spread(tables[n], counts[n], 2, reinterpret_cast<double*>(pairs[n]));
#if KELVO_X86
  Quad* quads[5] = {QuadTwiddle1, QuadTwiddle2, QuadTwiddle3, QuadTwiddle4, QuadTwiddle5};
  for (int n = 0; n < 5; n++)
    Spread(tables[n], counts[n], 4, reinterpret_cast<double*>(quads[n]));
#endif
}

} // namespace

// own and other are the slot's column (17 neighbouring rows) in its own half and in the other
// half of the store.
void Dct32(double* own, double* other, const double* x) {
  double s[32], ownRows[17], otherRows[17];
  for (int k = 0; k < 32; k++)
    s[k] = x[18 * k];
  const Twiddles<double> tw = {DctTwiddle1, DctTwiddle2, DctTwiddle3, DctTwiddle4, &DctTwiddle5};
  Matrix(s, ownRows, otherRows, tw);
  for (int r = 0; r <= 16; r++) {
    if (r != 1) own[r] = ownRows[r];
    other[r] = otherRows[r];
  }
}

void Dct32TwoChannels(double* own0, double* other0, double* own1, double* other1, const double* x0,
                      const double* x1) {
  Pair s[32], ownRows[17], otherRows[17];
  for (int k = 0; k < 32; k++)
    s[k] = Pair{x0[18 * k], x1[18 * k]};
  const Twiddles<Pair> tw = {PairTwiddle1, PairTwiddle2, PairTwiddle3, PairTwiddle4, PairTwiddle5};
  Matrix(s, ownRows, otherRows, tw);
  for (int r = 0; r <= 16; r++) {
    if (r != 1) {
      own0[r] = ownRows[r][0];
      own1[r] = ownRows[r][1];
    }
    other0[r] = otherRows[r][0];
    other1[r] = otherRows[r][1];
  }
}

#if KELVO_X86
__attribute__((target("avx2"))) void Dct32TwoChannelsTwoSlots(const double* x0, const double* x1,
                                                              Dct32Rows* rows) {
  Quad s[32], ownRows[17], otherRows[17];
  ownRows[1] = Quad{};
  for (int k = 0; k < 32; k++) {
    // Slots t and t + 1 of a subband are neighbours in the granule: one load per channel,
    // joined in registers (a vector load of separately stored lanes would stall).
    Pair left, right;
    std::memcpy(&left, x0 + 18 * k, sizeof left);
    std::memcpy(&right, x1 + 18 * k, sizeof right);
    s[k] = __builtin_shufflevector(left, right, 0, 1, 2, 3);
  }
  const Twiddles<Quad> tw = {QuadTwiddle1, QuadTwiddle2, QuadTwiddle3, QuadTwiddle4, QuadTwiddle5};
  Matrix(s, ownRows, otherRows, tw);
  std::memcpy(rows->own, ownRows, sizeof rows->own);
  std::memcpy(rows->other, otherRows, sizeof rows->other);
}
#endif
