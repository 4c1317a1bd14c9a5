// The vector builds of the subband IMDCT and the alias reduction against their plain forms: the
// same bits in every output and every kept overlap value, for each block type, on inputs with
// zero tails of every length, zeros of both signs, and NaN, infinities, huge and tiny values
// mixed in (a NaN only has to stay a NaN), with the IMDCT's output written over its input as
// the frame driver calls it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "engine/cpu_features.h"
#include "layer3/imdct_kernels.h"
#include "layer3/tables.h"
#include "test_support.h"

namespace {

struct ImdctBuild {
  const char* name;
  ImdctSubbandFunction transform;
  void (*aliasReduce)(double* lines, uint32_t count);
  void (*granule)(double lines[576], double overlap[32][18], uint32_t blockType, bool mixed);
  bool needsAvx2;
};

class ImdctBuilds : public testing::TestWithParam<ImdctBuild> {
protected:
  void SetUp() override {
    if (GetParam().needsAvx2 && !test::CpuHasAvx2()) GTEST_SKIP() << "this CPU has no AVX2";
    BuildImdctTables();
  }

  // One value in six from the table of awkward ones, else uniform of the given scale.
  double Value(double scale) {
    static const double kAwkward[] = {std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::max(),
                                      -1e308,
                                      std::numeric_limits<double>::denorm_min(),
                                      -0.0,
                                      0.0};
    if (random() % 6 == 0) return kAwkward[random() % (sizeof kAwkward / sizeof kAwkward[0])];
    return std::uniform_real_distribution<double>(-scale, scale)(random);
  }

