// The enhancement mixer works in blocks of generator steps; here it runs against the mixing
// algorithm rebuilt from the one-step operations (GeneratorStep, NoiseFilterBankRun through it,
// the interpolators' phase calls, FullRateDelayExchange): every 16-bit value and, after every
// call, the filter histories, the noise state and the generator's state must agree exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "enhance/enhancement.h"
#include "enhance/filters.h"

namespace {

int16_t Expected16(double v) {
  const double q = std::trunc(v * 32768.0);
  if (q >= 32767.0) return 32767;
  if (q <= -32768.0) return -32768;
  return static_cast<int16_t>(q);
}

// The mixer's steps, one at a time; returns the largest enhancement value it added.
double MixOneStepAtATime(EnhancementState* state, const double* pcm, int32_t nc, uint32_t steps,
                         int16_t* out, int fullRate) {
  double largest = 0.0;
  EnhancementFilters& process = state->filters;
  const double* input = pcm;
  for (uint32_t step = 0; step < steps; step++) {
    double e[2] = {0.0, 0.0};
    GeneratorStep(state, nc, e);
    for (int w = 0; w < 2; w++) {
      double p[2] = {input[0], nc == 2 ? input[1] : 0.0};
      if (fullRate) {
        FullRateDelayExchange(&process.fullRateDelay, p);
        if (w == 0) input += nc;
      } else {
        LowBandInterpolate(&process.lowBandInterpolator, w, nc, p);
      }
      HighBandInterpolate(&process.highBandInterpolator, w, nc, e);
      for (int32_t c = 0; c < nc; c++) {
        *out++ = Expected16(p[c] + e[c]);
        largest = std::fmax(largest, std::fabs(e[c]));
      }
    }
    input += nc;
  }
  return largest;
}

int ActiveIndex(const EnhancementState& state) {
  return state.active == &DefaultEnhancementParams ? -1
                                                   : static_cast<int>(state.active - state.ring);
}

// Random sets: tones switch on and off (so some start from or fade to amplitude 0), glides run
// over whole frames or transient quarters, both frame lengths; now and then a set for the other
// channel layout, which the generator refuses in favour of the default set.
EnhancementParams RandomSet(std::mt19937& rng, int32_t nc) {
  std::uniform_int_distribution<int32_t> level(0, 255), frequency(0, 127), coin(0, 1),
      quarter(-1, 3), die(0, 9);
  EnhancementParams set{};
  set.noiseBandCount = 7;
  set.levelResolution = 2;
  set.channelCount = die(rng) == 0 ? 3 - nc : nc;
  set.frameMode = coin(rng);
  set.transientQuarter = coin(rng) ? -1 : quarter(rng);
  for (int k = 0; k < 4; k++) {
    set.toneEnabled[k] = coin(rng);
    set.toneFrequency[k] = frequency(rng);
  }
  for (int c = 0; c < 2; c++) {
    for (int j = 0; j < 8; j++)
      set.noiseLevel[c][j] = level(rng);
    for (int k = 0; k < 4; k++)
      set.toneLevel[c][k] = set.toneEnabled[k] ? level(rng) : 0;
  }
  return set;
}

void Queue(EnhancementState* state, const EnhancementParams& set) {
  state->ring[state->ringWrite] = set;
  state->ringWrite = (state->ringWrite + 1) & 3u;
  state->ringCount += 1;
}

// Doubles compare with ==: the block path leaves out the sine of a tone that is silent in every
// channel, which can change at most the sign of a zero.
void ExpectSameState(const EnhancementState& want, const EnhancementState& got,
                     const std::string& where) {
  EXPECT_EQ(got.framePos, want.framePos) << where;
  EXPECT_EQ(got.frameLength, want.frameLength) << where;
  EXPECT_EQ(got.quarter, want.quarter) << where;
  EXPECT_EQ(got.resync, want.resync) << where;
  EXPECT_EQ(got.ringRead, want.ringRead) << where;
  EXPECT_EQ(got.ringCount, want.ringCount) << where;
  EXPECT_EQ(ActiveIndex(got), ActiveIndex(want)) << where;
  for (int k = 0; k < 4; k++) {
    EXPECT_EQ(got.tonePhase[k], want.tonePhase[k]) << where << " tone " << k;
    EXPECT_EQ(got.toneIncrement[k], want.toneIncrement[k]) << where << " tone " << k;
    EXPECT_EQ(got.toneIncrementSlope[k], want.toneIncrementSlope[k]) << where << " tone " << k;
  }
  for (int c = 0; c < 2; c++) {
    for (int k = 0; k < 4; k++) {
      EXPECT_EQ(got.toneAmplitude[c][k], want.toneAmplitude[c][k]) << where;
      EXPECT_EQ(got.toneAmplitudeSlope[c][k], want.toneAmplitudeSlope[c][k]) << where;
    }
    for (int j = 0; j < 8; j++) {
      EXPECT_EQ(got.noiseGain[c][j], want.noiseGain[c][j]) << where;
      EXPECT_EQ(got.noiseGainSlope[c][j], want.noiseGainSlope[c][j]) << where;
    }
  }
}

int CountDifferences(const double* want, const double* got, int n) {
  int differences = 0;
  for (int i = 0; i < n; i++)
    differences += want[i] != got[i];
  return differences;
}

void ExpectSameFilters(const EnhancementFilters& want, const EnhancementFilters& got,
                       const std::string& where) {
  EXPECT_EQ(got.noiseRandomState, want.noiseRandomState) << where;
  const NoiseFilterBank& wb = want.noiseFilterBank;
  const NoiseFilterBank& gb = got.noiseFilterBank;
  EXPECT_EQ(gb.position, wb.position) << where;
  EXPECT_EQ(CountDifferences(wb.stage1, gb.stage1, 128), 0) << where << " bank stage 1";
  for (int b = 0; b < 2; b++)
    EXPECT_EQ(CountDifferences(wb.stage2[b], gb.stage2[b], 128), 0) << where << " stage 2";
  for (int q = 0; q < 4; q++)
    EXPECT_EQ(CountDifferences(wb.stage3[q], gb.stage3[q], 128), 0) << where << " stage 3";
  const HalfBandInterpolator* want2[2] = {&want.lowBandInterpolator, &want.highBandInterpolator};
  const HalfBandInterpolator* got2[2] = {&got.lowBandInterpolator, &got.highBandInterpolator};
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(got2[i]->position, want2[i]->position) << where << " interpolator " << i;
    for (int c = 0; c < 2; c++)
      EXPECT_EQ(CountDifferences(want2[i]->history[c], got2[i]->history[c], 136), 0)
          << where << " interpolator " << i << " channel " << c;
  }
  EXPECT_EQ(got.fullRateDelay.position, want.fullRateDelay.position) << where;
  int delayDifferences = 0;
  for (int f = 0; f < 68; f++)
    delayDifferences +=
        CountDifferences(want.fullRateDelay.frames[f], got.fullRateDelay.frames[f], 2);
  EXPECT_EQ(delayDifferences, 0) << where << " delay";
}

