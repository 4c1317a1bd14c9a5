// Sample-exact seeking: after a seek to S the stream delivers exactly what an uninterrupted
// decode delivers from S on, for every version and bit-rate mode, from any state.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "stream_fixtures.h"
#include "test_support.h"

namespace {

// The channel count must match what the LAME options produce, since it is the divisor that turns
// interleaved values into sample positions.
struct SeekCase {
  const char* lameOptions;
  int sampleRate;
  int channels;
};

const SeekCase kCases[] = {
    {"-b 128", 44100, 2},      {"-V2", 44100, 2},   {"-V5 -m m", 32000, 1},
    {"-b 128 -t", 44100, 2},   {"-b 64", 22050, 2}, {"-V4 -m m", 16000, 1},
    {"-b 8 -m m -t", 8000, 1}, {"-V6", 11025, 2},   {"--abr 96 -p", 48000, 2},
    {"-b 32 -m m", 8000, 1},
};

TEST(StreamSeek, EverySeekDeliversWhatAnUninterruptedDecodeDelivers) {
  if (!test::ToolAvailable("lame")) GTEST_SKIP() << "lame is not installed";
  test::ScratchDir dir;
  // The fixed seed makes the random targets repeat from run to run.
  std::mt19937 random(20261221);
  int seeks = 0, identical = 0;
  int index = 0;
  for (const SeekCase& c : kCases) {
    ++index;
    SCOPED_TRACE(testing::Message() << c.lameOptions << " at " << c.sampleRate);
    const std::string wav = dir.File("s" + std::to_string(index) + ".wav");
    const std::string mp3 = dir.File("s" + std::to_string(index) + ".mp3");
    // Four seconds plus 77 samples keeps the source from ending on a frame boundary: at 44100 Hz
    // that is 176477 samples, or 153 frames of 1152 and 221 over.
    test::WriteSourceWav(wav, c.sampleRate, c.channels,
                         static_cast<uint32_t>(c.sampleRate * 4 + 77));
    ASSERT_TRUE(test::Run(std::string("lame --quiet ") + c.lameOptions + " " + test::Quote(wav) +
                          " " + test::Quote(mp3)));
    const test::StreamOutput full = test::DecodeWithStream(mp3);
    ASSERT_EQ(full.openResult, STREAM_OK);
    const int64_t length = static_cast<int64_t>(full.pcm.size() / c.channels);
    ASSERT_EQ(full.properties.length, length);

    int32_t error = 0;
    // One stream serves all the targets of a case, so each seek starts from the state the previous
    // seek and decode left behind.
    Stream* stream = StreamOpenFile(mp3.c_str(), 0, &error);
    ASSERT_NE(stream, nullptr);
    // Targets: the edges, frame boundaries and their neighbours, then random samples.
    std::vector<int64_t> targets = {0,   1,   length - 1, length, length + 5000, 575,
                                    576, 577, 1151,       1152,   1153,          2 * 1152 + 3};
    // The range runs 100 past the length, so a random target may also land at or beyond the end.
    std::uniform_int_distribution<int64_t> anywhere(0, length + 100);
    while (targets.size() < 100)
      targets.push_back(anywhere(random));
    for (int64_t target : targets) {
      ASSERT_EQ(StreamSeek(stream, target), STREAM_OK);
      // The position is not clamped: a seek to length + 5000 must report just that, and still does
      // after a decode that yields nothing.
      EXPECT_EQ(StreamPosition(stream), target);
      const uint64_t wanted = 1500;
      std::vector<int16_t> got = test::DecodeSamples(stream, c.channels, wanted);
      // Whole frames are delivered; the position counts all of them.
      EXPECT_EQ(StreamPosition(stream), static_cast<int64_t>(target + got.size() / c.channels));
      if (got.size() > wanted * c.channels) got.resize(wanted * c.channels);
      // Clamping the start keeps the iterators within the reference and makes the expected output
      // empty for targets past the end. For stereo, length - 1 leaves two values, one per channel.
      const size_t from = static_cast<size_t>(target < length ? target : length) * c.channels;
      const size_t to = std::min(full.pcm.size(), from + wanted * c.channels);
      const std::vector<int16_t> expected(full.pcm.begin() + from, full.pcm.begin() + to);
      ++seeks;
      if (got == expected) ++identical;
      EXPECT_EQ(got, expected) << "seek to " << target << " of " << length;
    }
    StreamClose(stream);
  }
  std::printf("seeks: %d, byte-identical: %d\n", seeks, identical);
}

} // namespace
