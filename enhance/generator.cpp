// The enhancement signal: eight shaped noise bands and four tones per channel, one value per
// channel and step, gliding linearly from set to set.
#include <cmath>
#include <cstring>

#include "core/vector_lanes.h"
#include "engine/cpu_features.h"
#include "enhance/enhancement.h"
#include "enhance/filter_builds.h"
#include "enhance/filters.h"
#include "enhance/generator_builds.h"

namespace {

constexpr double kPiOver128 = 0.02454369260617026;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kLevelFactor = 0.025085832971998418; // log10(2) / 12: 12 levels per octave
constexpr int32_t kLevelOffset = 188;                 // the level of gain 1
constexpr double kToneScale = 0.25;
constexpr double kTransientFactor = 4.0;
constexpr double kNoiseScale = 9.313225746154785e-10; // 2^-30
constexpr double kNoiseOffset = 0.5;

// Only called at frame starts: pow stays out of the per-step path.
inline double LevelGain(int32_t level) {
  return std::pow(10.0, (level - kLevelOffset) * kLevelFactor);
}

inline uint32_t FrameLengthOf(const EnhancementParams& params) {
  return (params.frameMode & 1) ? 384u : 576u;
}

void StartFrame(EnhancementState* state, int32_t channels) {
  state->framePos = 0;
  state->quarter = 0;
  if (state->ringCount > 0 && state->ring[state->ringRead].channelCount == channels) {
    state->active = &state->ring[state->ringRead];
    state->ringCount -= 1;
    state->ringRead = (state->ringRead + 1) & 3u;
    state->frameLength = FrameLengthOf(*state->active);
  } else {
    // A set for another channel layout stays queued; the parser has to resynchronise.
    state->active = &DefaultEnhancementParams;
    state->resync = 1;
    state->frameLength = FrameLengthOf(state->current);
  }

  const EnhancementParams& set = *state->active;
  const double steps = static_cast<double>(state->frameLength / 2);
  const double g = set.transientQuarter != -1 ? kTransientFactor : 1.0;

  for (int k = 0; k < 4; ++k) {
    double target;
    if (set.toneEnabled[k] != 0) {
      target = (128 - set.toneFrequency[k]) * kPiOver128;
      // A silent tone may jump to its frequency; a sounding one (even a residue) glides.
      if (state->toneAmplitude[0][k] == 0.0 && state->toneAmplitude[1][k] == 0.0)
        state->toneIncrement[k] = target;
    } else {
      target = state->toneIncrement[k];
    }
    state->toneIncrementSlope[k] = ((target - state->toneIncrement[k]) / steps) * g;
  }

  // The equaliser scales the targets, so that a change glides in like any new set.
  const EnhancementEqualiser& eq = state->equaliser;
  for (int c = 0; c < channels; ++c) {
    for (int k = 0; k < 4; ++k) {
      double target = set.toneEnabled[k] != 0 ? kToneScale * LevelGain(set.toneLevel[c][k]) : 0.0;
      if (eq.on) target *= eq.tone[set.toneFrequency[k] & 127];
      state->toneAmplitudeSlope[c][k] = ((target - state->toneAmplitude[c][k]) / steps) * g;
    }
    for (int j = 0; j < 8; ++j) {
      double target = LevelGain(set.noiseLevel[c][j]);
      if (eq.on) target *= eq.noise[j];
      state->noiseGainSlope[c][j] = ((target - state->noiseGain[c][j]) / steps) * g;
    }
  }
}

} // namespace

double EnhancementToneHz(int32_t field, double outputRate) {
  return (128.0 + field) / 512.0 * outputRate;
}

uint32_t NoiseRandom(uint32_t* state) {
  const uint64_t next = static_cast<uint64_t>(*state) * 16807u % 2147483647u;
  *state = static_cast<uint32_t>(next);
  return static_cast<uint32_t>(next);
}

