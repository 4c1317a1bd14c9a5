// The plug-in's entries driven through its module record by the scripted host: the record,
// the message boxes, starting and refusing playback, titles, pause and stop (PluginEntries);
// length and file information (PluginTiming); and what the decode thread hands the host
// (PluginThread). The host behaviours of real players are in plugin_host_test.cpp.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "plugin_test_host.h"
#include "stream_fixtures.h"
#include "test_support.h"

// C linkage keeps the exported name unmangled, so that a host can look it up by name.
extern "C" In_Module* winampGetInModule2();

namespace {

using namespace plugin_test;
using Bytes = std::vector<uint8_t>;

// The record as the module is loaded, taken before any test installs the host.
const In_Module kLoadedRecord = gModule;

// The main window in the form the call log keeps its arguments, for comparing with logged calls.
int64_t WindowArg() {
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(MainWindow()));
}

// Both parts of a playback are gone. The idle thread value is INVALID_HANDLE_VALUE, not null, so a
// play that failed halfway must put that value back too.
bool NothingOpen() {
  return gPlayback.stream == nullptr && gPlayback.thread == INVALID_HANDLE_VALUE;
}

// Installs the scripted host before a test and stops playback after it. The directory is a member,
// so it outlives the Stop in TearDown and a playing file keeps its folder until the thread has
// been stopped.
class PluginFixture : public ::testing::Test {
protected:
  void SetUp() override {
    InstallHost();
    ASSERT_FALSE(dir.path.empty());
  }
  // The host always stops what it played; Stop without Play is harmless.
  void TearDown() override { gModule.Stop(); }

  // Plays a file and waits for its first Write; the output then stays busy (it never stops
  // playing), so the thread idles at the end and the playback stays open.
  void PlayOneFrame(const Bytes& stream, const std::string& name = "idle.mp3") {
    // The script has to be in place before PlayFile, because the decode thread may ask the host at
    // once.
    HostScript script;
    script.isPlaying = 1;
    SetScript(script);
    // A failed ASSERT in a helper leaves the helper alone; the calling test goes on.
    ASSERT_EQ(PlayFile(dir.Write(name, stream)), 0);
    ASSERT_TRUE(WaitForCount("Write", 1));
  }

  // Plays a file with room for everything until the end-of-stream message.
  void PlayToTheEnd(const Bytes& stream, HostScript script = HostScript()) {
    // Overrides the caller's value: while the output reports that it is playing, the end-of-stream
    // message is held back and the wait below would not be met.
    script.isPlaying = 0;
    SetScript(script);
    ASSERT_EQ(PlayFile(dir.Write("whole.mp3", stream)), 0);
    ASSERT_TRUE(WaitForCount("post", 1));
  }

  TempDir dir;
};

using PluginEntries = PluginFixture;
using PluginTiming = PluginFixture;
using PluginThread = PluginFixture;

