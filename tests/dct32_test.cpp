// Fast matrixing against the full 64 x 32 product V[i] = sum_k cos((16 + i)(2k + 1)pi/64) S[k].
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "layer3/stages.h"
#include "layer3/tables.h"

namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;
constexpr int kColumn = 5; // column of the store the transform writes
constexpr int kSlot = 7;   // time slot read from the granule buffer
constexpr double kUntouched = 777.0;

long double MatrixV(const double s[32], int i) {
  long double v = 0.0L;
  for (int k = 0; k < 32; k++)
    v += std::cos((16 + i) * (2 * k + 1) * kPi / 64) * s[k];
  return v;
}

class Dct32Test : public ::testing::Test {
protected:
  void SetUp() override { BuildDctTables(); }

  // Runs the transform on S placed at time slot kSlot of a granule buffer whose other slots
  // hold noise, into column kColumn of two store halves filled with kUntouched.
  void Run(const double s[32]) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> noise(-50.0, 50.0);
    for (double& g : granule_)
      g = noise(rng);
    for (int k = 0; k < 32; k++)
      granule_[18 * k + kSlot] = s[k];
    for (auto* half : {&own_, &other_})
      for (auto& row : *half)
        for (double& v : row)
          v = kUntouched;
    Dct32(own_[kColumn], other_[kColumn], granule_ + kSlot);
  }

  // Checks every written row against the matrix product, and that nothing else changed.
  void ExpectCorrespondence(const double s[32], double tolerance) {
    long double v[64];
    for (int i = 0; i < 64; i++)
      v[i] = MatrixV(s, i);
    EXPECT_NEAR(own_[kColumn][0], static_cast<double>(v[0]), tolerance);
    EXPECT_NEAR(other_[kColumn][0], static_cast<double>(v[0]), tolerance);
    EXPECT_NEAR(other_[kColumn][1], static_cast<double>(-v[48]), tolerance);
    for (int j = 1; j <= 15; j++) {
      EXPECT_NEAR(own_[kColumn][1 + j], static_cast<double>(v[j]), tolerance) << "row " << 1 + j;
      EXPECT_NEAR(other_[kColumn][1 + j], static_cast<double>(-v[32 + j]), tolerance)
          << "row " << 1 + j;
    }
    EXPECT_EQ(own_[kColumn][1], kUntouched);
    for (int c = 0; c < 16; c++)
      for (int r = 0; r < 17; r++) {
        if (c == kColumn) continue;
        EXPECT_EQ(own_[c][r], kUntouched) << c << "," << r;
        EXPECT_EQ(other_[c][r], kUntouched) << c << "," << r;
      }
  }

  double granule_[576];
  double own_[16][17]; // [column][row], as in a store half
  double other_[16][17];
};

TEST_F(Dct32Test, UnitSamplesGiveMatrixColumns) {
  for (int k = 0; k < 32; k++) {
    SCOPED_TRACE(k);
    double s[32] = {};
    s[k] = 1.0;
    Run(s);
    ExpectCorrespondence(s, 1e-13);
    EXPECT_NEAR(other_[kColumn][1], 1.0, 1e-13); // -cos((2k + 1)pi) = 1
  }
}

TEST_F(Dct32Test, RandomInputsMatchMatrixProduct) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (double scale : {1.0, 3.0e-4, 2.5e4}) {
    for (int trial = 0; trial < 20; trial++) {
      SCOPED_TRACE(testing::Message() << "scale " << scale << " trial " << trial);
      double s[32];
      double largest = 0.0;
      for (double& v : s) {
        v = scale * uniform(rng);
        largest = std::fmax(largest, std::fabs(v));
      }
      Run(s);
      ExpectCorrespondence(s, 1e-13 * largest);
    }
  }
}

} // namespace
