// The eight-band noise splitter: three stages of complementary half-band splits without
// decimation, stretched by 1, 2 and 4 so that each stage halves the bands of the one before.
#include <cstddef>
#include <cstring>

#include "core/vector_lanes.h"
#include "engine/cpu_features.h"
#include "enhance/filter_builds.h"
#include "enhance/filters.h"

namespace {

// The non-zero taps of a half-band low-pass (centre tap 0.5 apart), symmetric.
template <size_t N> struct Taps { double c[N]; };

// Builds the symmetric table c[N - 1 - k] = c[k] from its first half.
template <size_t N> constexpr Taps<2 * N> Mirror(const double (&half)[N]) {
  Taps<2 * N> taps{};
  for (size_t k = 0; k < N; ++k) {
    taps.c[k] = half[k];
    taps.c[2 * N - 1 - k] = half[k];
  }
  return taps;
}

constexpr double kC1Half[16] = {
    -0.00042326445386, 0.00083466335324, -0.00143110260036, 0.00225842724316,
    -0.00337003887783, 0.00483001305052, -0.00671888784543, 0.00914435458391,
    -0.01226139209936, 0.01631189617987, -0.02170839053713, 0.02923002851475,
    -0.04055492392977, 0.06006971982759, -0.10391549874577, 0.3175751467395};
constexpr double kC2Half[8] = {-0.00128892684993, 0.00373238263074, -0.00823979571574,
                               0.01586471736979,  -0.0284491671052, 0.05038763691571,
                               -0.09765491963105, 0.31540909743952};
constexpr double kC3Half[4] = {-0.00534379863435, 0.02433513835211, -0.07663919461068,
                               0.30730649122714};

constexpr Taps<32> kC1 = Mirror(kC1Half);
constexpr Taps<16> kC2 = Mirror(kC2Half);
constexpr Taps<8> kC3 = Mirror(kC3Half);

// Each high branch mirrors its band in the next stage; this puts the results back in
// ascending order of frequency.
constexpr int kLowBand[4] = {0, 3, 7, 4};
constexpr int kHighBand[4] = {1, 2, 6, 5};

inline void Push(double* ring, uint32_t at, double value) {
  ring[at] = value;
  ring[at + 64] = value;
}

// Block form: a ring's 63 newest values followed by the block's new ones form one line in
// which step s's window starts at s. A stage never reads the value of its own call, so each
// stage can run over the whole block once the stage before it has.
// Tiles of KELVO_ACCUMULATORS vectors of two steps (SSE2) or four (AVX2), lane-wise, so each
// sum keeps its scalar rounding and order in either build.
constexpr uint32_t kMaxTile = 32;
static_assert(kEnhancementBlockSteps % kMaxTile == 0, "whole tiles fill the output rows");
constexpr uint32_t kLine = 63 + kEnhancementBlockSteps;

struct Line {
  double x[kLine];
};

inline void LoadLine(const double* ring, uint32_t p, Line* line) {
#pragma GCC unroll 4
  for (uint32_t k = 0; k < 62; k += 2)
    StorePair(line->x + k, LoadPair(ring + p + 1 + k));
  line->x[62] = ring[p + 63];
}

inline void StoreLine(const Line& line, uint32_t p, uint32_t count, double* ring) {
  const double* pushed = line.x + 63;
  const uint32_t first = count < 64 - p ? count : 64 - p; // steps before the ring wraps
  for (uint32_t s = 0; s < first; ++s) {
    ring[p + s] = pushed[s];
    ring[p + s + 64] = pushed[s];
  }
  for (uint32_t s = first; s < count; ++s) {
    ring[p + s - 64] = pushed[s];
    ring[p + s] = pushed[s];
  }
}

// For the tile of steps j = 0..kTile-1: a = sum of c[k] * x[j + kStride * k] from 0 in
// ascending k, m = x[j + kCentre] * 0.5; low gets m + a, high m - a.
template <typename V, uint32_t kTile, size_t N, uint32_t kStride, uint32_t kCentre>
inline __attribute__((always_inline)) void SplitTile(const Taps<N>& c, const double* x, double* low,
                                                     double* high) {
  constexpr uint32_t kLanes = sizeof(V) / sizeof(double);
  V a[kTile / kLanes] = {};
  for (size_t k = 0; k < N; ++k) {
    V ck;
    for (uint32_t l = 0; l < kLanes; ++l)
      ck[l] = c.c[k];
    const double* xk = x + kStride * k;
    // Keeps the compiler from carrying loads over to later k in registers the sums need.
    asm("" : "+r"(xk));
#pragma GCC unroll 8
    for (uint32_t j = 0; j < kTile / kLanes; ++j) {
      V v;
      std::memcpy(&v, xk + kLanes * j, sizeof v);
      a[j] += ck * v;
    }
  }
#pragma GCC unroll 8
  for (uint32_t j = 0; j < kTile / kLanes; ++j) {
    V m;
    std::memcpy(&m, x + kCentre + kLanes * j, sizeof m);
    m = m * 0.5;
    const V lo = m + a[j];
    const V hi = m - a[j];
    std::memcpy(low + kLanes * j, &lo, sizeof lo);
    std::memcpy(high + kLanes * j, &hi, sizeof hi);
  }
}

} // namespace

void NoiseFilterBankReset(NoiseFilterBank* bank) {
  bank->position = 0;
  std::memset(bank->stage1, 0, sizeof bank->stage1);
  std::memset(bank->stage2, 0, sizeof bank->stage2);
  std::memset(bank->stage3, 0, sizeof bank->stage3);
}

