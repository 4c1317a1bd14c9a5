/*
 * Tests the inverse MDCT of one 18-line subband and the alias butterflies between subbands. A slow
 * reference transform, built from the cosine sum and the block windows, runs beside ImdctSubband
 * with its own overlap store, and the two are compared within a tolerance. Other tests demand
 * exact equality, because output bits depend on the order of the additions; they work with the
 * shared tables ImdctLongCos and SineLong, which the fixture builds before its first test. Alias
 * reduction is judged by which lines move, by preserved energy and by unit impulses.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "layer3/stages.h"
#include "layer3/tables.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

class ImdctTest : public ::testing::Test {
protected:
  // GoogleTest calls this once ahead of the suite's first test, so the tables are ready for the
  // tests that read them directly.
  static void SetUpTestSuite() { BuildImdctTables(); }

  void Fill(double* values, int n) {
    for (int i = 0; i < n; ++i)
      values[i] = uniform(rng);
  }

  // The seed is fixed and each test gets a fresh fixture, so a test sees the same numbers whatever
  // ran before it.
  std::mt19937 rng{20240611u};
  std::uniform_real_distribution<double> uniform{-1.0, 1.0};
};

// The standard's 36-sample block windows, straight from their definitions.
double Window(uint32_t blockType, int i) {
  const double longSine = std::sin(kPi / 36.0 * (i + 0.5));
  switch (blockType) {
  case 1:
    if (i < 18) return longSine;
    if (i < 24) return 1.0;
    // The falling half of a short sine: about 0.991 at i = 24 and 0.131 at i = 29, then zeros.
    // Type 3 is the mirror image.
    if (i < 30) return std::sin(kPi / 12.0 * (i - 18 + 0.5));
    return 0.0;
  case 3:
    if (i < 6) return 0.0;
    if (i < 12) return std::sin(kPi / 12.0 * (i - 6 + 0.5));
    if (i < 18) return 1.0;
    return longSine;
  default:
    return longSine;
  }
}

// Textbook IMDCT x_i = sum_k X_k cos(pi/(2n) (2i + 1 + n/2) (2k + 1)) of length n.
double Textbook(const double* spectrum, int stride, int n, int i) {
  double sum = 0.0;
  // n / 2 coefficients feed n outputs; a stride of 3 picks one short window out of three
  // interleaved ones.
  for (int k = 0; k < n / 2; ++k)
    sum += spectrum[stride * k] * std::cos(kPi / (2.0 * n) * (2 * i + 1 + n / 2.0) * (2 * k + 1));
  return sum;
}

// One subband through the textbook transform: windowed 36-sample span, overlap-added.
void ReferenceSubband(double out[18], double store[18], const double in[18], uint32_t blockType) {
  double span[36] = {};
  if (blockType == 2) {
    // Window w takes lines w, w + 3, ... w + 15 and lands on span 6 + 6w to 17 + 6w, so neighbours
    // overlap by six and span[0..5] and span[30..35] stay zero.
    for (int w = 0; w < 3; ++w) {
      for (int i = 0; i < 12; ++i)
        span[6 + 6 * w + i] += Textbook(in + w, 3, 12, i) * std::sin(kPi / 12.0 * (i + 0.5));
    }
  } else {
    for (int i = 0; i < 36; ++i)
      span[i] = Textbook(in, 1, 36, i) * Window(blockType, i);
  }
  for (int i = 0; i < 18; ++i) {
    // The old tail has to be added before the next line replaces it with the second half of this
    // span.
    out[i] = span[i] + store[i];
    store[i] = span[18 + i];
  }
}

TEST_F(ImdctTest, ZeroSpectrumGivesSilenceAndKeepsStoreZero) {
  for (uint32_t blockType = 0; blockType < 4; ++blockType) {
    SCOPED_TRACE(blockType);
    double in[18] = {};
    double out[18];
    double store[18] = {};
    for (double& v : out)
      v = 1.0;
    ImdctSubband(out, store, in, blockType);
    for (int i = 0; i < 18; ++i) {
      EXPECT_EQ(out[i], 0.0) << i;
      EXPECT_EQ(store[i], 0.0) << i;
    }
  }
}

TEST_F(ImdctTest, MatchesTextbookTransformOverSuccessiveGranules) {
  // Random block types in sequence so that every window meets every stored tail.
  const uint32_t sequence[] = {0, 1, 2, 2, 3, 0, 2, 1, 3, 3, 0, 0};
  // Each side carries its own store, so a wrong tail also spoils the granule that follows.
  double store[18] = {};
  double reference[18] = {};
  for (uint32_t blockType : sequence) {
    SCOPED_TRACE(blockType);
    double in[18], out[18], expected[18];
    Fill(in, 18);
    ImdctSubband(out, store, in, blockType);
    ReferenceSubband(expected, reference, in, blockType);
    for (int i = 0; i < 18; ++i) {
      EXPECT_NEAR(out[i], expected[i], 1e-12) << i;
      EXPECT_NEAR(store[i], reference[i], 1e-12) << i;
    }
  }
}

TEST_F(ImdctTest, BlockEdgesPassStoreThroughOrClearTail) {
  struct Case {
    uint32_t blockType;
    bool headIsStore; // first six outputs are the stored values
    bool tailCleared; // last six values of the new store are zero
  };
  // The type 1 window is zero over span 30 to 35, type 3 over 0 to 5, type 2 at both ends; adding
  // zero leaves the stored value exact, hence EXPECT_EQ.
  const Case cases[] = {{1, false, true}, {2, true, true}, {3, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blockType);
    double in[18], out[18], store[18], old[18];
    Fill(in, 18);
    Fill(store, 18);
    std::memcpy(old, store, sizeof old);
    ImdctSubband(out, store, in, c.blockType);
    for (int i = 0; i < 6; ++i) {
      if (c.headIsStore) {
        EXPECT_EQ(out[i], old[i]) << i;
      }
      if (c.tailCleared) {
        EXPECT_EQ(store[12 + i], 0.0) << i;
      }
    }
    // The rest depends on the spectrum.
    EXPECT_NE(store[0], 0.0);
    EXPECT_NE(out[6], old[6]);
  }
}

TEST_F(ImdctTest, SingleLongLineGivesItsBasisFunction) {
  for (int k : {0, 7, 17}) {
    SCOPED_TRACE(k);
    double in[18] = {};
    in[k] = 1.0;
    double out[18], store[18] = {};
    ImdctSubband(out, store, in, 0);
    for (int i = 0; i < 18; ++i) {
      EXPECT_EQ(out[i], ImdctLongCos[i][k] * SineLong[i]) << i;
      EXPECT_EQ(store[i], ImdctLongCos[18 + i][k] * SineLong[18 + i]) << i;
    }
  }
  // And the table itself is the cosine basis it claims to be.
  EXPECT_NEAR(ImdctLongCos[0][0], std::cos(kPi / 72.0 * 19.0), 1e-15);
  EXPECT_NEAR(ImdctLongCos[35][17], std::cos(kPi / 72.0 * 89.0 * 35.0), 1e-15);
}

TEST_F(ImdctTest, LongSumsRunInAscendingLineOrder) {
  // Output bits depend on the summation order; every y[i] is summed from 0 with k ascending.
  double in[18], out[18], store[18] = {};
  Fill(in, 18);
  ImdctSubband(out, store, in, 0);
  for (int i = 0; i < 36; ++i) {
    double y = 0.0;
    for (int k = 0; k < 18; ++k)
      y += in[k] * ImdctLongCos[i][k];
    const double got = i < 18 ? out[i] : store[i - 18];
    // The window multiplies the finished sum; multiplying each term instead could round
    // differently.
    EXPECT_EQ(got, y * SineLong[i]) << i;
  }
}

TEST_F(ImdctTest, InPlaceEqualsSeparateBuffers) {
  for (uint32_t blockType = 0; blockType < 4; ++blockType) {
    SCOPED_TRACE(blockType);
    double in[18], out[18], storeA[18], storeB[18], buffer[18];
    Fill(in, 18);
    Fill(storeA, 18);
    std::memcpy(storeB, storeA, sizeof storeA);
    std::memcpy(buffer, in, sizeof in);
    ImdctSubband(out, storeA, in, blockType);
    // Output and spectrum share one buffer here, so no line may be overwritten while it is still
    // needed.
    ImdctSubband(buffer, storeB, buffer, blockType);
    EXPECT_EQ(std::memcmp(out, buffer, sizeof out), 0);
    EXPECT_EQ(std::memcmp(storeA, storeB, sizeof storeA), 0);
  }
}

TEST_F(ImdctTest, AliasReductionTouchesOnlyButterflyLines) {
  struct Case {
    uint32_t count;
    uint32_t boundaries;
  };
  // From 36 lines on there are count / 18 - 1 boundaries: 36 gives 1 and 576 gives 31.
  const Case cases[] = {{0, 0}, {18, 0}, {35, 0}, {36, 1}, {576, 31}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    double lines[576], before[576];
    Fill(lines, 576);
    std::memcpy(before, lines, sizeof lines);
    AliasReduce(lines, c.count);
    double energyBefore = 0.0, energyAfter = 0.0;
    for (int n = 0; n < 576; ++n) {
      const int offset = (n + 9) % 18; // 1..16 within eight lines of a boundary
      const int boundary = (n + 9) / 18;
      const bool inButterfly = offset >= 1 && offset <= 16 && boundary >= 1 &&
                               boundary <= static_cast<int>(c.boundaries);
      if (inButterfly) {
        EXPECT_NE(lines[n], before[n]) << n;
      } else {
        EXPECT_EQ(lines[n], before[n]) << n;
      }
      energyBefore += before[n] * before[n];
      energyAfter += lines[n] * lines[n];
    }
    // Each butterfly is a rotation.
    EXPECT_NEAR(energyAfter, energyBefore, 1e-12);
  }
}

TEST_F(ImdctTest, AliasButterflyCoefficientsAndSigns) {
  // Unit impulses either side of the first boundary: c[0] = -0.6 gives cs = 1/sqrt(1.36).
  const double cs0 = 1.0 / std::sqrt(1.36);
  const double ca0 = -0.6 / std::sqrt(1.36);
  double lines[576] = {};
  lines[17] = 1.0;
  AliasReduce(lines, 576);
  EXPECT_NEAR(lines[17], cs0, 1e-15);
  EXPECT_NEAR(lines[18], ca0, 1e-15);

  std::memset(lines, 0, sizeof lines);
  lines[18] = 1.0;
  AliasReduce(lines, 576);
  // The sign flips in this direction: lower' = lower * cs - upper * ca, while upper' = upper * cs
  // + lower * ca.
  EXPECT_NEAR(lines[17], -ca0, 1e-15);
  EXPECT_NEAR(lines[18], cs0, 1e-15);

  // The innermost pair of the last butterfly uses c[7] = -0.0037.
  std::memset(lines, 0, sizeof lines);
  lines[18 * 31 - 8] = 1.0;
  AliasReduce(lines, 576);
  EXPECT_NEAR(lines[18 * 31 - 8], 1.0 / std::sqrt(1.0 + 0.0037 * 0.0037), 1e-15);
  EXPECT_NEAR(lines[18 * 31 + 7], -0.0037 / std::sqrt(1.0 + 0.0037 * 0.0037), 1e-15);
}

} // namespace
