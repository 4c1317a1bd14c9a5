// The long IMDCT leaves out the inputs after the last nonzero one; the outputs must still be,
// bit for bit, the sums over all 18 inputs, for every length of zero tail, zeros of either
// sign, and a subband that is zero throughout.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "layer3/stages.h"
#include "layer3/tables.h"
#include "test_support.h"

namespace {

TEST(ImdctZeroTail, OutputsEqualTheFullSumsBitForBit) {
  test::InitialiseLibrary();
  std::mt19937 rng(7);
  for (int tail = 0; tail <= 18; ++tail) {
    for (int trial = 0; trial < 20; ++trial) {
      SCOPED_TRACE(testing::Message() << "zero tail " << tail << ", trial " << trial);
      double in[18], store[18], out[18];
      for (int k = 0; k < 18; ++k) {
        const bool zero = k >= 18 - tail || rng() % 4 == 0;
        in[k] = zero ? (rng() % 2 ? -0.0 : 0.0) : (double(rng()) - 2147483648.0) / 1024.0;
      }
      for (double& s : store)
        s = (double(rng()) - 2147483648.0) / 65536.0;
      double expected[36];
      for (int i = 0; i < 36; ++i) {
        double y = 0.0;
        for (int k = 0; k < 18; ++k)
          y += in[k] * ImdctLongCos[i][k];
        expected[i] = i < 18 ? y * SineLong[i] + store[i] : y * SineLong[i];
      }
      ImdctSubband(out, store, in, 0);
      for (int i = 0; i < 36; ++i) {
        const double got = i < 18 ? out[i] : store[i - 18];
        ASSERT_EQ(std::memcmp(&got, &expected[i], sizeof got), 0)
            << "output " << i << ": " << got << " against " << expected[i];
      }
    }
  }
}

} // namespace
