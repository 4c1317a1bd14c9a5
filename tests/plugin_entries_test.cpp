// The plug-in's entries driven through its module record by the scripted host: the record,
// the message boxes, starting and refusing playback, titles, pause and stop (PluginEntries);
// length, position and seeking (PluginTiming); and what the decode thread hands the host
// (PluginThread).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "plugin_test_host.h"
#include "test_support.h"

extern "C" In_Module* winampGetInModule2();

namespace {

using namespace plugin_test;
using Bytes = std::vector<uint8_t>;

// The record as the module is loaded, taken before any test installs the host.
const In_Module kLoadedRecord = gModule;

int64_t WindowArg() {
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(MainWindow()));
}

bool NothingOpen() {
  return currentDecoder.load() == nullptr && currentFile.load() == nullptr;
}

class PluginFixture : public ::testing::Test {
protected:
  void SetUp() override {
    InstallHost();
    lastLength.store(0);
    ASSERT_FALSE(dir.path.empty());
  }
  // The host always stops what it played; Stop without Play is harmless.
  void TearDown() override { gModule.Stop(); }

  // Plays a file and waits for its first frame; the host offers no room, so the thread then
  // idles and the test may set the playback counters.
  void PlayOneFrame(const Bytes& stream) {
    HostScript script;
    script.canWriteRoom = 0;
    SetScript(script);
    ASSERT_EQ(PlayFile(dir.Write("idle.mp3", stream)), 0);
    ASSERT_TRUE(WaitForCount("Write", 1));
  }

  // Plays a file with room for everything until the thread leaves.
  void PlayToTheEnd(const Bytes& stream, HostScript script = HostScript()) {
    script.isPlaying = 0;
    SetScript(script);
    ASSERT_EQ(PlayFile(dir.Write("whole.mp3", stream)), 0);
    ASSERT_TRUE(WaitForCount("post", 1));
    ASSERT_TRUE(WaitUntil(NothingOpen));
  }

  TempDir dir;
};

using PluginEntries = PluginFixture;
using PluginTiming = PluginFixture;
using PluginThread = PluginFixture;

TEST(PluginRecord, DescribesTheModuleAndLeavesTheHostFieldsEmpty) {
  const In_Module& m = kLoadedRecord;
  EXPECT_EQ(winampGetInModule2(), &gModule);
  EXPECT_EQ(m.version, 0x100);
  EXPECT_STREQ(m.description, "Dravolt Ardeno Player v. 0.1");
  std::vector<std::string> extensions;
  for (const char* p = m.FileExtensions; *p != '\0'; p += std::strlen(p) + 1)
    extensions.push_back(p);
  EXPECT_EQ(extensions, (std::vector<std::string>{"mp3", "Layer 3 MPEG (*.mp3)", "kel",
                                                  "Layer 3 MPEG with Kelvo (*.kel)"}));
  EXPECT_EQ(m.is_seekable, 1);
  EXPECT_EQ(m.UsesOutputPlug, 1);
  EXPECT_EQ(m.hMainWindow, nullptr);
  EXPECT_EQ(m.hDllInstance, nullptr);
  const void* hostFields[] = {
      reinterpret_cast<void*>(m.SAVSAInit),     reinterpret_cast<void*>(m.SAVSADeInit),
      reinterpret_cast<void*>(m.SAAddPCMData),  reinterpret_cast<void*>(m.SAGetMode),
      reinterpret_cast<void*>(m.SAAdd),         reinterpret_cast<void*>(m.VSAAddPCMData),
      reinterpret_cast<void*>(m.VSAGetMode),    reinterpret_cast<void*>(m.VSAAdd),
      reinterpret_cast<void*>(m.VSASetInfo),    reinterpret_cast<void*>(m.dsp_isactive),
      reinterpret_cast<void*>(m.dsp_dosamples), reinterpret_cast<void*>(m.SetInfo),
      reinterpret_cast<void*>(m.outMod)};
  for (size_t i = 0; i < sizeof hostFields / sizeof hostFields[0]; ++i)
    EXPECT_EQ(hostFields[i], nullptr) << "host field " << i;
  const void* entries[] = {
      reinterpret_cast<void*>(m.Config),        reinterpret_cast<void*>(m.About),
      reinterpret_cast<void*>(m.Init),          reinterpret_cast<void*>(m.Quit),
      reinterpret_cast<void*>(m.GetFileInfo),   reinterpret_cast<void*>(m.InfoBox),
      reinterpret_cast<void*>(m.IsOurFile),     reinterpret_cast<void*>(m.Play),
      reinterpret_cast<void*>(m.Pause),         reinterpret_cast<void*>(m.UnPause),
      reinterpret_cast<void*>(m.IsPaused),      reinterpret_cast<void*>(m.Stop),
      reinterpret_cast<void*>(m.GetLength),     reinterpret_cast<void*>(m.GetOutputTime),
      reinterpret_cast<void*>(m.SetOutputTime), reinterpret_cast<void*>(m.SetVolume),
      reinterpret_cast<void*>(m.SetPan),        reinterpret_cast<void*>(m.EQSet)};
  for (size_t i = 0; i < sizeof entries / sizeof entries[0]; ++i)
    EXPECT_NE(entries[i], nullptr) << "entry " << i;
}

