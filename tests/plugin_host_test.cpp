// The plug-in in the hosts it meets: a strict output that refuses a Write that does not fit,
// a doubling DSP with the host's 8192-byte Write limit, seeks (also while the end plays out),
// streams that change rate, the host's readings of length and position at every step, and
// Play twice without Stop. Driven through the module record by the scripted host's simulated
// output; what the output took is compared with the stream layer's own decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plugin_test_host.h"
#include "stream_fixtures.h"
#include "test_support.h"

namespace {

using namespace plugin_test;
using Bytes = std::vector<uint8_t>;

const std::string kMux = std::string(KELVO_BIN_DIR) + "/kelvo-mux";

Bytes AsBytes(const std::vector<int16_t>& pcm) {
  Bytes bytes(pcm.size() * 2);
  if (!pcm.empty()) std::memcpy(bytes.data(), pcm.data(), bytes.size());
  return bytes;
}

// The bytes a gapless decode of the file gives from sample `from` on.
Bytes DecodedFrom(const std::string& path, int64_t from = 0) {
  test::InitialiseLibrary();
  int32_t error = 0;
  Stream* stream = StreamOpenFile(path.c_str(), 0, &error);
  if (stream == nullptr) return {};
  StreamProperties p;
  StreamGetProperties(stream, &p);
  if (from > 0) StreamSeek(stream, from);
  const test::StreamOutput out = test::DecodeAndClose(stream, STREAM_OK);
  return AsBytes(out.pcm);
}

class PluginHost : public ::testing::Test {
protected:
  void SetUp() override {
    InstallHost();
    // Initialising rebuilds the tables: never while the plug-in's thread decodes.
    test::InitialiseLibrary();
    ASSERT_FALSE(dir.path.empty());
  }
  void TearDown() override { gModule.Stop(); }

  // A lame-made file of the given options and source length.
  std::string Encode(const std::string& name, const std::string& options, int rate, int channels,
                     uint32_t frames) {
    const std::string wav = dir.path + "/" + name + ".wav";
    const std::string mp3 = dir.path + "/" + name + ".mp3";
    test::WriteSourceWav(wav, rate, channels, frames);
    if (!test::Run("lame --quiet " + options + " " + test::Quote(wav) + " " + test::Quote(mp3)))
      return std::string();
    return mp3;
  }

  static HostScript Simulated(bool strict = false) {
    HostScript script;
    script.simulated = true;
    script.strict = strict;
    script.bufferBytes = 16384;
    script.drainBytes = 4096;
    return script;
  }

  // Plays to the end-of-stream message; false when it never comes.
  bool PlayToTheEnd(const std::string& path) {
    ClearCalls();
    if (PlayFile(path) != 0) return false;
    return WaitForCount("post", 1);
  }

  TempDir dir;
};

TEST_F(PluginHost, AStrictOutputGetsEveryGaplessSampleAndNoWriteExceedsItsRoom) {
  if (!test::ToolAvailable("lame")) GTEST_SKIP() << "lame is not installed";
  struct Case {
    const char* options;
    int rate;
    int channels;
  } cases[] = {{"-b 128", 44100, 2},
               {"-V2", 44100, 2},
               {"-b 64", 22050, 2},
               {"-V5 -m m", 16000, 1},
               {"-b 32 -m m", 8000, 1}};
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string path = Encode("s" + std::to_string(index++), c.options, c.rate, c.channels,
                                    static_cast<uint32_t>(c.rate * 1.5) + 17);
    ASSERT_FALSE(path.empty());
    SetScript(Simulated(true));
    ASSERT_TRUE(PlayToTheEnd(path));
    gModule.Stop();
    const OutputRecord out = Output();
    EXPECT_EQ(out.accepted, DecodedFrom(path));
    EXPECT_EQ(out.refused, 0);
    EXPECT_EQ(out.overruns, 0);
  }
}

// The conformance vectors and Kelvo streams too: what a strict output takes is the stream
// layer's decode, byte for byte.
TEST_F(PluginHost, AStrictOutputGetsTheVectorsAndKelvoStreamsWhole) {
  std::vector<std::string> inputs = {std::string(KELVO_SOURCE_DIR) + "/data/demo.kel"};
  const std::string vectors = test::VectorsDir();
  if (!vectors.empty()) {
    for (const char* name : {"l3-compl", "l3-he_mode", "M2L3_bitrate_16_all", "M2L3_compl24",
                             "l3-nonstandard-id3v1-apetag", "l3-nonstandard-sin1k0db_lame_vbrtag"})
      inputs.push_back(vectors + "/" + name + ".bit");
  }
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    SetScript(Simulated(true));
    ASSERT_TRUE(PlayToTheEnd(input));
    gModule.Stop();
    const OutputRecord out = Output();
    EXPECT_EQ(out.refused, 0);
    EXPECT_EQ(out.overruns, 0);
    if (input.find("he_mode") == std::string::npos) { // that one changes its channels
      EXPECT_EQ(out.accepted, DecodedFrom(input));
    }
  }
}

