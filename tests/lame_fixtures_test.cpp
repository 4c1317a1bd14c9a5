// Streams that lame makes at every sampling rate, with CRC words, mono and stereo modes,
// decode like an independent decoder's output (mpg123, which rounds where we truncate).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "stream_fixtures.h"
#include "test_support.h"

namespace {

std::vector<int16_t> DecodeWithMpg123(const std::vector<uint8_t>& stream) {
  test::ScratchDir dir;
  const std::string path = dir.File("stream.mp3");
  test::WriteBytes(path, stream);
  return test::DecodeWithMpg123(path, false);
}

// The channel count is both what lame is asked to encode and what the decoder must report. The
// version is ten times the MPEG version, so 25 is MPEG-2.5.
struct FixtureCase {
  const char* lameOptions;
  int sampleRate;
  int channels;
  int version;
};

TEST(LameFixtures, EveryRateAndModeMatchesAnIndependentDecoder) {
  if (std::system("command -v mpg123 >/dev/null 2>&1") != 0) GTEST_SKIP() << "mpg123 missing";
  const FixtureCase cases[] = {
      {"-b 128 -p", 44100, 2, 10},                                    // CRC words
      {"-b 160 -m s", 48000, 2, 10},                                  // plain stereo
      {"-b 64 -m m", 32000, 1, 10},                                   // mono
      {"-b 64 -m j", 22050, 2, 20},  {"-b 48 -m m -p", 24000, 1, 20}, // MPEG-2 mono with CRC
      {"-b 32 -m j", 16000, 2, 20},  {"-b 32 -m j", 11025, 2, 25},
      {"-b 24 -m m", 12000, 1, 25},  {"-b 16 -m j", 8000, 2, 25},
  };
  for (const FixtureCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lameOptions << " at " << c.sampleRate);
    // -t keeps lame from writing its info tag, whose delay and padding counts a gapless decoder
    // would trim by.
    const std::vector<uint8_t> stream =
        test::EncodeWithLame(std::string("-t ") + c.lameOptions, c.sampleRate, c.channels, 1.0);
    // A skip returns from the whole test, so the remaining cases don't run either.
    if (stream.empty()) GTEST_SKIP() << "lame is not installed";
    const test::DecodeResult ours = test::DecodeAll(stream);
    const std::vector<int16_t> theirs = DecodeWithMpg123(stream);
    ASSERT_GT(ours.framesDecoded, 10);
    EXPECT_EQ(ours.framesLost, 0);
    EXPECT_EQ(ours.firstInfo.version, c.version);
    EXPECT_EQ(ours.firstInfo.sampleRate, c.sampleRate);
    EXPECT_EQ(ours.firstInfo.channels, c.channels);
    // Fatal, because the loop below indexes our samples by the other decoder's count.
    ASSERT_EQ(ours.pcm.size(), theirs.size());
    int maxDiff = 0;
    double sum = 0;
    for (size_t i = 0; i < theirs.size(); ++i) {
      const int diff = std::abs(ours.pcm[i] - theirs[i]);
      maxDiff = std::max(maxDiff, diff);
      // Widened before multiplying: a difference of 65535 squared would overflow int.
      sum += static_cast<double>(diff) * diff;
    }
    std::printf("%-16s %6d Hz: max %d rms %.3f\n", c.lameOptions, c.sampleRate, maxDiff,
                std::sqrt(sum / theirs.size()));
    // Rounding and truncating part by one step at most: 2.7 becomes 3 in one and 2 in the other.
    EXPECT_LE(maxDiff, 1);
    // With differences of 0 or 1 the rms is the root of the share that differ: half gives 0.71,
    // and 0.75 allows about 56%.
    EXPECT_LE(std::sqrt(sum / theirs.size()), 0.75);
  }
}

} // namespace