struct BoxCase {
  const char* entry;
  void (*call)(HWND);
  const char* text; // null: the text names the module
  const char* caption;
};

class PluginMessageBoxes : public PluginFixture, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(PluginMessageBoxes, ShowOneInformationBoxOverTheParent) {
  const BoxCase& c = GetParam();
  c.call(MainWindow());
  const CallLog boxes = Calls("MessageBox");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(Calls().size(), 1u);
  EXPECT_EQ(boxes[0].args, (std::vector<int64_t>{WindowArg(), MB_ICONINFORMATION}));
  EXPECT_EQ(MB_ICONINFORMATION, 0x40u);
  if (c.text != nullptr) {
    EXPECT_EQ(boxes[0].text, c.text);
  } else {
    EXPECT_NE(boxes[0].text.find(kLoadedRecord.description), std::string::npos) << boxes[0].text;
  }
  EXPECT_EQ(boxes[0].caption, c.caption);
}

INSTANTIATE_TEST_SUITE_P(
    Plugin, PluginMessageBoxes,
    ::testing::Values(
        BoxCase{"Config", [](HWND w) { gModule.Config(w); },
                "No configuration available for the Ardeno Plugin.", "No configuration"},
        BoxCase{"About", [](HWND w) { gModule.About(w); }, nullptr, "About Ardeno Plugin"}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.entry); });

TEST_F(PluginEntries, MissingFileIsRefusedWithoutTouchingTheOutput) {
  EXPECT_EQ(PlayFile(dir.path + "/no such file.mp3"), -1);
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(NothingOpen());
}

struct StartCase {
  const char* name;
  Bytes (*stream)();
  int result;
};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    test::Append(out, p);
  return out;
}

Bytes Text(const char* text) {
  return Bytes(text, text + std::strlen(text));
}

class PluginPlayStart : public PluginFixture, public ::testing::WithParamInterface<StartCase> {};

