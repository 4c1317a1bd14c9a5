// The half-band interpolator pair and the full-rate delay of the enhancement mixer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "enhance/filter_builds.h"
#include "enhance/filters.h"

namespace {

constexpr double kCoefficientSum = 0.9999987988200401;

// Leaves the interpolator with a non-zero index and history, so that a reset has work to do.
void Dirty(HalfBandInterpolator* interpolator) {
  for (int n = 0; n < 21; n++) {
    double v[2] = {0.5 + n, -0.25 * n};
    LowBandInterpolate(interpolator, 0, 2, v);
  }
}

TEST(InterpolatorTest, ConstantInputSettlesOnTheCoefficientSum) {
  HalfBandInterpolator interpolator{};
  Dirty(&interpolator);
  InterpolatorReset(&interpolator);
  EXPECT_EQ(interpolator.position, 0u);
  for (int n = 0; n < 68; n++) {
    double v[2] = {1.0, -0.5};
    LowBandInterpolate(&interpolator, 0, 2, v);
    if (n == 67) {
      EXPECT_NEAR(v[0], kCoefficientSum, 1e-15);
      EXPECT_NEAR(v[1], -0.5 * kCoefficientSum, 1e-15);
    }
    LowBandInterpolate(&interpolator, 1, 2, v);
    if (n == 67) {
      EXPECT_EQ(v[0], 1.0);
      EXPECT_EQ(v[1], -0.5);
    }
  }
}

// An impulse walks through the window: after push m the phase-0 output is h[67 - m], phase 1
// sees it only 33 pushes on, and after 68 pushes it is gone for good.
TEST(InterpolatorTest, ImpulseResponseIsTheSymmetricHalfBandBranch) {
  HalfBandInterpolator interpolator{};
  Dirty(&interpolator);
  InterpolatorReset(&interpolator);
  std::vector<double> h(68);
  for (int m = 0; m < 68 * 3; m++) {
    double v[2] = {0.0, m == 0 ? 1.0 : 0.0};
    LowBandInterpolate(&interpolator, 0, 2, v);
    EXPECT_EQ(v[0], 0.0);
    if (m < 68) {
      h[67 - m] = v[1];
    } else {
      EXPECT_EQ(v[1], 0.0) << "push " << m;
    }
    double d[2] = {7.0, 7.0};
    LowBandInterpolate(&interpolator, 1, 2, d);
    EXPECT_EQ(d[0], 0.0);
    EXPECT_EQ(d[1], m == 33 ? 1.0 : 0.0) << "push " << m;
  }
  double sum = 0.0;
  for (int k = 0; k < 68; k++) {
    sum += h[k];
    EXPECT_EQ(h[k], h[67 - k]) << k;
    if (k < 33) {
      EXPECT_LT(h[k] * h[k + 1], 0.0) << "signs alternate at " << k;
    }
  }
  EXPECT_NEAR(sum, kCoefficientSum, 1e-15);
  EXPECT_EQ(h[0], -3.03181204e-06);
  EXPECT_EQ(h[33], 0.63590555927254);
  EXPECT_EQ(h[32], -0.21007266413318);
}

// Fed with the same sequence, the two phase-0 outputs are exact negatives and the two phase-1
// outputs both give the input 33 pushes back.
TEST(InterpolatorTest, LowAndHighBandsAreComplementary) {
  HalfBandInterpolator low, high;
  InterpolatorReset(&low);
  InterpolatorReset(&high);
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> input[2];
  bool sawNonZero = false;
  for (int n = 0; n < 300; n++) {
    double a[2] = {dist(rng), dist(rng)};
    double b[2] = {a[0], a[1]};
    input[0].push_back(a[0]);
    input[1].push_back(a[1]);
    LowBandInterpolate(&low, 0, 2, a);
    HighBandInterpolate(&high, 0, 2, b);
    for (int c = 0; c < 2; c++) {
      EXPECT_EQ(a[c] + b[c], 0.0) << "push " << n;
      sawNonZero = sawNonZero || a[c] != 0.0;
    }
    LowBandInterpolate(&low, 1, 2, a);
    HighBandInterpolate(&high, 1, 2, b);
    for (int c = 0; c < 2; c++) {
      const double delayed = n >= 33 ? input[c][n - 33] : 0.0;
      EXPECT_EQ(a[c] + b[c], 2.0 * delayed) << "push " << n << " channel " << c;
    }
  }
  EXPECT_TRUE(sawNonZero);
}

TEST(InterpolatorTest, MonoTouchesOnlyChannelZero) {
  for (int band = 0; band < 2; band++) {
    HalfBandInterpolator interpolator;
    InterpolatorReset(&interpolator);
    for (int n = 0; n < 100; n++) {
      for (int phase = 0; phase < 2; phase++) {
        double v[2] = {0.25 * (n % 5) - 0.5, 99.0};
        if (band == 0)
          LowBandInterpolate(&interpolator, phase, 1, v);
        else
          HighBandInterpolate(&interpolator, phase, 1, v);
        EXPECT_EQ(v[1], 99.0);
      }
    }
    for (double value : interpolator.history[1])
      EXPECT_EQ(value, 0.0);
  }
}

TEST(FullRateDelayTest, GivesBackTheFrameOf68ExchangesEarlier) {
  FullRateDelay delay{};
  for (int n = 0; n < 30; n++) {
    double f[2] = {1.0, 2.0};
    FullRateDelayExchange(&delay, f);
  }
  FullRateDelayReset(&delay);
  EXPECT_EQ(delay.position, 0u);
  for (int n = 0; n < 68 * 3 + 5; n++) {
    double f[2] = {n + 0.5, -n - 0.25};
    FullRateDelayExchange(&delay, f);
    EXPECT_EQ(f[0], n >= 68 ? n - 68 + 0.5 : 0.0) << n;
    EXPECT_EQ(f[1], n >= 68 ? -(n - 68) - 0.25 : 0.0) << n;
  }
}

// Mostly values of the given scale, one in eight special: NaN, infinities, huge, -0.0.
double Input(std::mt19937_64& random, double scale) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double special[] = {std::nan(""), -std::nan(""), kInf, -kInf, 1e300, -1e300, -0.0};
  if (random() % 8 == 0) return special[random() % 7];
  return std::uniform_real_distribution<double>(-scale, scale)(random);
}