struct BlockCase {
  int fullRate;
  int32_t channels;
};

class BlockPathTest : public testing::TestWithParam<BlockCase> {};

TEST_P(BlockPathTest, MatchesOneStepOperations) {
  const int fullRate = GetParam().fullRate;
  const int32_t nc = GetParam().channels;
  std::mt19937 rng(4242 + 10 * fullRate + nc);
  std::uniform_real_distribution<double> sample(-1.2, 1.2);

  EnhancementState initial{};
  // Random histories at positions away from 0, so that blocks wrap the rings.
  EnhancementFilters& filters = initial.filters;
  ClearEnhancementHistories(&filters);
  filters.noiseRandomState = 123456789u;
  for (int n = 0; n < 101; n++) {
    double bands[8] = {sample(rng)};
    NoiseFilterBankRun(&filters.noiseFilterBank, bands);
  }
  for (int n = 0; n < 77; n++) {
    double v[2] = {sample(rng), sample(rng)};
    LowBandInterpolate(&filters.lowBandInterpolator, 0, 2, v);
    double u[2] = {sample(rng), sample(rng)};
    HighBandInterpolate(&filters.highBandInterpolator, 0, 2, u);
    double f[2] = {sample(rng), sample(rng)};
    FullRateDelayExchange(&filters.fullRateDelay, f);
  }

  initial.magic = kEnhancementMagic;
  initial.indicator = 0;
  initial.current = RandomSet(rng, nc);
  initial.active = &DefaultEnhancementParams;
  // Tone 1 starts out sounding on the right only, so its sine counts there at the first step.
  initial.tonePhase[1] = 1.0;
  initial.toneIncrement[1] = 0.7;
  initial.toneAmplitude[1][1] = 0.3;
  if (nc == 1) {
    // A mono stream never moves channel 1's values, but a frame start reads its amplitudes.
    initial.toneAmplitude[1][2] = 0.125;
    for (int j = 0; j < 8; j++)
      initial.noiseGain[1][j] = 0.5 + j;
  }
  EnhancementState a = initial;
  EnhancementState b = initial;

  // The synthesis always asks for 16 or 32 steps; other counts split into blocks unevenly.
  const uint32_t usual = fullRate ? 16 : 32;
  const uint32_t unusual[] = {1, 7, 33, 64, 5, 40};
  double largest = 0.0;
  for (int call = 0; call < 80; call++) {
    const uint32_t steps = call % 7 == 3 ? unusual[(call / 7) % 6] : usual;
    if (a.ringCount < 2) {
      const EnhancementParams set = RandomSet(rng, nc);
      Queue(&a, set);
      Queue(&b, set);
    }
    const size_t frames = (fullRate ? 2u : 1u) * steps;
    std::vector<double> pcm(frames * nc);
    for (double& v : pcm)
      v = sample(rng);
    std::vector<int16_t> want(2 * steps * nc), got(2 * steps * nc);

    largest =
        std::fmax(largest, MixOneStepAtATime(&a, pcm.data(), nc, steps, want.data(), fullRate));
    MixEnhancement(&b, pcm.data(), nc, steps, got.data(), fullRate);

    const std::string where = "call " + std::to_string(call);
    int mismatches = 0;
    for (size_t i = 0; i < want.size(); i++) {
      if (got[i] != want[i] && ++mismatches <= 5)
        ADD_FAILURE() << where << " value " << i << ": got " << got[i] << ", want " << want[i];
    }
    ExpectSameState(a, b, where);
    ExpectSameFilters(a.filters, b.filters, where);
    if (HasFailure()) break;

    // A set for the other layout would block the ring for good; once it has made the default
    // set play, drop it.
    if (a.ringCount > 0 && a.ring[a.ringRead].channelCount != nc) {
      for (EnhancementState* state : {&a, &b}) {
        state->ringRead = (state->ringRead + 1) & 3u;
        state->ringCount -= 1;
      }
    }
  }
  EXPECT_GT(largest, 0.05); // the enhancement took part
}

INSTANTIATE_TEST_SUITE_P(Streams, BlockPathTest,
                         testing::Values(BlockCase{1, 1}, BlockCase{1, 2}, BlockCase{0, 1},
                                         BlockCase{0, 2}),
                         [](const testing::TestParamInfo<BlockCase>& info) {
                           return std::string(info.param.fullRate ? "Mpeg1" : "Mpeg2") +
                                  (info.param.channels == 1 ? "Mono" : "Stereo");
                         });

} // namespace
