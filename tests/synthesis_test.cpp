// Polyphase synthesis against a direct model of the standard's procedure: V = N S with a
// 1024-value V shift register, U gathered from it, the 512-tap window D and 16-term sums.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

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

struct Capture {
  std::vector<int16_t> pcm;
  std::vector<uint32_t> counts;
  std::vector<int32_t> ringIndex;
};

int CaptureSink(DecoderInstance* instance, void* user, const int16_t* samples, uint32_t count) {
  Capture* capture = static_cast<Capture*>(user);
  capture->pcm.insert(capture->pcm.end(), samples, samples + count);
  capture->counts.push_back(count);
  capture->ringIndex.push_back(instance->synthIndex);
  return 0;
}

class SynthesisTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!LoadWindow(&d_)) GTEST_SKIP() << "synthesis window table not found";
    BuildDctTables();
    BuildSynthWindow();
    Fresh();
  }

  // A zero-initialised instance (silent history, ring index 0) that captures its output.
  void Fresh() {
    instance_ = DecoderInstance{};
    instance_.pcmSink = CaptureSink;
    instance_.sinkUser = &capture_;
    capture_ = Capture{};
  }

  std::vector<double> d_;
  DecoderInstance instance_;
  Capture capture_;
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
      const size_t first = capture_.pcm.size();
      SynthesiseGranule(&instance_, channels, granule);
      ASSERT_EQ(capture_.pcm.size(), first + 18u * 32u * channels);

      for (int t = 0; t < 18; t++) {
        for (int ch = 0; ch < channels; ch++) {
          double s[32];
          for (int k = 0; k < 32; k++)
            s[k] = granule[ch][18 * k + t];
          long double sums[32];
          reference[ch].Slot(d_, s, sums);
          for (int n = 0; n < 32; n++) {
            const int16_t expected = TruncateSaturate(sums[n]);
            const int16_t actual = capture_.pcm[first + (32 * t + n) * channels + ch];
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
    SynthesiseGranule(&instance_, 1, granule);
    ASSERT_EQ(capture_.pcm.size(), 18u * 32u);
    EXPECT_EQ(capture_.pcm[1], c.pcm);
  }
}

TEST_F(SynthesisTest, OneSinkCallPerSlotAndRingIndexSteps) {
  for (int32_t channels : {1, 2}) {
    SCOPED_TRACE(channels);
    Fresh();
    static double granule[2][576];
    std::memset(granule, 0, sizeof granule);
    SynthesiseGranule(&instance_, channels, granule);
    SynthesiseGranule(&instance_, channels, granule);
    ASSERT_EQ(capture_.counts.size(), 36u);
    for (size_t call = 0; call < 36; call++) {
      EXPECT_EQ(capture_.counts[call], 32u * channels);
      // 15 first after the zero state, down to 0, 15 again on the 17th; 13 opens granule 2.
      EXPECT_EQ(capture_.ringIndex[call], static_cast<int32_t>((15 + 16 * 3 - call) % 16));
    }
    for (int16_t v : capture_.pcm)
      ASSERT_EQ(v, 0);
  }
}

} // namespace