// NaNs compare as NaNs; everything else bit for bit (so -0.0 is not 0.0).
bool SameBits(double want, double got) {
  if (std::isnan(want)) return std::isnan(got);
  return std::memcmp(&want, &got, sizeof want) == 0;
}

// Whether a block form left the ring as the one-step form did: its position and every value.
bool SameRing(const HalfBandInterpolator& want, const HalfBandInterpolator& got, int32_t channels) {
  if (want.position != got.position) return false;
  for (int32_t c = 0; c < channels; c++)
    for (int i = 0; i < 136; i++)
      if (!SameBits(want.history[c][i], got.history[c][i])) return false;
  return true;
}

// The block form against the one-frame form in one and two channels, over runs that wrap
// the ring at every offset.
TEST(FullRateDelayTest, BlockGivesTheOneFrameExchanges) {
  std::mt19937_64 random(3141);
  for (int32_t channels : {2, 1}) {
    FullRateDelay stepwise{}, block{};
    for (int call = 0; call < 60; call++) {
      const uint32_t frames = 1 + static_cast<uint32_t>(random() % 64);
      std::vector<double> input(frames * channels), output(frames * channels);
      for (double& v : input)
        v = Input(random, 1.0);
      FullRateDelayExchangeBlock(&block, channels, frames, input.data(), output.data());
      for (uint32_t f = 0; f < frames; f++) {
        double frame[2] = {input[f * channels], channels == 2 ? input[f * channels + 1] : 0.0};
        FullRateDelayExchange(&stepwise, frame);
        for (int32_t c = 0; c < channels; c++)
          ASSERT_TRUE(SameBits(frame[c], output[f * channels + c]))
              << channels << " channels, call " << call << ", frame " << f;
      }
      ASSERT_EQ(block.position, stepwise.position);
      for (int f = 0; f < 68; f++)
        for (int c = 0; c < 2; c++)
          ASSERT_TRUE(SameBits(stepwise.frames[f][c], block.frames[f][c])) << f;
    }
  }
}

// Both bands at once in each build against the one-step forms, as the half-rate mixer sums
// them, over the mixer's block lengths and others, so that the rings wrap at every offset; the
// two interpolators start at different positions.
class BothBandsBuilds : public testing::TestWithParam<CpuPath> {
protected:
  void SetUp() override {
    // The process takes AVX2 where the CPU has it (unless KELVO_CPU says otherwise).
    if (GetParam() == kCpuAvx2 && ChosenCpuPath() != kCpuAvx2)
      GTEST_SKIP() << "this process does not run the AVX2 build";
  }
};

