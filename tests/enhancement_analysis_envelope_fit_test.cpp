// The envelope fit's model of the decoder: the glide law against the library's own generator,
// the power quadratic against the sum it stands for, and the fit finding a known offset and
// quarter.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "encode/envelope_fit.h"
#include "enhance/enhancement.h"
#include "test_support.h"

namespace {

EnhancementParams MonoSet(int32_t mode, int32_t transientQuarter, int32_t level) {
  EnhancementParams set = DefaultEnhancementParams;
  set.channelCount = 1;
  set.noiseBandCount = 7;
  set.frameMode = mode;
  set.transientQuarter = transientQuarter;
  for (int32_t j = 0; j < 7; ++j)
    set.noiseLevel[0][j] = level + 4 * j;
  return set;
}

// Every gain a step of the generator sounds is the start gain plus GlideFraction of the way to
// the set's, for both frame lengths and every transient quarter.
TEST(EnvelopeFitGlide, FollowsTheGeneratorsSteps) {
  test::InitialiseLibrary();
  for (const int32_t mode : {0, 1}) {
    const int32_t steps = mode ? 192 : 288;
    for (int32_t q = -1; q < 4; ++q) {
      EnhancementState* state = EnhancementCreate();
      ASSERT_NE(state, nullptr);
      state->ring[0] = MonoSet(mode, -1, 100);
      state->ring[1] = MonoSet(mode, q, 140);
      state->ringWrite = 2;
      state->ringCount = 2;
      double values[2];
      for (int32_t n = 0; n < steps; ++n)
        GeneratorStep(state, 1, values);
      double start[kNoiseBands];
      for (int32_t j = 0; j < kNoiseBands; ++j)
        start[j] = state->noiseGain[0][j];
      // The second set's targets, as the generator reaches them.
      std::vector<double> used[kNoiseBands];
      for (int32_t n = 0; n < steps; ++n) {
        for (int32_t j = 0; j < kNoiseBands; ++j)
          used[j].push_back(state->noiseGain[0][j]);
        GeneratorStep(state, 1, values);
      }
      for (int32_t j = 0; j < 7; ++j) {
        const double end = state->noiseGain[0][j];
        EXPECT_GT(end, 2.0 * start[j]);
        for (int32_t n = 0; n < steps; ++n) {
          const double model = start[j] + (end - start[j]) * GlideFraction(n, steps, q);
          EXPECT_NEAR(used[j][n], model, 1e-9 * end)
              << "mode " << mode << " quarter " << q << " band " << j << " step " << n;
        }
      }
      EnhancementDestroy(state);
    }
  }
}

// A made-up calibration: every band leaks into every other, neighbours overlap.
EnhancementCalibration Calibration() {
  EnhancementCalibration cal{};
  for (int32_t i = 0; i < kNoiseBands; ++i) {
    for (int32_t j = 0; j < kNoiseBands; ++j) {
      cal.noisePower[i][j] = (i == j ? 0.1 : 0.004) * (1.0 + 0.1 * i + 0.03 * j);
      if (i + 1 < kNoiseBands) cal.noiseCross[i][j] = 0.002 * (1 + i + j);
    }
  }
  for (int32_t f = 0; f < kToneIndices; ++f)
    cal.toneResponse[f] = 0.5 + f / 256.0;
  return cal;
}

GlideEnds Ends() {
  GlideEnds ends{};
  for (int32_t i = 0; i < kNoiseBands; ++i) {
    ends.startGain[i] = 0.01 * (i + 1);
    ends.endGain[i] = 0.05 + 0.02 * i;
  }
  ends.endGain[7] = 0.8; // capped at 1 once scaled by 2
  ends.startTone[1] = 0.1;
  ends.endTone[1] = 0.02;
  ends.endTone[3] = 0.05;
  ends.toneIndex[1] = 10;
  ends.toneIndex[3] = 100;
  return ends;
}

TEST(EnvelopeFitGlide, PowerIsTheBandsSumAtEveryFraction) {
  const EnhancementCalibration cal = Calibration();
  const GlideEnds ends = Ends();
  const double scale = 2.0;
  const GlidePower p = MakeGlidePower(cal, ends, scale);
  for (const double u : {0.0, 0.25, 0.7, 1.0}) {
    double g[kNoiseBands];
    for (int32_t i = 0; i < kNoiseBands; ++i)
      g[i] = ends.startGain[i] + (std::min(ends.endGain[i] * scale, 1.0) - ends.startGain[i]) * u;
    double sum = 0.0;
    for (int32_t j = 0; j < kNoiseBands; ++j) {
      for (int32_t i = 0; i < kNoiseBands; ++i)
        sum += cal.noisePower[i][j] * g[i] * g[i];
      for (int32_t i = 0; i + 1 < kNoiseBands; ++i)
        sum += 2.0 * cal.noiseCross[i][j] * g[i] * g[i + 1];
    }
    for (int32_t k = 0; k < 4; ++k) {
      const double amplitude = (ends.startTone[k] + (ends.endTone[k] - ends.startTone[k]) * u) *
                               cal.toneResponse[ends.toneIndex[k]];
      sum += 0.5 * amplitude * amplitude;
    }
    EXPECT_NEAR((p.a * u + p.b) * u + p.c, sum, 1e-12) << "u " << u;
  }
}

// Input that is the model's own envelope (quarter 1, the set's gains 6 dB up), held before the
// span at the start gains and after it at the end: the fit finds the quarter and the offset.
TEST(EnvelopeFitSearch, FindsTheEnvelopeItWasGiven) {
  const EnhancementCalibration cal = Calibration();
  GlideEnds ends = Ends();
  for (int32_t k = 0; k < 4; ++k)
    ends.startTone[k] = ends.endTone[k] = 0.0;
  ends.endGain[7] = ends.startGain[7];
  constexpr int32_t kLength = 384, kSpan = 1152, kCount = 2304;
  const GlidePower truth = MakeGlidePower(cal, ends, 2.0);
  std::vector<double> squares(kCount);
  for (int32_t t = 0; t < kCount; ++t) {
    const double u = t < kSpan             ? 0.0
                     : t < kSpan + kLength ? GlideFraction((t - kSpan) / 2, kLength / 2, 1)
                                           : 1.0;
    squares[t] = (truth.a * u + truth.b) * u + truth.c;
  }
  EnvelopeRegion region;
  ASSERT_TRUE(MakeEnvelopeRegion(squares.data(), kCount, kSpan, kLength, 1.0, &region));
  double bestError = 0.0, bestOffset = 0.0;
  int32_t bestQuarter = -2;
  for (int32_t q = -1; q < 4; ++q) {
    double offset = 0.0;
    const double error = BestEnvelopeOffset(cal, ends, region, q, -12.0, 1.0, 19, &offset);
    if (bestQuarter == -2 || error < bestError) {
      bestError = error;
      bestOffset = offset;
      bestQuarter = q;
    }
  }
  EXPECT_EQ(bestQuarter, 1);
  EXPECT_NEAR(bestOffset, 20.0 * std::log10(2.0), 0.5);
  EXPECT_LT(bestError, 0.05);
  // The region's next span does not fit past the squares' end.
  EXPECT_FALSE(MakeEnvelopeRegion(squares.data(), kCount, kCount - kLength, kLength, 1.0, &region));
}

} // namespace
