// Alias reduction and the IMDCT with windowing and overlap-add (first half of the hybrid
// synthesis filterbank).
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/vector_lanes.h"
#include "engine/cpu_features.h"
#include "layer3/imdct_kernels.h"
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

// Sign-bit masks: an odd subband's odd outputs are negated on their way out (the polyphase
// filterbank's frequency inversion), by flipping the sign bit as negation does.
typedef int64_t Lines2 __attribute__((vector_size(16)));
#if KELVO_X86
typedef int64_t Lines4 __attribute__((vector_size(32)));
#endif

inline Pair Flipped(Pair v, Lines2 flip) {
  return reinterpret_cast<Pair>(reinterpret_cast<Lines2>(v) ^ flip);
}

// The cosine tables transposed to [k][i] for the vector builds, which run k in the outer loop
// so that neighbouring outputs accumulate side by side in lanes. Each output's sum still starts
// at 0 and takes k in ascending order, so the results equal the row-by-row products bit for bit.
// Rows padded to 64 entries (36 used), so that a row's offset is a shift of k.
alignas(32) double ImdctLongCosT[18][64];
alignas(16) double ImdctShortCosT[6][6];

// Zero inputs are left out of the sums: a sum starts at +0.0 and so is never -0.0, and adding
// a zero product (the cosines are finite) leaves such a sum as it is, bit for bit. The high
// subbands of most granules are zero throughout, and the coded ones have zero lines between.
//
// The inputs up to the last nonzero one.
inline int NonzeroEnd(const double* in, int count, int stride) {
  int end = count;
  while (end > 0 && in[stride * (end - 1)] == 0.0)
    --end;
  return end;
}

// The long window's overlap-add: the first half onto store, the second half kept in it. In
// pairs of lines: y is stored by the long passes in whole vectors, and a wider load across two
// of them would wait for both stores to retire.
inline __attribute__((always_inline)) void LongWindow(double* __restrict out,
                                                      double* __restrict store,
                                                      const double* __restrict y,
                                                      uint32_t blockType) {
  if (blockType == 3) {
    for (int i = 0; i < 6; i += 2) {
      StorePair(out + i, LoadPair(store + i));
      StorePair(out + 6 + i,
                LoadPair(y + 6 + i) * LoadPair(SineShort + i) + LoadPair(store + 6 + i));
      StorePair(out + 12 + i, LoadPair(y + 12 + i) + LoadPair(store + 12 + i));
    }
  } else {
    for (int i = 0; i < 18; i += 2)
      StorePair(out + i, LoadPair(y + i) * LoadPair(SineLong + i) + LoadPair(store + i));
  }
  if (blockType == 1) {
    for (int i = 0; i < 6; i += 2) {
      StorePair(store + i, LoadPair(y + 18 + i));
      StorePair(store + 6 + i, LoadPair(y + 24 + i) * LoadPair(SineShort + 6 + i));
      StorePair(store + 12 + i, Pair{0.0, 0.0});
    }
  } else {
    for (int i = 0; i < 18; i += 2)
      StorePair(store + i, LoadPair(y + 18 + i) * LoadPair(SineLong + 18 + i));
  }
}

// The three short windows' overlap-add from their six-row sums s[w].
inline __attribute__((always_inline)) void
ShortWindows(double* __restrict out, double* __restrict store, const double (*__restrict s)[6]) {
  // The twelve rows of the 12-point matrix are the six rows above, up to sign.
  double t[3][12];
  for (int w = 0; w < 3; ++w) {
    for (int i = 0; i < 3; ++i)
      t[w][i] = s[w][3 + i] * SineShort[i];
    for (int i = 3; i < 9; ++i)
      t[w][i] = -s[w][8 - i] * SineShort[i];
    for (int i = 9; i < 12; ++i)
      t[w][i] = -s[w][i - 9] * SineShort[i];
  }
  for (int j = 0; j < 6; ++j) {
    out[j] = store[j];
    out[6 + j] = store[6 + j] + t[0][j];
    out[12 + j] = (t[1][j] + t[0][6 + j]) + store[12 + j];
    store[j] = t[1][6 + j] + t[2][j];
    store[6 + j] = t[2][6 + j];
    store[12 + j] = 0.0;
  }
}

