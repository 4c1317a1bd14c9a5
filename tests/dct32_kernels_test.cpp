// The two-channel (and two-slot) matrixing against Dct32 run on each channel (and slot) alone:
// the same bits in every row both write, and the rows Dct32 leaves alone left alone, on
// samples with NaN, infinities, huge and tiny values and zeros of both signs mixed in (a NaN
// only has to stay a NaN).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "engine/cpu_features.h"
#include "layer3/dct32_kernels.h"
#include "layer3/stages.h"
#include "layer3/tables.h"
#include "test_support.h"

namespace {

constexpr int kColumn = 11;
constexpr int kSlot = 4;

bool SameBits(double want, double got) {
  if (std::isnan(want)) return std::isnan(got);
  return std::memcmp(&want, &got, sizeof want) == 0;
}

// Two halves of a store: [column][row].
struct Halves {
  double own[16][17];
  double other[16][17];
};

// Both channels' granules: uniform values of the given scale, one in seven an awkward one.
void FillGranules(std::mt19937_64& random, double scale, double granule[2][576]) {
  static const double kAwkward[] = {std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(),
                                    1e305,
                                    -1e305,
                                    std::numeric_limits<double>::denorm_min(),
                                    -0.0,
                                    0.0};
  for (int c = 0; c < 2; c++)
    for (int i = 0; i < 576; i++)
      granule[c][i] = random() % 7 == 0
                          ? kAwkward[random() % 8]
                          : std::uniform_real_distribution<double>(-scale, scale)(random);
}

TEST(Dct32TwoChannels, GivesEachChannelsOwnRows) {
  BuildDctTables();
  std::mt19937_64 random(1414);
  for (double scale : {1.0, 1e-310, 1e300}) {
    for (int round = 0; round < 300; round++) {
      double granule[2][576];
      FillGranules(random, scale, granule);
      // Rows a transform leaves alone keep the value of the same cell in the other builds.
      Halves want[2], got[2];
      for (int c = 0; c < 2; c++)
        for (double* cell : {&want[c].own[0][0], &want[c].other[0][0]})
          for (int i = 0; i < 17 * 16; i++)
            cell[i] = -7.0 - i;
      std::memcpy(got, want, sizeof want);

      for (int c = 0; c < 2; c++)
        Dct32(want[c].own[kColumn], want[c].other[kColumn], granule[c] + kSlot);
      Dct32TwoChannels(got[0].own[kColumn], got[0].other[kColumn], got[1].own[kColumn],
                       got[1].other[kColumn], granule[0] + kSlot, granule[1] + kSlot);

      for (int c = 0; c < 2; c++)
        for (int k = 0; k < 16; k++)
          for (int r = 0; r < 17; r++) {
            EXPECT_TRUE(SameBits(want[c].own[k][r], got[c].own[k][r]))
                << "channel " << c << " own column " << k << " row " << r << ": "
                << want[c].own[k][r] << " against " << got[c].own[k][r];
            EXPECT_TRUE(SameBits(want[c].other[k][r], got[c].other[k][r]))
                << "channel " << c << " other column " << k << " row " << r << ": "
                << want[c].other[k][r] << " against " << got[c].other[k][r];
          }
      if (HasFailure()) return;
    }
  }
}

#if KELVO_X86
// Every lane against Dct32 on its channel and slot, at every even slot of the granule.
TEST(Dct32TwoChannelsTwoSlots, GivesEachChannelAndSlotItsOwnRows) {
  if (!test::CpuHasAvx2()) GTEST_SKIP() << "this CPU has no AVX2";
  BuildDctTables();
  std::mt19937_64 random(1732);
  for (double scale : {1.0, 1e-310, 1e300}) {
    for (int t = 0; t < 18; t += 2) {
      double granule[2][576];
      FillGranules(random, scale, granule);
      Dct32Rows rows;
      Dct32TwoChannelsTwoSlots(granule[0] + t, granule[1] + t, &rows);
      for (int lane = 0; lane < 4; lane++) {
        const int channel = lane / 2;
        const int slot = t + lane % 2;
        Halves want;
        Dct32(want.own[0], want.other[0], granule[channel] + slot);
        for (int r = 0; r < 17; r++) {
          if (r != 1) {
            EXPECT_TRUE(SameBits(want.own[0][r], rows.own[r][lane]))
                << "slot " << slot << " channel " << channel << " own row " << r << ": "
                << want.own[0][r] << " against " << rows.own[r][lane];
          }
          EXPECT_TRUE(SameBits(want.other[0][r], rows.other[r][lane]))
              << "slot " << slot << " channel " << channel << " other row " << r << ": "
              << want.other[0][r] << " against " << rows.other[r][lane];
        }
      }
      if (HasFailure()) return;
    }
  }
}
#endif

} // namespace