// The probe decodes once, and once more after one resynchronisation.
TEST_P(PluginPlayStart, PlaysWhenTheProbeFindsAFrame) {
  const StartCase& c = GetParam();
  HostScript script;
  script.canWriteRoom = 0;
  SetScript(script);
  ASSERT_EQ(PlayFile(dir.Write("start.mp3", c.stream())), c.result);
  if (c.result == 0) {
    EXPECT_EQ(Count("Open"), 1u);
    EXPECT_NE(currentDecoder.load(), nullptr);
  } else {
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(NothingOpen());
    EXPECT_EQ(threadHandle, INVALID_HANDLE_VALUE);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Plugin, PluginPlayStart,
    ::testing::Values(
        StartCase{"Empty", [] { return Bytes(); }, -2},
        StartCase{"Zeros", [] { return Bytes(5000, 0); }, -2},
        StartCase{"TextOnly", [] { return Text("no audio in here, only words\n"); }, -2},
        StartCase{"TruncatedFrame",
                  [] {
                    Bytes frame = test::SilentFrame(kStereo128);
                    frame.resize(20);
                    return frame;
                  },
                  -2},
        StartCase{"TwoRejectedFramesFirst",
                  [] {
                    return Cat({RejectedFrame(kStereo128), RejectedFrame(kStereo128),
                                SilentFrames(kStereo128, 4)});
                  },
                  -2},
        StartCase{"Frames", [] { return SilentFrames(kStereo128, 4); }, 0},
        StartCase{"JunkBeforeTheFrames",
                  [] {
                    return Cat({Text("JUNKJUNKJUNK"), SilentFrames(kStereo128, 4)});
                  },
                  0},
        StartCase{"OneRejectedFrameFirst",
                  [] {
                    return Cat({RejectedFrame(kStereo128), SilentFrames(kStereo128, 4)});
                  },
                  0}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST_F(PluginEntries, PlayOpensTheOutputAndTellsTheHostBeforeTheThreadStarts) {
  HostScript script;
  script.canWriteRoom = 0;
  script.openResult = 250;
  SetScript(script);
  paused.store(1);
  stopRequested.store(1);
  ASSERT_EQ(PlayFile(dir.Write("a.mp3", SilentFrames(kStereo128, 4))), 0);
  EXPECT_EQ(IsPaused(), 0);
  EXPECT_EQ(streamInfo.sampleRate.load(), 44100);
  EXPECT_EQ(streamInfo.channels.load(), 2);
  EXPECT_EQ(streamInfo.bitrate.load(), 128);
  EXPECT_EQ(fileSize.load(), 4 * 417);
  ASSERT_TRUE(WaitForCount("Write", 1)); // stopRequested was cleared: the thread decodes
  const CallLog calls = Calls();
  const std::vector<std::pair<std::string, std::vector<int64_t>>> expected = {
      {"Open", {44100, 2, 16, 0, 0}},
      {"SetInfo", {128, 44, 2, 1}},
      {"SAVSAInit", {250, 44100}},
      {"VSASetInfo", {44100, 2}},
      {"SetVolume", {-666}}};
  ASSERT_GE(calls.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(calls[i].name, expected[i].first) << i;
    EXPECT_EQ(calls[i].args, expected[i].second) << expected[i].first;
  }
}

TEST_F(PluginEntries, RefusedOutputLeavesNothingOpen) {
  HostScript script;
  script.openResult = -1;
  SetScript(script);
  EXPECT_EQ(PlayFile(dir.Write("a.mp3", SilentFrames(kStereo128, 4))), -2);
  EXPECT_TRUE(NothingOpen());
  EXPECT_EQ(threadHandle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Open"}));
}

TEST_F(PluginEntries, FailedThreadUndoesThePlay) {
  platform_detail::gFailNextThread = true;
  EXPECT_EQ(PlayFile(dir.Write("a.mp3", SilentFrames(kStereo128, 4))), -2);
  EXPECT_TRUE(NothingOpen());
  EXPECT_EQ(threadHandle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Open", "SetInfo", "SAVSAInit", "VSASetInfo",
                                               "SetVolume", "Close", "SAVSADeInit"}));
}

TEST_F(PluginEntries, StopWithoutPlayClosesTheOutput) {
  gModule.Stop();
  EXPECT_EQ(Names(), (std::vector<std::string>{"Close", "SAVSADeInit"}));
  EXPECT_TRUE(NothingOpen());
}

TEST_F(PluginEntries, StopEndsTheThreadAndReleasesEverything) {
  PlayOneFrame(SilentFrames(kStereo128, 4));
  ClearCalls();
  gModule.Stop();
  EXPECT_TRUE(NothingOpen());
  EXPECT_EQ(threadHandle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Close", "SAVSADeInit"}));
}

TEST_F(PluginEntries, PauseAndUnPauseReachTheOutput) {
  const struct {
    void (*entry)();
    int paused;
  } steps[] = {{gModule.Pause, 1},
               {gModule.Pause, 1},
               {gModule.UnPause, 0},
               {gModule.Pause, 1},
               {gModule.UnPause, 0}};
  for (const auto& step : steps) {
    ClearCalls();
    step.entry();
    EXPECT_EQ(gModule.IsPaused(), step.paused);
    const CallLog calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "Pause");
    EXPECT_EQ(calls[0].args, (std::vector<int64_t>{step.paused}));
  }
}

struct TitleCase {
  const char* path; // relative to the working directory; the directories are made first
  const char* title;
};

class PluginTitles : public PluginFixture, public ::testing::WithParamInterface<TitleCase> {};

// Backslashes are ordinary characters in a file name here, so the paths of the other system
// are names of real files in the working directory.
TEST_P(PluginTitles, TitleIsTheBaseName) {
  const TitleCase& c = GetParam();
  ASSERT_EQ(mkdir((dir.path + "/dir").c_str(), 0700), 0);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  dir.Write(c.path, SilentFrames(kStereo128, 2));
  HostScript script;
  script.canWriteRoom = 0;
  SetScript(script);
  const int result = PlayFile(c.path);
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_EQ(result, 0);
  EXPECT_STREQ(titleBuffer, c.title);
  char title[kTitleBufferBytes + 8];
  int length = -1;
  gModule.GetFileInfo(nullptr, title, &length);
  EXPECT_STREQ(title, c.title);
}

INSTANTIATE_TEST_SUITE_P(Plugin, PluginTitles,
                         ::testing::Values(TitleCase{"C:\\music\\a.mp3", "a.mp3"},
                                           TitleCase{"a.mp3", "a.mp3"},
                                           TitleCase{"dir/sub\\b.kel", "b.kel"},
                                           // the first character is never looked at
                                           TitleCase{"\\a.mp3", "\\a.mp3"},
                                           TitleCase{"dir\\", ""}));

TEST_F(PluginEntries, LongestFileNameIsKeptWhole) {
  const std::string name(255, 'n'); // the longest name a directory entry takes
  HostScript script;
  script.canWriteRoom = 0;
  SetScript(script);
  ASSERT_EQ(PlayFile(dir.Write(name, SilentFrames(kStereo128, 2))), 0);
  EXPECT_EQ(std::string(titleBuffer), name);
}

TEST_F(PluginEntries, TitleOfAnotherFileIsItsPathCutToTheBuffer) {
  const struct {
    std::string path;
    std::string title;
  } cases[] = {{"C:\\music\\a.mp3", "C:\\music\\a.mp3"},
               {"/x/" + std::string(297, 'p'), "/x/" + std::string(256, 'p')}};
  for (const auto& c : cases) {
    std::vector<char> file(c.path.begin(), c.path.end());
    file.push_back('\0');
    char title[kTitleBufferBytes + 64];
    std::memset(title, 'z', sizeof title);
    gModule.GetFileInfo(file.data(), title, nullptr);
    EXPECT_EQ(std::string(title), c.title);
    EXPECT_EQ(std::string(title).size(), std::min<size_t>(c.path.size(), 259));
  }
}

TEST_F(PluginEntries, HalfRateEnhancedStreamOpensTheOutputAtTwiceItsRate) {
  const std::string mux = KELVO_BIN_DIR "/kelvo-mux";
  if (!test::FileExists(mux)) GTEST_SKIP() << "kelvo-mux not built at " << mux;
  const std::string script = dir.Write("script", Text("full res=2 tone0=64 g0 t0=188 g1 t0=188\n"
                                                      "repeat 19\n"));
  const std::string kel = dir.path + "/half.kel";
  ASSERT_EQ(
      std::system(("'" + mux + "' --silent 2 22050 2 '" + script + "' '" + kel + "'").c_str()), 0);
  HostScript host;
  host.canWriteRoom = 0;
  SetScript(host);
  ASSERT_EQ(PlayFile(kel), 0);
  const CallLog opens = Calls("Open");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].args, (std::vector<int64_t>{44100, 2, 16, 0, 0}));
  EXPECT_EQ(Calls("VSASetInfo")[0].args, (std::vector<int64_t>{44100, 2}));
}

