// The two complementary half-band interpolators and the full-rate delay of the enhancement
// mixer.
#include <array>
#include <cstring>

#include "core/vector_lanes.h"
#include "engine/cpu_features.h"
#include "enhance/filter_builds.h"
#include "enhance/filters.h"

namespace {

constexpr uint32_t kTaps = 68;
constexpr uint32_t kDelayFrames = 68; // matches the interpolators' delay

// First half of the even branch of the half-band filter; the second half mirrors it.
constexpr double kHalfBandHalf[kTaps / 2] = {
    -3.03181204e-06,   8.55238214e-06,    -1.88533613e-05,   3.64286687e-05,    -6.458363434e-05,
    0.00010757851996,  -0.00017077428496, 0.00026077723988,  -0.0003855797905,  0.00055469563598,
    -0.00077928969714, 0.00107230591162,  -0.00144860011064, 0.00192509088194,  -0.00252094923978,
    0.00325785905396,  -0.0041603961727,  0.00525659778314,  -0.00657882959364, 0.00816511542482,
    -0.01006118734054, 0.012323673921,    -0.01502512728774, 0.01826211409092,  -0.02216861671368,
    0.02693909315512,  -0.03287016975886, 0.04044097334554,  -0.05048119785118, 0.06456327101462,
    -0.08606667388436, 0.12379623777472,  -0.21007266413318, 0.63590555927254};

constexpr std::array<double, kTaps> BuildHalfBand() {
  std::array<double, kTaps> h{};
  for (uint32_t k = 0; k < kTaps / 2; k++) {
    h[k] = kHalfBandHalf[k];
    h[kTaps - 1 - k] = kHalfBandHalf[k];
  }
  return h;
}

constexpr std::array<double, kTaps> kHalfBand = BuildHalfBand();

// Writes the new values and moves the shared index on; afterwards history[c] + position is
// the 68-value window of channel c, oldest first.
void Push(HalfBandInterpolator* interpolator, int32_t channels, const double* v) {
  const uint32_t i = interpolator->position;
  for (int32_t c = 0; c < channels; c++) {
    interpolator->history[c][i] = v[c];
    interpolator->history[c][i + kTaps] = v[c];
  }
  interpolator->position = (i + 1) % kTaps;
}

// The odd branch is the centre tap alone: the value written 33 pushes before the newest.
void Delayed(const HalfBandInterpolator* interpolator, int32_t channels, double* v) {
  for (int32_t c = 0; c < channels; c++)
    v[c] = interpolator->history[c][interpolator->position + 34];
}

// The block form sums a tile of steps at a time in vectors of two (SSE2) or four (AVX2) steps,
// so the multiply and add units stay busy where a single 68-term chain waits on every addition.
// Lane-wise vector arithmetic rounds exactly as the scalar form does, and every sum still runs
// from 0 in ascending k: both builds give the one-step values bit for bit.
constexpr uint32_t kMaxTile = 32;
static_assert(kEnhancementBlockSteps % kMaxTile == 0, "a block is whole tiles of either build");
constexpr uint32_t kBlockWindow = kTaps - 1 + kEnhancementBlockSteps;

// sums[j] = the window sum of step j, whose window starts at x + j, for kTile steps in vectors
// of type V.
template <typename V, uint32_t kTile, bool kNegate>
inline __attribute__((always_inline)) void SumTile(const double* x, double* sums) {
  constexpr uint32_t kLanes = sizeof(V) / sizeof(double);
  V acc[kTile / kLanes] = {};
  for (uint32_t k = 0; k < kTaps; k++) {
    V hk;
    for (uint32_t l = 0; l < kLanes; l++)
      hk[l] = kHalfBand[k];
    const double* xk = x + k;
    // Hides that the loads of k + 2 repeat those of k: reusing them costs registers the
    // accumulators need.
    asm("" : "+r"(xk));
#pragma GCC unroll 8
    for (uint32_t j = 0; j < kTile / kLanes; j++) {
      V v;
      std::memcpy(&v, xk + kLanes * j, sizeof v);
      if (kNegate)
        acc[j] -= hk * v;
      else
        acc[j] += hk * v;
    }
  }
#pragma GCC unroll 8
  for (uint32_t j = 0; j < kTile / kLanes; j++)
    std::memcpy(sums + kLanes * j, &acc[j], sizeof acc[j]);
}

// The block form: each channel's 67 newest values and the block's inputs are laid out in one
// line, so that step s's window starts at s; the ring is then left as the pushes would leave it.
template <typename V, uint32_t kTile, bool kNegate>
inline __attribute__((always_inline)) void
InterpolateBlock(HalfBandInterpolator* interpolator, int32_t channels, uint32_t count,
                 const double* input, double (*even)[kEnhancementBlockSteps],
                 double (*odd)[kEnhancementBlockSteps]) {
  const uint32_t i0 = interpolator->position;
  const uint32_t padded = (count + kTile - 1) / kTile * kTile;
  // Steps written before the ring wraps, and after.
  const uint32_t first = count < kTaps - i0 ? count : kTaps - i0;
  for (int32_t c = 0; c < channels; c++) {
    double* ring = interpolator->history[c];
    double x[kBlockWindow];
#pragma GCC unroll 4
    for (uint32_t k = 0; k < kTaps - 2; k += 2)
      StorePair(x + k, LoadPair(ring + i0 + 1 + k));
    x[kTaps - 2] = ring[i0 + kTaps - 1];
    for (uint32_t s = 0; s < count; s++)
      x[kTaps - 1 + s] = input[s * channels + c];
    // The last tile's spare steps sum zeros; their results are dropped.
    for (uint32_t s = count; s < padded; s++)
      x[kTaps - 1 + s] = 0.0;

    double sums[kEnhancementBlockSteps];
    for (uint32_t t = 0; t < padded; t += kTile)
      SumTile<V, kTile, kNegate>(x + t, sums + t);
    for (uint32_t s = 0; s < count; s++) {
      even[c][s] = sums[s];
      odd[c][s] = x[s + 34];
    }

    const double* pushed = x + kTaps - 1;
    for (uint32_t s = 0; s < first; s++) {
      ring[i0 + s] = pushed[s];
      ring[i0 + s + kTaps] = pushed[s];
    }
    for (uint32_t s = first; s < count; s++) {
      ring[i0 + s - kTaps] = pushed[s];
      ring[i0 + s] = pushed[s];
    }
  }
  interpolator->position = (i0 + count) % kTaps;
}

template <bool kNegate>
void InterpolateBlockBaseline(HalfBandInterpolator* interpolator, int32_t channels, uint32_t count,
                              const double* input, double (*even)[kEnhancementBlockSteps],
                              double (*odd)[kEnhancementBlockSteps]) {
  InterpolateBlock<Pair, 2 * KELVO_ACCUMULATORS, kNegate>(interpolator, channels, count, input,
                                                          even, odd);
}

#if KELVO_X86
// KELVO_ACCUMULATORS four-step accumulators (in 64-bit code a whole block in one tile); four
// for the 16-step blocks of the full-rate mixer, which a tile of 32 would fill with spare steps.
template <bool kNegate>
__attribute__((target("avx2"))) void
InterpolateBlockAvx2(HalfBandInterpolator* interpolator, int32_t channels, uint32_t count,
                     const double* input, double (*even)[kEnhancementBlockSteps],
                     double (*odd)[kEnhancementBlockSteps]) {
  if (4 * KELVO_ACCUMULATORS > 16 && count > 16)
    InterpolateBlock<Quad, 4 * KELVO_ACCUMULATORS, kNegate>(interpolator, channels, count, input,
                                                            even, odd);
  else
    InterpolateBlock<Quad, 16, kNegate>(interpolator, channels, count, input, even, odd);
}
#endif

template <bool kNegate>
void InterpolateBlockOn(CpuPath path, HalfBandInterpolator* interpolator, int32_t channels,
                        uint32_t count, const double* input, double (*even)[kEnhancementBlockSteps],
                        double (*odd)[kEnhancementBlockSteps]) {
#if KELVO_X86
  if (path == kCpuAvx2) {
    InterpolateBlockAvx2<kNegate>(interpolator, channels, count, input, even, odd);
    return;
  }
#endif
  (void)path;
  InterpolateBlockBaseline<kNegate>(interpolator, channels, count, input, even, odd);
}

// The stereo passes on one line of frames are built for x86-64 only: they would add about
// 9 KB to the 32-bit plug-in, whose size is bounded, which runs the channels' block forms.
#if KELVO_X86 && defined(__x86_64__)
#define KELVO_STEREO_LINES 1
#else
#define KELVO_STEREO_LINES 0
#endif

#if KELVO_STEREO_LINES
// Both bands of a stereo stream side by side: one line of frames {low 0, low 1, high 0,
// high 1}, so that a step's four sums are one vector and every window load is one aligned
// frame (the loads of one channel's line at every offset split cache lines), with the taps
// {h, h, -h, -h}: adding -h x is subtracting h x, bit for bit. Each sum still runs from 0 in
// ascending k.
struct alignas(32) BandTaps {
  double c[kTaps][4];
};

constexpr BandTaps BuildBandTaps() {
  BandTaps taps{};
  for (uint32_t k = 0; k < kTaps; k++) {
    taps.c[k][0] = kHalfBand[k];
    taps.c[k][1] = kHalfBand[k];
    taps.c[k][2] = -kHalfBand[k];
    taps.c[k][3] = -kHalfBand[k];
  }
  return taps;
}

constexpr BandTaps kBandTaps = BuildBandTaps();
constexpr uint32_t kBandTile = KELVO_ACCUMULATORS; // steps per tile, an accumulator each
constexpr uint32_t kRoundTaps = 4;
static_assert(kTaps % kRoundTaps == 0, "whole rounds of taps");
static_assert(kEnhancementBlockSteps % kBandTile == 0, "whole tiles fill a block");

__attribute__((target("avx2"), always_inline)) inline Quad LoadQuad(const double* p) {
  Quad v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Four rows of four values to four columns: column i's value r = row r's value i.
__attribute__((target("avx2"), always_inline)) inline void
Transpose4(const double* r0, const double* r1, const double* r2, const double* r3, double* c0,
           double* c1, double* c2, double* c3) {
  Quad a, b, c, d;
  std::memcpy(&a, r0, sizeof a);
  std::memcpy(&b, r1, sizeof b);
  std::memcpy(&c, r2, sizeof c);
  std::memcpy(&d, r3, sizeof d);
  const Quad ab02 = __builtin_shufflevector(a, b, 0, 4, 2, 6);
  const Quad ab13 = __builtin_shufflevector(a, b, 1, 5, 3, 7);
  const Quad cd02 = __builtin_shufflevector(c, d, 0, 4, 2, 6);
  const Quad cd13 = __builtin_shufflevector(c, d, 1, 5, 3, 7);
  const Quad f0 = __builtin_shufflevector(ab02, cd02, 0, 1, 4, 5);
  const Quad f1 = __builtin_shufflevector(ab13, cd13, 0, 1, 4, 5);
  const Quad f2 = __builtin_shufflevector(ab02, cd02, 2, 3, 6, 7);
  const Quad f3 = __builtin_shufflevector(ab13, cd13, 2, 3, 6, 7);
  std::memcpy(c0, &f0, sizeof f0);
  std::memcpy(c1, &f1, sizeof f1);
  std::memcpy(c2, &f2, sizeof f2);
  std::memcpy(c3, &f3, sizeof f3);
}

// An unaligned store of four values as one instruction: the compiler's generic tuning splits
// it in two, which costs the ring writes measurably.
struct FourValues {
  double v[4];
};
__attribute__((target("avx2"), always_inline)) inline void StoreQuad(double* p, Quad v) {
  asm("vmovupd %1, %0" : "=m"(*reinterpret_cast<FourValues*>(p)) : "x"(v));
}

// Copies n values (at most two blocks' frames) four at a time, the last four ending at n
// (overlapping the one before), so that no call is left for a tail.
__attribute__((target("avx2"), always_inline)) inline void CopyValues(const double* from,
                                                                      uint32_t n, double* to) {
  if (n < 4) {
    for (uint32_t i = 0; i < 3; i++)
      if (i < n) to[i] = from[i];
    return;
  }
  for (uint32_t i = 0; i + 4 < n; i += 4)
    StoreQuad(to + i, LoadQuad(from + i));
  StoreQuad(to + n - 4, LoadQuad(from + n - 4));
}

// Writes count pushed values of one channel into its ring from index i0 on, as Push leaves
// it: ring[i0 + s] is the first copy of a step before the ring wraps and the second of one
// after it.
__attribute__((target("avx2"), always_inline)) inline void
WriteRing(double* ring, uint32_t i0, uint32_t count, const double* values) {
  const uint32_t first = count < kTaps - i0 ? count : kTaps - i0;
  CopyValues(values, count, ring + i0);
  CopyValues(values, first, ring + i0 + kTaps);
  CopyValues(values + first, count - first, ring);
}

__attribute__((target("avx2"))) void BothBandsStereoAvx2(HalfBandInterpolator* low,
                                                         HalfBandInterpolator* high, uint32_t count,
                                                         const double* lowInput,
                                                         const double* highInput, double* mixed) {
  const uint32_t padded = (count + kBandTile - 1) / kBandTile * kBandTile;
  alignas(32) double line[kBlockWindow][4];
  HalfBandInterpolator* rings[2] = {low, high};
  // The 67 newest values of each ring, four frames at a time (the 68th frame, the oldest
  // value, is then overwritten by the first input): no window reaches past a second copy.
  {
    const double* r0 = low->history[0] + low->position + 1;
    const double* r1 = low->history[1] + low->position + 1;
    const double* r2 = high->history[0] + high->position + 1;
    const double* r3 = high->history[1] + high->position + 1;
    for (uint32_t t = 0; t < kTaps; t += 4)
      Transpose4(r0 + t, r1 + t, r2 + t, r3 + t, line[t], line[t + 1], line[t + 2], line[t + 3]);
  }
  for (uint32_t s = 0; s < count; s++) {
    const Quad frame = __builtin_shufflevector(LoadPair(lowInput + 2 * s),
                                               LoadPair(highInput + 2 * s), 0, 1, 2, 3);
    std::memcpy(line[kTaps - 1 + s], &frame, sizeof frame);
  }
  // The last tile's spare steps sum zeros; their results are dropped.
  for (uint32_t s = count; s < padded; s++)
    for (int l = 0; l < 4; l++)
      line[kTaps - 1 + s][l] = 0.0;

  for (uint32_t t = 0; t < padded; t += kBandTile) {
    Quad acc[kBandTile] = {};
    // Four taps a round: frame m of the round's window is step j = m - d's term of tap k + d,
    // so each frame is loaded once for up to four products (a load per multiply would make
    // the loads the bound). Step j takes tap k + d at frame j + d: still ascending k.
    for (uint32_t k = 0; k < kTaps; k += kRoundTaps) {
      const Quad h[kRoundTaps] = {LoadQuad(kBandTaps.c[k]), LoadQuad(kBandTaps.c[k + 1]),
                                  LoadQuad(kBandTaps.c[k + 2]), LoadQuad(kBandTaps.c[k + 3])};
      const double* x = line[t + k];
#pragma GCC unroll 16
      for (uint32_t m = 0; m < kBandTile + kRoundTaps - 1; m++) {
        Quad v = LoadQuad(x + 4 * m);
        // Loaded once into a register, where the compiler would load it again as an operand of
        // some multiplies.
        asm("" : "+x"(v));
#pragma GCC unroll 4
        for (uint32_t d = 0; d < kRoundTaps; d++)
          if (m >= d && m - d < kBandTile) acc[m - d] += h[d] * v;
      }
    }
    // Each step's values in output order, {low + high of phase 0, of phase 1}.
    for (uint32_t j = 0; j < kBandTile && t + j < count; j++) {
      const uint32_t s = t + j;
      const Quad delayed = LoadQuad(line[s + 34]);
      const Quad mix = __builtin_shufflevector(acc[j], delayed, 0, 1, 4, 5) +
                       __builtin_shufflevector(acc[j], delayed, 2, 3, 6, 7);
      std::memcpy(mixed + 4 * s, &mix, sizeof mix);
    }
  }

  // The pushed values by ring (the spare steps' zeros included), then into each ring.
  alignas(32) double pushed[4][kEnhancementBlockSteps];
  for (uint32_t s = 0; s < padded; s += 4) {
    const double(*frames)[4] = line + kTaps - 1 + s;
    Transpose4(frames[0], frames[1], frames[2], frames[3], pushed[0] + s, pushed[1] + s,
               pushed[2] + s, pushed[3] + s);
  }
  for (int b = 0; b < 2; b++) {
    HalfBandInterpolator* interpolator = rings[b];
    for (int c = 0; c < 2; c++)
      WriteRing(interpolator->history[c], interpolator->position, count, pushed[2 * b + c]);
    interpolator->position = (interpolator->position + count) % kTaps;
  }
}

// The high band of a stereo stream on one line of both channels' values side by side, a
// vector holding two steps of both: the window loads then move by whole pairs, so that half of
// them are aligned and few split a cache line, where each channel's own line loaded at every
// offset. Each sum still runs from 0 in ascending k, subtracting every term as the one-step
// form does.
// Each value is added to the one out holds (out[i] + value), as the full-rate mixer sums; out
// is in output order, out[4 s + 2 w + c] for the phase-w value of step s in channel c.
__attribute__((target("avx2"))) void HighBandStereoAvx2(HalfBandInterpolator* interpolator,
                                                        uint32_t count, const double* input,
                                                        double* out) {
  constexpr uint32_t kPairTile = 2 * KELVO_ACCUMULATORS; // steps per tile, two an accumulator
  const uint32_t padded = (count + kPairTile - 1) / kPairTile * kPairTile;
  alignas(32) double x[kBlockWindow][2];
  const uint32_t i0 = interpolator->position;
  {
    const double* r0 = interpolator->history[0] + i0 + 1;
    const double* r1 = interpolator->history[1] + i0 + 1;
    // 68 positions, the last of which the first input then takes.
    for (uint32_t t = 0; t < kTaps; t += 4) {
      Quad a, b;
      std::memcpy(&a, r0 + t, sizeof a);
      std::memcpy(&b, r1 + t, sizeof b);
      const Quad p01 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
      const Quad p23 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
      std::memcpy(x[t], &p01, sizeof p01);
      std::memcpy(x[t + 2], &p23, sizeof p23);
    }
  }
  CopyValues(input, 2 * count, x[kTaps - 1]);
  for (uint32_t s = count; s < padded; s++) {
    x[kTaps - 1 + s][0] = 0.0;
    x[kTaps - 1 + s][1] = 0.0;
  }

  for (uint32_t t = 0; t < padded; t += kPairTile) {
    constexpr uint32_t kPairs = kPairTile / 2;
    Quad acc[kPairs] = {};
    // Four taps a round, as in the both-band pass: pair j takes tap k + 2 e from the pair m =
    // j + e frames t + k + 2 m on and tap k + 2 e + 1 from the one a frame later, so that each
    // loaded pair serves two steps' pairs, in ascending k for each.
    for (uint32_t k = 0; k < kTaps; k += kRoundTaps) {
      Quad h[kRoundTaps];
#pragma GCC unroll 4
      for (uint32_t d = 0; d < kRoundTaps; d++)
        for (uint32_t l = 0; l < 4; l++)
          h[d][l] = kHalfBand[k + d];
      const double* xk = x[t + k];
#pragma GCC unroll 16
      for (uint32_t m = 0; m <= kPairs; m++) {
        Quad even = LoadQuad(xk + 4 * m);
        Quad odd = LoadQuad(xk + 4 * m + 2);
        // Each pair loaded once into a register, where the compiler would load it again as an
        // operand of each multiply.
        asm("" : "+x"(even), "+x"(odd));
        if (m < kPairs) {
          acc[m] -= h[0] * even;
          acc[m] -= h[1] * odd;
        }
        if (m > 0) {
          acc[m - 1] -= h[2] * even;
          acc[m - 1] -= h[3] * odd;
        }
      }
    }
    // Two steps' values in output order, {phase 0, phase 1} of step s and then of s + 1, each
    // added to out's.
    for (uint32_t j = 0; j < kPairs && t + 2 * j < count; j++) {
      const uint32_t s = t + 2 * j;
      const Quad delayed = LoadQuad(x[s + 34]);
      const Quad first =
          LoadQuad(out + 4 * s) + __builtin_shufflevector(acc[j], delayed, 0, 1, 4, 5);
      std::memcpy(out + 4 * s, &first, sizeof first);
      if (s + 1 < count) {
        const Quad second =
            LoadQuad(out + 4 * s + 4) + __builtin_shufflevector(acc[j], delayed, 2, 3, 6, 7);
        std::memcpy(out + 4 * s + 4, &second, sizeof second);
      }
    }
  }

  alignas(32) double pushed[2][kEnhancementBlockSteps];
  uint32_t s = 0;
  for (; s + 4 <= count; s += 4) {
    const Quad a = LoadQuad(input + 2 * s);
    const Quad b = LoadQuad(input + 2 * s + 4);
    const Quad left = __builtin_shufflevector(a, b, 0, 2, 4, 6);
    const Quad right = __builtin_shufflevector(a, b, 1, 3, 5, 7);
    std::memcpy(pushed[0] + s, &left, sizeof left);
    std::memcpy(pushed[1] + s, &right, sizeof right);
  }
  for (; s < count; s++) {
    pushed[0][s] = input[2 * s];
    pushed[1][s] = input[2 * s + 1];
  }
  for (int c = 0; c < 2; c++)
    WriteRing(interpolator->history[c], i0, count, pushed[c]);
  interpolator->position = (i0 + count) % kTaps;
}

// The full-rate mixer's stereo sums: the delayed frames into mixed, whole runs up to the ring's
// end four values at a time, then the high band's values added to them.
__attribute__((target("avx2"))) void FullRateStereoAvx2(HalfBandInterpolator* high,
                                                        FullRateDelay* delay, uint32_t count,
                                                        const double* highInput, const double* pcm,
                                                        double* mixed) {
  uint32_t position = delay->position;
  const double* input = pcm;
  double* output = mixed;
  for (uint32_t frames = 2 * count; frames > 0;) {
    const uint32_t run = frames < kDelayFrames - position ? frames : kDelayFrames - position;
    double* slots = delay->frames[position];
    CopyValues(slots, 2 * run, output);
    CopyValues(input, 2 * run, slots);
    input += 2 * run;
    output += 2 * run;
    frames -= run;
    position = position + run < kDelayFrames ? position + run : 0;
  }
  delay->position = position;
  HighBandStereoAvx2(high, count, highInput, mixed);
}
#endif

} // namespace

void InterpolatorReset(HalfBandInterpolator* interpolator) {
  interpolator->position = 0;
  for (auto& channel : interpolator->history)
    for (double& value : channel)
      value = 0.0;
}

namespace {

// Phase 0 of either band. The high band subtracts every term, which negates the low band's
// sum exactly: the mirror image.
template <bool kNegate>
void Interpolate(HalfBandInterpolator* interpolator, int phase, int32_t channels, double* v) {
  if (phase != 0) {
    Delayed(interpolator, channels, v);
    return;
  }
  Push(interpolator, channels, v);
  for (int32_t c = 0; c < channels; c++) {
    const double* window = interpolator->history[c] + interpolator->position;
    double sum = 0.0;
    for (uint32_t k = 0; k < kTaps; k++) {
      if (kNegate)
        sum -= kHalfBand[k] * window[k];
      else
        sum += kHalfBand[k] * window[k];
    }
    v[c] = sum;
  }
}

} // namespace

void LowBandInterpolate(HalfBandInterpolator* interpolator, int phase, int32_t channels,
                        double* v) {
  Interpolate<false>(interpolator, phase, channels, v);
}

void HighBandInterpolate(HalfBandInterpolator* interpolator, int phase, int32_t channels,
                         double* v) {
  Interpolate<true>(interpolator, phase, channels, v);
}

void LowBandInterpolateBlock(HalfBandInterpolator* interpolator, int32_t channels, uint32_t count,
                             const double* input, double even[2][kEnhancementBlockSteps],
                             double odd[2][kEnhancementBlockSteps]) {
  InterpolateBlockOn<false>(ChosenCpuPath(), interpolator, channels, count, input, even, odd);
}

void HighBandInterpolateBlock(HalfBandInterpolator* interpolator, int32_t channels, uint32_t count,
                              const double* input, double even[2][kEnhancementBlockSteps],
                              double odd[2][kEnhancementBlockSteps]) {
  InterpolateBlockOn<true>(ChosenCpuPath(), interpolator, channels, count, input, even, odd);
}

void InterpolateBlockOnPath(CpuPath path, bool highBand, HalfBandInterpolator* interpolator,
                            int32_t channels, uint32_t count, const double* input,
                            double even[2][kEnhancementBlockSteps],
                            double odd[2][kEnhancementBlockSteps]) {
  if (highBand)
    InterpolateBlockOn<true>(path, interpolator, channels, count, input, even, odd);
  else
    InterpolateBlockOn<false>(path, interpolator, channels, count, input, even, odd);
}

void FullRateDelayReset(FullRateDelay* delay) {
  delay->position = 0;
  for (auto& frame : delay->frames) {
    frame[0] = 0.0;
    frame[1] = 0.0;
  }
}

void FullRateDelayExchangeBlock(FullRateDelay* delay, int32_t channels, uint32_t frames,
                                const double* input, double* output) {
  uint32_t position = delay->position;
  if (channels == 2) {
    // The ring's frames are interleaved as the samples are: whole runs up to the ring's end.
    while (frames > 0) {
      const uint32_t run = frames < kDelayFrames - position ? frames : kDelayFrames - position;
      double* slots = delay->frames[position];
      std::memcpy(output, slots, 2 * run * sizeof(double));
      std::memcpy(slots, input, 2 * run * sizeof(double));
      input += 2 * run;
      output += 2 * run;
      frames -= run;
      position = position + run < kDelayFrames ? position + run : 0;
    }
    delay->position = position;
    return;
  }
  for (uint32_t f = 0; f < frames; f++) {
    double* slot = delay->frames[position];
    for (int c = 0; c < 2; c++) {
      const double given = c < channels ? input[f * channels + c] : 0.0;
      if (c < channels) output[f * channels + c] = slot[c];
      slot[c] = given;
    }
    position = position + 1 < kDelayFrames ? position + 1 : 0;
  }
  delay->position = position;
}

void FullRateDelayExchange(FullRateDelay* delay, double frame[2]) {
  double* slot = delay->frames[delay->position];
  for (int c = 0; c < 2; c++) {
    const double given = frame[c];
    frame[c] = slot[c];
    slot[c] = given;
  }
  delay->position = (delay->position + 1) % kDelayFrames;
}

void InterpolateBothBandsBlockOnPath(CpuPath path, HalfBandInterpolator* low,
                                     HalfBandInterpolator* high, int32_t channels, uint32_t count,
                                     const double* lowInput, const double* highInput,
                                     double* mixed) {
  if (count == 0) return;
#if KELVO_STEREO_LINES
  if (path == kCpuAvx2 && channels == 2) {
    BothBandsStereoAvx2(low, high, count, lowInput, highInput, mixed);
    return;
  }
#endif
  double lowEven[2][kEnhancementBlockSteps], lowOdd[2][kEnhancementBlockSteps];
  double highEven[2][kEnhancementBlockSteps], highOdd[2][kEnhancementBlockSteps];
  InterpolateBlockOn<false>(path, low, channels, count, lowInput, lowEven, lowOdd);
  InterpolateBlockOn<true>(path, high, channels, count, highInput, highEven, highOdd);
  double* m = mixed;
  for (uint32_t s = 0; s < count; s++) {
    for (int32_t c = 0; c < channels; c++)
      m[c] = lowEven[c][s] + highEven[c][s];
    for (int32_t c = 0; c < channels; c++)
      m[channels + c] = lowOdd[c][s] + highOdd[c][s];
    m += 2 * channels;
  }
}

void InterpolateBothBandsBlock(HalfBandInterpolator* low, HalfBandInterpolator* high,
                               int32_t channels, uint32_t count, const double* lowInput,
                               const double* highInput, double* mixed) {
  InterpolateBothBandsBlockOnPath(ChosenCpuPath(), low, high, channels, count, lowInput, highInput,
                                  mixed);
}

void MixFullRateBlockOnPath(CpuPath path, HalfBandInterpolator* high, FullRateDelay* delay,
                            int32_t channels, uint32_t count, const double* highInput,
                            const double* pcm, double* mixed) {
  if (count == 0) return;
#if KELVO_STEREO_LINES
  if (path == kCpuAvx2 && channels == 2) {
    FullRateStereoAvx2(high, delay, count, highInput, pcm, mixed);
    return;
  }
#endif
  FullRateDelayExchangeBlock(delay, channels, 2 * count, pcm, mixed);
  double even[2][kEnhancementBlockSteps], odd[2][kEnhancementBlockSteps];
  InterpolateBlockOn<true>(path, high, channels, count, highInput, even, odd);
  double* m = mixed;
  for (uint32_t s = 0; s < count; s++) {
    for (int32_t c = 0; c < channels; c++)
      m[c] = m[c] + even[c][s];
    for (int32_t c = 0; c < channels; c++)
      m[channels + c] = m[channels + c] + odd[c][s];
    m += 2 * channels;
  }
}

void MixFullRateBlock(HalfBandInterpolator* high, FullRateDelay* delay, int32_t channels,
                      uint32_t count, const double* highInput, const double* pcm, double* mixed) {
  MixFullRateBlockOnPath(ChosenCpuPath(), high, delay, channels, count, highInput, pcm, mixed);
}