void GeneratorStep(EnhancementState* state, int32_t channels, double values[2]) {
  if (state == nullptr || state->magic != kEnhancementMagic) return;
  if (channels < 1 || channels > 2) return;

  if (state->framePos == 0 || state->framePos == state->frameLength)
    StartFrame(state, channels);
  else if (state->framePos % (state->frameLength / 4) == 0)
    state->quarter += 1;

  // r is 1..2^31 - 2, so the sample lies strictly inside (-1, 1).
  EnhancementFilters& filters = state->filters;
  const int32_t centred = static_cast<int32_t>(NoiseRandom(&filters.noiseRandomState)) - (1 << 30);
  double bands[8];
  bands[0] = (centred + kNoiseOffset) * kNoiseScale;
  NoiseFilterBankRun(&filters.noiseFilterBank, bands);

  // Read on every step: the set is referenced, not copied.
  const int32_t transientQuarter = state->active->transientQuarter;
  const bool glides =
      transientQuarter == -1 || transientQuarter == static_cast<int32_t>(state->quarter);

  // The phase moves by the increment from before this step's glide.
  double tone[4];
  for (int k = 0; k < 4; ++k) {
    state->tonePhase[k] += state->toneIncrement[k];
    if (state->tonePhase[k] >= kTwoPi) state->tonePhase[k] -= kTwoPi;
    if (glides) state->toneIncrement[k] += state->toneIncrementSlope[k];
    tone[k] = std::sin(state->tonePhase[k]);
  }

  // Every gain and amplitude is used at its old value, then moved.
  for (int c = 0; c < channels; ++c) {
    double sum = 0.0;
    for (int j = 0; j < 8; ++j) {
      sum += bands[7 - j] * state->noiseGain[c][j];
      if (glides) state->noiseGain[c][j] += state->noiseGainSlope[c][j];
    }
    for (int k = 0; k < 4; ++k) {
      sum += tone[k] * state->toneAmplitude[c][k];
      if (glides) state->toneAmplitude[c][k] += state->toneAmplitudeSlope[c][k];
    }
    values[c] = sum;
  }

  state->framePos += 2;
}

