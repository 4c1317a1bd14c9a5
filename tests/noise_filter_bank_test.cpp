#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "enhance/filters.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The first halves of the three half-band branches; the full branches are symmetric.
const double kHalf1[16] = {-0.00042326445386, 0.00083466335324, -0.00143110260036, 0.00225842724316,
                           -0.00337003887783, 0.00483001305052, -0.00671888784543, 0.00914435458391,
                           -0.01226139209936, 0.01631189617987, -0.02170839053713, 0.02923002851475,
                           -0.04055492392977, 0.06006971982759, -0.10391549874577, 0.3175751467395};
const double kHalf2[8] = {-0.00128892684993, 0.00373238263074, -0.00823979571574, 0.01586471736979,
                          -0.0284491671052,  0.05038763691571, -0.09765491963105, 0.31540909743952};
const double kHalf3[4] = {-0.00534379863435, 0.02433513835211, -0.07663919461068, 0.30730649122714};

struct Stage {
  const double* half;
  int taps;   // length of the branch
  int stride; // stretch: distance between taps in the window
  int centre; // window index of the 0.5 tap
};
const Stage kStages[3] = {{kHalf1, 32, 2, 31}, {kHalf2, 16, 4, 30}, {kHalf3, 8, 8, 28}};

using Signal = std::vector<double>;

// One stretched half-band split as a plain convolution over the whole signal: window index i
// of output n is input n - 63 + i, zero before the start.
void Split(const Signal& in, const Stage& stage, Signal* low, Signal* high) {
  const int n = static_cast<int>(in.size());
  low->assign(n, 0.0);
  high->assign(n, 0.0);
  auto at = [&](int t) { return t < 0 ? 0.0 : in[t]; };
  for (int t = 0; t < n; ++t) {
    double a = 0.0;
    for (int k = 0; k < stage.taps; ++k) {
      const double c = stage.half[k < stage.taps / 2 ? k : stage.taps - 1 - k];
      a += c * at(t - 63 + stage.stride * k);
    }
    const double m = at(t - 63 + stage.centre) * 0.5;
    (*low)[t] = m + a;
    (*high)[t] = m - a;
  }
}

// The whole tree by reference convolution, bands in ascending order of frequency.
std::vector<Signal> ReferenceBands(const Signal& x) {
  Signal s2[2], s3[4];
  Split(x, kStages[0], &s2[0], &s2[1]);
  Split(s2[0], kStages[1], &s3[0], &s3[1]);
  Split(s2[1], kStages[1], &s3[2], &s3[3]);
  const int lowBand[4] = {0, 3, 7, 4};
  const int highBand[4] = {1, 2, 6, 5};
  std::vector<Signal> bands(8);
  for (int q = 0; q < 4; ++q)
    Split(s3[q], kStages[2], &bands[lowBand[q]], &bands[highBand[q]]);
  return bands;
}

std::vector<Signal> RunBank(NoiseFilterBank* bank, const Signal& x) {
  std::vector<Signal> bands(8, Signal(x.size()));
  for (size_t t = 0; t < x.size(); ++t) {
    double v[8] = {x[t], 7, 7, 7, 7, 7, 7, 7};
    NoiseFilterBankRun(bank, v);
    for (int m = 0; m < 8; ++m)
      bands[m][t] = v[m];
  }
  return bands;
}

class NoiseFilterBankTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Dirty both halves of every ring and the position: reset must clear all of it.
    std::memset(&bank, 0x3f, sizeof bank);
    bank.position = 17;
    NoiseFilterBankReset(&bank);
    EXPECT_EQ(bank.position, 0u);
  }
  NoiseFilterBank bank;
};