TEST_F(PluginHost, ADoublingDspNeverGetsWritesOverTheHostsLimit) {
  if (!test::ToolAvailable("lame")) GTEST_SKIP() << "lame is not installed";
  const std::string path = Encode("dsp", "-b 128", 44100, 2, 30001);
  HostScript script = Simulated(true);
  script.dspActive = 1;
  script.dspFactor = 2;
  SetScript(script);
  ASSERT_TRUE(PlayToTheEnd(path));
  gModule.Stop();
  const OutputRecord out = Output();
  EXPECT_LE(out.largestWrite, 8192);
  EXPECT_EQ(out.refused, 0);
  // Every sample frame twice.
  const Bytes once = DecodedFrom(path);
  ASSERT_EQ(out.accepted.size(), 2 * once.size());
  for (size_t f = 0; f < once.size() / 4; f += 997) {
    EXPECT_EQ(0, std::memcmp(&out.accepted[8 * f], &once[4 * f], 4));
    EXPECT_EQ(0, std::memcmp(&out.accepted[8 * f + 4], &once[4 * f], 4));
  }
}

TEST_F(PluginHost, SeeksResumeAtTheTimeAskedAndNeverEndTheTrack) {
  if (!test::ToolAvailable("lame")) GTEST_SKIP() << "lame is not installed";
  // Low bit rates: many small frames, long back-references.
  struct Case {
    const char* options;
    int rate;
    int channels;
  } cases[] = {
      {"-b 8 -m m", 8000, 1}, {"-b 16", 11025, 2}, {"-V9 -m m", 16000, 1}, {"-b 128", 44100, 2}};
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string path =
        Encode("seek" + std::to_string(index++), c.options, c.rate, c.channels, c.rate * 6);
    ASSERT_FALSE(path.empty());
    const int lengthMs = 6000;
    for (int percent : {10, 25, 50, 75, 90}) {
      SCOPED_TRACE(percent);
      SetScript(Simulated());
      ClearCalls();
      ASSERT_EQ(PlayFile(path), 0);
      const int target = lengthMs * percent / 100;
      gModule.SetOutputTime(target);
      ASSERT_TRUE(WaitForCount("post", 1)) << "the track never ended";
      gModule.Stop();
      const OutputRecord out = Output();
      // What was written after the last Flush is the decode from the target on.
      const int64_t sample = int64_t{target} * c.rate / 1000;
      const Bytes expected = DecodedFrom(path, sample);
      ASSERT_GE(out.accepted.size(), expected.size());
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(),
                             out.accepted.end() - static_cast<long>(expected.size())))
          << "the audio after the seek is not the audio at " << target << " ms";
    }
  }
}

TEST_F(PluginHost, ASeekWhileTheEndPlaysOutResumesPlayback) {
  if (!test::ToolAvailable("lame")) GTEST_SKIP() << "lame is not installed";
  const std::string path = Encode("drain", "-b 128", 44100, 2, 44100 * 2);
  HostScript script = Simulated();
  script.bufferBytes = 44100 * 4; // a second of buffer: the end plays out for a while
  script.drainBytes = 256;
  SetScript(script);
  ASSERT_EQ(PlayFile(path), 0);
  // Everything is decoded and written; the output still plays the last second.
  ASSERT_TRUE(WaitUntil([&] {
    const OutputRecord out = Output();
    return out.accepted.size() >= DecodedFrom(path).size();
  }));
  gModule.SetOutputTime(500);
  ASSERT_TRUE(WaitForCount("post", 1));
  gModule.Stop();
  const Bytes expected = DecodedFrom(path, 22050);
  const OutputRecord out = Output();
  ASSERT_GE(out.accepted.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(),
                         out.accepted.end() - static_cast<long>(expected.size())));
}