namespace {

// The values that move from step to step, held locally while a block runs: the tones, and the
// gains and amplitudes of both channels side by side, a Pair's lane per channel. A mono
// stream's second lanes hold zeros and are never stored back.
struct Glides {
  double tonePhase[4];
  double toneIncrement[4];
  double toneIncrementSlope[4];
  Pair noiseGain[8];
  Pair noiseGainSlope[8];
  Pair toneAmplitude[4];
  Pair toneAmplitudeSlope[4];
};

void LoadGlides(const EnhancementState* state, int32_t channels, Glides* g) {
  const bool stereo = channels == 2;
  for (int k = 0; k < 4; ++k) {
    g->tonePhase[k] = state->tonePhase[k];
    g->toneIncrement[k] = state->toneIncrement[k];
    g->toneIncrementSlope[k] = state->toneIncrementSlope[k];
  }
  for (int j = 0; j < 8; ++j) {
    g->noiseGain[j] = Pair{state->noiseGain[0][j], stereo ? state->noiseGain[1][j] : 0.0};
    g->noiseGainSlope[j] =
        Pair{state->noiseGainSlope[0][j], stereo ? state->noiseGainSlope[1][j] : 0.0};
  }
  for (int k = 0; k < 4; ++k) {
    g->toneAmplitude[k] =
        Pair{state->toneAmplitude[0][k], stereo ? state->toneAmplitude[1][k] : 0.0};
    g->toneAmplitudeSlope[k] =
        Pair{state->toneAmplitudeSlope[0][k], stereo ? state->toneAmplitudeSlope[1][k] : 0.0};
  }
}

// Only the moving values go back; the slopes are not changed by a step.
void StoreGlides(const Glides& g, int32_t channels, EnhancementState* state) {
  for (int k = 0; k < 4; ++k) {
    state->tonePhase[k] = g.tonePhase[k];
    state->toneIncrement[k] = g.toneIncrement[k];
  }
  for (int j = 0; j < 8; ++j) {
    state->noiseGain[0][j] = g.noiseGain[j][0];
    if (channels == 2) state->noiseGain[1][j] = g.noiseGain[j][1];
  }
  for (int k = 0; k < 4; ++k) {
    state->toneAmplitude[0][k] = g.toneAmplitude[k][0];
    if (channels == 2) state->toneAmplitude[1][k] = g.toneAmplitude[k][1];
  }
}

// 16807^n mod (2^31 - 1) for n = 1..4: four draws at once from the same state.
constexpr uint64_t kRandomPower[4] = {16807u, 282475249u, 1622650073u, 984943658u};

// x mod (2^31 - 1) for x below 2^62, exactly: 2^31 is 1 modulo 2^31 - 1.
inline uint32_t ReduceMersenne31(uint64_t x) {
  uint64_t r = (x & 0x7FFFFFFFu) + (x >> 31);
  r = (r & 0x7FFFFFFFu) + (r >> 31);
  return static_cast<uint32_t>(r >= 0x7FFFFFFFu ? r - 0x7FFFFFFFu : r);
}

inline bool SameBits(double a, double b) {
  uint64_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}

// Tone fields that are multiples of 32 give increments whose phases come back bit for bit
// after 2, 4 or 8 steps (the phases of other fields never repeat); 0 for any other increment.
inline uint32_t PhasePeriod(double increment) {
  constexpr int32_t kField[4] = {0, 32, 64, 96};
  constexpr uint32_t kPeriod[4] = {2, 8, 4, 8};
  for (int i = 0; i < 4; ++i)
    if (SameBits(increment, (128 - kField[i]) * kPiOver128)) return kPeriod[i];
  return 0;
}

// x86-64 only: in 32-bit code the eight vector registers cannot hold the gains.
#if KELVO_X86 && defined(__x86_64__)
// A gain or amplitude of both channels at two steps, (s, left), (s, right), (s + 1, left),
// (s + 1, right), moved on by two steps as the one-step form's chain of additions moves it:
// steps s + 2 and s + 3 take (value at s + 1) + slope and that + slope. The lanes of s + 2 add
// -0.0 as the others add the slope, which leaves every value as it is (-0.0 too).
struct TwoSteps {
  Quad value;
  Quad slope;    // the slope in all four lanes
  Quad lastStep; // -0.0 in the first two lanes, the slope in the last two
};

__attribute__((target("avx2"))) inline void StartTwoSteps(Pair value, Pair slope, bool glides,
                                                          TwoSteps* t) {
  const Pair next = glides ? value + slope : value;
  t->value = __builtin_shufflevector(value, next, 0, 1, 2, 3);
  t->slope = __builtin_shufflevector(slope, slope, 0, 1, 0, 1);
  const Pair minusZero = {-0.0, -0.0};
  t->lastStep = __builtin_shufflevector(minusZero, slope, 0, 1, 2, 3);
}

__attribute__((target("avx2"))) inline Quad MoveTwoSteps(const Quad value, const TwoSteps& t) {
  return (__builtin_shufflevector(value, value, 2, 3, 2, 3) + t.slope) + t.lastStep;
}

// Stereo sums of an even number of steps s0 .. s0 + count - 1, two steps of both channels in
// each vector, in the lanes' order above, which is the values' order. Each sum is the one-step
// form's, term by term in the same order; two steps in one vector halve the instructions per
// term.
template <bool kGlides>
__attribute__((target("avx2"), noinline)) void
StereoSumsAvx2(Pair* gainMoving, const Pair* gainSlope, Pair* amplitudeMoving,
               const Pair* amplitudeSlope, const double (*bands)[kEnhancementBlockSteps],
               const double (*tone)[kEnhancementBlockSteps], int sounding, uint32_t s0,
               uint32_t count, double* values) {
  TwoSteps gain[8], amplitude[4];
  for (int j = 0; j < 8; ++j)
    StartTwoSteps(gainMoving[j], gainSlope[j], kGlides, &gain[j]);
  for (int i = 0; i < sounding; ++i)
    StartTwoSteps(amplitudeMoving[i], amplitudeSlope[i], kGlides, &amplitude[i]);
  Quad g[8], a[4];
  for (int j = 0; j < 8; ++j)
    g[j] = gain[j].value;
  for (int i = 0; i < 4; ++i)
    a[i] = i < sounding ? amplitude[i].value : Quad{};
  for (uint32_t s = s0; s < s0 + count; s += 2) {
    Quad sum = {0.0, 0.0, 0.0, 0.0};
    for (int j = 0; j < 8; ++j) {
      const Pair band = LoadPair(bands[7 - j] + s);
      sum += __builtin_shufflevector(band, band, 0, 0, 1, 1) * g[j];
      if (kGlides) g[j] = MoveTwoSteps(g[j], gain[j]);
    }
    for (int i = 0; i < 4; ++i) {
      if (i < sounding) {
        const Pair sine = LoadPair(tone[i] + s);
        sum += __builtin_shufflevector(sine, sine, 0, 0, 1, 1) * a[i];
        if (kGlides) a[i] = MoveTwoSteps(a[i], amplitude[i]);
      }
    }
    std::memcpy(values + 2 * s, &sum, sizeof sum);
  }
  // The values of the step after the last, in the first lanes.
  for (int j = 0; j < 8; ++j)
    gainMoving[j] = __builtin_shufflevector(g[j], g[j], 0, 1);
  for (int i = 0; i < sounding; ++i)
    amplitudeMoving[i] = __builtin_shufflevector(a[i], a[i], 0, 1);
}
#endif

// Steps s0 .. s0 + run - 1 of a block, all inside one quarter, so that all of them glide or
// none does. The tones' phases and sines come first, each tone on its own: the sums then run
// without a call, which would push every gain out of the registers at each step. Every gain
// and amplitude is used at its old value, then moved.
template <bool kGlides>
inline void RunSteps(CpuPath path, Glides* g, const double (*bands)[kEnhancementBlockSteps],
                     uint32_t s0, uint32_t run, int32_t channels, double* values) {
  // The sounding tones in ascending order, their sines in tone[0 .. sounding - 1].
  double tone[4][kEnhancementBlockSteps];
  int index[4];
  int sounding = 0;
  for (int k = 0; k < 4; ++k) {
    // A tone at amplitude exactly 0 in every channel for the whole run adds a zero whatever
    // its sine: its term is left out. Only a zero's sign could differ, which no sum of the
    // mixer carries to a 16-bit sample.
    Pair& a = g->toneAmplitude[k];
    const Pair d = g->toneAmplitudeSlope[k];
    const bool silent = a[0] == 0.0 && a[1] == 0.0 && (!kGlides || (d[0] == 0.0 && d[1] == 0.0));
    double phase = g->tonePhase[k];
    double increment = g->toneIncrement[k];
    const double slope = g->toneIncrementSlope[k];
    if (silent) {
      for (uint32_t s = s0; s < s0 + run; ++s) {
        const double phaseBefore = phase;
        const double incrementBefore = increment;
        phase += increment;
        if (phase >= kTwoPi) phase -= kTwoPi;
        if (kGlides) increment += slope;
        // A step that leaves both bit for bit as they were (a tone never set, at increment 0)
        // leaves them so at every later step.
        if (SameBits(phase, phaseBefore) && SameBits(increment, incrementBefore)) break;
      }
      // Zeros added to a zero: once gives the bits of every step's addition.
      if (kGlides) a += d;
    } else {
      double* sines = tone[sounding];
      index[sounding++] = k;
      // A steady periodic tone takes the sine of the step a period back where its phase has
      // the same bits: sin of the same value, so the same sine.
      const bool steady = !kGlides || SameBits(increment + slope, increment);
      const uint32_t period = steady ? PhasePeriod(increment) : 0;
      double phases[kEnhancementBlockSteps];
      for (uint32_t s = s0; s < s0 + run; ++s) {
        phase += increment;
        if (phase >= kTwoPi) phase -= kTwoPi;
        if (kGlides) increment += slope;
        if (period != 0 && s >= s0 + period && SameBits(phase, phases[s - period]))
          sines[s] = sines[s - period];
        else
          sines[s] = std::sin(phase);
        phases[s] = phase;
      }
    }
    g->tonePhase[k] = phase;
    g->toneIncrement[k] = increment;
  }

  Pair gain[8], amplitude[4] = {}, amplitudeSlope[4] = {};
  for (int j = 0; j < 8; ++j)
    gain[j] = g->noiseGain[j];
  for (int i = 0; i < sounding; ++i) {
    amplitude[i] = g->toneAmplitude[index[i]];
    amplitudeSlope[i] = g->toneAmplitudeSlope[index[i]];
  }
  uint32_t s = s0;
#if KELVO_X86 && defined(__x86_64__)
  if (path == kCpuAvx2 && channels == 2) {
    StereoSumsAvx2<kGlides>(gain, g->noiseGainSlope, amplitude, amplitudeSlope, bands, tone,
                            sounding, s0, run & ~1u, values);
    s += run & ~1u;
  }
#else
  (void)path;
#endif
  for (; s < s0 + run; ++s) {
    Pair sum = {0.0, 0.0};
    for (int j = 0; j < 8; ++j) {
      const double band = bands[7 - j][s];
      sum += Pair{band, band} * gain[j];
      if (kGlides) gain[j] += g->noiseGainSlope[j];
    }
    for (int i = 0; i < 4; ++i) {
      if (i < sounding) {
        sum += Pair{tone[i][s], tone[i][s]} * amplitude[i];
        if (kGlides) amplitude[i] += amplitudeSlope[i];
      }
    }
    values[s * channels] = sum[0];
    if (channels == 2) values[s * channels + 1] = sum[1];
  }
  for (int j = 0; j < 8; ++j)
    g->noiseGain[j] = gain[j];
  for (int i = 0; i < sounding; ++i)
    g->toneAmplitude[index[i]] = amplitude[i];
}

} // namespace

