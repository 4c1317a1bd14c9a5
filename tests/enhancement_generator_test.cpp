/*
 * Checks the enhancement generator's arithmetic, first one step at a time against results worked
 * out by hand, then in blocks against the one-step form. Parameter sets wait in a ring of four
 * slots; the first step of a frame takes one and turns it into slopes, and the steps after it move
 * gains, amplitudes and frequencies along them. A set therefore has to be queued before its
 * frame's first step. The block tests feed two equal states the same sets and compare both the
 * values and the state left behind, largely with exact equality, so the order of floating-point
 * operations matters.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "enhance/enhancement.h"
#include "enhance/filters.h"
#include "enhance/generator_builds.h"
#include "test_support.h"

namespace {

constexpr double kPiOver128 = 0.02454369260617026;
constexpr double kTwoPi = 6.283185307179586;

// Everything else is zero: tones off, levels 0 and frameMode 0, which gives a frame of 576
// positions or 288 steps. A transientQuarter of -1 spreads the glides over the whole frame.
EnhancementParams StereoSet() {
  EnhancementParams set{};
  set.channelCount = 2;
  set.transientQuarter = -1;
  return set;
}

void SetNoiseLevels(EnhancementParams* set, int32_t level) {
  for (auto& group : set->noiseLevel)
    for (int32_t& v : group)
      v = level;
}

void EnableTone(EnhancementParams* set, int k, int32_t frequency, int32_t level) {
  set->toneEnabled[k] = 1;
  set->toneFrequency[k] = frequency;
  set->toneLevel[0][k] = level;
  set->toneLevel[1][k] = level;
}

// GoogleTest builds a new fixture for each test, so a test begins with zero gains, an empty ring
// and framePos 0, which makes its first step a frame start.
class GeneratorTest : public ::testing::Test {
protected:
  void SetUp() override {
    state.magic = kEnhancementMagic;
    state.indicator = 0;
    state.filters.noiseRandomState = kNoiseSeed;
  }

  void Queue(const EnhancementParams& set) {
    state.ring[state.ringWrite] = set;
    // The mask wraps the index over the four slots. Nothing here checks for a full ring, so a test
    // must not have more than four sets waiting.
    state.ringWrite = (state.ringWrite + 1) & 3u;
    state.ringCount += 1;
  }

  void Steps(int n, int32_t channels = 2) {
    for (int i = 0; i < n; ++i) {
      double v[2];
      GeneratorStep(&state, channels, v);
    }
  }

  EnhancementState state{};
};

// The source multiplies its state by 16807 modulo 2147483647 and returns the new state. 16807
// squared is 282475249, still below the modulus, so the third draw is the first one the reduction
// changes.
TEST_F(GeneratorTest, NoiseRandomFromOne) {
  uint32_t& noise = state.filters.noiseRandomState;
  noise = 1;
  EXPECT_EQ(NoiseRandom(&noise), 16807u);
  EXPECT_EQ(NoiseRandom(&noise), 282475249u);
  EXPECT_EQ(NoiseRandom(&noise), 1622650073u);
  EXPECT_EQ(noise, 1622650073u);
}

TEST_F(GeneratorTest, FirstStepTakesQueuedSetAndToneFrequencyAtOnce) {
  EnhancementParams set = StereoSet();
  EnableTone(&set, 0, 64, 188);
  Queue(set);

  // The 7.0 marks both outputs, so the zeros expected below prove that the step wrote them.
  double v[2] = {7.0, 7.0};
  GeneratorStep(&state, 2, v);

  EXPECT_EQ(state.active, &state.ring[0]);
  EXPECT_EQ(state.ringCount, 0u);
  EXPECT_EQ(state.ringRead, 1u);
  EXPECT_EQ(state.resync, 0u);
  EXPECT_EQ(state.frameLength, 576u);
  // A step advances framePos by 2, hence 288 steps for the 576 positions of this frame.
  EXPECT_EQ(state.framePos, 2u);
  // Field 64 gives 64 * pi/128, a quarter turn per step. The tone was silent before, so it takes
  // this frequency at once and its slope is 0. The phase then moves by the new increment within
  // the same step.
  EXPECT_EQ(state.toneIncrement[0], 1.5707963267948966);
  EXPECT_EQ(state.toneIncrementSlope[0], 0.0);
  EXPECT_EQ(state.tonePhase[0], 1.5707963267948966);
  EXPECT_EQ(state.toneIncrement[1], 0.0);
  for (int c = 0; c < 2; ++c) {
    // Level 188 stands for amplitude 0.25, reached from 0 in 288 equal parts. After one step the
    // amplitude is one such part.
    EXPECT_EQ(state.toneAmplitudeSlope[c][0], 0.25 / 288.0);
    EXPECT_EQ(state.toneAmplitude[c][0], 0.25 / 288.0);
    // Every gain and amplitude was still 0 when this step's value was formed.
    EXPECT_EQ(v[c], 0.0);
  }
}

TEST_F(GeneratorTest, EmptyRingPlaysDefaultSetWithCurrentFrameLength) {
  // The low bit of frameMode picks the length: 0 and 2 give 576, 1 and 3 give 384. It is read from
  // state.current, although the set that plays is the default one.
  const struct {
    int32_t frameMode;
    uint32_t frameLength;
  } cases[] = {{0, 576}, {1, 384}, {2, 576}, {3, 384}};
  // Sets left behind by an emptied ring (a seek) are not replayed.
  for (EnhancementParams& stale : state.ring)
    stale = StereoSet();
  for (const auto& c : cases) {
    // Putting framePos back to 0 makes the next step a frame start again, and clearing resync
    // shows that this very step sets it.
    state.framePos = 0;
    state.resync = 0;
    state.current.frameMode = c.frameMode;
    Steps(1);
    EXPECT_EQ(state.active, &DefaultEnhancementParams) << c.frameMode;
    EXPECT_EQ(state.resync, 1u) << c.frameMode;
    EXPECT_EQ(state.frameLength, c.frameLength) << c.frameMode;
  }
}

TEST_F(GeneratorTest, SetForOtherChannelCountStaysQueued) {
  EnhancementParams mono = StereoSet();
  mono.channelCount = 1;
  mono.frameMode = 1;
  Queue(mono);

  for (int frame = 0; frame < 3; ++frame) {
    state.resync = 0;
    Steps(1);
    EXPECT_EQ(state.active, &DefaultEnhancementParams) << frame;
    EXPECT_EQ(state.resync, 1u) << frame;
    // The waiting set asks for 384, so 576 shows that a refused set has no say in the frame
    // length. It comes from state.current, whose mode is still 0.
    EXPECT_EQ(state.frameLength, 576u) << frame;
    EXPECT_EQ(state.ringCount, 1u) << frame;
    EXPECT_EQ(state.ringRead, 0u) << frame;
    // With the step above this makes 288, so the next step is a frame start and the generator
    // looks at the queued set again.
    Steps(287);
  }
  // A mono stream takes it at the next frame start.
  Steps(1, 1);
  EXPECT_EQ(state.active, &state.ring[0]);
  EXPECT_EQ(state.frameLength, 384u);
  EXPECT_EQ(state.ringCount, 0u);
}

TEST_F(GeneratorTest, TransientQuarterGlidesOnlyInsideItsQuarter) {
  EnhancementParams set = StereoSet();
  set.transientQuarter = 2;
  SetNoiseLevels(&set, 200);
  EnableTone(&set, 1, 10, 176);
  Queue(set);

  // Levels count from 188, and 12 of them double or halve a gain: 10 to the power 12 * 0.0250858
  // is 2. Level 200 thus gives noise gain 2, and level 176 gives half of the tone's 0.25.
  const double gainTarget = std::pow(10.0, 12 * 0.025085832971998418);
  const double amplitudeTarget = 0.25 * std::pow(10.0, -12 * 0.025085832971998418);
  for (int step = 0; step < 288; ++step) {
    const double gain = state.noiseGain[1][5];
    const double amplitude = state.toneAmplitude[0][1];
    Steps(1);
    ASSERT_EQ(state.frameLength, 576u);
    // A quarter is 72 steps, so quarter 2 covers steps 144 to 215.
    EXPECT_EQ(state.quarter, static_cast<uint32_t>(step / 72)) << step;
    // The slope is four times that of a whole frame, since 72 steps must do the work of 288: 2 /
    // 288 * 4 is 1/36, and 72 of those make 2. It is stored from the first step on, although it is
    // applied in quarter 2 alone.
    EXPECT_EQ(state.noiseGainSlope[1][5], gainTarget / 288.0 * 4.0);
    if (step >= 144 && step < 216) {
      // The difference of two running sums carries rounding error, so the moving quarter needs a
      // tolerance. The held quarters must leave the value exactly as it was.
      EXPECT_NEAR(state.noiseGain[1][5] - gain, state.noiseGainSlope[1][5], 1e-15) << step;
      EXPECT_NEAR(state.toneAmplitude[0][1] - amplitude, amplitudeTarget / 72.0, 1e-15) << step;
    } else {
      EXPECT_EQ(state.noiseGain[1][5], gain) << step;
      EXPECT_EQ(state.toneAmplitude[0][1], amplitude) << step;
    }
  }
  EXPECT_NEAR(state.noiseGain[1][5], 2.0, 1e-12);
  EXPECT_NEAR(state.toneAmplitude[0][1], 0.125, 1e-12);
}

TEST_F(GeneratorTest, LevelsGiveTheirGainsAfterAWholeFrame) {
  const struct {
    int32_t level;
    double noiseGain;
    double toneAmplitude;
  } cases[] = {
      {200, 2.0, 0.5},
      {176, 0.5, 0.125},
      {188, 1.0, 0.25},
      {0, 1.9224869535749537e-05, 0.25 * 1.9224869535749537e-05},
  };
  for (const auto& c : cases) {
    // A new state empties the ring, sets the gains back to 0 and puts the next step at a frame
    // start, so each level glides from silence over one whole frame.
    state = EnhancementState{};
    state.magic = kEnhancementMagic;
    EnhancementParams set = StereoSet();
    SetNoiseLevels(&set, c.level);
    EnableTone(&set, 3, 0, c.level);
    Queue(set);
    Steps(288);
    // The tolerances scale with the target, which holds level 0, with a gain near 0.00002, to the
    // same relative accuracy as level 200. Level 0 is thus a very small gain and not silence.
    for (int ch = 0; ch < 2; ++ch) {
      for (int j = 0; j < 8; ++j)
        EXPECT_NEAR(state.noiseGain[ch][j], c.noiseGain, 1e-12 * c.noiseGain) << c.level;
      EXPECT_NEAR(state.toneAmplitude[ch][3], c.toneAmplitude, 1e-12 * c.toneAmplitude) << c.level;
    }
  }
}

TEST_F(GeneratorTest, ResidualAmplitudeMakesFrequencyGlide) {
  state.toneIncrement[0] = 1.0;
  // Even 1e-17 on one channel counts as sounding. The tone then glides to its new frequency
  // instead of jumping there, as it would from an amplitude of exactly 0.
  state.toneAmplitude[1][0] = 1e-17;
  EnhancementParams set = StereoSet();
  EnableTone(&set, 0, 64, 188);
  Queue(set);

  Steps(1);
  // The glide runs from 1.0 to about 1.5708, so each of the 288 steps adds about 0.00198.
  const double slope = (64 * kPiOver128 - 1.0) / 288.0;
  EXPECT_EQ(state.toneIncrementSlope[0], slope);
  // The phase advances by the increment from before the step, and the increment moves afterwards.
  // The other order would give 1.0 + slope here.
  EXPECT_EQ(state.tonePhase[0], 1.0);
  EXPECT_EQ(state.toneIncrement[0], 1.0 + slope);
  Steps(287);
  EXPECT_NEAR(state.toneIncrement[0], 64 * kPiOver128, 1e-13);
}

TEST_F(GeneratorTest, DisabledToneHoldsFrequencyAndFades) {
  EnhancementParams on = StereoSet();
  EnableTone(&on, 0, 32, 188);
  EnhancementParams off = StereoSet();
  // The tone stays disabled in this set. Its frequency and level are filled in so that a generator
  // that read them anyway would fail the checks below.
  off.toneFrequency[0] = 100;
  off.toneLevel[0][0] = 200;
  Queue(on);
  Queue(off);
  Steps(288);
  ASSERT_NEAR(state.toneAmplitude[0][0], 0.25, 1e-12);

  // The increment falls as the field rises: field 32 gives 96 * pi/128, and field 64 gives 64 *
  // pi/128. Both fit 128 minus the field.
  const double increment = 96 * kPiOver128;
  double previous = state.toneAmplitude[0][0];
  for (int step = 0; step < 288; ++step) {
    Steps(1);
    ASSERT_EQ(state.active, &state.ring[1]);
    EXPECT_EQ(state.toneIncrement[0], increment) << step;
    EXPECT_LT(state.toneAmplitude[0][0], previous) << step;
    previous = state.toneAmplitude[0][0];
  }
  // Adding 288 rounded slopes may end a hair away from 0. Such a remainder still counts as
  // sounding if the tone is switched on again, the case ResidualAmplitudeMakesFrequencyGlide
  // covers.
  EXPECT_NEAR(state.toneAmplitude[0][0], 0.0, 1e-15);
  EXPECT_NEAR(state.toneAmplitude[1][0], 0.0, 1e-15);
}

// Mid-frame, one step against the sum formed by hand from a copy of the noise source and the
// filter bank: band 7 - j carries gain j, the tones sound at the advanced phase, and every
// gain and amplitude moves only after its term.
TEST_F(GeneratorTest, StepSumsBandsAndTonesWithOldValues) {
  for (int32_t channels = 1; channels <= 2; ++channels) {
    EnhancementParams set = StereoSet();
    state.active = &set;
    state.frameLength = 576;
    // Position 10 lies inside the frame, so the step takes no set from the ring and leaves the
    // slopes planted below alone.
    state.framePos = 10;
    // Tone 2 goes from 6.2 to 6.5 and passes a full turn, the one phase that has to wrap. Tone 3
    // has increment 0 and stays where it is.
    const double phase[4] = {0.5, 1.0, 6.2, 3.0};
    const double increment[4] = {0.1, 0.2, 0.3, 0.0};
    for (int k = 0; k < 4; ++k) {
      state.tonePhase[k] = phase[k];
      state.toneIncrement[k] = increment[k];
      state.toneIncrementSlope[k] = 0.01;
      for (int c = 0; c < 2; ++c) {
        state.toneAmplitude[c][k] = 0.1 * (k + 1) + c;
        // The slopes are huge beside the values, so a step that moved an amplitude or gain before
        // using it would miss the expected sum by far.
        state.toneAmplitudeSlope[c][k] = 100.0;
      }
    }
    for (int c = 0; c < 2; ++c) {
      for (int j = 0; j < 8; ++j) {
        // Each band has a gain of its own, 0.5 to 4 on channel 0 and twice that on channel 1, so
        // swapped bands or channels change the sum.
        state.noiseGain[c][j] = (j + 1) * (c + 1) * 0.5;
        state.noiseGainSlope[c][j] = 1000.0;
      }
    }
    // Warm the filter bank so that every band carries something.
    for (int i = 0; i < 200; ++i) {
      // The bank takes its input sample in element 0 and leaves its eight band values in the same
      // array.
      double bands[8] = {std::sin(0.7 * i) + std::sin(2.9 * i)};
      NoiseFilterBankRun(&state.filters.noiseFilterBank, bands);
    }

    // The copy is taken after the warm-up and before the step, so both banks see the same history
    // and then the same one sample.
    NoiseFilterBank bank = state.filters.noiseFilterBank;
    // The product can exceed 32 bits, so it is formed in 64 before the reduction.
    const uint32_t r = static_cast<uint32_t>(static_cast<uint64_t>(state.filters.noiseRandomState) *
                                             16807u % 2147483647u);
    // Subtracting 2^30 centres the draw, and the factor is 2^-30, so the sample lies between -1
    // and 1. A draw of 16807 gives about -0.99998.
    double bands[8] = {(static_cast<int32_t>(r) - (1 << 30) + 0.5) * 9.313225746154785e-10};
    NoiseFilterBankRun(&bank, bands);
    double newPhase[4];
    for (int k = 0; k < 4; ++k)
      newPhase[k] = phase[k] + increment[k];
    newPhase[2] -= kTwoPi;

    double v[2] = {7.0, 7.0};
    GeneratorStep(&state, channels, v);

    for (int c = 0; c < channels; ++c) {
      // The comparison below is exact and floating-point sums depend on their order, so the terms
      // are added as the step adds them: gains 0 to 7, then tones 0 to 3.
      double want = 0.0;
      for (int j = 0; j < 8; ++j)
        want += bands[7 - j] * ((j + 1) * (c + 1) * 0.5);
      for (int k = 0; k < 4; ++k)
        want += std::sin(newPhase[k]) * (0.1 * (k + 1) + c);
      EXPECT_EQ(v[c], want) << channels;
      EXPECT_EQ(state.noiseGain[c][3], 4 * (c + 1) * 0.5 + 1000.0);
    }
    // One draw, and the bank holds exactly the expected sample.
    EXPECT_EQ(state.filters.noiseRandomState, r);
    // Comparing bytes covers the bank's position as well as its histories, so a second run or a
    // skipped one would show.
    EXPECT_EQ(std::memcmp(&state.filters.noiseFilterBank, &bank, sizeof bank), 0);
    // A mono step must leave the second output alone, so the marker is still there.
    if (channels == 1) {
      EXPECT_EQ(v[1], 7.0);
    }
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(state.tonePhase[k], newPhase[k]) << k;
      EXPECT_EQ(state.toneIncrement[k], increment[k] + 0.01) << k;
    }
    EXPECT_EQ(state.framePos, 12u);
  }
}

// The block form against the one-step form over many frames of random sets: tones switching on
// and off (fading to or starting from amplitude 0), frequency fields on the multiples of 32 and
// off them, glides over whole frames or one quarter, both frame lengths, blocks of every size
// up to the largest. Values compare with ==: a tone silent in every channel may give a zero of
// the other sign.
struct BlockCase {
  int32_t channels;
  // The seed fixes the whole random run and also goes into the test's name, which keeps the two
  // stereo cases of one build apart.
  uint32_t seed;
  CpuPath path;
};

class GeneratorBlockTest : public ::testing::TestWithParam<BlockCase> {
protected:
  void SetUp() override {
    // The skip in SetUp also keeps the test body from running, so AVX2 instructions are not
    // reached on a processor without them.
    if (GetParam().path == kCpuAvx2 && !test::CpuHasAvx2()) GTEST_SKIP() << "this CPU has no AVX2";
  }
};

// A state as a stream starts it, for the block form and the one-step form alike.
EnhancementState FreshState() {
  EnhancementState state{};
  state.magic = kEnhancementMagic;
  state.filters.noiseRandomState = kNoiseSeed;
  ClearEnhancementHistories(&state.filters);
  return state;
}

void QueueOnBoth(const EnhancementParams& set, EnhancementState* a, EnhancementState* b) {
  for (EnhancementState* s : {a, b}) {
    s->ring[s->ringWrite] = set;
    s->ringWrite = (s->ringWrite + 1) & 3u;
    s->ringCount += 1;
  }
}

// n steps of a by the one-step form into want, of b by the block form of a build into got.
void StepAndRunBlock(EnhancementState* a, EnhancementState* b, int32_t channels, uint32_t n,
                     double* want, double* got, CpuPath path) {
  // Values are interleaved by channel: with two channels, step 3 fills want[6] and want[7]. The
  // block form writes got in the same layout, and n must not exceed kEnhancementBlockSteps, the
  // size the callers' buffers are made for.
  for (uint32_t s = 0; s < n; ++s) {
    double v[2];
    GeneratorStep(a, channels, v);
    for (int32_t c = 0; c < channels; ++c)
      want[s * channels + c] = v[c];
  }
  GeneratorRunBlockOnPath(path, b, channels, n, got);
}

TEST_P(GeneratorBlockTest, MatchesOneStepForm) {
  const int32_t nc = GetParam().channels;
  std::mt19937 rng(GetParam().seed);
  std::uniform_int_distribution<int32_t> level(0, 255), frequency(0, 127), coin(0, 1),
      quarter(-1, 3), die(0, 3), count(1, static_cast<int32_t>(kEnhancementBlockSteps));
  EnhancementState a = FreshState();
  // The copy is made while active is still null. Later each state points into its own ring.
  EnhancementState b = a;

  for (int block = 0; block < 600; ++block) {
    if (a.ringCount < 2) {
      EnhancementParams set{};
      set.channelCount = nc;
      set.frameMode = coin(rng);
      // A draw from quarter can be -1 as well, so about 60 percent of the sets glide over the
      // whole frame.
      set.transientQuarter = coin(rng) ? -1 : quarter(rng);
      for (int k = 0; k < 4; ++k) {
        set.toneEnabled[k] = die(rng) != 0;
        // Half of the fields are multiples of 32 (0, 32, 64 or 96), where the phases repeat and
        // the block form may reuse sines. A plain draw from 0 to 127 would seldom land there.
        set.toneFrequency[k] = coin(rng) ? 32 * die(rng) : frequency(rng);
        for (int c = 0; c < 2; ++c)
          set.toneLevel[c][k] = set.toneEnabled[k] ? level(rng) : 0;
      }
      for (int c = 0; c < 2; ++c)
        for (int j = 0; j < 8; ++j)
          set.noiseLevel[c][j] = level(rng);
      QueueOnBoth(set, &a, &b);
    }
    const uint32_t n = static_cast<uint32_t>(count(rng));
    double want[2 * kEnhancementBlockSteps], got[2 * kEnhancementBlockSteps];
    StepAndRunBlock(&a, &b, nc, n, want, got, GetParam().path);

    const std::string where = "block " + std::to_string(block);
    for (uint32_t i = 0; i < n * nc; ++i)
      ASSERT_EQ(got[i], want[i]) << where << " value " << i;
    // State is compared after each block, so a drift that is not yet audible is caught in the
    // block where it arises.
    ASSERT_EQ(b.framePos, a.framePos) << where;
    ASSERT_EQ(b.quarter, a.quarter) << where;
    ASSERT_EQ(b.ringRead, a.ringRead) << where;
    // Equal random states mean that both forms have drawn the same noise, which a block that ran a
    // step too many or too few would break.
    ASSERT_EQ(b.filters.noiseRandomState, a.filters.noiseRandomState) << where;
    for (int k = 0; k < 4; ++k) {
      ASSERT_EQ(b.tonePhase[k], a.tonePhase[k]) << where << " tone " << k;
      ASSERT_EQ(b.toneIncrement[k], a.toneIncrement[k]) << where << " tone " << k;
    }
    // Only the channels the stream plays are compared.
    for (int c = 0; c < nc; ++c) {
      for (int k = 0; k < 4; ++k)
        ASSERT_EQ(b.toneAmplitude[c][k], a.toneAmplitude[c][k]) << where << " tone " << k;
      for (int j = 0; j < 8; ++j)
        ASSERT_EQ(b.noiseGain[c][j], a.noiseGain[c][j]) << where << " band " << j;
    }
  }
}

// Steady tones on the fields whose phases repeat (0, 32, 64 and 96), one of them started on
// another field so that it glides there first, and one field whose phases never repeat: the
// block form reuses the sines of the periodic ones, which must be the one-step form's.
TEST(GeneratorBlockSteadyTones, PeriodicFieldsMatchOneStepForm) {
  const struct {
    int32_t channels;
    CpuPath path;
  } cases[] = {{1, kCpuBaseline}, {2, kCpuBaseline}, {1, kCpuAvx2}, {2, kCpuAvx2}};
  for (const auto& c : cases) {
    // The loop moves on instead of skipping the test, so the baseline cases count on any
    // processor.
    if (c.path == kCpuAvx2 && !test::CpuHasAvx2()) continue;
    const int32_t channels = c.channels;
    EnhancementState a = FreshState();
    EnhancementState b = a;
    std::mt19937 rng(7u + static_cast<uint32_t>(channels));
    std::uniform_int_distribution<int32_t> count(1, static_cast<int32_t>(kEnhancementBlockSteps));
    for (int frame = 0; frame < 40; ++frame) {
      EnhancementParams set{};
      set.channelCount = channels;
      set.transientQuarter = -1;
      SetNoiseLevels(&set, 100);
      // Tones 1 and 2 are steady from the start. Tone 0 holds field 50 for four frames, glides to
      // 0 during frame 4 and is steady from frame 5. Tone 3 changes its field each frame and, as
      // it is sounding, glides from frame 1 on. At field 64 a step is a quarter turn, so the sine
      // comes round every four steps.
      const int32_t fields[4] = {frame < 4 ? 50 : 0, 32, 64, frame % 2 == 0 ? 96 : 70};
      for (int k = 0; k < 4; ++k)
        EnableTone(&set, k, fields[k], 180 - 10 * k);
      QueueOnBoth(set, &a, &b);
      for (uint32_t done = 0; done < 288;) {
        uint32_t n = static_cast<uint32_t>(count(rng));
        // The last block is trimmed to end exactly with the frame. If it ran on, the next frame
        // would start with an empty ring and play the default set instead of the one queued at the
        // top of the loop.
        if (n > 288 - done) n = 288 - done;
        double want[2 * kEnhancementBlockSteps], got[2 * kEnhancementBlockSteps];
        StepAndRunBlock(&a, &b, channels, n, want, got, c.path);
        for (uint32_t i = 0; i < n * static_cast<uint32_t>(channels); ++i)
          ASSERT_EQ(got[i], want[i])
              << channels << " channels, path " << c.path << ", frame " << frame << " value " << i;
        done += n;
      }
      for (int k = 0; k < 4; ++k)
        ASSERT_EQ(b.tonePhase[k], a.tonePhase[k]) << "frame " << frame << " tone " << k;
    }
  }
}

// Gains, amplitudes and their slopes of special values (NaN, infinities, -0.0, huge and
// subnormal ones) mid-frame, gliding and held: every value and moved state of the block form
// is the one-step form's. NaNs match any NaN; in the values, zeros of either sign match, as
// only a silent tone's left-out term could change a zero's sign.
bool SameValue(double a, double b) {
  // NaN is unequal even to itself, so it needs its own test. The plain comparison takes 0.0 and
  // -0.0 as equal.
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

bool SameState(double a, double b) {
  // State is held to the exact bits, which tells -0.0 from 0.0. NaNs may still differ in their
  // sign and payload.
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

TEST_P(GeneratorBlockTest, SpecialMovingValuesMatchOneStepForm) {
  const int32_t nc = GetParam().channels;
  const double specials[] = {std::nan(""),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             -0.0,
                             0.0,
                             1e300,
                             -1e300,
                             4e-320,
                             1.5,
                             -0.75};
  std::mt19937 rng(GetParam().seed);
  std::uniform_int_distribution<size_t> pick(0, std::size(specials) - 1);
  std::uniform_real_distribution<double> normal(-2.0, 2.0);
  // About one draw in three is a special value, so ordinary and special ones meet within the same
  // block.
  auto draw = [&]() { return rng() % 3 == 0 ? specials[pick(rng)] : normal(rng); };
  for (int round = 0; round < 40; ++round) {
    EnhancementState a = FreshState();
    EnhancementParams set{};
    set.channelCount = nc;
    set.transientQuarter = round % 2 == 0 ? -1 : 1; // gliding, then held in quarter 0
    a.ring[0] = set;
    a.active = &a.ring[0];
    a.frameLength = 576;
    // The start is at most position 16, and up to 32 steps add 64, which ends at 80. That stays
    // short of position 144, where quarter 1 begins, so odd rounds hold their values throughout
    // and no frame start replaces the planted slopes.
    a.framePos = 2 + 2 * static_cast<uint32_t>(round % 8); // past the frame start
    for (int k = 0; k < 4; ++k) {
      a.tonePhase[k] = 0.1 * k;
      a.toneIncrement[k] = 0.3 + 0.1 * k;
      for (int c = 0; c < 2; ++c) {
        a.toneAmplitude[c][k] = draw();
        a.toneAmplitudeSlope[c][k] = draw();
      }
    }
    for (int c = 0; c < 2; ++c) {
      for (int j = 0; j < 8; ++j) {
        a.noiseGain[c][j] = draw();
        a.noiseGainSlope[c][j] = draw();
      }
      // A gain that stays -0.0 as it glides.
      a.noiseGain[c][round % 8] = -0.0;
      // The slope needs the negative sign too: -0.0 plus -0.0 stays -0.0, but -0.0 plus 0.0 gives
      // 0.0. SameState would notice the lost sign.
      a.noiseGainSlope[c][round % 8] = -0.0;
    }
    EnhancementState b = a;
    // Copying the state copies the pointer as well, which would leave b reading its set from a's
    // ring.
    b.active = &b.ring[0];
    const uint32_t n = 20 + static_cast<uint32_t>(round % 13);
    double want[2 * kEnhancementBlockSteps], got[2 * kEnhancementBlockSteps];
    StepAndRunBlock(&a, &b, nc, n, want, got, GetParam().path);
    const std::string where = "round " + std::to_string(round);
    for (uint32_t i = 0; i < n * nc; ++i)
      ASSERT_PRED2(SameValue, got[i], want[i]) << where << " value " << i;
    for (int c = 0; c < nc; ++c) {
      for (int k = 0; k < 4; ++k)
        ASSERT_PRED2(SameState, b.toneAmplitude[c][k], a.toneAmplitude[c][k]) << where;
      for (int j = 0; j < 8; ++j)
        ASSERT_PRED2(SameState, b.noiseGain[c][j], a.noiseGain[c][j]) << where << " band " << j;
    }
  }
}

// Both builds get the same seeds, so the baseline and AVX2 code face identical sets and block
// sizes.
INSTANTIATE_TEST_SUITE_P(
    Layouts, GeneratorBlockTest,
    ::testing::Values(BlockCase{1, 17u, kCpuBaseline}, BlockCase{2, 29u, kCpuBaseline},
                      BlockCase{2, 31u, kCpuBaseline}, BlockCase{1, 17u, kCpuAvx2},
                      BlockCase{2, 29u, kCpuAvx2}, BlockCase{2, 31u, kCpuAvx2}),
    [](const ::testing::TestParamInfo<BlockCase>& info) {
      return (info.param.channels == 1 ? std::string("Mono") : std::string("Stereo")) +
             std::to_string(info.param.seed) + (info.param.path == kCpuAvx2 ? "Avx2" : "Baseline");
    });

} // namespace
