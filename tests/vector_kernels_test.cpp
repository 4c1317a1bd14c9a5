// The vector builds of the kernels against their plain forms: the same bits for every output
// on random values mixed with NaN, infinities, huge and tiny values and both zeros. A NaN only
// has to stay a NaN: the plain forms' own NaN payloads are the compiler's choice (it may swap
// the operands of any sum), and ToPcm16 takes every NaN to the same sample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/pcm16.h"
#include "core/pcm16_block.h"
#include "engine/cpu_features.h"
#include "enhance/filter_builds.h"
#include "enhance/filters.h"
#include "layer3/synthesis_kernels.h"
#include "layer3/tables.h"
#include "test_support.h"

namespace {

// Mostly ordinary values of the given scale, one in eight a special one.
double Draw(std::mt19937_64& random, double scale) {
  static const double kSpecial[] = {std::numeric_limits<double>::quiet_NaN(),
                                    -std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(),
                                    1e300,
                                    -1e300,
                                    std::numeric_limits<double>::denorm_min(),
                                    0.0,
                                    -0.0,
                                    32767.0 / 32768.0,
                                    -1.0,
                                    1.0};
  std::uniform_real_distribution<double> value(-scale, scale);
  if (random() % 8 == 0) return kSpecial[random() % (sizeof kSpecial / sizeof kSpecial[0])];
  return value(random);
}

void ExpectSameBits(double want, double got, const char* what, int index) {
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << what << " [" << index << "]";
    return;
  }
  uint64_t a, b;
  std::memcpy(&a, &want, sizeof a);
  std::memcpy(&b, &got, sizeof b);
  EXPECT_EQ(a, b) << what << " [" << index << "]: " << want << " against " << got;
}

struct WindowBuild {
  const char* name;
  WindowPassFunction pass;
  bool needsAvx2;
};

class WindowPassBuilds : public testing::TestWithParam<WindowBuild> {
protected:
  void SetUp() override {
    if (GetParam().needsAvx2 && !test::CpuHasAvx2()) GTEST_SKIP() << "this CPU has no AVX2";
    BuildSynthWindow();
  }
};

// Stores of ordinary, special-laced and all-special values, at every ring position.
TEST_P(WindowPassBuilds, GiveThePlainFormsBits) {
  std::mt19937_64 random(2718);
  for (double scale : {1.0, 1e-300, 1e300}) {
    for (int round = 0; round < 200; round++) {
      double h[16][17];
      for (auto& column : h)
        for (double& v : column)
          v = Draw(random, scale);
      int col[16];
      const int idx = round % 16;
      for (int m = 0; m < 16; m++)
        col[m] = (idx + m) & 15;
      double want[32], got[32];
      WindowPassPlain(h, col, want);
      GetParam().pass(h, col, got);
      for (int n = 0; n < 32; n++)
        ExpectSameBits(want[n], got[n], GetParam().name, n);
      if (HasFailure()) return;
    }
  }
}

const WindowBuild kWindowBuilds[] = {
    {"sse2", WindowPassSse2, false},
#if KELVO_X86
    {"avx2", WindowPassAvx2, true},
#endif
};
INSTANTIATE_TEST_SUITE_P(Kernels, WindowPassBuilds, testing::ValuesIn(kWindowBuilds),
                         [](const auto& info) { return std::string(info.param.name); });

#if KELVO_X86
struct Pcm16Build {
  const char* name;
  Pcm16BlockFunction plain;
  Pcm16BlockFunction build;
  bool needsAvx2;
};

class Pcm16Builds : public testing::TestWithParam<Pcm16Build> {
protected:
  void SetUp() override {
    if (GetParam().needsAvx2 && !test::CpuHasAvx2()) GTEST_SKIP() << "this CPU has no AVX2";
  }
};

// Every length up to a few vectors (the tails are the plain loop's), values around and far
// beyond full scale, and gains that push values over the limits, turn 0 * inf into NaN, or
// are themselves huge.
TEST_P(Pcm16Builds, GiveThePlainFormsSamples) {
  std::mt19937_64 random(31415);
  for (double gain : {1.0, 0.5, 3.75, 0.0, 1e300}) {
    for (uint32_t count = 0; count <= 41; count++) {
      for (double scale : {1.0, 2.0, 1e6}) {
        std::vector<double> in(count);
        for (double& v : in)
          v = Draw(random, scale);
        std::vector<int16_t> want(count + 1, 7), got(count + 1, 7);
        GetParam().plain(in.data(), count, gain, want.data());
        GetParam().build(in.data(), count, gain, got.data());
        EXPECT_EQ(want, got) << GetParam().name << ", " << count << " values, gain " << gain;
        if (HasFailure()) return;
      }
    }
  }
}