// The block form. Every step draws exactly one sample and nothing else touches the noise state
// or the bank, so all draws and the filtering come first; the draws are NoiseRandom's sequence,
// four at a time. The steps then run in turn with both channels' sums in one vector (two steps
// of a stereo stream in one in the AVX2 build).
void GeneratorRunBlockOnPath(CpuPath path, EnhancementState* state, int32_t channels,
                             uint32_t count, double* values) {
  constexpr uint32_t kSteps = kEnhancementBlockSteps;
  if (count == 0) return;
  double noise[kSteps];
  EnhancementFilters& filters = state->filters;
  uint32_t random = filters.noiseRandomState;
  uint32_t s = 0;
  do {
    const uint32_t n = count - s < 4 ? count - s : 4;
    uint32_t draw[4];
    for (uint32_t i = 0; i < 4; ++i)
      draw[i] = ReduceMersenne31(random * kRandomPower[i]);
    for (uint32_t i = 0; i < n; ++i) {
      // r is 1..2^31 - 2, so the sample lies strictly inside (-1, 1).
      const int32_t centred = static_cast<int32_t>(draw[i]) - (1 << 30);
      noise[s + i] = (centred + kNoiseOffset) * kNoiseScale;
    }
    random = draw[n - 1];
    s += 4;
  } while (s < count);
  filters.noiseRandomState = random;
  double bands[8][kSteps];
  NoiseFilterBankRunBlockOnPath(path, &filters.noiseFilterBank, count, noise, bands);

  Glides g;
  LoadGlides(state, channels, &g);
  // The steps run in stretches that end at the next quarter or frame boundary, so the
  // boundary tests and the glide decision are made once per stretch rather than per step.
  // Frame lengths are 384 and 576 and framePos moves by 2, so it meets every boundary.
  for (s = 0; s < count;) {
    if (state->framePos == 0 || state->framePos == state->frameLength) {
      StoreGlides(g, channels, state);
      StartFrame(state, channels);
      LoadGlides(state, channels, &g);
    } else if (state->framePos % (state->frameLength / 4) == 0) {
      state->quarter += 1;
    }

    const uint32_t quarterLength = state->frameLength / 4;
    const uint32_t boundary = (state->framePos / quarterLength + 1) * quarterLength;
    uint32_t run = (boundary - state->framePos) / 2;
    if (run == 0) run = 1; // an odd position (never reached from a reset) meets no boundary
    if (run > count - s) run = count - s;

    const int32_t transientQuarter = state->active->transientQuarter;
    const bool glides =
        transientQuarter == -1 || transientQuarter == static_cast<int32_t>(state->quarter);
    if (glides)
      RunSteps<true>(path, &g, bands, s, run, channels, values);
    else
      RunSteps<false>(path, &g, bands, s, run, channels, values);
    state->framePos += 2 * run;
    s += run;
  }
  StoreGlides(g, channels, state);
}

void GeneratorRunBlock(EnhancementState* state, int32_t channels, uint32_t count, double* values) {
  GeneratorRunBlockOnPath(ChosenCpuPath(), state, channels, count, values);
}
