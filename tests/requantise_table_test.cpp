// The 4/3 power table and the branch-free requantisation give bit for bit what the power law
// computed by std::pow gave: every magnitude a spectrum can hold, both signs and zero.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/instance.h"
#include "layer3/stages.h"
#include "layer3/tables.h"
#include "test_support.h"

namespace {

constexpr int32_t kLargestMagnitude = 15 + (1 << 13) - 1;

uint64_t Bits(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

TEST(RequantiseTable, HoldsThePowerLawOfEveryMagnitude) {
  test::InitialiseLibrary();
  ASSERT_EQ(kPow43Count, static_cast<uint32_t>(kLargestMagnitude) + 1);
  for (int32_t m = 0; m <= kLargestMagnitude; ++m) {
    ASSERT_EQ(Bits(Pow43Table[m]), Bits(std::pow(static_cast<double>(m), 4.0 / 3.0))) << m;
  }
}

// A long-block granule with scale factors 0 (unit band gain) requantises q to
// gain * |q|^(4/3) with q's sign, and 0 to +0.0, for global gains of either sign of exponent.
TEST(RequantiseTable, LongBlockLinesMatchThePowerLawBitForBit) {
  test::InitialiseLibrary();
  std::vector<int32_t> values;
  for (int32_t m = 0; m <= kLargestMagnitude; ++m) {
    values.push_back(m);
    values.push_back(-m);
  }
  auto instance = std::make_unique<DecoderInstance>();
  instance->version = 10;
  instance->channels = 1;
  for (uint32_t globalGain : {210u, 150u, 255u}) {
    instance->sideInfo.global_gain[0][0] = globalGain;
    const double gain = GlobalGainTable[globalGain] * ScalefacGainTable[0][0];
    for (size_t first = 0; first < values.size(); first += 576) {
      int32_t quantised[576] = {};
      for (size_t j = 0; j < 576 && first + j < values.size(); ++j)
        quantised[j] = values[first + j];
      double out[576];
      Requantise(instance.get(), 0, 0, quantised, out);
      for (size_t j = 0; j < 576; ++j) {
        const int32_t q = quantised[j];
        const double magnitude = gain * std::pow(std::fabs(static_cast<double>(q)), 4.0 / 3.0);
        const double expected = q == 0 ? 0.0 : (q < 0 ? -magnitude : magnitude);
        ASSERT_EQ(Bits(out[j]), Bits(expected)) << "q " << q << ", global gain " << globalGain;
      }
    }
  }
}

} // namespace