// Looks at the copy taken at load time, since the fixtures fill in the host's fields of gModule.
// The entry function must return gModule itself, as the host writes into the record it gets.
TEST(PluginRecord, DescribesTheModuleAndLeavesTheHostFieldsEmpty) {
  const In_Module& m = kLoadedRecord;
  EXPECT_EQ(winampGetInModule2(), &gModule);
  EXPECT_EQ(m.version, 0x100);
  EXPECT_STREQ(m.description, "Dravolt Ardeno Player v. 0.1");
  std::vector<std::string> extensions;
  // The list is a run of NUL-terminated strings, an extension followed by its description, and an
  // empty string ends it. Adding the length plus one steps over the terminator.
  for (const char* p = m.FileExtensions; *p != '\0'; p += std::strlen(p) + 1)
    extensions.push_back(p);
  EXPECT_EQ(extensions, (std::vector<std::string>{"mp3", "Layer 3 MPEG (*.mp3)", "kel",
                                                  "Layer 3 MPEG with Kelvo (*.kel)"}));
  EXPECT_EQ(m.is_seekable, 1);
  EXPECT_EQ(m.UsesOutputPlug, 1);
  EXPECT_EQ(m.hMainWindow, nullptr);
  EXPECT_EQ(m.hDllInstance, nullptr);
  // Fields for the host to fill in. A failure reports the index in this array, so keep the order
  // in mind when adding one.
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
  // Entries the module itself must supply.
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

// One entry that shows a message box, with what the box must say.
struct BoxCase {
  const char* entry;
  void (*call)(HWND);
  const char* text; // null: the text names the module
  const char* caption;
};

// The parameter comes through WithParamInterface because PluginFixture already derives from
// testing::Test; TestWithParam would add a second Test base.
class PluginMessageBoxes : public PluginFixture, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(PluginMessageBoxes, ShowOneInformationBoxOverTheParent) {
  const BoxCase& c = GetParam();
  c.call(MainWindow());
  const CallLog boxes = Calls("MessageBox");
  ASSERT_EQ(boxes.size(), 1u);
  // The box is the one call the host sees: the entry must not touch the output.
  EXPECT_EQ(Calls().size(), 1u);
  EXPECT_EQ(boxes[0].args, (std::vector<int64_t>{WindowArg(), MB_ICONINFORMATION}));
  // Pins the constant as well, since the line above would also pass with a wrong definition shared
  // by both sides.
  EXPECT_EQ(MB_ICONINFORMATION, 0x40u);
  if (c.text != nullptr) {
    EXPECT_EQ(boxes[0].text, c.text);
  } else {
    EXPECT_NE(boxes[0].text.find(kLoadedRecord.description), std::string::npos) << boxes[0].text;
  }
  EXPECT_EQ(boxes[0].caption, c.caption);
}

// The lambda reads gModule.About when the test runs, not while the cases are registered.
INSTANTIATE_TEST_SUITE_P(Plugin, PluginMessageBoxes,
                         ::testing::Values(BoxCase{"About", [](HWND w) { gModule.About(w); },
                                                   nullptr, "About Ardeno Plugin"}),
                         [](const ::testing::TestParamInfo<BoxCase>& info) {
                           return std::string(info.param.entry);
                         });

// A file that cannot be opened gives -1, unlike one that opens but holds no audio, which gives -2.
TEST_F(PluginEntries, MissingFileIsRefusedWithoutTouchingTheOutput) {
  EXPECT_EQ(PlayFile(dir.path + "/no such file.mp3"), -1);
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(NothingOpen());
}

// A stream and the result Play must give for it. The stream is a function so that its bytes are
// made when the test runs, not during registration.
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

// The bytes of a text without its terminating NUL.
Bytes Text(const char* text) {
  return Bytes(text, text + std::strlen(text));
}

class PluginPlayStart : public PluginFixture, public ::testing::WithParamInterface<StartCase> {};

// A stream plays when the stream layer finds audio: confirmed frame headers, one of which
// decodes.
TEST_P(PluginPlayStart, PlaysWhenTheProbeFindsAFrame) {
  const StartCase& c = GetParam();
  // The probe runs before the output is opened, so a refused stream must leave the call log empty.
  ASSERT_EQ(PlayFile(dir.Write("start.mp3", c.stream())), c.result);
  if (c.result == 0) {
    EXPECT_EQ(Count("Open"), 1u);
    EXPECT_NE(gPlayback.stream, nullptr);
  } else {
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(NothingOpen());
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
                    // A valid header with too little behind it: a 128 kbit/s frame at 44100 Hz
                    // takes 417 bytes, and 20 are left.
                    Bytes frame = test::SilentFrame(kStereo128);
                    frame.resize(20);
                    return frame;
                  },
                  -2},
        StartCase{"TwoRejectedFramesFirst",
                  [] {
                    // Rejected frames at the start must not make the probe give up while good ones
                    // follow.
                    return Cat({RejectedFrame(kStereo128), RejectedFrame(kStereo128),
                                SilentFrames(kStereo128, 4)});
                  },
                  0},
        StartCase{"Frames", [] { return SilentFrames(kStereo128, 4); }, 0},
        StartCase{"JunkBeforeTheFrames",
                  [] {
                    // Bytes that are no frame header are skipped until the frames begin.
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
  script.openResult = 250;
  SetScript(script);
  // Leftovers of an earlier playback. Play has to clear both before the thread starts, or the new
  // thread would stop at once and IsPaused would be wrong.
  gPlayback.paused.store(1);
  gPlayback.stopRequested.store(1);
  ASSERT_EQ(PlayFile(dir.Write("a.mp3", SilentFrames(kStereo128, 4))), 0);
  EXPECT_EQ(IsPaused(), 0);
  // 4 frames of 1152 samples are 4608000 / 44100 = 104 ms, in whole milliseconds.
  EXPECT_EQ(gModule.GetLength(), 4 * 1152 * 1000 / 44100);
  ASSERT_TRUE(WaitForCount("Write", 1)); // stopRequested was cleared: the thread decodes
  const CallLog calls = Calls();
  // The 250 that Open returned must be handed on to SAVSAInit. SetInfo takes the rate in kHz, so
  // 44100 becomes 44.
  const std::vector<std::pair<std::string, std::vector<int64_t>>> expected = {
      {"Open", {44100, 2, 16, 0, 0}},
      {"SetInfo", {128, 44, 2, 1}},
      {"SAVSAInit", {250, 44100}},
      {"VSASetInfo", {44100, 2}},
      {"SetVolume", {-666}}};
  ASSERT_GE(calls.size(), expected.size());
  // The log may already hold calls of the decode thread, so just the first five are compared.
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(calls[i].name, expected[i].first) << i;
    EXPECT_EQ(calls[i].args, expected[i].second) << expected[i].first;
  }
}

// A negative result from Open refuses the playback. The output was not opened, so no Close may
// follow, and the stream must be released.
TEST_F(PluginEntries, RefusedOutputLeavesNothingOpen) {
  HostScript script;
  script.openResult = -1;
  SetScript(script);
  EXPECT_EQ(PlayFile(dir.Write("a.mp3", SilentFrames(kStereo128, 4))), -2);
  EXPECT_TRUE(NothingOpen());
  EXPECT_EQ(Names(), (std::vector<std::string>{"Open"}));
}

TEST_F(PluginEntries, FailedThreadUndoesThePlay) {
  // Replaces the thread start with one that fails after the output has been opened and the host
  // told.
  gPlayback.startThread = [](LPTHREAD_START_ROUTINE) -> HANDLE { return nullptr; };
  EXPECT_EQ(PlayFile(dir.Write("a.mp3", SilentFrames(kStereo128, 4))), -2);
  // Put back before the checks, so that later tests start real threads.
  gPlayback.startThread = nullptr;
  EXPECT_TRUE(NothingOpen());
  // The undo closes the output and ends the visualisation, the same two calls Stop makes.
  EXPECT_EQ(Names(), (std::vector<std::string>{"Open", "SetInfo", "SAVSAInit", "VSASetInfo",
                                               "SetVolume", "Close", "SAVSADeInit"}));
}

// Stop passes both calls on even with nothing open, so a test that looks at the whole log after a
// Stop has to expect them.
TEST_F(PluginEntries, StopWithoutPlayClosesTheOutput) {
  gModule.Stop();
  EXPECT_EQ(Names(), (std::vector<std::string>{"Close", "SAVSADeInit"}));
  EXPECT_TRUE(NothingOpen());
}

// Stops a thread that has written its frames and is waiting for the output to play out. The log is
// cleared first so that just the calls around Stop are compared.
TEST_F(PluginEntries, StopEndsTheThreadAndReleasesEverything) {
  PlayOneFrame(SilentFrames(kStereo128, 4));
  ASSERT_TRUE(WaitForCount("IsPlaying", 1)); // all written: the end plays out
  ClearCalls();
  gModule.Stop();
  EXPECT_TRUE(NothingOpen());
  EXPECT_EQ(Names(), (std::vector<std::string>{"Close", "SAVSADeInit"}));
}

// Repeating Pause keeps the state at 1 but still reaches the output: each entry makes exactly one
// call, with the new state as its argument.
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

// A path to play and the title it must give.
struct TitleCase {
  const char* path; // relative to the working directory; the directories are made first
  const char* title;
};

class PluginTitles : public PluginFixture, public ::testing::WithParamInterface<TitleCase> {};

// Without tags the title is the file name without its folder and extension. Backslashes are
// ordinary characters in a file name here, so the paths of the other system are names of real
// files in the working directory.
TEST_P(PluginTitles, TitleIsTheBaseNameWithoutExtension) {
  const TitleCase& c = GetParam();
  // Makes the folder that the path with a slash needs.
  ASSERT_EQ(mkdir((dir.path + "/dir").c_str(), 0700), 0);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  dir.Write(c.path, SilentFrames(kStereo128, 2));
  const int result = PlayFile(c.path);
  // The working directory is restored before the result is checked, since a failed ASSERT would
  // otherwise leave later tests in the temporary directory.
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_EQ(result, 0);
  char title[kTitleBufferBytes + 8];
  int length = -1;
  // A null file asks for the one being played, so the title comes from the path given to Play.
  gModule.GetFileInfo(nullptr, title, &length);
  EXPECT_STREQ(title, c.title);
}

// The name starts after the last separator of either kind, and just the last dot ends it:
// a.b.c.mp3 keeps a.b.c.
INSTANTIATE_TEST_SUITE_P(Plugin, PluginTitles,
                         ::testing::Values(TitleCase{"C:\\music\\a.mp3", "a"},
                                           TitleCase{"a.mp3", "a"},
                                           TitleCase{"dir/sub\\b.kel", "b"},
                                           TitleCase{"a.b.c.mp3", "a.b.c"}));

// The file is made at 22050 Hz, but the enhancement doubles the output rate, so both the output
// and the visualisation must be told 44100.
TEST_F(PluginEntries, HalfRateEnhancedStreamOpensTheOutputAtTwiceItsRate) {
  const std::string mux = KELVO_BIN_DIR "/kelvo-mux";
  if (!test::FileExists(mux)) GTEST_SKIP() << "kelvo-mux not built at " << mux;
  const std::string script = dir.Write("script", Text("full res=2 tone0=64 g0 t0=188 g1 t0=188\n"
                                                      "repeat 19\n"));
  const std::string kel = dir.path + "/half.kel";
  ASSERT_EQ(
      std::system(("'" + mux + "' --silent 2 22050 2 '" + script + "' '" + kel + "'").c_str()), 0);
  ASSERT_EQ(PlayFile(kel), 0);
  const CallLog opens = Calls("Open");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].args, (std::vector<int64_t>{44100, 2, 16, 0, 0}));
  EXPECT_EQ(Calls("VSASetInfo")[0].args, (std::vector<int64_t>{44100, 2}));
}