TEST_F(PluginHost, StreamsBehindJunkOrTwoTagsPlay) {
  if (!test::ToolAvailable("lame")) GTEST_SKIP() << "lame is not installed";
  const std::string path = Encode("song", "-V3", 44100, 2, 30011);
  const Bytes song = test::ReadFile(path);
  Bytes junk(20000);
  for (size_t i = 0; i < junk.size(); ++i)
    junk[i] = static_cast<uint8_t>(i * 7 + (i >> 5));
  Bytes tags;
  for (int t = 0; t < 2; ++t) {
    const Bytes tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 8, 0}; // 1024 bytes of body
    tags.insert(tags.end(), tag.begin(), tag.end());
    tags.resize(tags.size() + 1024, 0xFF);
  }
  for (const Bytes& before : {junk, tags}) {
    Bytes file = before;
    file.insert(file.end(), song.begin(), song.end());
    const std::string wrapped = dir.Write("wrapped.mp3", file);
    SetScript(Simulated());
    ASSERT_TRUE(PlayToTheEnd(wrapped));
    gModule.Stop();
    EXPECT_EQ(Output().accepted, DecodedFrom(path));
  }
  const std::string vectors = test::VectorsDir();
  if (!vectors.empty()) {
    SetScript(Simulated());
    EXPECT_TRUE(PlayToTheEnd(vectors + "/l3-sin1k0db.bit"));
    gModule.Stop();
    EXPECT_EQ(Output().accepted, DecodedFrom(vectors + "/l3-sin1k0db.bit"));
  }
}

// Two streams joined at different rates: the output is opened again at the new rate, the host
// is told, and the visualisation's clock goes on.
TEST_F(PluginHost, ARateChangeReopensTheOutputAndKeepsTheClock) {
  if (!test::ToolAvailable("lame")) GTEST_SKIP() << "lame is not installed";
  const Bytes first = test::ReadFile(Encode("a", "-b 64 -t", 22050, 2, 22050));
  const Bytes second = test::ReadFile(Encode("b", "-b 128 -t", 44100, 2, 44100));
  Bytes joined = first;
  joined.insert(joined.end(), second.begin(), second.end());
  const std::string path = dir.Write("joined.mp3", joined);
  SetScript(Simulated());
  ASSERT_TRUE(PlayToTheEnd(path));
  gModule.Stop();
  const OutputRecord out = Output();
  ASSERT_EQ(out.opens.size(), 2u);
  EXPECT_EQ(out.opens[0].first, 22050);
  EXPECT_EQ(out.opens[1].first, 44100);
  EXPECT_EQ(out.accepted, DecodedFrom(path));
  const CallLog setInfo = Calls("SetInfo");
  ASSERT_FALSE(setInfo.empty());
  EXPECT_EQ(setInfo.back().args[1], 44);
  int64_t last = -1;
  for (const HostCall& call : Calls("SAAddPCMData")) {
    EXPECT_GE(call.args[2], last);
    last = call.args[2];
  }
  EXPECT_GE(last, 1900);
}

// A Kelvo stream whose enhancement starts after its first frames plays its first frames at
// the base rate and the rest at twice it: the output is opened again at the doubled rate.
TEST_F(PluginHost, AnEnhancementThatStartsLateReopensTheOutputAtTheDoubledRate) {
  const std::string script = "gap 6\nfull res=2 tone0=60 g0 t0=100 g1 t0=100\nrepeat 40\n";
  dir.Write("late.script", Bytes(script.begin(), script.end()));
  const std::string kel = dir.path + "/late.kel";
  ASSERT_TRUE(test::Run(test::Quote(kMux) + " --silent 2 22050 2 " +
                        test::Quote(dir.path + "/late.script") + " " + test::Quote(kel)));
  SetScript(Simulated());
  ASSERT_TRUE(PlayToTheEnd(kel));
  gModule.Stop();
  const OutputRecord out = Output();
  ASSERT_EQ(out.opens.size(), 2u);
  EXPECT_EQ(out.opens[0].first, 22050);
  EXPECT_EQ(out.opens[1].first, 44100);
  // The DSP and the visualisation are told the rate the output runs at.
  EXPECT_EQ(Calls("VSASetInfo").back().args[0], 44100);
  EXPECT_EQ(out.accepted, DecodedFrom(kel));
}