void NoiseFilterBankRun(NoiseFilterBank* bank, double bands[8]) {
  const uint32_t p0 = bank->position;
  const uint32_t p = (p0 + 1) & 63u;
  bank->position = p;

  // Every window starts at the new position, so w[63] is the value written in this call;
  // no sum reads it, each stage takes its newest input one call late.
  Push(bank->stage1, p0, bands[0]);

  {
    const double* w = bank->stage1 + p;
    double a = 0.0;
    for (int k = 0; k < 32; ++k)
      a += kC1.c[k] * w[2 * k];
    const double m = w[31] * 0.5;
    Push(bank->stage2[0], p0, m + a);
    Push(bank->stage2[1], p0, m - a);
  }

  for (int b = 0; b < 2; ++b) {
    const double* w = bank->stage2[b] + p;
    double a = 0.0;
    for (int k = 0; k < 16; ++k)
      a += kC2.c[k] * w[4 * k];
    const double m = w[30] * 0.5;
    Push(bank->stage3[2 * b], p0, m + a);
    Push(bank->stage3[2 * b + 1], p0, m - a);
  }

  for (int q = 0; q < 4; ++q) {
    const double* w = bank->stage3[q] + p;
    double a = 0.0;
    for (int k = 0; k < 8; ++k)
      a += kC3.c[k] * w[8 * k];
    const double m = w[28] * 0.5;
    bands[kLowBand[q]] = m + a;
    bands[kHighBand[q]] = m - a;
  }
}

namespace {

template <typename V, uint32_t kTile>
inline __attribute__((always_inline)) void RunBlock(NoiseFilterBank* bank, uint32_t count,
                                                    const double* noise,
                                                    double (*bands)[kEnhancementBlockSteps]) {
  const uint32_t p = bank->position;
  const uint32_t padded = (count + kTile - 1) / kTile * kTile;
  double* rings[7] = {bank->stage1,    bank->stage2[0], bank->stage2[1], bank->stage3[0],
                      bank->stage3[1], bank->stage3[2], bank->stage3[3]};

  // Where the block neither wraps the ring nor has spare steps, the doubled ring already holds
  // the line: the old values at p + 1 .. p + 63, then the second copies of the positions the
  // block writes. The first copies, which overlap the old values, follow at the end. Otherwise
  // the lines are copied out.
  const bool inPlace = padded == count && p + count <= 64;
  Line copies[7];
  double* lines[7];
  for (int r = 0; r < 7; ++r) {
    if (inPlace) {
      lines[r] = rings[r] + p + 1;
    } else {
      LoadLine(rings[r], p, &copies[r]);
      lines[r] = copies[r].x;
    }
  }
  for (uint32_t s = 0; s < count; ++s)
    lines[0][63 + s] = noise[s];
  // Spare steps of the last tile filter zeros; nothing reads their results.
  for (uint32_t s = count; s < padded; ++s)
    lines[0][63 + s] = 0.0;

  for (uint32_t t = 0; t < padded; t += kTile)
    SplitTile<V, kTile, 32, 2, 31>(kC1, lines[0] + t, lines[1] + 63 + t, lines[2] + 63 + t);
  for (int b = 0; b < 2; ++b)
    for (uint32_t t = 0; t < padded; t += kTile)
      SplitTile<V, kTile, 16, 4, 30>(kC2, lines[1 + b] + t, lines[3 + 2 * b] + 63 + t,
                                     lines[4 + 2 * b] + 63 + t);
  for (int q = 0; q < 4; ++q)
    for (uint32_t t = 0; t < padded; t += kTile)
      SplitTile<V, kTile, 8, 8, 28>(kC3, lines[3 + q] + t, bands[kLowBand[q]] + t,
                                    bands[kHighBand[q]] + t);

  for (int r = 0; r < 7; ++r) {
    if (inPlace) {
      // The first copies from the second, in pairs (count is even here: whole tiles).
      double* ring = rings[r] + p;
      for (uint32_t s = 0; s < count; s += 2)
        StorePair(ring + s, LoadPair(ring + 64 + s));
    } else {
      StoreLine(copies[r], p, count, rings[r]);
    }
  }
  bank->position = (p + count) & 63u;
}

void RunBlockBaseline(NoiseFilterBank* bank, uint32_t count, const double* noise,
                      double (*bands)[kEnhancementBlockSteps]) {
  RunBlock<Pair, 2 * KELVO_ACCUMULATORS>(bank, count, noise, bands);
}

#if KELVO_X86
__attribute__((target("avx2"))) void RunBlockAvx2(NoiseFilterBank* bank, uint32_t count,
                                                  const double* noise,
                                                  double (*bands)[kEnhancementBlockSteps]) {
  // Whole blocks in tiles of up to 32, the full-rate mixer's 16-step blocks in tiles of 16.
  if (4 * KELVO_ACCUMULATORS > 16 && count > 16)
    RunBlock<Quad, 4 * KELVO_ACCUMULATORS>(bank, count, noise, bands);
  else
    RunBlock<Quad, 16>(bank, count, noise, bands);
}
#endif

} // namespace

void NoiseFilterBankRunBlockOnPath(CpuPath path, NoiseFilterBank* bank, uint32_t count,
                                   const double* noise, double bands[8][kEnhancementBlockSteps]) {
#if KELVO_X86
  if (path == kCpuAvx2) {
    RunBlockAvx2(bank, count, noise, bands);
    return;
  }
#endif
  (void)path;
  RunBlockBaseline(bank, count, noise, bands);
}

void NoiseFilterBankRunBlock(NoiseFilterBank* bank, uint32_t count, const double* noise,
                             double bands[8][kEnhancementBlockSteps]) {
  NoiseFilterBankRunBlockOnPath(ChosenCpuPath(), bank, count, noise, bands);
}
