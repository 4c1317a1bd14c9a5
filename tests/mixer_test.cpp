// The enhancement mixer against a direct model: the generator's values are recorded first
// from an identical state, then the mixed output is rebuilt with plain convolution sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "enhance/enhancement.h"
#include "enhance/filters.h"

namespace {

// Fill value for output buffers, so that a value the mixer did not write can be told from one it
// wrote.
constexpr int16_t kUntouched = 0x7A7A;

// A state in the middle of an enhancement frame with constant gains and amplitudes (no
// glides), so the generator's output level is under the test's control; 0 and 0 make it
// silent. Its filters start cleared, its noise from the seed of a new instance.
void InitMidFrameState(EnhancementState* state, int32_t channels, double noise, double tone) {
  *state = EnhancementState{};
  state->filters.noiseRandomState = kNoiseSeed;
  state->magic = kEnhancementMagic;
  state->indicator = 0;
  state->ring[0].channelCount = channels;
  state->ring[0].transientQuarter = -1;
  // The state points into its own ring, so a plain copy of it would still point at the ring of the
  // original. Tests that need two equal states call this function twice.
  state->active = &state->ring[0];
  state->frameLength = 576;
  state->framePos = 2;
  for (int c = 0; c < 2; c++) {
    // Gains differ by band and channel, so a swapped index changes the output. With noise 0.2 they
    // run from 0.2 at [0][0] to 0.2 * 2.2 = 0.44 at [1][7].
    for (int j = 0; j < 8; j++)
      state->noiseGain[c][j] = noise * (1.0 + 0.1 * j + 0.5 * c);
    for (int k = 0; k < 4; k++)
      state->toneAmplitude[c][k] = tone * (1.0 + c - 0.2 * k);
  }
  for (int k = 0; k < 4; k++)
    state->toneIncrement[k] = 0.3 + 0.7 * k;
}

int16_t Expected16(double v) {
  const double q = std::trunc(v * 32768.0);
  if (q >= 32767.0) return 32767;
  if (q <= -32768.0) return -32768;
  return static_cast<int16_t>(q);
}

// The 68 coefficients, read back as the impulse response of a spare interpolator.
std::vector<double> Coefficients() {
  HalfBandInterpolator spare;
  InterpolatorReset(&spare);
  std::vector<double> h(68);
  for (int m = 0; m < 68; m++) {
    double v[2] = {m == 0 ? 1.0 : 0.0, 0.0};
    LowBandInterpolate(&spare, 0, 1, v);
    // On call m the impulse is m samples old. The model gives h[67] to the newest sample and h[0]
    // to the one 67 steps back, so the answer to call m is h[67 - m].
    h[67 - m] = v[0];
  }
  return h;
}

// Runs whole 32-frame blocks through the mixer; returns the written values and checks that no
// block writes beyond its 32 or 64 frames.
std::vector<int16_t> MixBlocks(EnhancementState* state, const std::vector<double>& pcm,
                               int32_t channels, int fullRate) {
  // Each step yields two output frames. A block of 32 input frames takes 16 steps and gives 32
  // frames at full rate, or takes 32 steps and gives 64 at half rate.
  const uint32_t steps = fullRate ? 16 : 32;
  const size_t written = 2u * steps * channels;
  const size_t blockValues = 32u * channels;
  std::vector<int16_t> all;
  // Input that does not fill a last block of 32 frames is left out, so callers pass multiples of
  // 32 frames.
  for (size_t start = 0; start + blockValues <= pcm.size(); start += blockValues) {
    // The largest block is 64 stereo frames, 128 values, which leaves at least 8 guard values
    // behind it.
    int16_t out[136];
    std::fill(std::begin(out), std::end(out), kUntouched);
    MixEnhancement(state, pcm.data() + start, channels, steps, out, fullRate);
    for (size_t i = written; i < 136; i++)
      EXPECT_EQ(out[i], kUntouched) << "value " << i << " beyond the block's output";
    all.insert(all.end(), out, out + written);
  }
  return all;
}

struct MixCase {
  int fullRate;
  int32_t channels;
};

class MixerModelTest : public testing::TestWithParam<MixCase> {};

// Compares the mixer's block-wise filtering with sums over the whole signal, so state carried
// wrongly from one of the four blocks to the next shows up as a mismatch.
TEST_P(MixerModelTest, OutputMatchesDirectModel) {
  const int fullRate = GetParam().fullRate;
  const int32_t nc = GetParam().channels;
  constexpr int kBlocks = 4;
  const int steps = kBlocks * (fullRate ? 16 : 32);
  const int frames = kBlocks * 32;

  std::mt19937 rng(777 + 10 * fullRate + nc);
  std::uniform_real_distribution<double> dist(-0.6, 0.6);
  std::vector<double> pcm(static_cast<size_t>(frames) * nc);
  for (double& v : pcm)
    v = dist(rng);

  // Record the generator's values from a state like the one that then mixes.
  EnhancementState recorder;
  // Recorder and mixing state must start with the same arguments, or the recorded values are not
  // those the mixer generates.
  InitMidFrameState(&recorder, nc, 0.2, 0.1);
  std::vector<std::vector<double>> e(steps, std::vector<double>(2, 0.0));
  for (int n = 0; n < steps; n++)
    GeneratorStep(&recorder, nc, e[n].data());

  EnhancementState state;
  InitMidFrameState(&state, nc, 0.2, 0.1);
  const std::vector<int16_t> out = MixBlocks(&state, pcm, nc, fullRate);
  ASSERT_EQ(out.size(), static_cast<size_t>(2 * steps * nc));

  const std::vector<double> h = Coefficients();
  // Both signals read as zero before their start, as the cleared filters do.
  auto x = [&](int frame, int c) { return frame >= 0 ? pcm[frame * nc + c] : 0.0; };
  auto g = [&](int step, int c) { return step >= 0 ? e[step][c] : 0.0; };
  int mismatches = 0;
  bool enhancementHeard = false;
  for (int n = 0; n < steps; n++) {
    for (int c = 0; c < nc; c++) {
      double low = 0.0, high = 0.0;
      for (int k = 0; k < 68; k++) {
        low += h[k] * x(n - 67 + k, c);
        high += h[k] * g(n - 67 + k, c);
      }
      double even, odd;
      if (fullRate) {
        // At full rate the decoded audio is only delayed, by 68 frames. The enhancement runs at
        // half that rate: interpolated and subtracted on even frames, taken directly from 33 steps
        // back and added on odd ones.
        even = x(2 * n - 68, c) - high;
        odd = x(2 * n + 1 - 68, c) + g(n - 33, c);
      } else {
        // At half rate the audio is interpolated too. The even frame falls midway between steps n
        // - 34 and n - 33, the centre of the 68 taps, and the odd frame is step n - 33 itself.
        even = low - high;
        odd = x(n - 33, c) + g(n - 33, c);
      }
      const int16_t got0 = out[(2 * n) * nc + c];
      const int16_t got1 = out[(2 * n + 1) * nc + c];
      if (got0 != Expected16(even) || got1 != Expected16(odd)) {
        // Reports stop after five, but the count goes on and is checked at the end.
        if (++mismatches <= 5)
          ADD_FAILURE() << "step " << n << " channel " << c << ": got " << got0 << ", " << got1
                        << ", expected " << Expected16(even) << ", " << Expected16(odd);
      }
      enhancementHeard = enhancementHeard || std::fabs(high) > 0.01;
    }
  }
  EXPECT_EQ(mismatches, 0);
  // Without this the comparison could pass with a silent generator and prove nothing about the
  // enhancement path.
  EXPECT_TRUE(enhancementHeard);
}

INSTANTIATE_TEST_SUITE_P(Paths, MixerModelTest,
                         testing::Values(MixCase{1, 1}, MixCase{1, 2}, MixCase{0, 1},
                                         MixCase{0, 2}),
                         [](const testing::TestParamInfo<MixCase>& info) {
                           return std::string(info.param.fullRate ? "FullRate" : "HalfRate") +
                                  (info.param.channels == 1 ? "Mono" : "Stereo");
                         });

// With gains of zero the mixer is a pure delay. Input frame 0 holds 100 and comes out as frame 68,
// where (68 - 67) * 100 = 100.
TEST(MixerTest, FullRateDelaysDecodedAudioBy68Frames) {
  EnhancementState state;
  InitMidFrameState(&state, 2, 0.0, 0.0);
  std::vector<double> pcm;
  for (int i = 0; i < 96; i++) {
    // Dividing by a power of two is exact here, so the conversion gives back the same integers.
    // The two slopes differ in size and sign to expose swapped channels.
    pcm.push_back((i + 1) * 100 / 32768.0);
    pcm.push_back(-(i + 1) * 37 / 32768.0);
  }
  const std::vector<int16_t> out = MixBlocks(&state, pcm, 2, 1);
  ASSERT_EQ(out.size(), 192u);
  for (int j = 0; j < 96; j++) {
    EXPECT_EQ(out[2 * j], j < 68 ? 0 : (j - 67) * 100) << "frame " << j;
    EXPECT_EQ(out[2 * j + 1], j < 68 ? 0 : -(j - 67) * 37) << "frame " << j;
  }
}

// Each sum goes in as one input frame with a silent generator, so it reaches the conversion
// unchanged. -0.49999 scales to -16383.67 and gives -16383, where rounding would give -16384.
TEST(MixerTest, ConversionTruncatesTowardZeroAndSaturates) {
  const struct {
    double sum;
    int16_t expected;
  } cases[] = {{1.1, 32767},   {-1.5, -32768}, {0.99999, 32767}, {-0.00002, 0},
               {-1.0, -32768}, {1.0, 32767},   {0.5, 16384},     {-0.49999, -16383},
               {3.0e-5, 0},    {1e300, 32767}, {-1e300, -32768}};
  const int count = sizeof cases / sizeof cases[0];
  EnhancementState state;
  InitMidFrameState(&state, 1, 0.0, 0.0);
  std::vector<double> pcm(96, 0.0);
  for (int i = 0; i < count; i++)
    pcm[i] = cases[i].sum;
  const std::vector<int16_t> out = MixBlocks(&state, pcm, 1, 1);
  ASSERT_EQ(out.size(), 96u);
  // Case i leaves after the delay of 68 frames. The last of the 11 lands at frame 78, within the
  // 96 that are mixed.
  for (int i = 0; i < count; i++)
    EXPECT_EQ(out[68 + i], cases[i].expected) << "sum " << cases[i].sum;
}

// A refused call must leave the output and the state's bytes as they were, so neither the filters
// nor the noise generator may have advanced.
TEST(MixerTest, InvalidCallsWriteNothingAndRunNothing) {
  EnhancementState valid;
  InitMidFrameState(&valid, 2, 0.2, 0.1);
  EnhancementState destroyed = valid;
  destroyed.magic = 0;
  EnhancementState foreign = valid;
  // One flipped bit: a check for a nonzero magic would let this state through.
  foreign.magic = kEnhancementMagic ^ 1u;
  const struct {
    const char* name;
    EnhancementState* state;
    uint32_t steps;
    int32_t channels;
  } cases[] = {{"null state", nullptr, 16, 2},     {"cleared magic", &destroyed, 16, 2},
               {"foreign magic", &foreign, 32, 2}, {"no steps", &valid, 0, 2},
               {"three channels", &valid, 16, 3},  {"no channels", &valid, 16, 0}};
  std::vector<double> pcm(64 * 3, 0.25);
  for (const auto& tc : cases) {
    for (int fullRate = 0; fullRate < 2; fullRate++) {
      unsigned char before[sizeof(EnhancementState)] = {};
      if (tc.state) std::memcpy(before, tc.state, sizeof before);
      int16_t out[3 * 128];
      std::fill(std::begin(out), std::end(out), kUntouched);
      MixEnhancement(tc.state, pcm.data(), tc.channels, tc.steps, out, fullRate);
      for (int16_t v : out)
        EXPECT_EQ(v, kUntouched) << tc.name;
      if (tc.state) {
        EXPECT_EQ(std::memcmp(before, tc.state, sizeof before), 0) << tc.name;
      }
    }
  }
}

} // namespace