// Outputs kBase .. kBase + kCount - 1 of the long transform over the nonzero inputs, in
// vectors of type V whose accumulators stay in registers across k; finish takes them. The
// inputs' bits are 32 bits wide: a 64-bit count of trailing zeros is a library call in 32-bit
// code.
template <typename V, int kBase, int kCount, typename Finish>
inline __attribute__((always_inline)) void LongSums(const double in[18], uint32_t nonzero,
                                                    Finish finish) {
  constexpr int kLanes = sizeof(V) / sizeof(double);
  static_assert(kCount % kLanes == 0, "whole vectors");
  V acc[kCount / kLanes] = {};
  for (; nonzero != 0; nonzero &= nonzero - 1) {
    const uint32_t k = static_cast<uint32_t>(__builtin_ctz(nonzero));
    V x;
    if constexpr (kLanes == 2) {
      x = V{in[k], in[k]};
    } else {
      x = V{in[k], in[k], in[k], in[k]};
    }
    const double* row = ImdctLongCosT[k] + kBase;
#pragma GCC unroll 9
    for (int j = 0; j < kCount / kLanes; ++j) {
      V c;
      std::memcpy(&c, row + kLanes * j, sizeof c);
      acc[j] += x * c;
    }
  }
  finish(acc);
}

template <typename V, int kBase, int kCount>
inline __attribute__((always_inline)) void LongPass(double y[36], const double in[18],
                                                    uint32_t nonzero) {
  LongSums<V, kBase, kCount>(
      in, nonzero, [y](const V* acc) __attribute__((always_inline)) {
        constexpr int kLanes = sizeof(V) / sizeof(double);
#pragma GCC unroll 9
        for (int j = 0; j < kCount / kLanes; ++j)
          std::memcpy(y + kBase + kLanes * j, &acc[j], sizeof acc[j]);
      });
}

#if KELVO_X86 && !defined(__i386__)
// The normal window straight from the four-lane sums: y[0..15] onto the overlap in fours,
// y[16..17] in a pair, y[18..35] kept from the pair's upper half and the fours after it.
inline __attribute__((always_inline)) void
NormalWindowQuads(double* __restrict out, double* __restrict store, const Quad* acc, Lines2 flip) {
  const Lines4 flips = {flip[0], flip[1], flip[0], flip[1]};
  // Every read of the overlap comes before the first write to it.
  const Pair oldTail = LoadPair(store + 16);
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    Quad sine, old;
    std::memcpy(&sine, SineLong + 4 * j, sizeof sine);
    std::memcpy(&old, store + 4 * j, sizeof old);
    const Quad v = reinterpret_cast<Quad>(reinterpret_cast<Lines4>(acc[j] * sine + old) ^ flips);
    std::memcpy(out + 4 * j, &v, sizeof v);
  }
  Quad sine;
  std::memcpy(&sine, SineLong + 16, sizeof sine);
  const Quad middle = acc[4] * sine;
  StorePair(out + 16, Flipped(__builtin_shufflevector(middle, middle, 0, 1) + oldTail, flip));
  StorePair(store, __builtin_shufflevector(middle, middle, 2, 3));
#pragma GCC unroll 4
  for (int j = 5; j < 9; ++j) {
    std::memcpy(&sine, SineLong + 4 * j, sizeof sine);
    const Quad v = acc[j] * sine;
    std::memcpy(store + 4 * j - 18, &v, sizeof v);
  }
}

#endif

// The same from passes of two-lane sums, the first half onto the overlap and the second kept;
// the inputs are copied first, since the first half's outputs overwrite them. Two passes of
// nine accumulators, or in 32-bit code (eight vector registers) three of six.
inline __attribute__((always_inline)) void NormalWindowPairs(double* out, double* __restrict store,
                                                             const double* in, uint32_t nonzero,
                                                             Lines2 flip) {
  double copy[18];
  std::memcpy(copy, in, sizeof copy);
#if defined(__i386__)
  LongSums<Pair, 0, 12>(
      copy, nonzero, [ out, store, flip ](const Pair* acc) __attribute__((always_inline)) {
#pragma GCC unroll 6
        for (int j = 0; j < 6; ++j)
          StorePair(out + 2 * j,
                    Flipped(acc[j] * LoadPair(SineLong + 2 * j) + LoadPair(store + 2 * j), flip));
      });
  // Outputs 12..17 onto the overlap, 18..23 kept in its first six (read by the first pass).
  LongSums<Pair, 12, 12>(
      copy, nonzero, [ out, store, flip ](const Pair* acc) __attribute__((always_inline)) {
#pragma GCC unroll 3
        for (int j = 0; j < 3; ++j)
          StorePair(out + 12 + 2 * j,
                    Flipped(acc[j] * LoadPair(SineLong + 12 + 2 * j) + LoadPair(store + 12 + 2 * j),
                            flip));
#pragma GCC unroll 3
        for (int j = 3; j < 6; ++j)
          StorePair(store + 2 * j - 6, acc[j] * LoadPair(SineLong + 12 + 2 * j));
      });
  LongSums<Pair, 24, 12>(
      copy, nonzero, [store](const Pair* acc) __attribute__((always_inline)) {
#pragma GCC unroll 6
        for (int j = 0; j < 6; ++j)
          StorePair(store + 6 + 2 * j, acc[j] * LoadPair(SineLong + 24 + 2 * j));
      });
#else
  LongSums<Pair, 0, 18>(
      copy, nonzero, [ out, store, flip ](const Pair* acc) __attribute__((always_inline)) {
#pragma GCC unroll 9
        for (int j = 0; j < 9; ++j)
          StorePair(out + 2 * j,
                    Flipped(acc[j] * LoadPair(SineLong + 2 * j) + LoadPair(store + 2 * j), flip));
      });
  LongSums<Pair, 18, 18>(
      copy, nonzero, [store](const Pair* acc) __attribute__((always_inline)) {
#pragma GCC unroll 9
        for (int j = 0; j < 9; ++j)
          StorePair(store + 2 * j, acc[j] * LoadPair(SineLong + 18 + 2 * j));
      });
#endif
}

