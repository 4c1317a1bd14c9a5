// Gapless output: files that lame and ffmpeg make decode to exactly the source's samples,
// aligned with it and with mpg123's (gapless) output; every version, rate, mode and bit-rate
// mode; the length is known before decoding.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "stream_fixtures.h"
#include "test_support.h"

namespace {

// Synthetic sources are written as WAV, encoded to MP3 by lame or ffmpeg, and decoded by both the
// stream layer and mpg123. The first test walks the table of encoder settings and expects the
// default output to have the source's length and to match mpg123 to within one step. The second
// turns trimming off and compares against mpg123 run without its gapless mode. All files live in a
// scratch directory that is removed when the test ends.
struct EncodedCase {
  const char* encoder; // "lame" options, or "ffmpeg" codec options
  bool ffmpeg;
  int sampleRate;
  int channels;
  uint32_t frames; // of the source
};

// No source length is a multiple of 576 or 1152, so the last frame always holds padding that has
// to be trimmed: 132377 is 114 x 1152 + 1049, and 1000 does not fill even one such frame. The
// --resample option pins the rate where lame would lower it at poor VBR quality, since the test
// expects the source's rate back.
const EncodedCase kCases[] = {
    {"-b 128", false, 44100, 2, 132377},
    {"-V2", false, 44100, 2, 132377},
    {"--abr 160", false, 48000, 2, 96555},
    {"-V5 -m m", false, 32000, 1, 64321},
    {"-b 64 -m m", false, 32000, 1, 64321},
    {"-b 128 -p", false, 44100, 2, 132377},
    {"-V2 -p", false, 44100, 2, 132377},
    {"-b 128", false, 44100, 2, 1000},
    {"-V0", false, 44100, 2, 90001},
    {"-V1 -m s", false, 44100, 2, 90001},
    {"-V3", false, 44100, 2, 90001},
    {"-V4 -m m", false, 48000, 1, 70003},
    {"-V6", false, 44100, 2, 90001},
    {"-V7", false, 32000, 2, 60007},
    {"-V8 --resample 44.1", false, 44100, 2, 90001},
    {"-V9 -m m --resample 44.1", false, 44100, 1, 90001},
    {"--vbr-old -V4", false, 44100, 2, 90001},
    {"-b 64", false, 22050, 2, 44199},
    {"-b 64", false, 24000, 2, 48278},
    {"-V4 -m m", false, 16000, 1, 33333},
    {"-b 48 -m m -p", false, 16000, 1, 33333},
    {"-V6", false, 11025, 2, 30000},
    {"-b 32", false, 12000, 2, 24139},
    {"-b 32 -m m", false, 8000, 1, 20007},
    {"-V9 -m m", false, 8000, 1, 20007},
    {"-b:a 128k", true, 44100, 2, 132377},
    {"-q:a 2", true, 44100, 2, 132377},
    {"-b:a 64k", true, 22050, 2, 44199},
    {"-b:a 32k", true, 16000, 1, 33333},
    {"-b:a 32k", true, 8000, 1, 20007},
};

// Returns the path of the MP3, or an empty string when the encoder fails. The options go into the
// command unquoted so that the shell splits them into separate arguments; only the paths are
// quoted. The index keeps the cases' files apart in the shared directory.
std::string Encode(const test::ScratchDir& dir, const EncodedCase& c, const std::string& wav,
                   int index) {
  const std::string mp3 = dir.File("case" + std::to_string(index) + ".mp3");
  const std::string command = c.ffmpeg
                                  ? "ffmpeg -loglevel error -y -i " + test::Quote(wav) +
                                        " -c:a libmp3lame " + c.encoder + " " + test::Quote(mp3)
                                  : std::string("lame --quiet ") + c.encoder + " " +
                                        test::Quote(wav) + " " + test::Quote(mp3);
  return test::Run(command) ? mp3 : std::string();
}

TEST(StreamGapless, EncodedFilesDecodeToTheSourceLengthAlignedWithMpg123) {
  // lame and mpg123 are required, whereas a missing ffmpeg only drops its own rows and its column
  // of the printed table.
  if (!test::ToolAvailable("lame") || !test::ToolAvailable("mpg123"))
    GTEST_SKIP() << "lame or mpg123 is not installed";
  const bool haveFfmpeg = test::ToolAvailable("ffmpeg");
  test::ScratchDir dir;
  std::printf("%-24s %-7s %6s %3s %9s %9s %9s %9s %9s %5s %6s\n", "encoder", "tool", "rate", "ch",
              "source", "length", "ours", "mpg123", "ffmpeg", "max", "rms");
  int index = 0;
  for (const EncodedCase& c : kCases) {
    // Counted before the skip, so a file number is always the row's place in the table, with or
    // without ffmpeg.
    ++index;
    if (c.ffmpeg && !haveFfmpeg) continue;
    SCOPED_TRACE(testing::Message() << (c.ffmpeg ? "ffmpeg " : "lame ") << c.encoder << " at "
                                    << c.sampleRate << " Hz, " << c.channels << " ch");
    const std::string wav = dir.File("source" + std::to_string(index) + ".wav");
    const std::vector<int16_t> source =
        test::WriteSourceWav(wav, c.sampleRate, c.channels, c.frames);
    const std::string mp3 = Encode(dir, c, wav, index);
    ASSERT_FALSE(mp3.empty());

    const test::StreamOutput ours = test::DecodeWithStream(mp3);
    ASSERT_EQ(ours.openResult, STREAM_OK);
    const std::vector<int16_t> theirs = test::DecodeWithMpg123(mp3);
    const test::Difference d = test::Compare(ours.pcm, theirs);
    // This count is only printed for comparison and no check depends on it; -1 stands in the
    // column when ffmpeg is absent.
    const long ffmpegFrames = haveFfmpeg ? test::FramesDecodedByFfmpeg(mp3, c.channels) : -1;
    std::printf("%-24s %-7s %6d %3d %9u %9lld %9zu %9zu %9ld %5d %6.3f\n", c.encoder,
                c.ffmpeg ? "ffmpeg" : "lame", c.sampleRate, c.channels, c.frames,
                static_cast<long long>(ours.properties.length), ours.pcm.size() / c.channels,
                theirs.size() / c.channels, ffmpegFrames, d.maximum, d.rms);
    EXPECT_EQ(ours.properties.gapless, 1);
    EXPECT_EQ(ours.properties.lengthSource, STREAM_LENGTH_EXACT);
    EXPECT_EQ(ours.properties.length, static_cast<int64_t>(c.frames));
    EXPECT_EQ(ours.properties.sampleRate, c.sampleRate);
    EXPECT_EQ(ours.framesLost, 0);
    // Compare looks only at the common length, so these two size checks are what make the limits
    // below cover the whole file.
    EXPECT_EQ(ours.pcm.size(), source.size());
    EXPECT_EQ(ours.pcm.size(), theirs.size());
    // This also proves the alignment: at 44100 Hz a shift of one sample would change the 440 Hz
    // tone alone by up to about 600 steps.
    EXPECT_LE(d.maximum, 1);
    // With no difference above 1, an rms of 0.75 lets at most 0.75 x 0.75, about 56 percent, of
    // the samples differ.
    EXPECT_LE(d.rms, 0.75);
  }
}

// Keeping everything gives every sample of the audio frames, as mpg123 --no-gapless does;
// the info frame is never audio.
TEST(StreamGapless, KeepAllGivesEveryAudioFrameButNotTheInfoFrame) {
  if (!test::ToolAvailable("lame") || !test::ToolAvailable("mpg123"))
    GTEST_SKIP() << "lame or mpg123 is not installed";
  test::ScratchDir dir;
  const std::string wav = dir.File("source.wav");
  test::WriteSourceWav(wav, 44100, 2, 132377);
  const std::string mp3 = dir.File("v2.mp3");
  ASSERT_TRUE(test::Run("lame --quiet -V2 " + test::Quote(wav) + " " + test::Quote(mp3)));
  const test::StreamOutput ours = test::DecodeWithStream(mp3, STREAM_KEEP_ALL);
  const std::vector<int16_t> theirs = test::DecodeWithMpg123(mp3, false);
  ASSERT_EQ(ours.openResult, STREAM_OK);
  EXPECT_EQ(ours.properties.gapless, 0);
  // At 44100 Hz a frame holds 1152 samples per channel, and with nothing trimmed the length is a
  // whole number of frames, which the source's 132377 is not.
  EXPECT_EQ(ours.properties.length, ours.properties.frames * 1152);
  EXPECT_EQ(ours.pcm.size(), theirs.size());
  const test::Difference d = test::Compare(ours.pcm, theirs);
  EXPECT_LE(d.maximum, 1);
}

} // namespace