TEST_P(BothBandsBuilds, GiveTheOneStepSums) {
  std::mt19937_64 random(2718);
  const uint32_t counts[] = {32, 32, 1, 31, 17, 32, 5, 32, 16, 9, 32, 32, 3, 32};
  for (int32_t channels : {2, 1}) {
    HalfBandInterpolator low{}, high{}, lowStepwise{}, highStepwise{};
    for (int n = 0; n < 23; n++) {
      double v[2] = {Input(random, 1.0), Input(random, 1.0)};
      LowBandInterpolate(&low, 0, 2, v);
    }
    lowStepwise = low;
    for (int round = 0; round < 12; round++) {
      for (uint32_t count : counts) {
        double lowInput[2 * kEnhancementBlockSteps], highInput[2 * kEnhancementBlockSteps];
        for (uint32_t i = 0; i < count * channels; i++) {
          lowInput[i] = Input(random, round < 6 ? 1.0 : 1e150);
          highInput[i] = Input(random, round < 6 ? 0.1 : 1e150);
        }
        double mixed[4 * kEnhancementBlockSteps];
        InterpolateBothBandsBlockOnPath(GetParam(), &low, &high, channels, count, lowInput,
                                        highInput, mixed);
        for (uint32_t s = 0; s < count; s++) {
          double a[2] = {lowInput[s * channels], channels == 2 ? lowInput[s * channels + 1] : 0.0};
          double b[2] = {highInput[s * channels],
                         channels == 2 ? highInput[s * channels + 1] : 0.0};
          for (int w = 0; w < 2; w++) {
            LowBandInterpolate(&lowStepwise, w, channels, a);
            HighBandInterpolate(&highStepwise, w, channels, b);
            for (int32_t c = 0; c < channels; c++) {
              const double want = a[c] + b[c];
              const double got = mixed[(2 * s + w) * channels + c];
              ASSERT_TRUE(SameBits(want, got))
                  << channels << " channels, count " << count << ", step " << s << ", phase " << w
                  << ": " << got << " against " << want;
            }
          }
        }
        ASSERT_TRUE(SameRing(lowStepwise, low, channels)) << "low band, count " << count;
        ASSERT_TRUE(SameRing(highStepwise, high, channels)) << "high band, count " << count;
      }
    }
  }
}

// The full-rate mixer's sums (high band plus the delayed frames, in output order) against the
// one-step forms, with the delay's ring and the interpolator's left as they leave them.
TEST_P(BothBandsBuilds, FullRateMixGivesTheOneStepSums) {
  std::mt19937_64 random(1618);
  const uint32_t counts[] = {16, 16, 1, 31, 17, 16, 32, 5, 16, 9, 16, 15, 3, 16};
  for (int32_t channels : {2, 1}) {
    HalfBandInterpolator block{}, stepwise{};
    FullRateDelay blockDelay{}, stepwiseDelay{};
    for (int round = 0; round < 12; round++) {
      for (uint32_t count : counts) {
        double high[2 * kEnhancementBlockSteps], pcm[4 * kEnhancementBlockSteps];
        for (uint32_t i = 0; i < count * channels; i++)
          high[i] = Input(random, round < 6 ? 0.1 : 1e150);
        for (uint32_t i = 0; i < 2 * count * channels; i++)
          pcm[i] = Input(random, round < 6 ? 1.0 : 1e150);
        double mixed[4 * kEnhancementBlockSteps];
        MixFullRateBlockOnPath(GetParam(), &block, &blockDelay, channels, count, high, pcm, mixed);
        for (uint32_t s = 0; s < count; s++) {
          double v[2] = {high[s * channels], channels == 2 ? high[s * channels + 1] : 0.0};
          for (int w = 0; w < 2; w++) {
            const double* given = pcm + (2 * s + w) * channels;
            double frame[2] = {given[0], channels == 2 ? given[1] : 0.0};
            FullRateDelayExchange(&stepwiseDelay, frame);
            HighBandInterpolate(&stepwise, w, channels, v);
            for (int32_t c = 0; c < channels; c++)
              ASSERT_TRUE(SameBits(frame[c] + v[c], mixed[(2 * s + w) * channels + c]))
                  << channels << " channels, count " << count << ", step " << s << ", phase " << w;
          }
        }
        ASSERT_TRUE(SameRing(stepwise, block, channels)) << "count " << count;
        ASSERT_EQ(blockDelay.position, stepwiseDelay.position);
        for (int f = 0; f < 68; f++)
          for (int c = 0; c < 2; c++)
            ASSERT_TRUE(SameBits(stepwiseDelay.frames[f][c], blockDelay.frames[f][c])) << f;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, BothBandsBuilds, testing::Values(kCpuBaseline, kCpuAvx2),
                         [](const auto& info) {
                           return std::string(info.param == kCpuAvx2 ? "avx2" : "baseline");
                         });

} // namespace
