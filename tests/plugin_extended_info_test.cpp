// The media library's query, winampGetExtendedFileInfo: every key on a tagged and an
// untagged file, small buffers, unknown keys and missing files, answers while another file
// plays (paused in the middle and played on to the end whole), the export by name in the
// built module, and the Windows DLL under Wine giving the native answers. Also the
// information box's ReplayGain lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plugin/file_info.h"
#include "plugin_test_host.h"
#include "stream_fixtures.h"
#include "test_support.h"

namespace {

using namespace plugin_test;

// One full path serves both the check for mutagen and the tagging script, so the interpreter that
// was checked is the one that runs.
const std::string kPython = "/usr/bin/python3";

// Equality takes in both the result and the text, so a known key with no value, {1, ""}, stays
// distinct from a refused one, {0, ""}.
struct Answer {
  int result;
  std::string value;
  bool operator==(const Answer& o) const { return result == o.result && value == o.value; }
};

// Asks with a buffer 16 bytes longer than the size it tells the function, filled with '#'. With
// size 4 the vector has 20 bytes and indexes 4 to 19 must still be '#' afterwards. With size 0 or
// below it has 17, and all of them must be untouched.
Answer Ask(const std::string& file, const char* key, int size = 4096) {
  std::vector<char> value(static_cast<size_t>(size > 0 ? size : 1) + 16, '#');
  const int result = winampGetExtendedFileInfo(file.c_str(), key, value.data(), size);
  // Nothing past value_size is touched.
  for (size_t i = static_cast<size_t>(size > 0 ? size : 0); i < value.size(); ++i)
    EXPECT_EQ(value[i], '#') << key << " wrote past value_size " << size;
  // With no room, or a result of 0, the buffer may hold nothing but '#' and no terminator, so it
  // must not be read as a string.
  if (size <= 0 || result == 0) return {result, std::string()};
  EXPECT_NE(std::memchr(value.data(), '\0', static_cast<size_t>(size)), nullptr)
      << key << ": no terminator within " << size;
  return {result, std::string(value.data())};
}

// AskAll and the Wine test both walk this list. A key added here also needs an entry in
// TaggedFile's table, which compares the number of answers.
const char* const kKeys[] = {"type",
                             "family",
                             "artist",
                             "title",
                             "album",
                             "albumartist",
                             "year",
                             "genre",
                             "comment",
                             "track",
                             "disc",
                             "composer",
                             "publisher",
                             "length",
                             "bitrate",
                             "formatinformation",
                             "replaygain_track_gain",
                             "replaygain_track_peak",
                             "replaygain_album_gain",
                             "replaygain_album_peak"};

class ExtendedInfo : public ::testing::Test {
protected:
  // Builds both files afresh for each test from one WAV. A skip here keeps the test body from
  // running, but TearDown still runs.
  void SetUp() override {
    InstallHost(); // Init: the library is initialised
    test::InitialiseLibrary();
    if (!test::ToolAvailable("lame")) GTEST_SKIP() << "lame is not installed";
    if (!test::Run(kPython + " -c 'import mutagen'"))
      GTEST_SKIP() << "python3-mutagen is not installed for /usr/bin/python3";
    // 88211 sample frames: 11 more than two seconds and no multiple of the 1152 samples in an
    // MPEG-1 Layer III frame, so a length counted in whole frames would not match. In milliseconds
    // it is 88211 * 1000 / 44100 = 2000, rounded down.
    test::WriteSourceWav(dir.path + "/source.wav", 44100, 2, 44100 * 2 + 11);
    // LAME normally stores a track gain of its own in the file. Switching that off leaves this one
    // with no ReplayGain at all, which the empty answers and the information box test rely on.
    untagged = Encode("untagged.mp3", "-b 128 --noreplaygain");
    tagged = Encode("tagged.mp3", "-V2");
    ASSERT_FALSE(tagged.empty());
    // The script sits inside the shell's double quotes, so its Python strings use single quotes
    // only. The track gain and peak have upper-case descriptions and the album ones lower-case, so
    // both spellings have to be found. Values such as '+1.5 dB' and '0.988' are deliberately not
    // in the form the answers use.
    ASSERT_TRUE(test::Run(
        kPython +
        " -c \"import sys\nfrom mutagen.id3 import ID3, TPE1, TIT2, TALB, TPE2, TDRC, TCON, COMM, "
        "TRCK, TPOS, TCOM, TPUB, TXXX\nt = ID3()\n" +
        "t.add(TPE1(encoding=3, text=['Some Artist']))\n" +
        "t.add(TIT2(encoding=3, text=['Björk Song']))\n" +
        "t.add(TALB(encoding=3, text=['An Album']))\n" +
        "t.add(TPE2(encoding=3, text=['Various']))\n" + "t.add(TDRC(encoding=3, text=['2019']))\n" +
        "t.add(TCON(encoding=3, text=['Jazz']))\n" +
        "t.add(COMM(encoding=3, lang='eng', desc='', text=['A comment']))\n" +
        "t.add(TRCK(encoding=3, text=['3/12']))\n" + "t.add(TPOS(encoding=3, text=['1/2']))\n" +
        "t.add(TCOM(encoding=3, text=['A Composer']))\n" +
        "t.add(TPUB(encoding=3, text=['A Label']))\n" +
        "t.add(TXXX(encoding=3, desc='REPLAYGAIN_TRACK_GAIN', text=['-6.20 dB']))\n" +
        "t.add(TXXX(encoding=3, desc='REPLAYGAIN_TRACK_PEAK', text=['0.988']))\n" +
        "t.add(TXXX(encoding=3, desc='replaygain_album_gain', text=['+1.5 dB']))\n" +
        "t.add(TXXX(encoding=3, desc='replaygain_album_peak', text=['1.158751']))\n" +
        "t.save(sys.argv[1])\" " + test::Quote(tagged)));
  }
  // Ends a play that a failed ASSERT may have left running, before the fixture's members are
  // destroyed.
  void TearDown() override { gModule.Stop(); }