// The six-row sums of the three short windows, the rows in lanes.
inline __attribute__((always_inline)) void ShortSums(double s[3][6], const double in[18]) {
  for (int w = 0; w < 3; ++w) {
    Pair acc[3] = {};
    const int end = NonzeroEnd(in + w, 6, 3);
    for (int c = 0; c < end; ++c) {
      const Pair x = {in[3 * c + w], in[3 * c + w]};
      for (int j = 0; j < 3; ++j) {
        Pair cosines;
        std::memcpy(&cosines, ImdctShortCosT[c] + 2 * j, sizeof cosines);
        acc[j] += x * cosines;
      }
    }
    std::memcpy(s[w], acc, sizeof acc);
  }
}

// Passes of the long transform that fit the vector registers: as many accumulators as leave
// room for the input and one product (16 registers on x86-64, 8 on 32-bit x86).
enum LongPlan { kTwoLanes, kFourLanes };

// Bit k for a nonzero input k (NaN counts as nonzero, as in[k] != 0.0 has it), from whole
// vector compares: a bit per input from a compare, a branch and a shift was a sixth of the SSE2
// build's time.
template <LongPlan kPlan>
inline __attribute__((always_inline)) uint32_t NonzeroInputs(const double in[18]) {
#if KELVO_X86
  uint32_t nonzero = 0;
  if (kPlan == kFourLanes) {
    for (int j = 0; j < 4; ++j) {
      Quad v;
      std::memcpy(&v, in + 4 * j, sizeof v);
      const Quad ne = reinterpret_cast<Quad>(v != Quad{0.0, 0.0, 0.0, 0.0});
      // In halves: the four-lane builtin is not declared outside an AVX build.
      const Pair low = __builtin_shufflevector(ne, ne, 0, 1);
      const Pair high = __builtin_shufflevector(ne, ne, 2, 3);
      nonzero |=
          static_cast<uint32_t>(__builtin_ia32_movmskpd(low) | __builtin_ia32_movmskpd(high) << 2)
          << (4 * j);
    }
  } else {
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      const Pair ne = reinterpret_cast<Pair>(LoadPair(in + 2 * j) != Pair{0.0, 0.0});
      nonzero |= static_cast<uint32_t>(__builtin_ia32_movmskpd(ne)) << (2 * j);
    }
  }
  const Pair ne = reinterpret_cast<Pair>(LoadPair(in + 16) != Pair{0.0, 0.0});
  return nonzero | static_cast<uint32_t>(__builtin_ia32_movmskpd(ne)) << 16;
#else
  uint32_t nonzero = 0;
  for (int k = 0; k < 18; ++k)
    nonzero |= static_cast<uint32_t>(in[k] != 0.0) << k;
  return nonzero;
#endif
}

template <LongPlan kPlan>
inline __attribute__((always_inline)) void LongTransform(double y[36], const double in[18],
                                                         uint32_t nonzero) {
#if KELVO_X86
  if (kPlan == kFourLanes) {
#if defined(__i386__)
    LongPass<Quad, 0, 24>(y, in, nonzero);
    LongPass<Quad, 24, 12>(y, in, nonzero);
#else
    LongPass<Quad, 0, 36>(y, in, nonzero);
#endif
    return;
  }
#endif
#if defined(__i386__)
  LongPass<Pair, 0, 12>(y, in, nonzero);
  LongPass<Pair, 12, 12>(y, in, nonzero);
  LongPass<Pair, 24, 12>(y, in, nonzero);
#else
  LongPass<Pair, 0, 18>(y, in, nonzero);
  LongPass<Pair, 18, 18>(y, in, nonzero);
#endif
}

