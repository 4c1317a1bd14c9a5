// The plug-in's settings: the record read from damaged and out-of-range ini texts, written and
// read back, the preamplifier's text and the ini file's place (PluginSettings); the host's
// equaliser sliders in dB (PluginEqualiser); and what each setting and the host's equaliser do
// to what plays, through the scripted host (PluginSettingsPlay).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugin/host_equaliser.h"
#include "plugin/settings.h"
#include "plugin_test_host.h"
#include "stream_fixtures.h"
#include "test_support.h"

namespace {

using namespace plugin_test;
using Bytes = std::vector<uint8_t>;

const PluginSettings kDefaults = {STREAM_REPLAY_GAIN_OFF, 0, 1, 1, 1};

bool Same(const PluginSettings& a, const PluginSettings& b) {
  return a.replayGainMode == b.replayGainMode && a.preampTenthsDb == b.preampTenthsDb &&
         a.clipPrevention == b.clipPrevention && a.gapless == b.gapless &&
         a.enhancement == b.enhancement;
}

std::string Show(const PluginSettings& s) {
  return "mode " + std::to_string(s.replayGainMode) + ", preamp " +
         std::to_string(s.preampTenthsDb) + ", clip " + std::to_string(s.clipPrevention) +
         ", gapless " + std::to_string(s.gapless) + ", enhancement " +
         std::to_string(s.enhancement);
}

// A literal with the NUL bytes inside it.
template <size_t N> std::string Raw(const char (&text)[N]) {
  return std::string(text, N - 1);
}

Bytes AsBytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

std::string Text(const std::string& path) {
  return test::ReadText(path);
}

// Resets what a test may leave in the playback record for the next: the defaults with no ini
// file, and no equaliser ever set.
void ResetPluginState() {
  SetHostIniPath("");
  LoadSettings();
  EnterCriticalSection(&gPlayback.lock);
  gPlayback.equaliser = DecoderEqualiser{};
  gPlayback.equaliserGeneration = 0;
  LeaveCriticalSection(&gPlayback.lock);
}

class PluginSettingsFixture : public ::testing::Test {
protected:
  void SetUp() override {
    InstallHost();
    test::InitialiseLibrary();
    ResetPluginState();
    ASSERT_FALSE(dir.path.empty());
  }
  void TearDown() override {
    gModule.Stop();
    ResetPluginState();
  }
  TempDir dir;
};

using PluginSettingsTest = PluginSettingsFixture;

TEST_F(PluginSettingsTest, DefaultsKeepTheDecodersOwnOutput) {
  EXPECT_TRUE(Same(SettingsDefaults(), kDefaults)) << Show(SettingsDefaults());
  EXPECT_TRUE(Same(gPlayback.settings, kDefaults));
  for (const char* path : {static_cast<const char*>(nullptr), ""}) {
    EXPECT_TRUE(Same(SettingsRead(path), kDefaults));
  }
  EXPECT_TRUE(Same(SettingsRead((dir.path + "/missing.ini").c_str()), kDefaults));
  EXPECT_TRUE(Same(SettingsRead(dir.path.c_str()), kDefaults)) << "a folder, not a file";
}

struct IniCase {
  const char* name;
  std::string text;
  PluginSettings expected;
};

TEST_F(PluginSettingsTest, IniTextsGiveTheirValuesTheDefaultsOrTheBounds) {
  const IniCase cases[] = {
      {"empty", "", kDefaults},
      {"keys outside any section", "replaygain=album\npreamp_db=5\n", kDefaults},
      {"another section", "[winamp]\nreplaygain=album\ngapless=0\n", kDefaults},
      {"every value",
       "[in_kelvo]\r\nreplaygain=album\r\npreamp_db=-4.5\r\nclip_prevention=0\r\ngapless=0\r\n"
       "enhancement=0\r\n",
       {STREAM_REPLAY_GAIN_ALBUM, -45, 0, 0, 0}},
      {"names without case, blanks and quotes",
       "[ IN_KELVO ]\n  ReplayGain = Track \nPREAMP_DB=\"+3.25 dB\"\n",
       {STREAM_REPLAY_GAIN_TRACK, 33, 1, 1, 1}},
      {"the mode as a number",
       "[in_kelvo]\nreplaygain=1\n",
       {STREAM_REPLAY_GAIN_TRACK, 0, 1, 1, 1}},
      {"out of range: clamped",
       "[in_kelvo]\nreplaygain=7\npreamp_db=99\nclip_prevention=-3\ngapless=12\nenhancement=2\n",
       {STREAM_REPLAY_GAIN_ALBUM, 150, 0, 1, 1}},
      {"far out of range: clamped",
       "[in_kelvo]\nreplaygain=-99999999999999999999999\npreamp_db=-100000000000000000000.5\n",
       {STREAM_REPLAY_GAIN_OFF, -150, 1, 1, 1}},
      {"damaged values: their defaults",
       "[in_kelvo]\nreplaygain=loud\npreamp_db=4.5.6\nclip_prevention=yes\ngapless=\n"
       "enhancement=1e3\n",
       kDefaults},
      {"the first key of the first section",
       "[in_kelvo]\ngapless=0\ngapless=1\n[other]\nenhancement=0\n[in_kelvo]\nenhancement=0\n",
       {STREAM_REPLAY_GAIN_OFF, 0, 1, 0, 1}},
      {"no newline at the end",
       "[in_kelvo]\npreamp_db=-15",
       {STREAM_REPLAY_GAIN_OFF, -150, 1, 1, 1}},
      {"broken header, lines without '=', comments",
       "[in_kelvo\ngapless=0\n[in_kelvo]\ngapless\nenhancement 0\n;clip_prevention=0\n", kDefaults},
      {"NUL and junk bytes",
       Raw("\xff\xfe\x01\n[in_kelvo]\n\x01\x02=\x03\npreamp_db=2\0junk\ngapless=0\n"),
       {STREAM_REPLAY_GAIN_OFF, 20, 1, 0, 1}},
      {"a value far longer than any",
       "[in_kelvo]\npreamp_db=" + std::string(100000, '1') + "\ngapless=0\n",
       {STREAM_REPLAY_GAIN_OFF, 150, 1, 0, 1}},
      {"a long line of junk before the section",
       std::string(300000, '[') + "\n[in_kelvo]\nenhancement=0\n",
       {STREAM_REPLAY_GAIN_OFF, 0, 1, 1, 0}},
  };
  for (const IniCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write("case.ini", AsBytes(c.text));
    const PluginSettings read = SettingsRead(path.c_str());
    EXPECT_TRUE(Same(read, c.expected)) << Show(read);
  }
}

TEST_F(PluginSettingsTest, WrittenValuesReadBackAndTheRestOfTheFileStays) {
  // A new file: the section and every key, as Windows writes them.
  const std::string fresh = dir.path + "/fresh.ini";
  const PluginSettings chosen = {STREAM_REPLAY_GAIN_ALBUM, -45, 0, 0, 1};
  ASSERT_TRUE(SettingsWrite(fresh.c_str(), chosen));
  EXPECT_EQ(Text(fresh), "[in_kelvo]\r\nreplaygain=album\r\npreamp_db=-4.5\r\nclip_prevention=0\r\n"
                         "gapless=0\r\nenhancement=1\r\n");
  EXPECT_TRUE(Same(SettingsRead(fresh.c_str()), chosen));

  // The host's file: its other sections and lines stay, our keys change where they are or
  // join the end of our section, and writing again changes nothing more.
  const std::string host =
      dir.Write("host.ini", AsBytes("; the player's\r\n[winamp]\r\nvolume=200\r\n\r\n"
                                    "[in_kelvo]\r\n gapless = 1 \r\nunknown=x\r\n\r\n"
                                    "[after]\r\nkey=v"));
  ASSERT_TRUE(SettingsWrite(host.c_str(), chosen));
  const std::string expected = "; the player's\r\n[winamp]\r\nvolume=200\r\n\r\n"
                               "[in_kelvo]\r\ngapless=0\r\nunknown=x\r\nreplaygain=album\r\n"
                               "preamp_db=-4.5\r\nclip_prevention=0\r\nenhancement=1\r\n\r\n"
                               "[after]\r\nkey=v";
  EXPECT_EQ(Text(host), expected);
  ASSERT_TRUE(SettingsWrite(host.c_str(), chosen));
  EXPECT_EQ(Text(host), expected);
  EXPECT_TRUE(Same(SettingsRead(host.c_str()), chosen));

  // A file ending without a newline and no section of ours.
  const std::string open = dir.Write("open.ini", AsBytes("[winamp]\nvolume=1"));
  ASSERT_TRUE(SettingsWrite(open.c_str(), kDefaults));
  EXPECT_EQ(Text(open).substr(0, 31), "[winamp]\nvolume=1\r\n[in_kelvo]\r\n");
  EXPECT_TRUE(Same(SettingsRead(open.c_str()), kDefaults));

  // Values out of range are written clamped.
  ASSERT_TRUE(SettingsWrite(fresh.c_str(), {9, 999, 5, -1, 7}));
  EXPECT_TRUE(Same(SettingsRead(fresh.c_str()), {STREAM_REPLAY_GAIN_ALBUM, 150, 1, 1, 1}));

  EXPECT_FALSE(SettingsWrite((dir.path + "/no folder/x.ini").c_str(), chosen));
  EXPECT_FALSE(SettingsWrite("", chosen));
}

TEST_F(PluginSettingsTest, PreampTextRoundsToTenthsAndRefusesOtherText) {
  const struct {
    int32_t tenths;
    const char* text;
  } formatted[] = {{0, "0.0"},    {-45, "-4.5"}, {-5, "-0.5"},
                   {150, "15.0"}, {7, "0.7"},    {-150, "-15.0"}};
  for (const auto& f : formatted) {
    char text[16];
    FormatPreamp(f.tenths, text, sizeof text);
    EXPECT_STREQ(text, f.text);
  }
  char small[3];
  FormatPreamp(-45, small, sizeof small);
  EXPECT_STREQ(small, "-4");

  const struct {
    const char* text;
    int32_t tenths;
  } parsed[] = {{"-4.5", -45},  {"+3", 30},     {" 12.34 ", 123}, {"1.25", 13},
                {"-0.05", -1},  {".5", 5},      {"5.", 50},       {"3dB", 30},
                {"-3 db", -30}, {"0.04999", 0}, {"15.0", 150},    {"00012", 120}};
  for (const auto& p : parsed) {
    int32_t tenths = 9999;
    EXPECT_TRUE(ParsePreamp(p.text, &tenths)) << p.text;
    EXPECT_EQ(tenths, p.tenths) << p.text;
  }
  for (const char* bad :
       {"", " ", "-", ".", "4.5.6", "1e3", "dB", "abc", "3 dB x", "--1", "+-1", "1,5", "0x10"}) {
    int32_t tenths = 9999;
    EXPECT_FALSE(ParsePreamp(bad, &tenths)) << bad;
    EXPECT_EQ(tenths, 9999) << bad;
  }
  EXPECT_FALSE(ParsePreamp(nullptr, nullptr));
  for (int32_t v = kLeastPreampTenthsDb; v <= kGreatestPreampTenthsDb; ++v) {
    char text[16];
    FormatPreamp(v, text, sizeof text);
    int32_t back = 9999;
    ASSERT_TRUE(ParsePreamp(text, &back)) << text;
    ASSERT_EQ(back, v) << text;
  }
}

// The ini file: the host's answer, else beside the module, else none.
TEST_F(PluginSettingsTest, TheIniFileIsTheHostsElseBesideTheModule) {
  char path[kPathBufferBytes];
  SetHostIniPath("/players/one/winamp.ini");
  EXPECT_TRUE(SettingsIniPath(MainWindow(), nullptr, path, sizeof path));
  EXPECT_STREQ(path, "/players/one/winamp.ini");
  // A path that does not fit is not cut: without a module there is then no file.
  char short_[10];
  EXPECT_FALSE(SettingsIniPath(MainWindow(), nullptr, short_, sizeof short_));
  EXPECT_STREQ(short_, "");

  SetHostIniPath("");
  EXPECT_FALSE(SettingsIniPath(MainWindow(), nullptr, path, sizeof path));
  EXPECT_STREQ(path, "");
  EXPECT_FALSE(SettingsIniPath(nullptr, nullptr, path, sizeof path));

  const std::string module = std::string(KELVO_BIN_DIR) + "/in_kelvo.so";
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  EXPECT_TRUE(SettingsIniPath(MainWindow(), handle, path, sizeof path));
  EXPECT_EQ(std::string(path), std::string(KELVO_BIN_DIR) + "/in_kelvo.ini");
  // The host's answer wins over the module's folder.
  SetHostIniPath("/players/two/winamp.ini");
  EXPECT_TRUE(SettingsIniPath(MainWindow(), handle, path, sizeof path));
  EXPECT_STREQ(path, "/players/two/winamp.ini");
  dlclose(handle);
}

// Init's reading, the dialog's writing, and Config without a dialog.
TEST_F(PluginSettingsTest, LoadedFromTheHostsIniAndStoredBackThere) {
  const std::string ini = dir.Write(
      "winamp.ini", AsBytes("[winamp]\nskin=base\n[in_kelvo]\nreplaygain=track\ngapless=0\n"));
  SetHostIniPath(ini);
  LoadSettings();
  EXPECT_TRUE(Same(gPlayback.settings, {STREAM_REPLAY_GAIN_TRACK, 0, 1, 0, 1}));
  EXPECT_EQ(std::string(gPlayback.iniPath), ini);

  // Config has no dialog here: nothing is shown and nothing changes.
  ClearCalls();
  gModule.Config(MainWindow());
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(Same(gPlayback.settings, {STREAM_REPLAY_GAIN_TRACK, 0, 1, 0, 1}));

  const PluginSettings chosen = {STREAM_REPLAY_GAIN_ALBUM, -30, 0, 1, 0};
  EXPECT_TRUE(StoreSettings(chosen));
  EXPECT_TRUE(Same(gPlayback.settings, chosen));
  EXPECT_TRUE(Same(SettingsRead(ini.c_str()), chosen));
  EXPECT_NE(Text(ini).find("[winamp]\nskin=base\n"), std::string::npos) << Text(ini);

  // Without an ini file the choice still holds until Quit.
  SetHostIniPath("");
  LoadSettings();
  EXPECT_FALSE(StoreSettings(chosen));
  EXPECT_TRUE(Same(gPlayback.settings, chosen));
}

TEST(PluginEqualiser, SlidersMapBothEndsAndTheMiddleExactly) {
  const struct {
    int value;
    double db;
  } exact[] = {{0, 12.0}, {31, 0.0}, {63, -12.0}, {-5, 12.0}, {64, -12.0}, {255, -12.0}};
  for (const auto& e : exact)
    EXPECT_EQ(HostSliderDb(e.value), e.db) << e.value;
  EXPECT_DOUBLE_EQ(HostSliderDb(1), 12.0 * 30 / 31);
  EXPECT_DOUBLE_EQ(HostSliderDb(15), 12.0 * 16 / 31);
  EXPECT_DOUBLE_EQ(HostSliderDb(32), -12.0 / 32);
  EXPECT_DOUBLE_EQ(HostSliderDb(47), -6.0);
  EXPECT_DOUBLE_EQ(HostSliderDb(62), -12.0 * 31 / 32);
  for (int v = 1; v <= 63; ++v)
    EXPECT_LT(HostSliderDb(v), HostSliderDb(v - 1)) << v;

  char data[kHostEqualiserBands] = {0, 31, 63, 47, static_cast<char>(200), 15, 1, 62, 32, 31};
  const DecoderEqualiser eq = HostEqualiser(5, data, 63);
  EXPECT_EQ(eq.on, 1);
  EXPECT_EQ(eq.preampDb, -12.0);
  for (int band = 0; band < kHostEqualiserBands; ++band)
    EXPECT_EQ(eq.bandDb[band], HostSliderDb(static_cast<unsigned char>(data[band]))) << band;
  EXPECT_EQ(eq.bandDb[4], -12.0) << "a byte over 127 is not a negative slider";
  EXPECT_EQ(HostEqualiser(0, data, 31).on, 0);
  EXPECT_EQ(HostEqualiser(0, data, 31).preampDb, 0.0);
}

// ---- What plays --------------------------------------------------------------------------

const std::string kSample = std::string(KELVO_SOURCE_DIR) + "/data/sample.mp3";
const std::string kDemo = std::string(KELVO_SOURCE_DIR) + "/data/demo.kel";

Bytes PcmBytes(const std::vector<int16_t>& pcm) {
  Bytes bytes(pcm.size() * 2);
  if (!pcm.empty()) std::memcpy(bytes.data(), pcm.data(), bytes.size());
  return bytes;
}

// The stream layer's own decode with what the settings ask for, and the equaliser from the
// first frame when there is one.
struct Expected {
  Bytes bytes;
  int rate = 0;
};
Expected DecodeAsSet(const std::string& path, const PluginSettings& s,
                     const DecoderEqualiser* equaliser = nullptr) {
  const int32_t options =
      (s.gapless ? 0 : STREAM_KEEP_ALL) | (s.enhancement ? 0 : STREAM_BASE_BAND);
  int32_t error = 0;
  Stream* stream = StreamOpenFile(path.c_str(), options, &error);
  if (stream == nullptr) return {};
  if (s.replayGainMode != STREAM_REPLAY_GAIN_OFF)
    StreamSetReplayGain(stream, s.replayGainMode, s.preampTenthsDb / 10.0, s.clipPrevention,
                        nullptr);
  if (equaliser != nullptr) StreamSetEqualiser(stream, equaliser);
  const test::StreamOutput out = test::DecodeAndClose(stream, STREAM_OK);
  return {PcmBytes(out.pcm), out.properties.sampleRate};
}

// sample.mp3 behind an ID3v2.3 tag with a track gain of -6 dB and no peak.
Bytes TaggedSample() {
  const std::string body = Raw("\0replaygain_track_gain\0-6.00 dB");
  const std::string frame = Raw("TXXX\0\0\0") + static_cast<char>(body.size()) + Raw("\0\0") + body;
  const std::string tag = Raw("ID3\x03\0\0\0\0\0") + static_cast<char>(frame.size()) + frame;
  Bytes bytes = AsBytes(tag);
  test::Append(bytes, test::ReadFile(kSample));
  return bytes;
}

class PluginSettingsPlay : public PluginSettingsFixture {
protected:
  // Plays to the end-of-stream message with a strict simulated output; what it took.
  OutputRecord PlayWhole(const std::string& path) {
    HostScript script;
    script.simulated = true;
    script.strict = true;
    script.bufferBytes = 16384;
    SetScript(script);
    ClearCalls();
    EXPECT_EQ(PlayFile(path), 0);
    EXPECT_TRUE(WaitForCount("post", 1));
    gModule.Stop();
    return Output();
  }
};

struct PlayCase {
  const char* name;
  bool tagged; // the sample with its ReplayGain tag, else demo.kel or the sample
  bool kelvo;
  PluginSettings settings;
  bool changes; // the output differs from the defaults'
};

TEST_F(PluginSettingsPlay, EachSettingShapesTheNextFile) {
  const std::string tagged = dir.Write("tagged.mp3", TaggedSample());
  const PlayCase cases[] = {
      {"defaults", false, false, kDefaults, false},
      {"defaults on a Kelvo stream", false, true, kDefaults, false},
      {"gapless off", false, false, {STREAM_REPLAY_GAIN_OFF, 0, 1, 0, 1}, true},
      {"enhancement off", false, true, {STREAM_REPLAY_GAIN_OFF, 0, 1, 1, 0}, true},
      {"track gain from the tag", true, false, {STREAM_REPLAY_GAIN_TRACK, 0, 1, 1, 1}, true},
      {"album mode takes the track gain",
       true,
       false,
       {STREAM_REPLAY_GAIN_ALBUM, 0, 0, 1, 1},
       true},
      {"the preamplifier on a file without ReplayGain",
       false,
       false,
       {STREAM_REPLAY_GAIN_TRACK, -75, 1, 1, 1},
       true},
      {"ReplayGain off leaves the tag and the preamplifier",
       true,
       false,
       {STREAM_REPLAY_GAIN_OFF, -75, 1, 1, 1},
       false},
  };
  for (const PlayCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.tagged ? tagged : c.kelvo ? kDemo : kSample;
    StoreSettings(c.settings);
    const OutputRecord out = PlayWhole(path);
    const Expected expected = DecodeAsSet(path, c.settings);
    ASSERT_FALSE(expected.bytes.empty());
    EXPECT_TRUE(out.accepted == expected.bytes)
        << out.accepted.size() << " bytes, expected " << expected.bytes.size();
    ASSERT_EQ(out.opens.size(), 1u);
    EXPECT_EQ(out.opens[0].first, expected.rate);
    EXPECT_EQ(expected.bytes != DecodeAsSet(path, kDefaults).bytes, c.changes);
  }
  // The Kelvo stream's base plays at the base's own rate, half the enhanced one.
  StoreSettings({STREAM_REPLAY_GAIN_OFF, 0, 1, 1, 0});
  const int baseRate = PlayWhole(kDemo).opens.at(0).first;
  StoreSettings(kDefaults);
  EXPECT_EQ(2 * baseRate, PlayWhole(kDemo).opens.at(0).first);
}

TEST_F(PluginSettingsPlay, SettingsChangedWhilePlayingApplyFromTheNextFile) {
  HostScript script;
  script.simulated = true;
  script.bufferBytes = 16384;
  script.drainBytes = 0; // nothing plays until the test lets it
  SetScript(script);
  ASSERT_EQ(PlayFile(kSample), 0);
  ASSERT_TRUE(WaitUntil([] { return Output().accepted.size() == 16384; }));
  StoreSettings({STREAM_REPLAY_GAIN_TRACK, -90, 1, 0, 1});
  ASSERT_TRUE(WaitUntil([] {
    DrainOutput(1 << 20);
    return Count("post") == 1;
  }));
  gModule.Stop();
  EXPECT_TRUE(Output().accepted == DecodeAsSet(kSample, kDefaults).bytes);
  EXPECT_TRUE(PlayWhole(kSample).accepted ==
              DecodeAsSet(kSample, {STREAM_REPLAY_GAIN_TRACK, -90, 1, 0, 1}).bytes);
}

// Every band up 12 dB but the top ones, the preamplifier down 3.
char gBoost[kHostEqualiserBands] = {0, 0, 5, 10, 0, 20, 31, 40, 50, 63};
constexpr int kBoostPreamp = 39;

TEST_F(PluginSettingsPlay, TheHostsEqualiserShapesTheNextFilesFromTheirFirstFrame) {
  gModule.EQSet(1, gBoost, kBoostPreamp);
  const DecoderEqualiser eq = HostEqualiser(1, gBoost, kBoostPreamp);
  for (const std::string& path : {kSample, kDemo}) {
    SCOPED_TRACE(path);
    const Bytes expected = DecodeAsSet(path, kDefaults, &eq).bytes;
    EXPECT_TRUE(PlayWhole(path).accepted == expected);
    EXPECT_TRUE(expected != DecodeAsSet(path, kDefaults).bytes);
  }
  gModule.EQSet(0, gBoost, kBoostPreamp);
  EXPECT_TRUE(PlayWhole(kSample).accepted == DecodeAsSet(kSample, kDefaults).bytes);
}

// The equaliser switched on while a file plays and off again: the output changes between the
// two, and after the block in hand when it went off and the granule the decoder crossfades
// over, is the plain decode's to the byte.
TEST_F(PluginSettingsPlay, EqualiserOnWhilePlayingChangesTheOutputAndOffRestoresIt) {
  const Bytes plain = DecodeAsSet(kSample, kDefaults).bytes;
  ASSERT_GT(plain.size(), 300000u);
  constexpr size_t kBlockBytes = 1152 * 4; // one frame of 44.1 kHz stereo
  HostScript script;
  script.simulated = true;
  script.bufferBytes = 65536;
  script.drainBytes = 0;
  SetScript(script);
  ASSERT_EQ(PlayFile(kSample), 0);
  // The output full: the thread holds one block it has decoded and waits.
  ASSERT_TRUE(WaitUntil([] { return Output().accepted.size() == 65536; }));
  gModule.EQSet(1, gBoost, kBoostPreamp);
  const size_t on = Output().accepted.size();
  // Another 128 KiB played: the thread fills the room again and waits.
  int64_t toPlay = 131072;
  ASSERT_TRUE(WaitUntil([&] {
    toPlay -= DrainOutput(toPlay);
    return toPlay == 0 && Output().accepted.size() == 65536 + 131072;
  }));
  gModule.EQSet(0, gBoost, kBoostPreamp);
  const size_t off = Output().accepted.size();
  ASSERT_TRUE(WaitUntil([] {
    DrainOutput(1 << 20);
    return Count("post") == 1;
  }));
  gModule.Stop();
  const Bytes out = Output().accepted;
  ASSERT_EQ(out.size(), plain.size());
  size_t first = out.size();
  size_t last = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == plain[i]) continue;
    if (first == out.size()) first = i;
    last = i;
  }
  ASSERT_LT(first, out.size()) << "the equaliser changed nothing";
  EXPECT_GE(first, on) << "bytes written before EQSet changed";
  EXPECT_LT(first, on + 2 * kBlockBytes) << "the equaliser came late";
  EXPECT_GT(last, off - kBlockBytes);
  EXPECT_LT(last, off + kBlockBytes + kBlockBytes / 2)
      << "the output did not come back to the plain decode";
}

} // namespace