  std::mt19937_64 random{5772};
};

bool SameBits(double want, double got) {
  if (std::isnan(want)) return std::isnan(got);
  return std::memcmp(&want, &got, sizeof want) == 0;
}

TEST_P(ImdctBuilds, GiveThePlainFormsBits) {
  for (uint32_t blockType : {0u, 1u, 2u, 3u}) {
    for (double scale : {1.0, 32768.0, 1e300}) {
      for (int tail = 0; tail <= 18; ++tail) {
        double in[18], store[18];
        for (int k = 0; k < 18; ++k)
          in[k] = k >= 18 - tail ? (random() % 2 ? -0.0 : 0.0) : Value(scale);
        for (double& s : store)
          s = Value(scale);

        double want[18], wantStore[18];
        std::memcpy(wantStore, store, sizeof store);
        ImdctSubbandPlain(want, wantStore, in, blockType);

        // In place, as the frame driver calls it.
        double got[18], gotStore[18];
        std::memcpy(got, in, sizeof in);
        std::memcpy(gotStore, store, sizeof store);
        GetParam().transform(got, gotStore, got, blockType);

        for (int i = 0; i < 18; ++i) {
          EXPECT_TRUE(SameBits(want[i], got[i]))
              << "block type " << blockType << ", tail " << tail << ", out[" << i
              << "]: " << want[i] << " against " << got[i];
          EXPECT_TRUE(SameBits(wantStore[i], gotStore[i]))
              << "block type " << blockType << ", tail " << tail << ", store[" << i
              << "]: " << wantStore[i] << " against " << gotStore[i];
        }
        if (HasFailure()) return;
      }
    }
  }
}

// A subband of zeros (of either sign) over an overlap of zeros of either sign, infinities and
// NaN: the vector builds skip its transform, and must still leave the plain form's signs of
// zero in the output and in the kept half.
TEST_P(ImdctBuilds, SilentSubbandGivesThePlainFormsSignsOfZero) {
  const double kOverlap[] = {0.0,
                             -0.0,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(),
                             -1e-300};
  for (uint32_t blockType : {0u, 1u, 2u, 3u}) {
    for (int trial = 0; trial < 8; ++trial) {
      double in[18], store[18];
      for (int k = 0; k < 18; ++k) {
        in[k] = random() % 2 ? -0.0 : 0.0;
        store[k] = kOverlap[random() % (sizeof kOverlap / sizeof kOverlap[0])];
      }
      double want[18], wantStore[18], got[18], gotStore[18];
      std::memcpy(wantStore, store, sizeof store);
      std::memcpy(gotStore, store, sizeof store);
      ImdctSubbandPlain(want, wantStore, in, blockType);
      GetParam().transform(got, gotStore, in, blockType);
      for (int i = 0; i < 18; ++i) {
        EXPECT_TRUE(SameBits(want[i], got[i]))
            << "block type " << blockType << ", out[" << i << "]: " << want[i] << " against "
            << got[i] << " (overlap " << store[i] << ")";
        EXPECT_TRUE(SameBits(wantStore[i], gotStore[i]))
            << "block type " << blockType << ", store[" << i << "]: " << wantStore[i] << " against "
            << gotStore[i];
      }
      if (HasFailure()) return;
    }
  }
}

// A whole granule over two granules' time, so that the kept halves carry over: every block
// type, mixed or not, subbands zero throughout or from some line on; the odd subbands' odd
// outputs come out negated as in the plain form.
TEST_P(ImdctBuilds, GranulesGiveThePlainFormsBits) {
  for (uint32_t blockType : {0u, 1u, 2u, 3u}) {
    for (bool mixed : {false, true}) {
      double wantOverlap[32][18], gotOverlap[32][18];
      for (auto& subband : wantOverlap)
        for (double& s : subband)
          s = Value(32768.0);
      std::memcpy(gotOverlap, wantOverlap, sizeof wantOverlap);
      for (int granule = 0; granule < 2; ++granule) {
        double want[576], got[576];
        for (int b = 0; b < 32; ++b) {
          const int zeroFrom = static_cast<int>(random() % 19);
          for (int k = 0; k < 18; ++k)
            want[18 * b + k] = k >= zeroFrom ? (random() % 2 ? -0.0 : 0.0) : Value(32768.0);
        }
        std::memcpy(got, want, sizeof want);
        ImdctGranulePlain(want, wantOverlap, blockType, mixed);
        GetParam().granule(got, gotOverlap, blockType, mixed);
        for (int i = 0; i < 576; ++i) {
          EXPECT_TRUE(SameBits(want[i], got[i]))
              << "block type " << blockType << (mixed ? " mixed" : "") << ", granule " << granule
              << ", line " << i << ": " << want[i] << " against " << got[i];
          EXPECT_TRUE(SameBits(wantOverlap[i / 18][i % 18], gotOverlap[i / 18][i % 18]))
              << "block type " << blockType << (mixed ? " mixed" : "") << ", granule " << granule
              << ", kept value " << i;
        }
        if (HasFailure()) return;
      }
    }
  }
}

// A whole granule and a mixed block's two subbands (and lengths short of a boundary), the
// lines past count left alone.
TEST_P(ImdctBuilds, AliasReductionGivesThePlainFormsBits) {
  for (uint32_t count : {576u, 36u, 18u, 35u, 0u}) {
    for (double scale : {1.0, 32768.0, 1e300}) {
      double want[576], got[576];
      for (double& v : want)
        v = Value(scale);
      std::memcpy(got, want, sizeof want);
      AliasReducePlain(want, count);
      GetParam().aliasReduce(got, count);
      for (int i = 0; i < 576; ++i)
        EXPECT_TRUE(SameBits(want[i], got[i]))
            << count << " lines, line " << i << ": " << want[i] << " against " << got[i];
      if (HasFailure()) return;
    }
  }
}

const ImdctBuild kImdctBuilds[] = {
    {"sse2", ImdctSubbandSse2, AliasReduceSse2, ImdctGranuleSse2, false},
#if KELVO_X86
    {"avx2", ImdctSubbandAvx2, AliasReduceAvx2, ImdctGranuleAvx2, true},
#endif
};
INSTANTIATE_TEST_SUITE_P(Kernels, ImdctBuilds, testing::ValuesIn(kImdctBuilds),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
