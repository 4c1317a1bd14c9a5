// The two-channel matrixing against Dct32 run on each channel alone: the same bits in every
// row both writes, and the rows Dct32 leaves alone left alone, on samples with NaN,
// infinities, huge and tiny values and zeros of both signs mixed in (a NaN only has to stay
// a NaN).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "layer3/dct32_kernels.h"
#include "layer3/stages.h"
#include "layer3/tables.h"

namespace {

constexpr int kColumn = 11;
constexpr int kSlot = 4;

bool SameBits(double want, double got) {
  if (std::isnan(want)) return std::isnan(got);
  return std::memcmp(&want, &got, sizeof want) == 0;
}

struct Halves {
  double own[17][16];
  double other[17][16];
};

TEST(Dct32TwoChannels, GivesEachChannelsOwnRows) {
  BuildDctTables();
  static const double kAwkward[] = {std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(),
                                    1e305,
                                    -1e305,
                                    std::numeric_limits<double>::denorm_min(),
                                    -0.0,
                                    0.0};
  std::mt19937_64 random(1414);
  for (double scale : {1.0, 1e-310, 1e300}) {
    for (int round = 0; round < 300; round++) {
      double granule[2][576];
      for (auto& channel : granule)
        for (double& v : channel)
          v = random() % 7 == 0 ? kAwkward[random() % 8]
                                : std::uniform_real_distribution<double>(-scale, scale)(random);
      // Rows a transform leaves alone keep the value of the same cell in the other builds.
      Halves want[2], got[2];
      for (int c = 0; c < 2; c++)
        for (double* cell : {&want[c].own[0][0], &want[c].other[0][0]})
          for (int i = 0; i < 17 * 16; i++)
            cell[i] = -7.0 - i;
      std::memcpy(got, want, sizeof want);

      for (int c = 0; c < 2; c++)
        Dct32(&want[c].own[0][kColumn], &want[c].other[0][kColumn], granule[c] + kSlot);
      Dct32TwoChannels(&got[0].own[0][kColumn], &got[0].other[0][kColumn], &got[1].own[0][kColumn],
                       &got[1].other[0][kColumn], granule[0] + kSlot, granule[1] + kSlot);

      for (int c = 0; c < 2; c++)
        for (int r = 0; r < 17; r++)
          for (int k = 0; k < 16; k++) {
            EXPECT_TRUE(SameBits(want[c].own[r][k], got[c].own[r][k]))
                << "channel " << c << " own " << r << "," << k << ": " << want[c].own[r][k]
                << " against " << got[c].own[r][k];
            EXPECT_TRUE(SameBits(want[c].other[r][k], got[c].other[r][k]))
                << "channel " << c << " other " << r << "," << k << ": " << want[c].other[r][k]
                << " against " << got[c].other[r][k];
          }
      if (HasFailure()) return;
    }
  }
}

} // namespace
