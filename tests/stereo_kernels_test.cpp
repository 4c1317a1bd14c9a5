// The vector builds of the mid/side step against the plain form: the same bits in both
// channels on every line, for values of every size, zeros of both signs, infinities and NaN (a
// NaN only has to stay a NaN).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "engine/cpu_features.h"
#include "layer3/stereo_kernels.h"
#include "test_support.h"

namespace {

// Every vector build of the mid/side step works on the same random channels as MidSideStereoPlain,
// and the two results are compared line by line on their bit patterns. The table at the end
// supplies the builds, each with a name for the test output and a flag that skips it on a CPU
// without AVX2. The kernels work in place, so each round starts from two identical copies of the
// input.
struct MidSideBuild {
  const char* name;
  void (*midSide)(double left[576], double right[576]);
  bool needsAvx2;
};

class MidSideBuilds : public testing::TestWithParam<MidSideBuild> {};

// memcmp tells -0.0 from 0.0, which == would call equal. A wanted NaN is handled first because its
// sign and payload may differ between builds; a NaN where a number was wanted still fails the byte
// comparison.
bool SameBits(double want, double got) {
  if (std::isnan(want)) return std::isnan(got);
  return std::memcmp(&want, &got, sizeof want) == 0;
}

TEST_P(MidSideBuilds, GiveThePlainFormsBits) {
  if (GetParam().needsAvx2 && !test::CpuHasAvx2()) GTEST_SKIP() << "this CPU has no AVX2";
  static const double kAwkward[] = {std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::max(),
                                    std::numeric_limits<double>::denorm_min(),
                                    -0.0,
                                    0.0};
  // The fixed seed gives every build the same input, so a failure can be repeated.
  std::mt19937_64 random(1618);
  for (double scale : {1.0, 32768.0, 1e308}) {
    double wantLeft[576], wantRight[576], gotLeft[576], gotRight[576];
    for (int k = 0; k < 576; ++k) {
      for (double* v : {&wantLeft[k], &wantRight[k]}) {
        *v = random() % 5 == 0 ? kAwkward[random() % (sizeof kAwkward / sizeof kAwkward[0])]
                               : std::uniform_real_distribution<double>(-scale, scale)(random);
      }
    }
    std::memcpy(gotLeft, wantLeft, sizeof wantLeft);
    std::memcpy(gotRight, wantRight, sizeof wantRight);
    MidSideStereoPlain(wantLeft, wantRight);
    GetParam().midSide(gotLeft, gotRight);
    for (int k = 0; k < 576; ++k) {
      EXPECT_TRUE(SameBits(wantLeft[k], gotLeft[k])) << "scale " << scale << ", left " << k << ": "
                                                     << wantLeft[k] << " against " << gotLeft[k];
      EXPECT_TRUE(SameBits(wantRight[k], gotRight[k]))
          << "scale " << scale << ", right " << k << ": " << wantRight[k] << " against "
          << gotRight[k];
    }
    // Ends the test after the first scale that fails, so a broken kernel reports at most 2 x 576
    // lines.
    if (HasFailure()) return;
  }
}

const MidSideBuild kMidSideBuilds[] = {
    {"sse2", MidSideStereoSse2, false},
#if KELVO_X86
    {"avx2", MidSideStereoAvx2, true},
#endif
};
INSTANTIATE_TEST_SUITE_P(Kernels, MidSideBuilds, testing::ValuesIn(kMidSideBuilds),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