// After Stop the title of the last file stays, here idle from idle.mp3, while length and time go
// to 0. A null and an empty name both mean the current file.
TEST_F(PluginEntries, NothingPlayingHasNoLengthNoTimeAndTheLastTitle) {
  PlayOneFrame(SilentFrames(kStereo128, 4));
  gModule.Stop();
  ClearCalls();
  EXPECT_EQ(gModule.GetLength(), 0);
  EXPECT_EQ(gModule.GetOutputTime(), 0);
  for (char* file : {static_cast<char*>(nullptr), const_cast<char*>("")}) {
    char title[kTitleBufferBytes];
    // Starts at -1 so that a 0 afterwards shows the entry wrote it.
    int length = -1;
    gModule.GetFileInfo(file, title, &length);
    EXPECT_EQ(length, 0);
    EXPECT_STREQ(title, "idle");
  }
  // These queries are answered by the module itself, without a call to the host.
  EXPECT_TRUE(Calls().empty());
}

TEST_F(PluginThread, FirstFrameReachesTheHostWithItsTimestamp) {
  PlayOneFrame(SilentFrames(kStereo128, 4));
  const CallLog calls = Calls();
  std::vector<HostCall> delivered;
  // Play's own five calls come first, from Open to SetVolume. CanWrite and dsp_isactive are
  // questions to the host, not deliveries, so they are left out too.
  for (size_t i = 5; i < calls.size(); ++i) // after Play's own calls
    if (calls[i].name != "CanWrite" && calls[i].name != "dsp_isactive")
      delivered.push_back(calls[i]);
  ASSERT_GE(delivered.size(), 4u);
  // The timestamp is the length of one frame, 1152 * 1000 / 44100 = 26 ms. Write gets 1152 samples
  // of 2 bytes for 2 channels, 4608 bytes.
  const std::vector<std::pair<std::string, std::vector<int64_t>>> expected = {
      {"SetInfo", {128, 44, 2, 1}},
      {"SAAddPCMData", {2, 16, 26}},
      {"VSAAddPCMData", {2, 16, 26}},
      {"Write", {1152 * 2 * 2}}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(delivered[i].name, expected[i].first);
    EXPECT_EQ(delivered[i].args, expected[i].second) << expected[i].first;
  }
  // The visualisation calls and Write must get the same buffer, so what is shown is what is
  // played.
  EXPECT_EQ(delivered[1].pointer, delivered[3].pointer);
  EXPECT_EQ(delivered[2].pointer, delivered[3].pointer);
}