// The host's readings at every step: the exact length from Play to Stop, a position that
// stays within 0..length and moves forward, also right after a seek.
TEST_F(PluginHost, LengthAndPositionHoldFromPlayToStop) {
  if (!test::ToolAvailable("lame")) GTEST_SKIP() << "lame is not installed";
  const std::string path = Encode("timing", "-V2", 44100, 2, 44100 * 3 + 441);
  const int length = 3010; // ms
  HostScript script = Simulated();
  script.bufferBytes = 44100 * 4;
  script.drainBytes = 1024;
  SetScript(script);
  ASSERT_EQ(PlayFile(path), 0);
  EXPECT_EQ(gModule.GetLength(), length);
  int previous = 0;
  bool sought = false;
  while (Count("post") == 0) {
    const int now = gModule.GetOutputTime();
    EXPECT_GE(now, 0);
    EXPECT_LE(now, length);
    EXPECT_GE(now, previous) << "the position went back";
    previous = now;
    EXPECT_EQ(gModule.GetLength(), length);
    if (!sought && now > 1500) {
      gModule.SetOutputTime(200); // shorter than the output's buffer
      sought = true;
      previous = 0;
      const int after = gModule.GetOutputTime();
      EXPECT_GE(after, 0);
      EXPECT_LE(after, 200);
    }
  }
  // Between the end-of-stream message and Stop the length stays.
  EXPECT_EQ(gModule.GetLength(), length);
  EXPECT_TRUE(sought);
  gModule.Stop();
  // The next file's length is its own.
  const std::string other = Encode("other", "-b 128", 44100, 2, 44100 + 4410);
  SetScript(Simulated());
  ASSERT_EQ(PlayFile(other), 0);
  EXPECT_EQ(gModule.GetLength(), 1100);
  gModule.Stop();
}

// The length the host reads for a playlist entry, right after Play and after the end, against
// the true length of the samples played, over files of every kind.
TEST_F(PluginHost, LengthsAreExactForPlaylistEntriesAndWhilePlaying) {
  if (!test::ToolAvailable("lame")) GTEST_SKIP() << "lame is not installed";
  struct Case {
    const char* options;
    int rate;
    int channels;
  } cases[] = {{"-b 128", 44100, 2},    {"-V2", 44100, 2},       {"--abr 96", 48000, 2},
               {"-b 128 -t", 44100, 2}, {"-V4 -t", 32000, 1},    {"-b 64", 22050, 2},
               {"-V6 -m m", 16000, 1},  {"-b 32 -m m", 8000, 1}, {"-b 16 -m m", 8000, 1}};
  std::printf("%-14s %6s %9s %9s %9s %9s\n", "lame", "rate", "playlist", "at start", "after",
              "true");
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string path = Encode("len" + std::to_string(index++), c.options, c.rate, c.channels,
                                    static_cast<uint32_t>(c.rate * 2.3) + 5);
    ASSERT_FALSE(path.empty());
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    int playlist = -1;
    char title[kTitleBufferBytes];
    gModule.GetFileInfo(name.data(), title, &playlist);
    SetScript(Simulated());
    ClearCalls();
    ASSERT_EQ(PlayFile(path), 0);
    const int atStart = gModule.GetLength();
    ASSERT_TRUE(WaitForCount("post", 1));
    const int after = gModule.GetLength();
    gModule.Stop();
    // lame may encode at another rate than the source's: the output was opened at the file's.
    const OutputRecord out = Output();
    ASSERT_FALSE(out.opens.empty());
    const int rate = out.opens[0].first;
    const int64_t frames = static_cast<int64_t>(out.accepted.size()) / (2 * c.channels);
    const int truth = static_cast<int>(frames * 1000 / rate);
    std::printf("%-14s %6d %9d %9d %9d %9d\n", c.options, rate, playlist, atStart, after, truth);
    EXPECT_EQ(playlist, truth);
    EXPECT_EQ(atStart, truth);
    EXPECT_EQ(after, truth);
  }
}

TEST_F(PluginHost, PlayTwiceWithoutStopPlaysOnlyTheSecond) {
  if (!test::ToolAvailable("lame")) GTEST_SKIP() << "lame is not installed";
  const std::string a = Encode("first", "-b 128", 44100, 2, 44100 * 4);
  const std::string b = Encode("second", "-b 64", 22050, 2, 22050);
  SetScript(Simulated());
  ASSERT_EQ(PlayFile(a), 0);
  ASSERT_EQ(PlayFile(b), 0);
  ASSERT_TRUE(WaitForCount("post", 1));
  gModule.Stop();
  const OutputRecord out = Output();
  EXPECT_EQ(static_cast<long>(out.opens.size()), out.closes);
  EXPECT_FALSE(out.openNow);
  const Bytes second = DecodedFrom(b);
  ASSERT_GE(out.accepted.size(), second.size());
  EXPECT_TRUE(std::equal(second.begin(), second.end(),
                         out.accepted.end() - static_cast<long>(second.size())));
}

} // namespace