const Pcm16Build kPcm16Builds[] = {
    {"sse2", Pcm16BlockPlain, Pcm16BlockSse2, false},
    {"sse2_scaled", Pcm16ScaledBlockPlain, Pcm16ScaledBlockSse2, false},
    {"avx2", Pcm16BlockPlain, Pcm16BlockAvx2, true},
    {"avx2_scaled", Pcm16ScaledBlockPlain, Pcm16ScaledBlockAvx2, true},
};
INSTANTIATE_TEST_SUITE_P(Kernels, Pcm16Builds, testing::ValuesIn(kPcm16Builds),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

// The enhancement filters' block forms in each build against their one-step forms run in turn,
// over blocks of every length the mixer uses (16 and 32) and others, in one and two channels,
// with now and then a special value in the input (which then stays in the sums for a while).
class FilterBuilds : public testing::TestWithParam<CpuPath> {
protected:
  void SetUp() override {
    if (GetParam() == kCpuAvx2 && !test::CpuHasAvx2()) GTEST_SKIP() << "this CPU has no AVX2";
  }
  // One in 64 values special, else of the given scale.
  double Input(std::mt19937_64& random, double scale) {
    return random() % 8 == 0 ? Draw(random, scale)
                             : std::uniform_real_distribution<double>(-scale, scale)(random);
  }
};

TEST_P(FilterBuilds, InterpolatorBlocksGiveTheOneStepValues) {
  std::mt19937_64 random(1618);
  const uint32_t counts[] = {16, 32, 1, 31, 17, 16, 32, 5, 32, 32, 15, 16, 32, 9, 32, 16};
  for (bool high : {false, true}) {
    for (int32_t channels : {1, 2}) {
      HalfBandInterpolator stepwise{}, block{};
      for (int round = 0; round < 12; round++) {
        for (uint32_t count : counts) {
          double input[2 * kEnhancementBlockSteps];
          for (uint32_t i = 0; i < count * channels; i++)
            input[i] = Input(random, round < 6 ? 1.0 : 1e150);
          double even[2][kEnhancementBlockSteps], odd[2][kEnhancementBlockSteps];
          InterpolateBlockOnPath(GetParam(), high, &block, channels, count, input, even, odd);
          for (uint32_t s = 0; s < count; s++) {
            double v[2] = {input[s * channels], channels == 2 ? input[s * channels + 1] : 0.0};
            (high ? HighBandInterpolate : LowBandInterpolate)(&stepwise, 0, channels, v);
            double d[2];
            (high ? HighBandInterpolate : LowBandInterpolate)(&stepwise, 1, channels, d);
            for (int32_t c = 0; c < channels; c++) {
              ExpectSameBits(v[c], even[c][s], "even", static_cast<int>(s));
              ExpectSameBits(d[c], odd[c][s], "odd", static_cast<int>(s));
            }
          }
          ASSERT_EQ(block.position, stepwise.position);
          if (HasFailure()) return;
        }
      }
    }
  }
}

TEST_P(FilterBuilds, NoiseBankBlocksGiveTheOneStepBands) {
  std::mt19937_64 random(1414);
  const uint32_t counts[] = {32, 16, 3, 32, 29, 16, 16, 32, 1, 32, 32, 16, 7, 32};
  NoiseFilterBank stepwise{}, block{};
  for (int round = 0; round < 12; round++) {
    for (uint32_t count : counts) {
      double noise[kEnhancementBlockSteps];
      for (uint32_t s = 0; s < count; s++)
        noise[s] = Input(random, round < 6 ? 1.0 : 1e200);
      double bands[8][kEnhancementBlockSteps];
      NoiseFilterBankRunBlockOnPath(GetParam(), &block, count, noise, bands);
      for (uint32_t s = 0; s < count; s++) {
        double one[8] = {noise[s]};
        NoiseFilterBankRun(&stepwise, one);
        for (int m = 0; m < 8; m++)
          ExpectSameBits(one[m], bands[m][s], "band", m);
      }
      ASSERT_EQ(block.position, stepwise.position);
      if (HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, FilterBuilds, testing::Values(kCpuBaseline, kCpuAvx2),
                         [](const auto& info) {
                           return std::string(info.param == kCpuAvx2 ? "avx2" : "baseline");
                         });

// The conversion's rules themselves, as the builds above are held to them.
TEST(Pcm16Block, KeepsToPcm16sNanSaturationAndTruncation) {
  const double in[] = {std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity(),
                       -0.0,
                       1.0,
                       -1.0,
                       -1.0 - 1.0 / 32768.0,
                       100.9 / 32768.0,
                       -100.9 / 32768.0,
                       0.5 / 32768.0};
  const int16_t want[] = {32767, 32767, -32768, 0, 32767, -32768, -32768, 100, -100, 0};
  int16_t got[10];
  ChosenPcm16Block(false)(in, 10, 1.0, got);
  for (int i = 0; i < 10; i++)
    EXPECT_EQ(got[i], want[i]) << "value " << i;
}

TEST(CpuPath, BaselineSettingForcesTheBaselineAndOtherwiseTheCpuDecides) {
  struct Case {
    bool hasAvx2;
    const char* setting;
    CpuPath want;
  };
  const Case cases[] = {
      {true, nullptr, kCpuAvx2},
      {false, nullptr, kCpuBaseline},
      {true, "baseline", kCpuBaseline},
      {false, "baseline", kCpuBaseline},
      {true, "", kCpuAvx2},
      {true, "avx2", kCpuAvx2},
      {false, "avx2", kCpuBaseline},
      {true, "Baseline", kCpuAvx2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CpuPathFor(c.hasAvx2, c.setting), c.want)
        << c.hasAvx2 << " " << (c.setting ? c.setting : "(unset)");
}

} // namespace