// A long block whose inputs are all zero: every y is +0.0 and so is every windowed y, which
// leaves the overlap plus +0.0 (the overlap itself where the start window is zero) and a
// kept half of +0.0. A fifth of the subbands of a 128k stream.
inline __attribute__((always_inline)) void
LongSilence(double* __restrict out, double* __restrict store, uint32_t blockType, Lines2 flip) {
  const Pair zero = {0.0, 0.0};
  for (int i = 0; i < 6; i += 2)
    StorePair(out + i,
              Flipped(blockType == 3 ? LoadPair(store + i) : LoadPair(store + i) + zero, flip));
  for (int i = 6; i < 18; i += 2)
    StorePair(out + i, Flipped(LoadPair(store + i) + zero, flip));
  for (int i = 0; i < 18; i += 2)
    StorePair(store + i, zero);
}

// The other windows leave the inversion to a pass over their outputs.
inline __attribute__((always_inline)) void FlipOutputs(double out[18], Lines2 flip) {
  for (int t = 0; t < 18; t += 2)
    StorePair(out + t, Flipped(LoadPair(out + t), flip));
}

// One subband, its outputs' sign bits flipped by flip in each pair.
template <LongPlan kPlan>
inline __attribute__((always_inline)) void ImdctSubbandLanes(double out[18], double store[18],
                                                             const double in[18],
                                                             uint32_t blockType, Lines2 flip) {
  if (blockType == 2) {
    double s[3][6];
    ShortSums(s, in);
    ShortWindows(out, store, s);
    FlipOutputs(out, flip);
    return;
  }
  const uint32_t nonzero = NonzeroInputs<kPlan>(in);
  if (nonzero == 0) {
    LongSilence(out, store, blockType, flip);
    return;
  }
#if KELVO_X86 && !defined(__i386__)
  if (kPlan == kFourLanes && blockType == 0) {
    LongSums<Quad, 0, 36>(
        in, nonzero, [ out, store, flip ](const Quad* acc) __attribute__((always_inline)) {
          NormalWindowQuads(out, store, acc, flip);
        });
    return;
  }
#endif
  if (kPlan == kTwoLanes && blockType == 0) {
    NormalWindowPairs(out, store, in, nonzero, flip);
    return;
  }
  double y[36];
  LongTransform<kPlan>(y, in, nonzero);
  LongWindow(out, store, y, blockType);
  FlipOutputs(out, flip);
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
    for (int c = 0; c < 6; ++c) {
      ImdctShortCos[r][c] = std::cos(kPi / 24.0 * (2 * r + 1) * (2 * c + 1));
      ImdctShortCosT[c][r] = ImdctShortCos[r][c];
    }
  }
  for (int i = 0; i < 8; ++i) {
    const double root = std::sqrt(1.0 + alias_c[i] * alias_c[i]);
    cs[i] = 1.0 / root;
    ca[i] = alias_c[i] / root;
  }
}

