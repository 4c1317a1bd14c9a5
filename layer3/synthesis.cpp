// Polyphase synthesis filterbank.
//
// Each channel keeps two halves of 17 x 16 matrixed values. Column idx of both halves is
// written per slot (see Dct32); the window pass reads only the half of idx's parity, where
// column (idx + m) & 15 holds the values of the slot m slots back that the window applies at
// that distance. Nothing is shifted, and only 33 of the 64 matrixed values are kept.
#include <cstring>

#include "engine/cpu_features.h"
#include "layer3/dct32_kernels.h"
#include "layer3/stages.h"
#include "layer3/synthesis_kernels.h"
#include "layer3/tables.h"
#include "core/vector_lanes.h"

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
// The same for the two rows j = 2p + 1 and j + 1 of pair p side by side: lanes 0-1 and 4-5
// are row j's against e and o, lanes 2-3 and 6-7 row j + 1's.
double SynthWindowRowPairs[7][8][8];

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
  for (int p = 0; p < 7; p++) {
    for (int t = 0; t < 8; t++) {
      for (int r = 0; r < 2; r++) {
        const double* lanes = SynthWindowLanes[2 * p + r][t];
        double* pair = SynthWindowRowPairs[p][t];
        pair[2 * r] = lanes[0];
        pair[2 * r + 1] = lanes[1];
        pair[4 + 2 * r] = lanes[2];
        pair[4 + 2 * r + 1] = lanes[3];
      }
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

// The vector builds give x and y of a row the lanes of one sum (a Pair per row, or a Quad per
// two rows j, j + 1 with the lanes x_j, y_j, x_j+1, y_j+1). Per lane each step is the plain
// one: y - e * b is y + e * (-b) and o * a + (...) is (...) + o * a, both exact in IEEE
// arithmetic, so every lane adds the same rounded terms in the same order. Step t runs over a
// block of rows at a time, so that the two columns' offsets are read once per step and the
// rows' sums stay in registers.
template <typename V, int kFirstRow, int kVectors>
inline __attribute__((always_inline)) void WindowRows(const double (*h)[16], const int* col,
                                                      double* out) {
  constexpr int kRows = sizeof(V) / sizeof(Pair);
  V acc[kVectors] = {};
#pragma GCC unroll 2
  for (int t = 0; t < 8; t++) {
    const double* e = &h[0][col[t]];
    const double* o = &h[0][col[15 - t]];
#pragma GCC unroll 8
    for (int v = 0; v < kVectors; v++) {
      const int j = kFirstRow + kRows * v;
      // Row j is h[j + 1]. Broadcasts from memory are plain loads; two rows' are blended.
      V e0, e1, o0, o1;
      for (int l = 0; l < 2 * kRows; l++) {
        e0[l] = e[16 * (j + 1)];
        o0[l] = o[16 * (j + 1)];
        e1[l] = e[16 * (j + kRows)];
        o1[l] = o[16 * (j + kRows)];
      }
      V ev = e0, ov = o0;
      if constexpr (kRows == 2) {
        // Lanes 0-1 of the first operand, 2-3 of the second.
        ev = __builtin_shufflevector(e0, e1, 0, 1, 6, 7);
        ov = __builtin_shufflevector(o0, o1, 0, 1, 6, 7);
      }
      V ce, co;
      const double* lanes = kRows == 1 ? SynthWindowLanes[j - 1][t] : SynthWindowRowPairs[j / 2][t];
      std::memcpy(&ce, lanes, sizeof ce);
      std::memcpy(&co, lanes + 2 * kRows, sizeof co);
      acc[v] = acc[v] + ev * ce;
      acc[v] = acc[v] + ov * co;
    }
  }
  for (int v = 0; v < kVectors; v++) {
    const int j = kFirstRow + kRows * v;
    for (int r = 0; r < kRows; r++) {
      out[j + r] = acc[v][2 * r];
      out[32 - j - r] = acc[v][2 * r + 1];
    }
  }
}

// Rows kFirstRow on in blocks of KELVO_ACCUMULATORS vectors.
template <typename V, int kFirstRow, int kVectors>
inline __attribute__((always_inline)) void WindowRowBlocks(const double (*h)[16], const int* col,
                                                           double* out) {
  constexpr int kBlock = kVectors < KELVO_ACCUMULATORS ? kVectors : KELVO_ACCUMULATORS;
  WindowRows<V, kFirstRow, kBlock>(h, col, out);
  if constexpr (kVectors > kBlock) {
    constexpr int kRows = sizeof(V) / sizeof(Pair);
    WindowRowBlocks<V, kFirstRow + kRows * kBlock, kVectors - kBlock>(h, col, out);
  }
}

} // namespace

void WindowPassSse2(const double (*h)[16], const int* col, double* out) {
  WindowEnds(h, col, out);
  WindowRowBlocks<Pair, 1, 15>(h, col, out);
}

#if KELVO_X86
// Rows 1 to 14 in pairs, row 15 alone.
__attribute__((target("avx2"))) void WindowPassAvx2(const double (*h)[16], const int* col,
                                                    double* out) {
  WindowEnds(h, col, out);
  WindowRowBlocks<Quad, 1, 7>(h, col, out);
  WindowRows<Pair, 15, 1>(h, col, out);
}
#endif

WindowPassFunction ChosenWindowPass() {
#if KELVO_X86
  if (ChosenCpuPath() == kCpuAvx2) return WindowPassAvx2;
#endif
  return WindowPassSse2;
}

namespace {

constexpr double kFullScale = 3.0517578125e-05; // 1 / 32768

// Writes the current slot's 32 sample frames from the channels' stores, column idx newest.
void WindowSlot(DecoderInstance* instance, int32_t channels, WindowPassFunction pass, int idx,
                double* samples) {
  const int half = idx & 1;
  int col[16];
  for (int m = 0; m < 16; m++)
    col[m] = (idx + m) & 15;
  if (channels == 2) {
    double left[32], right[32];
    pass(instance->synthStore[0][half], col, left);
    pass(instance->synthStore[1][half], col, right);
    for (int n = 0; n < 32; n++) {
      samples[2 * n] = left[n] * kFullScale;
      samples[2 * n + 1] = right[n] * kFullScale;
    }
  } else {
    double out[32];
    pass(instance->synthStore[0][half], col, out);
    for (int n = 0; n < 32; n++)
      samples[n] = out[n] * kFullScale;
  }
}

// The next slot's column in the stores, as Dct32 would write it.
int NextColumn(DecoderInstance* instance) {
  const int idx = (instance->synthIndex + 15) & 15;
  instance->synthIndex = idx;
  return idx;
}

#if KELVO_X86
// Stores lanes (2 * slot, 2 * slot + 1 of a pair's rows: slot 0 or 1 of each channel) into
// column idx of both channels' halves.
void StoreSlotRows(DecoderInstance* instance, const Dct32Rows& rows, int slot, int idx) {
  const int half = idx & 1;
  for (int ch = 0; ch < 2; ch++) {
    double(*store)[17][16] = instance->synthStore[ch];
    const int lane = 2 * ch + slot;
    for (int r = 0; r <= 16; r++) {
      if (r != 1) store[half][r][idx] = rows.own[r][lane];
      store[1 - half][r][idx] = rows.other[r][lane];
    }
  }
}
#endif

} // namespace

void SynthesiseGranule(DecoderInstance* instance, int32_t channels, double granule[2][576],
                       GranuleSlots& slots) {
  const WindowPassFunction pass = ChosenWindowPass();
#if KELVO_X86
  // Stereo on AVX2 matrixes two slots of both channels at once; each slot's rows go into the
  // stores only once the window pass of the slot before has read the column they overwrite.
  if (channels == 2 && ChosenCpuPath() == kCpuAvx2) {
    for (int t = 0; t < 18; t += 2) {
      Dct32Rows rows;
      Dct32TwoChannelsTwoSlots(granule[0] + t, granule[1] + t, &rows);
      for (int slot = 0; slot < 2; slot++) {
        const int idx = NextColumn(instance);
        StoreSlotRows(instance, rows, slot, idx);
        WindowSlot(instance, channels, pass, idx, slots[t + slot]);
      }
    }
    return;
  }
#endif
  for (int t = 0; t < 18; t++) {
    const int idx = NextColumn(instance);
    const int half = idx & 1;
    if (channels == 2) {
      double(*left)[17][16] = instance->synthStore[0];
      double(*right)[17][16] = instance->synthStore[1];
      Dct32TwoChannels(&left[half][0][idx], &left[1 - half][0][idx], &right[half][0][idx],
                       &right[1 - half][0][idx], granule[0] + t, granule[1] + t);
    } else {
      double(*store)[17][16] = instance->synthStore[0];
      Dct32(&store[half][0][idx], &store[1 - half][0][idx], granule[0] + t);
    }
    WindowSlot(instance, channels, pass, idx, slots[t]);
  }
}
