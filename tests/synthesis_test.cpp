// Polyphase synthesis against a direct model of the standard's procedure: V = N S with a
// 1024-value V shift register, U gathered from it, the 512-tap window D and 16-term sums.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "core/pcm16.h"
#include "engine/instance.h"
#include "layer3/stages.h"
#include "layer3/tables.h"

namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;

// All 512 window coefficients, read from the published table.
bool LoadWindow(std::vector<double>* d) {
  std::FILE* f = std::fopen(KELVO_SOURCE_DIR "/../shared/tables/synth_window.txt", "r");
  if (!f) return false;
  d->assign(512, 0.0);
  int seen = 0;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    int i;
    double v;
    if (line[0] == '#' || std::sscanf(line, "%d %lf", &i, &v) != 2) continue;
    if (i >= 0 && i < 512) {
      (*d)[i] = v;
      seen++;
    }
  }
  std::fclose(f);
  return seen == 512;
}

// Straightforward filterbank for one channel, in long double.
struct ReferenceChannel {
  long double v[1024] = {};

  void Slot(const std::vector<double>& d, const double s[32], long double out[32]) {
    std::memmove(v + 64, v, 960 * sizeof(long double));
    for (int i = 0; i < 64; i++) {
      long double sum = 0.0L;
      for (int k = 0; k < 32; k++)
        sum += std::cos((16 + i) * (2 * k + 1) * kPi / 64) * s[k];
      v[i] = sum;
    }
    long double u[512];
    for (int i = 0; i < 8; i++)
      for (int j = 0; j < 32; j++) {
        u[64 * i + j] = v[128 * i + j];
        u[64 * i + 32 + j] = v[128 * i + 96 + j];
      }
    for (int j = 0; j < 32; j++) {
      long double sum = 0.0L;
      for (int i = 0; i < 16; i++)
        sum += u[j + 32 * i] * (32768.0L * d[j + 32 * i]);
      out[j] = sum;
    }
  }
};

int16_t TruncateSaturate(long double sum) {
  const long double q = std::trunc(sum);
  if (q < -32768.0L) return -32768;
  if (q > 32767.0L) return 32767;
  return static_cast<int16_t>(q);
}

class SynthesisTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!LoadWindow(&d_)) GTEST_SKIP() << "synthesis window table not found";
    BuildDctTables();
    BuildSynthWindow();
    Fresh();
  }

  // A zero-initialised instance (silent history, ring index 0) and no output yet.
  void Fresh() {
    instance_ = DecoderInstance{};
    pcm_.clear();
  }

  // One granule through the filterbank; its slots are kept as the engine would emit them
  // without enhancement, in 16 bits.
  void Synthesise(int32_t channels, double granule[2][576]) {
    GranuleSlots slots;
    SynthesiseGranule(&instance_, channels, granule, slots);
    for (const double* slot : slots)
      for (uint32_t i = 0; i < kSlotFrames * static_cast<uint32_t>(channels); i++)
        pcm_.push_back(ToPcm16(slot[i]));
  }

  std::vector<double> d_;
  DecoderInstance instance_;
  std::vector<int16_t> pcm_;
};

TEST_F(SynthesisTest, WindowDataMatchesTable) {
  for (int i = 0; i <= 256; i++)
    EXPECT_EQ(SynthWindowD[i], d_[i]) << i;
}

TEST_F(SynthesisTest, MatchesReferenceFilterbank) {
  for (int32_t channels : {1, 2}) {
    SCOPED_TRACE(testing::Message() << channels << " channels");
    Fresh();
    ReferenceChannel reference[2];
    std::mt19937 rng(2024 + channels);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    // Quiet to overloaded granules, so saturation is exercised as well.
    for (double amplitude : {0.02, 0.3, 1.0, 0.005, 4.0, 0.6}) {
      static double granule[2][576];
      for (int ch = 0; ch < 2; ch++)
        for (double& v : granule[ch])
          v = ch < channels ? amplitude * uniform(rng) : 1.0e6; // mono never reads channel 1
      const size_t first = pcm_.size();
      Synthesise(channels, granule);
      ASSERT_EQ(pcm_.size(), first + 18u * 32u * channels);

      for (int t = 0; t < 18; t++) {
        for (int ch = 0; ch < channels; ch++) {
          double s[32];
          for (int k = 0; k < 32; k++)
            s[k] = granule[ch][18 * k + t];
          long double sums[32];
          reference[ch].Slot(d_, s, sums);
          for (int n = 0; n < 32; n++) {
            const int16_t expected = TruncateSaturate(sums[n]);
            const int16_t actual = pcm_[first + (32 * t + n) * channels + ch];
            if (actual == expected) continue;
            // Only a sum within rounding of an integer may land on the other side of it.
            const long double gap = std::fabs(sums[n] - std::round(sums[n]));
            EXPECT_TRUE(gap < 1e-9L && std::abs(actual - expected) == 1)
                << "slot " << t << " sample " << n << " channel " << ch << ": got " << actual
                << ", reference sum " << static_cast<double>(sums[n]);
          }
        }
      }
    }
  }
}

TEST_F(SynthesisTest, TruncatesTowardZeroAndSaturates) {
  // On the first slot from silence, out[1] = 32768 D[1] V[1], and a unit sample in subband 0
  // gives V[1] = cos(17 pi/64).
  const double gain = 32768.0 * d_[1] * std::cos(17.0 * 3.14159265358979323846 / 64.0);
  const struct {
    double sum;
    int16_t pcm;
  } cases[] = {{1.9, 1},           {-1.9, -1},        {32767.9, 32767}, {-32768.5, -32768},
               {-40000.0, -32768}, {-3.0e10, -32768}, {40000.0, 32767}, {3.0e10, 32767},
               {0.4, 0},           {-0.4, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sum);
    Fresh();
    static double granule[2][576];
    std::memset(granule, 0, sizeof granule);
    granule[0][0] = c.sum / gain;
    Synthesise(1, granule);
    ASSERT_EQ(pcm_.size(), 18u * 32u);
    EXPECT_EQ(pcm_[1], c.pcm);
  }
}

TEST_F(SynthesisTest, RingIndexStepsDownOncePerSlot) {
  for (int32_t channels : {1, 2}) {
    SCOPED_TRACE(channels);
    Fresh();
    static double granule[2][576];
    std::memset(granule, 0, sizeof granule);
    // 15 first after the zero state, down to 0, 15 again on the 17th: 14 after the 18th.
    Synthesise(channels, granule);
    EXPECT_EQ(instance_.synthIndex, 14);
    Synthesise(channels, granule);
    EXPECT_EQ(instance_.synthIndex, 12);
    ASSERT_EQ(pcm_.size(), 36u * 32u * channels);
    for (int16_t v : pcm_)
      ASSERT_EQ(v, 0);
  }
}

} // namespace