TEST_F(PluginEntries, NothingPlayingHasNoLengthNoTimeAndTheLastTitle) {
  PlayOneFrame(SilentFrames(kStereo128, 4));
  gModule.Stop();
  ClearCalls();
  EXPECT_EQ(gModule.GetLength(), 0);
  EXPECT_EQ(gModule.GetOutputTime(), 0);
  for (char* file : {static_cast<char*>(nullptr), const_cast<char*>("")}) {
    char title[kTitleBufferBytes];
    int length = -1;
    gModule.GetFileInfo(file, title, &length);
    EXPECT_EQ(length, 0);
    EXPECT_STREQ(title, "idle.mp3");
  }
  EXPECT_TRUE(Calls().empty());
}

// --- Length, position and seeking ---------------------------------------------------------

struct LengthCase {
  int32_t consumed;
  uint32_t decoded;
  int32_t lastBefore;
  int expected;
};

class PluginLength : public PluginFixture, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(PluginLength, EstimatedFromSizeAndProgress) {
  const LengthCase& c = GetParam();
  PlayOneFrame(SilentFrames(kStereo128, 4));
  fileSize.store(1000000);
  bytesConsumed.store(c.consumed);
  decodedSamples.store(c.decoded);
  lastLength.store(c.lastBefore);
  EXPECT_EQ(gModule.GetLength(), c.expected);
  EXPECT_EQ(gModule.GetLength(), c.expected);
  if (c.consumed != 0) {
    EXPECT_EQ(lastLength.load(), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Plugin, PluginLength,
                         ::testing::Values(LengthCase{0, 0, 0, 61035}, // from 128 kbit/s
                                           LengthCase{100000, 441000, 0, 100000},
                                           LengthCase{100000, 441000, 99200, 99200},
                                           LengthCase{100000, 441000, 100999, 100999},
                                           LengthCase{100000, 441000, 98999, 100000},
                                           LengthCase{100000, 441000, 101000, 100000}));

TEST_F(PluginTiming, OutputTimeIsTheOutputsPlusWhatIsDecodedButNotWritten) {
  PlayOneFrame(SilentFrames(kStereo128, 4));
  HostScript script = Script();
  script.outputTime = 400;
  script.writtenTime = 500;
  SetScript(script);
  decodedSamples.store(2 * 44100);
  ClearCalls();
  EXPECT_EQ(gModule.GetOutputTime(), 400 + (2000 - 500));
  EXPECT_EQ(Names(), (std::vector<std::string>{"GetWrittenTime", "GetOutputTime"}));
}

struct SeekCase {
  int timeMs;
  long position;
};

class PluginSeek : public PluginFixture, public ::testing::WithParamInterface<SeekCase> {};

// A 1000000-byte file whose estimated length is 60 s: 100000 bytes gave 6 s.
TEST_P(PluginSeek, TimeMapsOntoTheFileSize) {
  const SeekCase& c = GetParam();
  Bytes stream = SilentFrames(kStereo128, 1000000 / 417);
  stream.resize(1000000, 0);
  PlayOneFrame(stream);
  ASSERT_EQ(fileSize.load(), 1000000);
  bytesConsumed.store(100000);
  decodedSamples.store(6 * 44100);
  ASSERT_EQ(gModule.GetLength(), 60000);
  gModule.SetOutputTime(c.timeMs);
  EXPECT_EQ(ftell(currentFile.load()), c.position);
  EXPECT_EQ(bytesConsumed.load(), c.position);
  EXPECT_EQ(decodedSamples.load(), static_cast<uint32_t>(6 * 44100 * (c.position / 100000.0)));
}

INSTANTIATE_TEST_SUITE_P(Plugin, PluginSeek,
                         ::testing::Values(SeekCase{30000, 500000}, SeekCase{1500, 25000},
                                           SeekCase{0, 0}, SeekCase{-5000, 0},
                                           SeekCase{60000, 1000000}, SeekCase{90000, 1000000}));

TEST_F(PluginTiming, SeekBeforeAnyByteCountsTakesThePositionFromTheTime) {
  Bytes stream = SilentFrames(kStereo128, 1000000 / 417);
  stream.resize(1000000, 0);
  PlayOneFrame(stream);
  bytesConsumed.store(0);
  decodedSamples.store(0);
  ASSERT_EQ(gModule.GetLength(), 61035);
  gModule.SetOutputTime(30000);
  const long position = static_cast<long>(30000.0 / 61035 * 1000000);
  EXPECT_EQ(ftell(currentFile.load()), position);
  EXPECT_EQ(bytesConsumed.load(), position);
  EXPECT_NEAR(decodedSamples.load(), 30000 * 44.1, 2);
}

// The host may seek at once after Play (to resume a position, say), before the decode
// thread has decoded anything: the counters must stay in step with the file position, or
// the length estimate is off for the rest of the file.
TEST_F(PluginTiming, SeekRightAfterPlayKeepsTheEstimatesInStep) {
  const int kFrames = 1000;
  Bytes stream = SilentFrames(kStereo128, kFrames);
  const int realLength = static_cast<int>(kFrames * 1152 * 1000LL / 44100);
  for (int attempt = 0; attempt < 20; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    HostScript script;
    script.canWriteRoom = 0; // nothing decodes until the test allows it
    SetScript(script);
    ClearCalls();
    ASSERT_EQ(PlayFile(dir.Write("resume.mp3", stream)), 0);
    gModule.SetOutputTime(realLength / 2);
    script.canWriteRoom = 1 << 20;
    SetScript(script);
    ASSERT_TRUE(WaitForCount("Write", 50));
    gModule.Pause();
    EXPECT_NEAR(gModule.GetLength(), realLength, 1000);
    // Samples per byte as in the stream, but for the bytes resynchronisation skipped.
    EXPECT_NEAR(static_cast<double>(decodedSamples.load()) / bytesConsumed.load(), 1152.0 / 417,
                0.15);
    gModule.Stop();
  }
}

TEST_F(PluginTiming, SeekWithoutALengthDoesNothing) {
  PlayOneFrame(SilentFrames(kStereo128, 40));
  const long before = ftell(currentFile.load());
  bytesConsumed.store(100000);
  decodedSamples.store(0); // estimates a length of 0
  ASSERT_EQ(gModule.GetLength(), 0);
  gModule.SetOutputTime(30000);
  EXPECT_EQ(ftell(currentFile.load()), before);
  EXPECT_EQ(bytesConsumed.load(), 100000);
  EXPECT_EQ(decodedSamples.load(), 0u);
}

TEST_F(PluginTiming, SeekAfterTheThreadReleasedTheFileDoesNothing) {
  PlayToTheEnd(SilentFrames(kStereo128, 5));
  const int32_t consumed = bytesConsumed.load();
  EXPECT_EQ(decodedSamples.load(), 5u * 1152);
  gModule.SetOutputTime(100);
  EXPECT_EQ(gModule.GetLength(), 0);
  EXPECT_EQ(gModule.GetOutputTime(), 0);
  EXPECT_EQ(bytesConsumed.load(), consumed);
  EXPECT_EQ(decodedSamples.load(), 5u * 1152);
  EXPECT_TRUE(NothingOpen());
}

// --- The decode thread --------------------------------------------------------------------

TEST_F(PluginThread, FirstFrameReachesTheHostWithItsTimestamp) {
  PlayOneFrame(SilentFrames(kStereo128, 4));
  EXPECT_EQ(decodedSamples.load(), 1152u);
  EXPECT_EQ(frameCount.load(), 1u);
  const CallLog calls = Calls();
  std::vector<HostCall> delivered;
  for (size_t i = 5; i < calls.size(); ++i) // after Play's own calls
    if (calls[i].name != "CanWrite" && calls[i].name != "dsp_isactive")
      delivered.push_back(calls[i]);
  ASSERT_EQ(delivered.size(), 4u);
  const std::vector<std::pair<std::string, std::vector<int64_t>>> expected = {
      {"SetInfo", {128, 44, 2, 1}},
      {"SAAddPCMData", {2, 16, 26}},
      {"VSAAddPCMData", {2, 16, 26}},
      {"Write", {1152 * 2 * 2}}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(delivered[i].name, expected[i].first);
    EXPECT_EQ(delivered[i].args, expected[i].second) << expected[i].first;
  }
  EXPECT_EQ(delivered[1].pointer, delivered[3].pointer);
  EXPECT_EQ(delivered[2].pointer, delivered[3].pointer);
}

TEST_F(PluginThread, BitrateShownIsTheAverageSoFar) {
  PlayToTheEnd(Cat({SilentFrames(kStereo128, 1), SilentFrames(kStereo160, 1)}));
  std::vector<int64_t> bitrates;
  for (const HostCall& call : Calls("SetInfo"))
    bitrates.push_back(call.args[0]);
  EXPECT_EQ(bitrates, (std::vector<int64_t>{128, 128, 144})); // Play's, then one per frame
  EXPECT_EQ(Calls("SetInfo").back().args, (std::vector<int64_t>{144, 44, 2, 1}));
}

struct WriteCase {
  const char* name;
  uint32_t header;
  int dspActive;
  int dspFactor;
  int channels;
  int64_t bytes;
};

class PluginWrites : public PluginFixture, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(PluginWrites, WriteTakesWhatTheDspReturns) {
  const WriteCase& c = GetParam();
  HostScript script;
  script.dspActive = c.dspActive;
  script.dspFactor = c.dspFactor;
  PlayToTheEnd(SilentFrames(c.header, 3), script);
  const CallLog writes = Calls("Write");
  ASSERT_EQ(writes.size(), 3u);
  for (const HostCall& w : writes)
    EXPECT_EQ(w.args, (std::vector<int64_t>{c.bytes}));
  const CallLog dsp = Calls("dsp_dosamples");
  ASSERT_EQ(dsp.size(), c.dspActive ? 3u : 0u);
  for (const HostCall& d : dsp)
    EXPECT_EQ(d.args, (std::vector<int64_t>{1152, 16, c.channels, 44100}));
  EXPECT_EQ(decodedSamples.load(), 3u * 1152);
}

INSTANTIATE_TEST_SUITE_P(
    Plugin, PluginWrites,
    ::testing::Values(WriteCase{"Stereo", kStereo128, 0, 1, 2, 1152 * 4},
                      WriteCase{"StereoDoubled", kStereo128, 1, 2, 2, 1152 * 8},
                      WriteCase{"Mono", kMono128, 0, 1, 1, 1152 * 2},
                      WriteCase{"MonoDoubled", kMono128, 1, 2, 1, 1152 * 4}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST_F(PluginThread, EndOfStreamIsPostedOnceWhenTheOutputHasPlayedOut) {
  HostScript script;
  script.isPlaying = 1;
  SetScript(script);
  ASSERT_EQ(PlayFile(dir.Write("a.mp3", SilentFrames(kStereo128, 3))), 0);
  ASSERT_TRUE(WaitForCount("IsPlaying", 3));
  EXPECT_EQ(Count("post"), 0u);
  script.isPlaying = 0;
  SetScript(script);
  ASSERT_TRUE(WaitForCount("post", 1));
  ASSERT_TRUE(WaitUntil(NothingOpen));
  gModule.Stop();
  const CallLog calls = Calls();
  size_t lastWrite = 0, post = 0, posts = 0, lastPolled = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].name == "Write") lastWrite = i;
    if (calls[i].name == "IsPlaying") lastPolled = i;
    if (calls[i].name == "post") {
      post = i;
      ++posts;
    }
  }
  EXPECT_EQ(posts, 1u);
  EXPECT_EQ(Count("Write"), 3u);
  EXPECT_GT(post, lastWrite);
  EXPECT_EQ(calls[lastPolled].args, (std::vector<int64_t>{0}));
  EXPECT_EQ(lastPolled + 1, post);
  EXPECT_EQ(calls[post].args, (std::vector<int64_t>{WindowArg(), WM_WA_MPEG_EOF, 0, 0}));
  EXPECT_EQ(WM_WA_MPEG_EOF, 1026);
}

TEST_F(PluginThread, StopWhileTheOutputStillPlaysPostsNothing) {
  HostScript script;
  script.isPlaying = 1;
  SetScript(script);
  ASSERT_EQ(PlayFile(dir.Write("a.mp3", SilentFrames(kStereo128, 3))), 0);
  ASSERT_TRUE(WaitForCount("IsPlaying", 2));
  gModule.Stop();
  EXPECT_EQ(Count("post"), 0u);
  EXPECT_TRUE(NothingOpen());
  EXPECT_EQ(threadHandle, INVALID_HANDLE_VALUE);
}

Bytes GoodBadGood(int rejected) {
  Bytes stream = SilentFrames(kStereo128, 3);
  for (int i = 0; i < rejected; ++i)
    test::Append(stream, RejectedFrame(kStereo128));
  test::Append(stream, SilentFrames(kStereo128, 3));
  return stream;
}

// Each rejected frame costs the library one lost-frame result and one resynchronisation,
// which finds the next header at once.
TEST_F(PluginThread, EachRejectedFrameCostsTheLibraryOneLossAndOneResync) {
  for (int rejected : {1, 4, 5}) {
    const Bytes stream = GoodBadGood(rejected);
    test::MemorySource source;
    source.data = stream.data();
    source.size = stream.size();
    test::PcmCollector pcm;
    DecoderInstance* decoder =
        DecoderCreate(test::MemorySource::Read, &source, test::PcmCollector::Sink, &pcm);
    ASSERT_NE(decoder, nullptr);
    std::vector<int> results;
    for (int step = 0; step < 100; ++step) {
      const int r = DecoderDecodeFrame(decoder);
      results.push_back(r);
      if (r == DECODER_FRAME_LOST) {
        results.push_back(DecoderResync(decoder));
      } else if (r != DECODER_OK) {
        break;
      }
    }
    DecoderDestroy(decoder);
    std::vector<int> expected = {0, 0, 0};
    for (int i = 0; i < rejected; ++i) {
      expected.push_back(DECODER_FRAME_LOST);
      expected.push_back(DECODER_OK);
    }
    for (int r : {0, 0, 0, static_cast<int>(DECODER_END_OF_DATA)})
      expected.push_back(r);
    EXPECT_EQ(results, expected) << rejected << " rejected";
    EXPECT_EQ(pcm.samples.size(), 6u * 1152 * 2) << rejected << " rejected";
  }
}

struct LossCase {
  int rejected;
  size_t writes;
};

class PluginRetries : public PluginFixture, public ::testing::WithParamInterface<LossCase> {};

// One pass decodes once and retries four times: five rejected frames in a row end the
// stream, four are passed over.
TEST_P(PluginRetries, FiveLostFramesInOnePassEndThePlayback) {
  const LossCase& c = GetParam();
  PlayToTheEnd(GoodBadGood(c.rejected));
  EXPECT_EQ(Count("Write"), c.writes);
  EXPECT_EQ(Count("post"), 1u);
  EXPECT_EQ(decodedSamples.load(), c.writes * 1152);
  EXPECT_EQ(Calls().back().name, "post");
}

INSTANTIATE_TEST_SUITE_P(Plugin, PluginRetries,
                         ::testing::Values(LossCase{1, 6}, LossCase{4, 6}, LossCase{5, 3},
                                           LossCase{8, 3}));

} // namespace