TEST_F(PluginThread, BitrateShownIsTheAverageSoFar) {
  PlayToTheEnd(Cat({SilentFrames(kStereo128, 1), SilentFrames(kStereo160, 1)}));
  std::vector<int64_t> bitrates;
  for (const HostCall& call : Calls("SetInfo"))
    bitrates.push_back(call.args[0]);
  // Play tells the file's average, then each frame the average so far.
  EXPECT_EQ(bitrates, (std::vector<int64_t>{144, 128, 144}));
  EXPECT_EQ(Calls("SetInfo").back().args, (std::vector<int64_t>{144, 44, 2, 1}));
}

// A stream, what the host's DSP does with it, and the bytes each decoded block must then bring to
// Write.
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
  // The factor is how much longer the scripted DSP makes a block; a factor of 2 turns 4608 stereo
  // bytes into 9216.
  script.dspFactor = c.dspFactor;
  PlayToTheEnd(SilentFrames(c.header, 3), script);
  // Blocks larger than the host's limit go in two Writes.
  const CallLog writes = Calls("Write");
  std::vector<int64_t> sizes, expected;
  for (const HostCall& w : writes)
    sizes.push_back(w.args[0]);
  // Splits each of the three blocks the way the module must: full pieces of the limit, then the
  // rest. Pieces of different blocks are not joined.
  for (int block = 0; block < 3; ++block) {
    for (int64_t left = c.bytes; left > 0; left -= kLargestWriteBytes)
      expected.push_back(left < kLargestWriteBytes ? left : kLargestWriteBytes);
  }
  EXPECT_EQ(sizes, expected);
  const CallLog dsp = Calls("dsp_dosamples");
  // An inactive DSP must not be called at all. The 1152 it is given counts samples per channel, so
  // it is the same for mono and stereo.
  ASSERT_EQ(dsp.size(), c.dspActive ? 3u : 0u);
  for (const HostCall& d : dsp)
    EXPECT_EQ(d.args, (std::vector<int64_t>{1152, 16, c.channels, 44100}));
}

