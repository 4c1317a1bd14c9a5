// The vector builds of the long-block requantisation against the plain form: the same bits on
// every line below the end, nothing written past it, for every rate row's bands and ends of
// every remainder, quantised values of every size (past the power table and the most negative
// one included) and band gains of any sign and size, infinite, zero of either sign and NaN (a
// NaN only has to stay a NaN).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "engine/cpu_features.h"
#include "layer3/requantise_kernels.h"
#include "layer3/tables.h"
#include "test_support.h"

namespace {

struct RequantiseBuild {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  RequantiseLongFunction requantise;
  bool needsAvx2;
};

class RequantiseBuilds : public testing::TestWithParam<RequantiseBuild> {
protected:
  void SetUp() override {
    // Running AVX2 instructions on a CPU without them would kill the whole test program, so the
    // check comes first.
    if (GetParam().needsAvx2 && !test::CpuHasAvx2()) GTEST_SKIP() << "this CPU has no AVX2";
    test::InitialiseLibrary();
  }

  // A quarter of the values are awkward ones, a quarter are zero, and the rest lie from -40 to 40.
  int32_t Quantised() {
    // kPow43Count - 1 and kPow43Count lie on either side of the power table's end. The most
    // negative int32_t has no positive counterpart, so simply negating it overflows.
    static const int32_t kAwkward[] = {0,
                                       1,
                                       -1,
                                       15,
                                       -15,
                                       kPow43Count - 1,
                                       -static_cast<int32_t>(kPow43Count - 1),
                                       kPow43Count,
                                       -static_cast<int32_t>(kPow43Count),
                                       std::numeric_limits<int32_t>::max(),
                                       std::numeric_limits<int32_t>::min()};
    switch (random() % 4) {
    case 0:
      return kAwkward[random() % (sizeof kAwkward / sizeof kAwkward[0])];
    case 1:
      return 0;
    default:
      return std::uniform_int_distribution<int32_t>(-40, 40)(random);
    }
  }

  // One gain in five is awkward; the others are positive, from 2^-60 to just under 2^13.
  double Gain() {
    static const double kAwkward[] = {std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::max(),
                                      std::numeric_limits<double>::denorm_min(),
                                      -1.5,
                                      -0.0,
                                      0.0};
    if (random() % 5 == 0) return kAwkward[random() % (sizeof kAwkward / sizeof kAwkward[0])];
    return std::ldexp(std::uniform_real_distribution<double>(1.0, 2.0)(random),
                      std::uniform_int_distribution<int>(-60, 12)(random));
  }

  // A fixed seed in a fixture made anew for each test: every build gets the same inputs, and a
  // failure can be repeated.
  std::mt19937_64 random{4711};
};

// Comparing bytes tells -0.0 from 0.0, which == would call equal.
bool SameBits(double want, double got) {
  if (std::isnan(want)) return std::isnan(got);
  return std::memcmp(&want, &got, sizeof want) == 0;
}

TEST_P(RequantiseBuilds, GiveThePlainFormsBits) {
  for (uint32_t row = 0; row < 9; ++row) {
    // Ends 0 to 7 leave every remainder for a loop over two, four or eight lines, and 576 is the
    // full block.
    for (uint32_t end : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 30u, 31u, 33u, 150u, 417u, 418u, 572u,
                         574u, 575u, 576u}) {
      for (int trial = 0; trial < 4; ++trial) {
        int32_t q[576];
        double gains[22];
        for (int32_t& v : q)
          v = Quantised();
        for (double& g : gains)
          g = Gain();
        double want[576], got[576];
        for (int j = 0; j < 576; ++j)
          want[j] = got[j] = -1234.5 - j;
        RequantiseLongPlain(q, want, end, SfbLong[row], gains);
        GetParam().requantise(q, got, end, SfbLong[row], gains);
        for (uint32_t j = 0; j < 576; ++j) {
          EXPECT_TRUE(SameBits(want[j], got[j]))
              << "rate row " << row << ", end " << end << ", line " << j << " (q " << q[j]
              << "): " << want[j] << " against " << got[j];
        }
        // Stops after the first failing trial, whose lines have all been reported by then.
        if (HasFailure()) return;
      }
    }
  }
}

const RequantiseBuild kRequantiseBuilds[] = {
    {"sse2", RequantiseLongSse2, false},
#if KELVO_X86
    {"avx2", RequantiseLongAvx2, true},
#endif
};
// The build's name ends the test's name, so a failure says which build it was.
INSTANTIATE_TEST_SUITE_P(Kernels, RequantiseBuilds, testing::ValuesIn(kRequantiseBuilds),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