void AliasReducePlain(double* lines, uint32_t count) {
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

namespace {

// The plain butterflies in vectors of V: the lines above a boundary in lanes as they lie, the
// lines below it reversed, so that lane l holds butterfly i + l's pair of lines.
template <typename V>
inline __attribute__((always_inline)) void AliasReduceLanes(double* lines, uint32_t count) {
  constexpr uint32_t kLanes = sizeof(V) / sizeof(double);
  const uint32_t boundaries = count / 18;
  for (uint32_t b = 1; b < boundaries; ++b) {
#pragma GCC unroll 4
    for (uint32_t i = 0; i < 8; i += kLanes) {
      double* below = lines + 18 * b - i - kLanes;
      double* above = lines + 18 * b + i;
      V a, c, s, k;
      std::memcpy(&a, below, sizeof a);
      std::memcpy(&c, above, sizeof c);
      std::memcpy(&s, cs + i, sizeof s);
      std::memcpy(&k, ca + i, sizeof k);
      // The lanes reversed in place: no helper taking a vector by value, whose calling
      // convention would differ between the AVX2 build and one without AVX.
      if constexpr (kLanes == 2) {
        a = __builtin_shufflevector(a, a, 1, 0);
      } else {
        a = __builtin_shufflevector(a, a, 3, 2, 1, 0);
      }
      V lo = a * s - c * k;
      if constexpr (kLanes == 2) {
        lo = __builtin_shufflevector(lo, lo, 1, 0);
      } else {
        lo = __builtin_shufflevector(lo, lo, 3, 2, 1, 0);
      }
      const V hi = c * s + a * k;
      std::memcpy(below, &lo, sizeof lo);
      std::memcpy(above, &hi, sizeof hi);
    }
  }
}

} // namespace

void AliasReduceSse2(double* lines, uint32_t count) {
  AliasReduceLanes<Pair>(lines, count);
}

#if KELVO_X86
__attribute__((target("avx2"))) void AliasReduceAvx2(double* lines, uint32_t count) {
  AliasReduceLanes<Quad>(lines, count);
}
#endif

void AliasReduce(double* lines, uint32_t count) {
#if KELVO_X86
  if (ChosenCpuPath() == kCpuAvx2) {
    AliasReduceAvx2(lines, count);
    return;
  }
#endif
  AliasReduceSse2(lines, count);
}

void ImdctSubbandPlain(double out[18], double store[18], const double in[18], uint32_t blockType) {
  if (blockType == 2) {
    double s[3][6];
    for (int w = 0; w < 3; ++w) {
      for (int r = 0; r < 6; ++r) {
        double sum = 0.0;
        for (int c = 0; c < 6; ++c)
          sum += in[3 * c + w] * ImdctShortCos[r][c];
        s[w][r] = sum;
      }
    }
    ShortWindows(out, store, s);
    return;
  }
  double y[36];
  for (int i = 0; i < 36; ++i) {
    double sum = 0.0;
    for (int k = 0; k < 18; ++k)
      sum += in[k] * ImdctLongCos[i][k];
    y[i] = sum;
  }
  LongWindow(out, store, y, blockType);
}

void ImdctSubbandSse2(double out[18], double store[18], const double in[18], uint32_t blockType) {
  ImdctSubbandLanes<kTwoLanes>(out, store, in, blockType, Lines2{0, 0});
}

#if KELVO_X86
__attribute__((target("avx2"))) void ImdctSubbandAvx2(double out[18], double store[18],
                                                      const double in[18], uint32_t blockType) {
  ImdctSubbandLanes<kFourLanes>(out, store, in, blockType, Lines2{0, 0});
}
#endif

void ImdctSubband(double out[18], double store[18], const double in[18], uint32_t blockType) {
#if KELVO_X86
  if (ChosenCpuPath() == kCpuAvx2) {
    ImdctSubbandAvx2(out, store, in, blockType);
    return;
  }
#endif
  ImdctSubbandSse2(out, store, in, blockType);
}

namespace {

// Every subband of a granule in place, the odd outputs of the odd subbands negated.
template <LongPlan kPlan>
inline __attribute__((always_inline)) void
ImdctGranuleLanes(double lines[576], double overlap[32][18], uint32_t blockType, bool mixed) {
  for (uint32_t b = 0; b < 32; ++b) {
    double* subband = lines + 18 * b;
    // The sign bit of the odd line of each pair in an odd subband.
    const Lines2 flip = {0, (b & 1u) ? INT64_MIN : 0};
    ImdctSubbandLanes<kPlan>(subband, overlap[b], subband, (b < 2 && mixed) ? 0 : blockType, flip);
  }
}

} // namespace

void ImdctGranulePlain(double lines[576], double overlap[32][18], uint32_t blockType, bool mixed) {
  for (uint32_t b = 0; b < 32; ++b) {
    double* subband = lines + 18 * b;
    ImdctSubbandPlain(subband, overlap[b], subband, (b < 2 && mixed) ? 0 : blockType);
    if (b & 1u) {
      for (uint32_t t = 1; t < 18; t += 2)
        subband[t] = -subband[t];
    }
  }
}

void ImdctGranuleSse2(double lines[576], double overlap[32][18], uint32_t blockType, bool mixed) {
  ImdctGranuleLanes<kTwoLanes>(lines, overlap, blockType, mixed);
}

#if KELVO_X86
__attribute__((target("avx2"))) void ImdctGranuleAvx2(double lines[576], double overlap[32][18],
                                                      uint32_t blockType, bool mixed) {
  ImdctGranuleLanes<kFourLanes>(lines, overlap, blockType, mixed);
}
#endif

void ImdctGranule(double lines[576], double overlap[32][18], uint32_t blockType, bool mixed) {
#if KELVO_X86
  if (ChosenCpuPath() == kCpuAvx2) {
    ImdctGranuleAvx2(lines, overlap, blockType, mixed);
    return;
  }
#endif
  ImdctGranuleSse2(lines, overlap, blockType, mixed);
}