INSTANTIATE_TEST_SUITE_P(
    Plugin, PluginWrites,
    ::testing::Values(WriteCase{"Stereo", kStereo128, 0, 1, 2, 1152 * 4},
                      WriteCase{"StereoDoubled", kStereo128, 1, 2, 2, 1152 * 8},
                      WriteCase{"Mono", kMono128, 0, 1, 1, 1152 * 2},
                      WriteCase{"MonoDoubled", kMono128, 1, 2, 1, 1152 * 4}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// The message must wait for the output to run dry, not just for the last Write, or the end of the
// track would be cut off.
TEST_F(PluginThread, EndOfStreamIsPostedOnceWhenTheOutputHasPlayedOut) {
  HostScript script;
  script.isPlaying = 1;
  SetScript(script);
  ASSERT_EQ(PlayFile(dir.Write("a.mp3", SilentFrames(kStereo128, 3))), 0);
  // Three polls show that the thread keeps asking while the output is busy; no message may have
  // been posted by then.
  ASSERT_TRUE(WaitForCount("IsPlaying", 3));
  EXPECT_EQ(Count("post"), 0u);
  script.isPlaying = 0;
  SetScript(script);
  ASSERT_TRUE(WaitForCount("post", 1));
  // The stream stays open for the length and position until Stop.
  EXPECT_EQ(gModule.GetLength(), 3 * 1152 * 1000 / 44100);
  // Stop ends the thread before the log is read, so a second message could not slip in after the
  // count.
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
  // The log keeps the host's answer: the last poll said 0, and the post must be the very next
  // call.
  EXPECT_EQ(calls[lastPolled].args, (std::vector<int64_t>{0}));
  EXPECT_EQ(lastPolled + 1, post);
  EXPECT_EQ(calls[post].args, (std::vector<int64_t>{WindowArg(), WM_WA_MPEG_EOF, 0, 0}));
  // Pins the message number, WM_USER + 2 = 1026, which the host compares with its own.
  EXPECT_EQ(WM_WA_MPEG_EOF, 1026);
}

// A playback that is stopped did not reach its end, so the host must not be told that it did.
TEST_F(PluginThread, StopWhileTheOutputStillPlaysPostsNothing) {
  HostScript script;
  script.isPlaying = 1;
  SetScript(script);
  ASSERT_EQ(PlayFile(dir.Write("a.mp3", SilentFrames(kStereo128, 3))), 0);
  ASSERT_TRUE(WaitForCount("IsPlaying", 2));
  gModule.Stop();
  EXPECT_EQ(Count("post"), 0u);
  EXPECT_TRUE(NothingOpen());
}

// Damaged frames in the middle are skipped, however many in a row: they never end the track.
TEST_F(PluginThread, LostFramesNeverEndThePlayback) {
  for (int rejected : {1, 5, 12}) {
    SCOPED_TRACE(rejected);
    // Removes the last round's message and Writes; otherwise the old message would satisfy the
    // wait in PlayToTheEnd and the byte sum would grow.
    ClearCalls();
    Bytes stream = SilentFrames(kStereo128, 3);
    for (int i = 0; i < rejected; ++i)
      test::Append(stream, RejectedFrame(kStereo128));
    test::Append(stream, SilentFrames(kStereo128, 3));
    PlayToTheEnd(stream);
    gModule.Stop();
    int64_t bytes = 0;
    for (const HostCall& w : Calls("Write"))
      bytes += w.args[0];
    // Just the 3 good frames on each side are written, 6 * 4608 = 27648 bytes, whatever the number
    // of rejected ones between them.
    EXPECT_EQ(bytes, 6 * 1152 * 4);
  }
}

// The title and length of a file that is not playing: from its tags and its exact length.
TEST_F(PluginTiming, AnotherFilesTitleAndLengthComeFromTheFile) {
  struct Case {
    const char* name;
    Bytes bytes;
    int length;
  } cases[] = {
      {"plain.mp3", SilentFrames(kStereo128, 40), 40 * 1152 * 1000 / 44100},
      {"mpeg25.mp3", SilentFrames(0xFFE31000u, 40), 40 * 576 * 1000 / 11025},
      {"pair01.mp3", SilentFrames(0xFFEB1000u, 40), 40 * 576 * 1000 / 11025},
      {"nothing.mp3", Bytes(3000, 0), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write(c.name, c.bytes);
    // The entry takes a char* that is not const, so it gets a writable copy of the path with its
    // own terminator.
    std::vector<char> file(path.begin(), path.end());
    file.push_back('\0');
    char title[kTitleBufferBytes];
    int length = -1;
    gModule.GetFileInfo(file.data(), title, &length);
    EXPECT_EQ(length, c.length);
    const std::string name = c.name;
    EXPECT_EQ(std::string(title), name.substr(0, name.size() - 4));
  }
  // The cases above have been checked by now; just the tagged file needs these tools.
  if (!test::ToolAvailable("lame") || !test::ToolAvailable("mid3v2"))
    GTEST_SKIP() << "lame or mid3v2 is not installed";
  const std::string wav = dir.path + "/t.wav";
  const std::string mp3 = dir.path + "/t.mp3";
  // 44541 samples are exactly 1010 ms. The encoder adds delay and padding around them, so the
  // exact length comes out only when these are taken off.
  test::WriteSourceWav(wav, 44100, 2, 44100 + 441);
  ASSERT_TRUE(test::Run("lame --quiet -V2 " + test::Quote(wav) + " " + test::Quote(mp3)));
  ASSERT_TRUE(test::Run("mid3v2 -a 'The Artist' -t 'The Title' " + test::Quote(mp3)));
  std::vector<char> file(mp3.begin(), mp3.end());
  file.push_back('\0');
  char title[kTitleBufferBytes];
  int length = -1;
  gModule.GetFileInfo(file.data(), title, &length);
  EXPECT_EQ(length, 1010);
  // With both tags present the title is built from them and not from the file name t.mp3.
  EXPECT_STREQ(title, "The Artist - The Title");
}

// The info box shows the format, the exact length and the tags.
TEST_F(PluginEntries, InfoBoxDescribesTheFile) {
  const std::string path = dir.Write("box.mp3", SilentFrames(kStereo128, 40));
  std::vector<char> file(path.begin(), path.end());
  file.push_back('\0');
  // The file is not being played: the box must get its facts from the path it is given.
  EXPECT_EQ(gModule.InfoBox(file.data(), MainWindow()), 0);
  const CallLog boxes = Calls("MessageBox");
  ASSERT_EQ(boxes.size(), 1u);
  for (const char* word : {"MPEG-1", "44100 Hz", "128 kbit/s"})
    EXPECT_NE(boxes[0].text.find(word), std::string::npos) << word << " in " << boxes[0].text;
}

} // namespace