  // Returns the new file's path, or an empty string when lame fails, which SetUp can assert on.
  std::string Encode(const std::string& name, const std::string& options) {
    const std::string mp3 = dir.path + "/" + name;
    if (!test::Run("lame --quiet " + options + " " + test::Quote(dir.path + "/source.wav") + " " +
                   test::Quote(mp3)))
      return std::string();
    return mp3;
  }

  // Reads the facts through the stream interface, as a reference for the length and bit rate
  // answers. ASSERT can't be used in a function that returns a value, so a failed open is recorded
  // with EXPECT and zeroed properties are returned.
  static StreamProperties Properties(const std::string& path) {
    StreamProperties p{};
    Stream* stream = StreamOpenFile(path.c_str(), 0, nullptr);
    EXPECT_NE(stream, nullptr);
    if (stream == nullptr) return p;
    StreamGetProperties(stream, &p);
    StreamClose(stream);
    return p;
  }

  // Keyed by std::string rather than by pointer, so two passes over the keys can be compared with
  // a plain ==.
  std::map<std::string, Answer> AskAll(const std::string& file) {
    std::map<std::string, Answer> answers;
    for (const char* key : kKeys)
      answers[key] = Ask(file, key);
    return answers;
  }

  TempDir dir;
  std::string tagged, untagged;
};

TEST_F(ExtendedInfo, TaggedFile) {
  const StreamProperties p = Properties(tagged);
  const std::map<std::string, Answer> want = {
      {"type", {1, "0"}},
      {"family", {1, "MPEG Layer 3 Audio File"}},
      {"artist", {1, "Some Artist"}},
      {"title", {1, "Björk Song"}}, // the host's text is UTF-8 here
      {"album", {1, "An Album"}},
      {"albumartist", {1, "Various"}},
      {"year", {1, "2019"}},
      {"genre", {1, "Jazz"}},
      {"comment", {1, "A comment"}},
      {"track", {1, "3/12"}},
      {"disc", {1, "1/2"}},
      {"composer", {1, "A Composer"}},
      {"publisher", {1, "A Label"}},
      {"length", {1, std::to_string(p.length * 1000 / 44100)}},
      {"bitrate", {1, std::to_string(p.bitrate)}},
      {"replaygain_track_gain", {1, "-6.20 dB"}},
      {"replaygain_track_peak", {1, "0.988000"}},
      {"replaygain_album_gain", {1, "+1.50 dB"}},
      {"replaygain_album_peak", {1, "1.158751"}},
  };
  std::map<std::string, Answer> got = AskAll(tagged);
  EXPECT_EQ(p.length, 88211) << "the exact length of the source";
  // The table's length is worked out from the library's own properties; this literal pins it to
  // the source as well.
  EXPECT_EQ(got["length"].value, "2000");
  // Checked in pieces and taken out of the map, since its average bit rate and padding are the
  // encoder's results and not fixed here.
  const std::string format = got["formatinformation"].value;
  got.erase("formatinformation");
  for (const auto& w : want) {
    EXPECT_EQ(got[w.first].result, w.second.result) << w.first;
    EXPECT_EQ(got[w.first].value, w.second.value) << w.first;
  }
  // The loop above visits only the expected keys, so this catches a key in kKeys that the table
  // lacks.
  EXPECT_EQ(got.size(), want.size());
  EXPECT_NE(format.find("Format: MPEG-1 Layer III, 44100 Hz, stereo, "), std::string::npos)
      << format;
  EXPECT_NE(format.find(" kbit/s VBR\r\n"), std::string::npos) << format;
  EXPECT_NE(format.find("\r\nEncoder: LAME3.100\r\n"), std::string::npos) << format;
  EXPECT_NE(format.find("\r\nGapless: yes (encoder delay 576 and padding "), std::string::npos)
      << format;
  EXPECT_NE(format.find("\r\nKelvo enhancement: no\r\n"), std::string::npos) << format;
  EXPECT_EQ(format.find("\n\n"), std::string::npos);
  // Looks at the character before every '\n'. The test at > 0 comes first so that a text starting
  // with '\n' fails instead of indexing before the start.
  for (size_t at = format.find('\n'); at != std::string::npos; at = format.find('\n', at + 1))
    EXPECT_TRUE(at > 0 && format[at - 1] == '\r') << "a line not ended by CR LF";
}

TEST_F(ExtendedInfo, UntaggedFileAnswersEmptyFieldsAndItsFacts) {
  const StreamProperties p = Properties(untagged);
  std::map<std::string, Answer> got = AskAll(untagged);
  EXPECT_EQ(got["type"], (Answer{1, "0"}));
  EXPECT_EQ(got["length"], (Answer{1, "2000"}));
  EXPECT_EQ(got["bitrate"], (Answer{1, std::to_string(p.bitrate)}));
  // The answer above is compared with the library's own figure; this ties that figure to the -b
  // 128 the file was encoded with.
  EXPECT_EQ(p.bitrate, 128);
  EXPECT_NE(got["formatinformation"].value.find("128 kbit/s CBR\r\n"), std::string::npos);
  for (const char* key :
       {"artist", "title", "album", "albumartist", "year", "genre", "comment", "track", "disc",
        "composer", "publisher", "replaygain_track_gain", "replaygain_track_peak",
        "replaygain_album_gain", "replaygain_album_peak"}) {
    // Each of these keys is known, so the result is 1 even though the tag has nothing to give; 0
    // is kept for unknown keys and unreadable files.
    EXPECT_EQ(got[key], (Answer{1, ""})) << key;
  }
}

TEST_F(ExtendedInfo, SmallBuffersUnknownKeysAndFilesItCannotRead) {
  // Cut at a character boundary: "Bj" and the terminator, not half of the "ö".
  EXPECT_EQ(Ask(tagged, "title", 4), (Answer{1, "Bj"}));
  // "Bjö" is four bytes in UTF-8, as "ö" takes two, so five bytes hold it exactly with its
  // terminator. With size 4 only one byte was left for the "ö", so it was dropped whole.
  EXPECT_EQ(Ask(tagged, "title", 5), (Answer{1, "Bjö"}));
  EXPECT_EQ(Ask(tagged, "replaygain_track_gain", 3), (Answer{1, "-6"}));
  EXPECT_EQ(Ask(tagged, "family", 5), (Answer{1, "MPEG"}));
  // One byte has room for the terminator only, and the key still counts as answered.
  EXPECT_EQ(Ask(tagged, "length", 1), (Answer{1, ""}));
  EXPECT_EQ(Ask(tagged, "formatinformation", 20), (Answer{1, "Format: MPEG-1 Laye"}));
  EXPECT_EQ(Ask(tagged, "artist", 0).result, 1); // nothing written at all
  EXPECT_EQ(Ask(tagged, "title", -5).result, 1);

  // Near misses: a trailing space, an extra letter, a name cut short. Keys must match as a whole,
  // not by prefix.
  for (const char* key : {"", "unknown", "Artist ", "lengthx", "replaygain_track", "filesize"})
    EXPECT_EQ(Ask(tagged, key).result, 0) << key;
  EXPECT_EQ(Ask(dir.path + "/missing.mp3", "title").result, 0);
  EXPECT_EQ(Ask(dir.path + "/missing.mp3", "length").result, 0);
  EXPECT_EQ(Ask(dir.path, "length").result, 0) << "a folder";
  // Bytes of 0x55 never contain the run of set bits that starts an MPEG frame, so the file is
  // refused despite its extension. Unlike the family, the type needs a file that can be read.
  const std::string junk = dir.Write("junk.mp3", std::vector<uint8_t>(5000, 0x55));
  EXPECT_EQ(Ask(junk, "type").result, 0);
  EXPECT_EQ(Ask("", "title").result, 0);
  // The value pointer is null too, although the size says 10, so the call must return before it
  // writes anything.
  EXPECT_EQ(winampGetExtendedFileInfo(nullptr, "title", nullptr, 10), 0);
  char value[8] = "x";
  EXPECT_EQ(winampGetExtendedFileInfo(tagged.c_str(), nullptr, value, sizeof value), 0);

  // The family goes by the extension, any case, and needs no file.
  EXPECT_EQ(Ask(dir.path + "/none.KEL", "family"), (Answer{1, "Kelvo Enhanced MPEG Audio File"}));
  // The folder has a dot as well; only what follows the last dot of the path counts.
  EXPECT_EQ(Ask("C:\\music.x\\song.Mp3", "family"), (Answer{1, "MPEG Layer 3 Audio File"}));
  EXPECT_EQ(Ask("song.wav", "family").result, 0);
  // A bare "mp3" has no dot and therefore no extension.
  EXPECT_EQ(Ask("mp3", "family").result, 0);
}

// The bytes the scripted output took.
std::vector<uint8_t> Written() {
  std::vector<uint8_t> bytes;
  // Joined in call order, so the result doesn't depend on how the play cut its data into writes.
  for (const HostCall& call : Calls("Write"))
    bytes.insert(bytes.end(), call.bytes.begin(), call.bytes.end());
  return bytes;
}

TEST_F(ExtendedInfo, AnswersWhileAnotherFilePlays) {
  // Taken before the play starts, as the baseline for the answers given during it.
  const std::map<std::string, Answer> idleTagged = AskAll(tagged);
  const std::map<std::string, Answer> idleUntagged = AskAll(untagged);
  // An output that takes everything and plays on until told otherwise: the play stays open
  // with its stream and thread while the files are asked about.
  HostScript script;
  script.isPlaying = 1;
  SetScript(script);
  // Written() and the counts below read the whole log, so it must hold this play's calls only.
  ClearCalls();
  ASSERT_EQ(PlayFile(untagged), 0);
  ASSERT_TRUE(WaitFor([](const CallLog& log) {
    size_t bytes = 0;
    for (const HostCall& call : log)
      bytes += call.name == "Write" ? call.bytes.size() : 0;
    // 176400 bytes are one second of 16-bit stereo, half of the file's 352844, so decoding is well
    // under way before the questions start.
    return bytes > 44100 * 4;
  }));
  // The playing file and another, from two threads at once.
  std::map<std::string, Answer> whileTagged, whileUntagged;
  // Each thread fills a map of its own, and both maps are read only after the join, so the test
  // needs no lock.
  std::thread other([&] { whileTagged = AskAll(tagged); });
  whileUntagged = AskAll(untagged);
  other.join();
  EXPECT_EQ(whileTagged, idleTagged);
  EXPECT_EQ(whileUntagged, idleUntagged);
  EXPECT_EQ(gModule.GetLength(), 2000) << "the playback record is untouched";
  EXPECT_EQ(Count("post"), 0u) << "the play is still going on";
  // Once the output reports that it has played out, the play can end and post its message. Without
  // this the wait below would run out.
  script.isPlaying = 0;
  SetScript(script);
  ASSERT_TRUE(WaitForCount("post", 1));
  gModule.Stop();
  // A separate decode of the same file is the reference. Samples are two bytes each, hence the
  // doubled size, and any sample lost or altered by the queries would show in the comparison.
  const test::StreamOutput whole = test::DecodeWithStream(untagged);
  std::vector<uint8_t> want(whole.pcm.size() * 2);
  std::memcpy(want.data(), whole.pcm.data(), want.size());
  EXPECT_EQ(Written(), want) << "the play went on whole";
}

TEST_F(ExtendedInfo, InfoBoxShowsTheReplayGain) {
  char text[8192];
  Stream* stream = StreamOpenFile(tagged.c_str(), 0, nullptr);
  ASSERT_NE(stream, nullptr);
  FormatInfoText(stream, tagged.c_str(), text, sizeof text);
  StreamClose(stream);
  const std::string box = text;
  // The numbers are written as in the query's answers, but lines in the box end in a plain '\n',
  // not CR LF.
  EXPECT_NE(box.find("ReplayGain (track): -6.20 dB, peak 0.988000\n"), std::string::npos) << box;
  EXPECT_NE(box.find("ReplayGain (album): +1.50 dB, peak 1.158751\n"), std::string::npos) << box;
  EXPECT_NE(box.find("Album artist: Various\nDisc: 1/2\nComposer: A Composer\nPublisher: A Label"),
            std::string::npos)
      << box;
  stream = StreamOpenFile(untagged.c_str(), 0, nullptr);
  ASSERT_NE(stream, nullptr);
  FormatInfoText(stream, untagged.c_str(), text, sizeof text);
  StreamClose(stream);
  // With no gain in the file the label must be missing altogether, not shown with an empty value.
  EXPECT_EQ(std::string(text).find("ReplayGain"), std::string::npos) << text;
}

// Calls through the loaded module's exported names instead of the function linked into this test,
// so a missing or mangled export fails here. The module gets its own Init before the first query,
// and Quit before it is unloaded.
TEST_F(ExtendedInfo, TheBuiltModuleExportsItByName) {
  const std::string module = std::string(KELVO_BIN_DIR) + "/in_kelvo.so";
  if (!test::FileExists(module)) GTEST_SKIP() << "no " << module;
  HMODULE library = LoadLibraryA(module.c_str());
  ASSERT_NE(library, nullptr);
  auto getModule =
      reinterpret_cast<GetInModuleFunction>(GetProcAddress(library, "winampGetInModule2"));
  auto query = reinterpret_cast<GetExtendedFileInfoFunction>(
      GetProcAddress(library, "winampGetExtendedFileInfo"));
  ASSERT_NE(getModule, nullptr);
  ASSERT_NE(query, nullptr);
  In_Module* loaded = getModule();
  loaded->Init();
  char value[64] = "";
  EXPECT_EQ(query(tagged.c_str(), "replaygain_track_gain", value, sizeof value), 1);
  EXPECT_STREQ(value, "-6.20 dB");
  EXPECT_EQ(query(tagged.c_str(), "album", value, sizeof value), 1);
  EXPECT_STREQ(value, "An Album");
  loaded->Quit();
  FreeLibrary(library);
}

// Wine maps drive Z: to the Unix root, so "/tmp/a.mp3" becomes "Z:\tmp\a.mp3". The path must be
// absolute.
std::string WindowsPath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

// The Windows DLL under Wine: a small host compiled here asks every key of both files and
// prints the answers as hex, which must be the native ones (the text is ASCII, so the code
// page changes nothing).
TEST_F(ExtendedInfo, TheWindowsDllUnderWineAnswersAsNatively) {
  const char* fromEnv = std::getenv("KELVO_WINDOWS_BIN");
  // A variable that is set but empty counts as unset.
  const std::string bin =
      fromEnv && *fromEnv ? fromEnv : std::string(KELVO_SOURCE_DIR) + "/build/mingw32/bin";
  if (!test::FileExists(bin + "/in_kelvo.dll"))
    GTEST_SKIP() << "no Windows build in " << bin << " (cmake --preset mingw32)";
  if (!test::ToolAvailable("wine") || !test::ToolAvailable("i686-w64-mingw32-gcc"))
    GTEST_SKIP() << "wine or i686-w64-mingw32-gcc is not installed";
  const std::string source = dir.path + "/ask.c";
  // The temporary stream closes at the end of this statement, so the source is complete before the
  // compiler reads it. The program fetches Init as the tenth pointer-sized slot of the module
  // record, which works because int and pointers are both four bytes in a 32-bit build. Hex output
  // keeps the line breaks inside formatinformation from splitting a line, and the exit codes 2 and
  // 3 make the run below fail.
  std::ofstream(source) << R"(#include <stdio.h>
#include <windows.h>
typedef int(__cdecl* Query)(const char*, const char*, char*, int);
typedef void* (__cdecl* GetModule)(void);
int main(int argc, char** argv) {
  HMODULE dll = LoadLibraryA(argv[1]);
  if (!dll) return 2;
  GetModule get = (GetModule)GetProcAddress(dll, "winampGetInModule2");
  Query query = (Query)GetProcAddress(dll, "winampGetExtendedFileInfo");
  if (!get || !query) return 3;
  void (__cdecl* init)(void) = ((void (__cdecl**)(void))get())[9];
  init();
  for (int i = 3; i < argc; ++i) {
    char value[4096];
    int result = query(argv[2], argv[i], value, sizeof value);
    printf("%s %d ", argv[i], result);
    for (const char* c = value; result && *c; ++c) printf("%02x", (unsigned char)*c);
    printf("\n");
  }
  return 0;
})";
  const std::string exe = dir.path + "/ask.exe";
  ASSERT_TRUE(
      test::Run("i686-w64-mingw32-gcc -O1 -o " + test::Quote(exe) + " " + test::Quote(source)));
  // ASCII only: the untagged file, and the tagged one's keys without the "ö".
  for (const std::string& file : {untagged, tagged}) {
    std::string keys, want;
    for (const char* key : kKeys) {
      if (file == tagged && std::strcmp(key, "title") == 0) continue;
      keys += std::string(" ") + key;
      // Builds the line the program should print: "type" answered with "0" gives "type 1 30". A
      // refused key has an empty value here, and the program prints no hex for it either.
      const Answer a = Ask(file, key);
      std::ostringstream line;
      line << key << ' ' << a.result << ' ';
      // Taken as unsigned char so that bytes above 0x7F don't turn negative, and padded by hand to
      // match %02x: a carriage return is "0d", not "d".
      for (unsigned char c : a.value)
        line << std::hex << (c < 16 ? "0" : "") << static_cast<int>(c) << std::dec;
      want += line.str() + "\n";
    }
    const std::string out = dir.path + "/wine.txt";
    // A Wine prefix beside the bin folder keeps the user's own one out of the test. It is outside
    // the test's temporary directory, so later runs can use it again.
    const std::string prefix = bin + "/../wineprefix";
    // The overrides disable mscoree and mshtml, so Wine doesn't stop to offer installing Mono or
    // Gecko. The keys go in unquoted, as none contains a space.
    ASSERT_TRUE(test::Run("(WINEPREFIX=" + test::Quote(prefix) +
                          " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' wine " +
                          test::Quote(exe) + " " + test::Quote(WindowsPath(bin + "/in_kelvo.dll")) +
                          " " + test::Quote(WindowsPath(file)) + keys + " > " + test::Quote(out) +
                          ")"));
    std::string got = test::ReadText(out);
    // The Windows C runtime ends printed lines with CR LF. Dropping every CR loses nothing of the
    // answers, whose own CRs arrive as the digits "0d".
    got.erase(std::remove(got.begin(), got.end(), '\r'), got.end());
    EXPECT_EQ(got, want) << file;
  }
}

} // namespace
