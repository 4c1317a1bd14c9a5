// Polyphase synthesis filterbank.
//
// Each channel keeps two halves of 16 columns of 17 matrixed values. Column idx of both halves
// is written per slot (see Dct32); the window pass reads only the half of idx's parity, where
// column (idx + m) & 15 holds the values of the slot m slots back that the window applies at
// that distance. Nothing is shifted, and only 33 of the 64 matrixed values are kept.
#include <cstring>

#include "core/vector_lanes.h"
#include "engine/cpu_features.h"
#include "layer3/dct32_kernels.h"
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

// The window pass's coefficients a and b of row j (lane j, lane 0 unused) at step t, as the
// vector builds load them for a block of rows.
double SynthWindowRows[8][2][16];

namespace {

void BuildSynthWindowLanes() {
  for (int j = 1; j <= 15; j++) {
    const double* ab = SynthWindow + 24 + 16 * (j - 1);
    for (int t = 0; t < 8; t++) {
      SynthWindowRows[t][0][j] = ab[2 * t];
      SynthWindowRows[t][1][j] = ab[2 * t + 1];
    }
  }
}

// Column c of a half: its 17 rows.
inline const double* Column(const double (*half)[17], int c) {
  return half[c];
}

} // namespace

// out[0] and out[16], the two sums of a single chain each.
static inline void WindowEnds(const double (*half)[17], const int* col, double* out0,
                              double* out16) {
  const double* win = SynthWindow;
  double sum = 0.0;
  for (int k = 0; k < 8; k++) {
    sum = sum + win[3 * k] * Column(half, col[2 * k])[0];
    sum = sum + win[3 * k + 1] * Column(half, col[2 * k + 1])[0];
  }
  *out0 = sum;

  sum = 0.0;
  for (int k = 0; k < 8; k++)
    sum = sum + win[3 * k + 2] * Column(half, col[2 * k + 1])[1];
  *out16 = sum;
}

