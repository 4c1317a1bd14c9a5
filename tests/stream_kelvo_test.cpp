// Kelvo streams with a LAME tag: gapless output takes the enhancement's own delay too, so the
// output has the source's length (doubled with the rate) and is aligned with it; a seek lands
// on the exact position with the base band unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "stream_fixtures.h"
#include "test_support.h"

namespace {

const std::string kMux = std::string(KELVO_BIN_DIR) + "/kelvo-mux";

struct KelvoCase {
  const char* name;
  int sampleRate; // of the base
  const char* bitrate;
  int factor; // output samples per base sample
};

// Mean squared difference of one channel of ours, read at factor * n + lag, against the base.
double Misfit(const std::vector<int16_t>& ours, const std::vector<int16_t>& base, int factor,
              long lag) {
  double sum = 0;
  long count = 0;
  for (long n = 4000; n + 4000 < static_cast<long>(base.size() / 2); ++n) {
    const long at = factor * n + lag;
    if (at < 0 || 2 * at >= static_cast<long>(ours.size())) continue;
    const double d = ours[2 * at] - base[2 * n];
    sum += d * d;
    ++count;
  }
  return count ? sum / count : 1e300;
}

TEST(StreamKelvo, GaplessOutputHasTheSourceLengthAndIsAligned) {
  if (!test::ToolAvailable("lame") || !test::ToolAvailable("mpg123"))
    GTEST_SKIP() << "lame or mpg123 is not installed";
  const KelvoCase cases[] = {{"MPEG-1, full rate", 44100, "128", 1},
                             {"MPEG-2, doubled rate", 22050, "64", 2}};
  test::ScratchDir dir;
  for (const KelvoCase& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t sourceFrames = 50715;
    const std::string wav = dir.File("source.wav");
    test::WriteSourceWav(wav, c.sampleRate, 2, sourceFrames);
    // The tagged encode is the info frame followed by the untagged one: the tag's frame
    // count, delay and padding stay right for the rewrapped frames.
    const std::string lame = std::string("lame --quiet --nores -b ") + c.bitrate + " ";
    ASSERT_TRUE(test::Run(lame + test::Quote(wav) + " " + test::Quote(dir.File("tagged.mp3"))));
    ASSERT_TRUE(
        test::Run(lame + "-t " + test::Quote(wav) + " " + test::Quote(dir.File("bare.mp3"))));
    const std::vector<uint8_t> tagged = test::ReadFile(dir.File("tagged.mp3"));
    const std::vector<uint8_t> bare = test::ReadFile(dir.File("bare.mp3"));
    ASSERT_GT(tagged.size(), bare.size());
    const std::string script = "full res=2 tone0=60 g0 t0=100 g1 t0=100\nrepeat 80\n";
    test::WriteBytes(dir.File("script"), std::vector<uint8_t>(script.begin(), script.end()));
    ASSERT_TRUE(test::Run(test::Quote(kMux) + " --rewrap " + test::Quote(dir.File("bare.mp3")) +
                          " " + test::Quote(dir.File("script")) + " " +
                          test::Quote(dir.File("body.kel"))));
    std::vector<uint8_t> kel(tagged.begin(), tagged.end() - bare.size());
    test::Append(kel, test::ReadFile(dir.File("body.kel")));
    const std::string path = dir.File("song.kel");
    test::WriteBytes(path, kel);

    const test::StreamOutput ours = test::DecodeWithStream(path);
    ASSERT_EQ(ours.openResult, STREAM_OK);
    EXPECT_EQ(ours.properties.enhanced, 1);
    EXPECT_EQ(ours.properties.gapless, 1);
    EXPECT_EQ(ours.properties.sampleRate, 44100);
    EXPECT_EQ(ours.properties.length, int64_t{sourceFrames} * c.factor);
    EXPECT_EQ(ours.pcm.size(), size_t{sourceFrames} * c.factor * 2);
    // mpg123 plays the base alone, gapless: the enhancement adds an upper band, so the base
    // matches best where the two are aligned.
    const std::vector<int16_t> base = test::DecodeWithMpg123(path);
    ASSERT_EQ(base.size(), size_t{sourceFrames} * 2);
    const double aligned = Misfit(ours.pcm, base, c.factor, 0);
    for (long lag : {-2L, -1L, 1L, 2L})
      EXPECT_LT(aligned * 20, Misfit(ours.pcm, base, c.factor, lag)) << "lag " << lag;

    // After a seek: the exact position, and the base band as before (the difference with the
    // uninterrupted decode has no low-frequency part).
    int32_t error = 0;
    Stream* stream = StreamOpenFile(path.c_str(), 0, &error);
    ASSERT_NE(stream, nullptr);
    const int64_t target = 30001;
    ASSERT_EQ(StreamSeek(stream, target), STREAM_OK);
    const std::vector<int16_t> after = test::DecodeSamples(stream, 2, 20000);
    ASSERT_GE(after.size(), 40000u);
    EXPECT_EQ(StreamPosition(stream), static_cast<int64_t>(target + after.size() / 2));
    double lowSum = 0;
    long count = 0;
    for (size_t i = 0; i + 64 < 40000; i += 2) {
      double low = 0;
      for (size_t k = 0; k < 64; k += 2)
        low += after[i + k] - ours.pcm[2 * target + i + k];
      low /= 32;
      lowSum += low * low;
      ++count;
    }
    EXPECT_LT(std::sqrt(lowSum / count), 1.0);
    StreamClose(stream);
  }
}

} // namespace
