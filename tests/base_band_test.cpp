// The enhancement switched off: a Kelvo stream then plays as any plain decoder plays it, the
// base band at the base's own rate, so that a listener can compare the two.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "stream/stream.h"
#include "test_support.h"

namespace {

// Checks that switching the enhancement off yields the plain base audio, through two interfaces.
// The first test wraps an encoded MP3 with kelvo-mux and decodes both files through the Stream
// functions, comparing properties and PCM. The second drives the decoder directly over a demo file
// held in memory and checks the info after each of 20 frames.
const std::string kMux = KELVO_BIN_DIR "/kelvo-mux";

struct Decoded {
  StreamProperties properties{};
  std::vector<int16_t> pcm;
};

Decoded DecodeFile(const std::string& path, int32_t options) {
  test::InitialiseLibrary();
  Decoded out;
  int32_t error = 0;
  Stream* stream = StreamOpenFile(path.c_str(), options, &error);
  // EXPECT rather than ASSERT, because gtest's fatal macros return without a value and this
  // function returns Decoded.
  EXPECT_NE(stream, nullptr) << path << ": " << error;
  if (stream == nullptr) return out;
  StreamGetProperties(stream, &out.properties);
  const int16_t* samples = nullptr;
  uint32_t count = 0;
  for (int r; (r = StreamDecode(stream, &samples, &count)) != STREAM_END_OF_DATA;) {
    // A lost frame does not stop the decoding; any other negative result does, and the PCM
    // gathered so far is returned.
    if (r < 0 && r != STREAM_FRAME_LOST) break;
    out.pcm.insert(out.pcm.end(), samples, samples + count);
  }
  StreamClose(stream);
  return out;
}

class BaseBand : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the template has to be a writable array.
    char name[] = "/tmp/kelvo-baseband-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string dir;
};

TEST_F(BaseBand, KelvoStreamPlaysExactlyItsBaseAtTheBaseRate) {
  const std::vector<uint8_t> base = test::EncodeWithLame("--nores -t -b 64", 22050, 2, 1.0);
  if (base.empty()) GTEST_SKIP() << "lame is not installed";
  const std::string basePath = dir + "/base.mp3";
  const std::string scriptPath = dir + "/script.txt";
  const std::string kelPath = dir + "/tone.kel";
  test::WriteBytes(basePath, base);
  const std::string script = "full res=2 tone0=1 g0 t0=150\nrepeat 40\n";
  test::WriteBytes(scriptPath, std::vector<uint8_t>(script.begin(), script.end()));
  const std::string command =
      "'" + kMux + "' --rewrap '" + basePath + "' '" + scriptPath + "' '" + kelPath + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  const Decoded plain = DecodeFile(basePath, 0);
  const Decoded enhanced = DecodeFile(kelPath, 0);
  const Decoded baseBand = DecodeFile(kelPath, STREAM_BASE_BAND);
  ASSERT_EQ(enhanced.properties.enhanced, 1);
  EXPECT_EQ(enhanced.properties.sampleRate, 44100);

  EXPECT_EQ(baseBand.properties.enhanced, 0);
  EXPECT_EQ(baseBand.properties.sampleRate, 22050);
  EXPECT_EQ(baseBand.properties.length, plain.properties.length);
  // Two empty vectors would compare equal, so the reference must hold samples before the
  // comparison below means anything.
  ASSERT_FALSE(plain.pcm.empty());
  EXPECT_EQ(baseBand.pcm, plain.pcm);
}

TEST_F(BaseBand, DecoderIgnoresTheEnhancementFramesWhenOff) {
  const std::string kelPath = KELVO_SOURCE_DIR "/data/demo.kel";
  const std::vector<uint8_t> kel = test::ReadFile(kelPath);
  ASSERT_FALSE(kel.empty());
  test::InitialiseLibrary();
  test::MemorySource source;
  source.data = kel.data();
  source.size = kel.size();
  test::PcmCollector pcm;
  // The decoder is given the addresses of source and pcm, and source points into kel, so all three
  // stay in scope until DecoderDestroy.
  DecoderInstance* decoder =
      DecoderCreate(test::MemorySource::Read, &source, test::PcmCollector::Sink, &pcm);
  ASSERT_NE(decoder, nullptr);
  // Switched off before the first decode, so that the checks in the loop cover frame 0 as well.
  EXPECT_EQ(DecoderSetEnhancement(decoder, 0), 0);
  StreamInfo info{};
  for (int frame = 0; frame < 20; ++frame) {
    ASSERT_EQ(DecoderDecodeFrame(decoder), DECODER_OK);
    ASSERT_EQ(DecoderGetInfo(decoder, &info), DECODER_OK);
    EXPECT_EQ(info.enhancement, -1);
    EXPECT_EQ(info.sampleRate, 22050);
  }
  // One slot of 32 samples per channel per call: the base's count, not twice it.
  EXPECT_EQ(pcm.samples.size(), 20u * 576u * static_cast<size_t>(info.channels));
  DecoderDestroy(decoder);
  EXPECT_EQ(DecoderSetEnhancement(nullptr, 0), -1);
}

} // namespace