void WindowPassPlain(const double (*half)[17], const int* col, double* out) {
  WindowEnds(half, col, &out[0], &out[16]);
  const double* win = SynthWindow;
  // One pass over a row gives out[j] and out[32 - j]: step s pairs the slot s back with the
  // slot 15 - s back.
  for (int j = 1; j <= 15; j++) {
    const double* ab = win + 24 + 16 * (j - 1);
    double x = 0.0;
    double y = 0.0;
    for (int s = 0; s < 8; s += 2) {
      double e = Column(half, col[s])[j + 1];
      double o = Column(half, col[15 - s])[j + 1];
      double a = ab[2 * s];
      double b = ab[2 * s + 1];
      x = (x + e * a) + o * b;
      y = o * a + (y - e * b);

      e = Column(half, col[s + 1])[j + 1];
      o = Column(half, col[14 - s])[j + 1];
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

// The vector builds run the plain steps on a block of neighbouring rows in the lanes of one
// vector for x and one for y (lane l of block v is row j = lanes * v + l; the lane of j = 0
// is left over): each lane adds the same rounded terms in the same order as the plain form.
// (A function returning a Quad would change the ABI in the builds without AVX.)
template <typename V> inline __attribute__((always_inline)) void Load(V* v, const double* p) {
  std::memcpy(v, p, sizeof *v);
}

// One step of the blocks' rows with the newer values e and the older o: the plain form's two
// steps, the even one and the odd one.
template <bool kOdd, typename V, int kFirstBlock, int kBlocks>
inline __attribute__((always_inline)) void WindowStep(const double* e, const double* o,
                                                      const double (*ab)[16], V* x, V* y) {
  constexpr int kLanes = sizeof(V) / sizeof(double);
#pragma GCC unroll 8
  for (int v = 0; v < kBlocks; v++) {
    const int j = kLanes * (kFirstBlock + v);
    V ev, ov, a, b;
    Load(&ev, e + j);
    Load(&ov, o + j);
    Load(&a, ab[0] + j);
    Load(&b, ab[1] + j);
    if constexpr (kOdd) {
      x[v] = (x[v] - ev * a) + ov * b;
      y[v] = ov * a + (y[v] + ev * b);
    } else {
      x[v] = (x[v] + ev * a) + ov * b;
      y[v] = ov * a + (y[v] - ev * b);
    }
  }
}

// Row 1 of each column m slots back, where the rows' blocks start (row j at j - 1 past it).
inline void RowStarts(const double (*half)[17], const int* col, const double** rows) {
  for (int m = 0; m < 16; m++)
    rows[m] = Column(half, col[m]) + 1;
}

// Blocks kFirstBlock on; out[0] (end0) goes into the lane of j = 0, and the lane 0 of the block
// above the last (next) is given. Returns the first block's lane 0, the next lane 0 of the
// blocks below. Every store is of a whole vector at a multiple of its size, so that the
// values' readers load what one store wrote.
template <typename V, int kFirstBlock, int kBlocks>
inline __attribute__((always_inline)) double WindowRows(const double* const* rows, double end0,
                                                        double next, double* out) {
  constexpr int kLanes = sizeof(V) / sizeof(double);
  V x[kBlocks] = {};
  V y[kBlocks] = {};
#pragma GCC unroll 1
  for (int t = 0; t < 8; t += 2) {
    const double* e = rows[t];
    const double* o = rows[15 - t];
    const double* e1 = rows[t + 1];
    const double* o1 = rows[14 - t];
    WindowStep<false, V, kFirstBlock, kBlocks>(e, o, SynthWindowRows[t], x, y);
    WindowStep<true, V, kFirstBlock, kBlocks>(e1, o1, SynthWindowRows[t + 1], x, y);
  }
  if constexpr (kFirstBlock == 0) x[0][0] = end0;
  V above = {};
  above[0] = next;
#pragma GCC unroll 8
  for (int v = kBlocks - 1; v >= 0; v--) {
    const int j = kLanes * (kFirstBlock + v);
    std::memcpy(out + j, &x[v], sizeof x[v]);
    // out[32 - j - kLanes] on: y of row j + kLanes, then of rows j + kLanes - 1 down to j + 1.
    V low;
    if constexpr (kLanes == 2)
      low = __builtin_shufflevector(y[v], above, 2, 1);
    else
      low = __builtin_shufflevector(y[v], above, 4, 3, 2, 1);
    std::memcpy(out + 32 - j - kLanes, &low, sizeof low);
    above = y[v];
  }
  return y[0][0];
}

// Blocks a tile of the window pass holds: KELVO_ACCUMULATORS vectors (x and y). In 32-bit code
// one block: with two, the compiler kept the coefficients in registers and the accumulators on
// the stack, and one block's chains overlap with the next block's anyway.
#if defined(__i386__)
constexpr int kWindowBlocks = 1;
#else
constexpr int kWindowBlocks = KELVO_ACCUMULATORS / 2;
#endif

// Blocks kFirstBlock to kFirstBlock + kBlocks - 1, at most kWindowBlocks at a time, the highest
// first; returns the lowest block's lane 0 as WindowRows does.
template <typename V, int kFirstBlock, int kBlocks>
inline __attribute__((always_inline)) double WindowRowBlocks(const double* const* rows, double end0,
                                                             double next, double* out) {
  constexpr int kMost = kWindowBlocks;
  constexpr int kBlock = kBlocks < kMost ? kBlocks : kMost;
  constexpr int kBelow = kBlocks - kBlock;
  next = WindowRows<V, kFirstBlock + kBelow, kBlock>(rows, end0, next, out);
  if constexpr (kBelow > 0) next = WindowRowBlocks<V, kFirstBlock, kBelow>(rows, end0, next, out);
  return next;
}

// Block kBlock (rows 2 kBlock and 2 kBlock + 1) of both channels of a slot at once, as
// WindowRows takes one channel's single block: each step's coefficients loaded once for both,
// and four chains in flight in the eight vector registers of 32-bit code. next as there.
template <int kBlock>
inline __attribute__((always_inline)) void
WindowBlockBoth(const double* const (*rows)[16], const double* end0, double* next, double** out) {
  constexpr int j = 2 * kBlock;
  Pair x[2] = {};
  Pair y[2] = {};
#pragma GCC unroll 1
  for (int t = 0; t < 8; t += 2) {
#pragma GCC unroll 2
    for (int step = t; step < t + 2; step++) {
      Pair a, b;
      Load(&a, SynthWindowRows[step][0] + j);
      Load(&b, SynthWindowRows[step][1] + j);
#pragma GCC unroll 2
      for (int c = 0; c < 2; c++) {
        Pair ev, ov;
        Load(&ev, rows[c][step] + j);
        Load(&ov, rows[c][15 - step] + j);
        if (step & 1) {
          x[c] = (x[c] - ev * a) + ov * b;
          y[c] = ov * a + (y[c] + ev * b);
        } else {
          x[c] = (x[c] + ev * a) + ov * b;
          y[c] = ov * a + (y[c] - ev * b);
        }
        // The accumulators held in registers (an empty statement that takes and gives them
        // there): left to itself the compiler keeps the coefficients there and these on the
        // stack.
#if KELVO_X86
        asm("" : "+x"(x[c]), "+x"(y[c]));
#endif
      }
    }
  }
#pragma GCC unroll 2
  for (int c = 0; c < 2; c++) {
    if constexpr (kBlock == 0) x[c][0] = end0[c];
    const Pair above = {next[c], 0.0};
    std::memcpy(out[c] + j, &x[c], sizeof x[c]);
    const Pair low = __builtin_shufflevector(y[c], above, 2, 1);
    std::memcpy(out[c] + 30 - j, &low, sizeof low);
    next[c] = y[c][0];
  }
}

// Blocks kBlock down to 0 of both channels.
template <int kBlock>
inline __attribute__((always_inline)) void
WindowBlocksBoth(const double* const (*rows)[16], const double* end0, double* next, double** out) {
  WindowBlockBoth<kBlock>(rows, end0, next, out);
  if constexpr (kBlock > 0) WindowBlocksBoth<kBlock - 1>(rows, end0, next, out);
}

} // namespace

void WindowPassTwoChannelsSse2(const double (*left)[17], const double (*right)[17], const int* col,
                               double* outLeft, double* outRight) {
  double end0[2], next[2];
  WindowEnds(left, col, &end0[0], &next[0]);
  WindowEnds(right, col, &end0[1], &next[1]);
  const double* rows[2][16];
  RowStarts(left, col, rows[0]);
  RowStarts(right, col, rows[1]);
  double* out[2] = {outLeft, outRight};
  WindowBlocksBoth<7>(rows, end0, next, out);
}

void WindowPassSse2(const double (*half)[17], const int* col, double* out) {
  double end0, end16;
  WindowEnds(half, col, &end0, &end16);
  const double* rows[16];
  RowStarts(half, col, rows);
  WindowRowBlocks<Pair, 0, 8>(rows, end0, end16, out);
}

#if KELVO_X86
__attribute__((target("avx2"))) void WindowPassAvx2(const double (*half)[17], const int* col,
                                                    double* out) {
  double end0, end16;
  WindowEnds(half, col, &end0, &end16);
  const double* rows[16];
  RowStarts(half, col, rows);
  WindowRowBlocks<Quad, 0, 4>(rows, end0, end16, out);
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
#if defined(__i386__)
    if (pass == WindowPassSse2) {
      WindowPassTwoChannelsSse2(instance->synthStore[0][half], instance->synthStore[1][half], col,
                                left, right);
    } else {
      pass(instance->synthStore[0][half], col, left);
      pass(instance->synthStore[1][half], col, right);
    }
#else
    pass(instance->synthStore[0][half], col, left);
    pass(instance->synthStore[1][half], col, right);
#endif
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
    double(*store)[16][17] = instance->synthStore[ch];
    const int lane = 2 * ch + slot;
    for (int r = 0; r <= 16; r++) {
      if (r != 1) store[half][idx][r] = rows.own[r][lane];
      store[1 - half][idx][r] = rows.other[r][lane];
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
      double(*left)[16][17] = instance->synthStore[0];
      double(*right)[16][17] = instance->synthStore[1];
      Dct32TwoChannels(left[half][idx], left[1 - half][idx], right[half][idx], right[1 - half][idx],
                       granule[0] + t, granule[1] + t);
    } else {
      double(*store)[16][17] = instance->synthStore[0];
      Dct32(store[half][idx], store[1 - half][idx], granule[0] + t);
    }
    WindowSlot(instance, channels, pass, idx, slots[t]);
  }
}