TEST_F(NoiseFilterBankTest, MatchesReferenceConvolution) {
  Signal impulse(300, 0.0);
  impulse[0] = 1.0;
  Signal noise(300);
  std::mt19937 rng(4711u);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (double& v : noise)
    v = uniform(rng);

  for (const Signal* x : {&impulse, &noise}) {
    NoiseFilterBankReset(&bank);
    const std::vector<Signal> got = RunBank(&bank, *x);
    const std::vector<Signal> want = ReferenceBands(*x);
    for (int m = 0; m < 8; ++m) {
      // The value written in a run is not used yet.
      EXPECT_EQ(got[m][0], 0.0) << "band " << m;
      for (size_t t = 0; t < x->size(); ++t)
        ASSERT_NEAR(got[m][t], want[m][t], 1e-15) << "band " << m << " run " << t;
    }
  }
}

TEST_F(NoiseFilterBankTest, ConstantSettlesInBandZero) {
  const std::vector<Signal> got = RunBank(&bank, Signal(260, 1.0));
  for (size_t t = 192; t < 260; ++t) {
    EXPECT_NEAR(got[0][t], 0.9986, 1e-4) << "run " << t;
    for (int m = 1; m < 8; ++m)
      EXPECT_LT(std::fabs(got[m][t]), 0.001) << "band " << m << " run " << t;
  }
}

TEST_F(NoiseFilterBankTest, BandCentreSineLandsInItsBand) {
  for (int band = 0; band < 8; ++band) {
    NoiseFilterBankReset(&bank);
    const double f = (band + 0.5) / 16.0;
    Signal x(1024);
    for (size_t t = 0; t < x.size(); ++t)
      x[t] = std::sin(2.0 * kPi * f * t);
    const std::vector<Signal> got = RunBank(&bank, x);
    for (int m = 0; m < 8; ++m) {
      double power = 0.0;
      for (size_t t = 512; t < x.size(); ++t)
        power += got[m][t] * got[m][t];
      const double amplitude = std::sqrt(2.0 * power / 512.0);
      if (m == band)
        EXPECT_NEAR(amplitude, 1.0, 0.01) << "sine of band " << band;
      else
        EXPECT_LT(amplitude, 0.01) << "sine of band " << band << " in band " << m;
    }
  }
}

// Each split's two outputs add up to twice its centre term: the split's input delayed to
// the centre of the window (32, 33 and 35 runs).
TEST_F(NoiseFilterBankTest, SplitOutputsAddToDelayedInput) {
  const int runs = 400;
  std::mt19937 rng(99u);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  Signal x(runs), s2[2], s3[4], bands[8];
  for (int t = 0; t < runs; ++t) {
    x[t] = uniform(rng);
    const uint32_t p0 = bank.position;
    double v[8] = {x[t]};
    NoiseFilterBankRun(&bank, v);
    for (int b = 0; b < 2; ++b) {
      EXPECT_EQ(bank.stage2[b][p0], bank.stage2[b][p0 + 64]);
      s2[b].push_back(bank.stage2[b][p0]);
    }
    for (int q = 0; q < 4; ++q)
      s3[q].push_back(bank.stage3[q][p0]);
    for (int m = 0; m < 8; ++m)
      bands[m].push_back(v[m]);
  }

  struct Case {
    const Signal* low;
    const Signal* high;
    const Signal* input;
    int delay;
  };
  const Case cases[] = {
      {&s2[0], &s2[1], &x, 32},           {&s3[0], &s3[1], &s2[0], 33},
      {&s3[2], &s3[3], &s2[1], 33},       {&bands[0], &bands[1], &s3[0], 35},
      {&bands[3], &bands[2], &s3[1], 35}, {&bands[7], &bands[6], &s3[2], 35},
      {&bands[4], &bands[5], &s3[3], 35},
  };
  for (const Case& c : cases) {
    for (int t = 0; t < runs; ++t) {
      const double want = t >= c.delay ? (*c.input)[t - c.delay] : 0.0;
      ASSERT_NEAR((*c.low)[t] + (*c.high)[t], want, 1e-15) << "delay " << c.delay << " run " << t;
    }
  }
}

} // namespace
