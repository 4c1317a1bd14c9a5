// Polyphase synthesis filterbank.
//
// Each channel keeps two halves of 17 x 16 matrixed values. Column idx of both halves is
// written per slot (see Dct32); the window pass reads only the half of idx's parity, where
// column (idx + m) & 15 holds the values of the slot m slots back that the window applies at
// that distance. Nothing is shifted, and only 33 of the 64 matrixed values are kept.
#include <cstring>

#include "engine/cpu_features.h"
#include "layer3/stages.h"
#include "layer3/synthesis_kernels.h"
#include "layer3/tables.h"

double SynthWindow[264];

namespace {
void BuildSynthWindowLanes();
} // namespace

void BuildSynthWindow() {
  // Full 512-tap window in 16-bit units, extended by its symmetry about 256.
  double w[512];
  for (int i = 0; i <= 256; i++)
    w[i] = 32768.0 * SynthWindowD[i];
  for (int i = 257; i < 512; i++) {
    const int mirror = 512 - i;
    w[i] = (mirror % 64 == 0) ? w[mirror] : -w[mirror];
  }

  // Folded into the order in which the window pass reads it.
  double* out = SynthWindow;
  for (int k = 0; k < 8; k++) {
    *out++ = w[64 * k];
    *out++ = -w[64 * k + 32];
    *out++ = -w[64 * k + 48];
  }
  for (int j = 1; j <= 15; j++) {
    for (int l = 0; l < 4; l++) {
      *out++ = w[j + 64 * l];
      *out++ = w[32 - j + 64 * l];
      *out++ = w[32 + j + 64 * l];
      *out++ = -w[64 - j + 64 * l];
    }
  }
  BuildSynthWindowLanes();
  // The kernels' build is chosen here, at initialisation, rather than in the first decode.
  ChosenCpuPath();
}

// The window pass's coefficients as the lanes of its row sums use them: for row j and step t,
// {a, -b} (or {-a, b} at odd t) against the newer value e and {b, a} against the older o.
double SynthWindowLanes[15][8][4];

namespace {

void BuildSynthWindowLanes() {
  for (int j = 1; j <= 15; j++) {
    const double* ab = SynthWindow + 24 + 16 * (j - 1);
    for (int t = 0; t < 8; t++) {
      const double a = ab[2 * t];
      const double b = ab[2 * t + 1];
      double* lanes = SynthWindowLanes[j - 1][t];
      lanes[0] = t % 2 == 0 ? a : -a;
      lanes[1] = t % 2 == 0 ? -b : b;
      lanes[2] = b;
      lanes[3] = a;
    }
  }
}

} // namespace

// out[0] and out[16], the two sums of a single chain each.
static inline void WindowEnds(const double (*h)[16], const int* col, double* out) {
  const double* win = SynthWindow;
  double sum = 0.0;
  for (int k = 0; k < 8; k++) {
    sum = sum + win[3 * k] * h[0][col[2 * k]];
    sum = sum + win[3 * k + 1] * h[0][col[2 * k + 1]];
  }
  out[0] = sum;

  sum = 0.0;
  for (int k = 0; k < 8; k++)
    sum = sum + win[3 * k + 2] * h[1][col[2 * k + 1]];
  out[16] = sum;
}

void WindowPassPlain(const double (*h)[16], const int* col, double* out) {
  WindowEnds(h, col, out);
  const double* win = SynthWindow;
  // One pass over a row gives out[j] and out[32 - j]: step s pairs the slot s back with the
  // slot 15 - s back.
  for (int j = 1; j <= 15; j++) {
    const double* row = h[j + 1];
    const double* ab = win + 24 + 16 * (j - 1);
    double x = 0.0;
    double y = 0.0;
    for (int s = 0; s < 8; s += 2) {
      double e = row[col[s]];
      double o = row[col[15 - s]];
      double a = ab[2 * s];
      double b = ab[2 * s + 1];
      x = (x + e * a) + o * b;
      y = o * a + (y - e * b);

      e = row[col[s + 1]];
      o = row[col[14 - s]];
      a = ab[2 * s + 2];
      b = ab[2 * s + 3];
      x = (x - e * a) + o * b;
      y = o * a + (y + e * b);
    }
    out[j] = x;
    out[32 - j] = y;
  }
}

namespace {

typedef double Pair __attribute__((vector_size(16)));

inline Pair LoadPair(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The plain form with x and y of a row in the two lanes of one sum. Per lane each step is the
// plain one: y - e * b is y + e * (-b) and o * a + (...) is (...) + o * a, both exact in IEEE
// arithmetic, so every lane adds the same rounded terms in the same order.
inline __attribute__((always_inline)) void WindowPassLanes(const double (*h)[16], const int* col,
                                                           double* out) {
  WindowEnds(h, col, out);
  for (int j = 1; j <= 15; j++) {
    const double* row = h[j + 1];
    const double* lanes = SynthWindowLanes[j - 1][0];
    Pair acc = {0.0, 0.0};
#pragma GCC unroll 8
    for (int t = 0; t < 8; t++) {
      const double e = row[col[t]];
      const double o = row[col[15 - t]];
      acc = acc + Pair{e, e} * LoadPair(lanes + 4 * t);
      acc = acc + Pair{o, o} * LoadPair(lanes + 4 * t + 2);
    }
    out[j] = acc[0];
    out[32 - j] = acc[1];
  }
}

} // namespace

void WindowPassSse2(const double (*h)[16], const int* col, double* out) {
  WindowPassLanes(h, col, out);
}

#if KELVO_X86
__attribute__((target("avx2"))) void WindowPassAvx2(const double (*h)[16], const int* col,
                                                    double* out) {
  WindowPassLanes(h, col, out);
}
#endif

WindowPassFunction ChosenWindowPass() {
#if KELVO_X86
  if (ChosenCpuPath() == kCpuAvx2) return WindowPassAvx2;
#endif
  return WindowPassSse2;
}

void SynthesiseGranule(DecoderInstance* instance, int32_t channels, double granule[2][576],
                       GranuleSlots& slots) {
  const WindowPassFunction pass = ChosenWindowPass();
  for (int t = 0; t < 18; t++) {
    const int idx = (instance->synthIndex + 15) & 15;
    instance->synthIndex = idx;
    const int half = idx & 1;

    for (int32_t ch = 0; ch < channels; ch++) {
      double(*store)[17][16] = instance->synthStore[ch];
      Dct32(&store[half][0][idx], &store[1 - half][0][idx], granule[ch] + t);
    }

    int col[16];
    for (int m = 0; m < 16; m++)
      col[m] = (idx + m) & 15;

    double* samples = slots[t];
    for (int32_t ch = 0; ch < channels; ch++) {
      double out[32];
      pass(instance->synthStore[ch][half], col, out);
      for (int n = 0; n < 32; n++)
        samples[n * channels + ch] = out[n] * 3.0517578125e-05;
    }
  }
}
