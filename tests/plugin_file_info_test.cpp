// The plug-in's playlist titles and lengths and its information box, on files made by lame
// and tagged by mid3v2; the conversion of tag text into the host's encoding.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "plugin/file_info.h"
#include "stream_fixtures.h"
#include "test_support.h"

namespace {

// Text with a 2-, a 3- and a 4-byte character: "a", U+00E9, U+20AC, U+1D11E, "b".
const char kMixed[] = "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E"
                      "b";

// The braces zero the whole struct, so fields other than artist and title read as empty. strcpy
// checks no bounds: both strings must fit the struct's arrays with their terminators.
StreamTags Tags(const char* artist, const char* title) {
  StreamTags tags{};
  strcpy(tags.artist, artist);
  strcpy(tags.title, title);
  return tags;
}

// Crosses every tag case with every path, 30 titles in all. A tag supplies the title only when its
// title field is filled; an artist alone falls back to the file name, just as empty or absent tags
// do.
TEST(PluginFileInfoTitle, FromTagsOrFileName) {
  const char* paths[] = {"C:\\music\\a song.mp3", "dir/sub\\b.kel", "noext", ".hidden", "a.b.c.mp3",
                         "folder.d/file"};
  // Parallel to paths: names[i] is the title expected of paths[i]. Both slash kinds end a folder
  // and only the last extension goes, so "a.b.c.mp3" gives "a.b.c". A leading dot starts no
  // extension, and neither does a dot in a folder's name.
  const char* names[] = {"a song", "b", "noext", ".hidden", "a.b.c", "file"};
  const StreamTags both = Tags("Bj\xC3\xB6rk", "J\xC3\xB3ga");
  const StreamTags titleOnly = Tags("", "J\xC3\xB3ga");
  const StreamTags artistOnly = Tags("Bj\xC3\xB6rk", "");
  const StreamTags none = Tags("", "");
  struct Case {
    const char* what;
    const StreamTags* tags;
    const char* expected; // null: the file name
  };
  const Case cases[] = {{"artist and title", &both, "Bj\xC3\xB6rk - J\xC3\xB3ga"},
                        {"title only", &titleOnly, "J\xC3\xB3ga"},
                        {"artist only", &artistOnly, nullptr},
                        {"empty tags", &none, nullptr},
                        {"no tags", nullptr, nullptr}};
  for (const Case& c : cases) {
    for (size_t i = 0; i < std::size(paths); ++i) {
      SCOPED_TRACE(std::string(c.what) + ", " + paths[i]);
      char title[260];
      // With no zero bytes beforehand, a title left unwritten or unterminated fails the comparison
      // instead of passing by luck.
      memset(title, 'x', sizeof title);
      FormatTitle(c.tags, paths[i], title, sizeof title);
      EXPECT_STREQ(title, c.expected != nullptr ? c.expected : names[i]);
    }
  }
}

// The size counts the terminator, so at most size - 1 characters arrive, and a title that is too
// long is cut rather than refused.
TEST(PluginFileInfoTitle, BoundedByTheBuffer) {
  const StreamTags tags = Tags("Artist", "Title");
  struct Case {
    size_t size;
    const char* expected;
  };
  // "Artist - Title" has 14 characters. Size 11 leaves room for 10, "Artist - T"; size 8 leaves 7,
  // which ends on the space after the artist; size 1 holds the terminator alone.
  const Case cases[] = {
      {1, ""}, {4, "Art"}, {8, "Artist "}, {11, "Artist - T"}, {64, "Artist - Title"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // A heap block of exactly the stated size lets the address sanitizer catch a write even one
    // byte past it.
    std::unique_ptr<char[]> title(new char[c.size]);
    FormatTitle(&tags, "x.mp3", title.get(), c.size);
    EXPECT_STREQ(title.get(), c.expected);
    std::unique_ptr<char[]> name(new char[c.size]);
    FormatTitle(nullptr, "dir/longer name.mp3", name.get(), c.size);
    // substr stops at the end of the string, so the same expression serves the cut sizes and the
    // whole name: size 4 gives "lon", size 64 all 11 characters.
    EXPECT_EQ(std::string(name.get()), std::string("longer name").substr(0, c.size - 1));
  }
  char untouched = 'x';
  // Size 0 has no room even for a terminator, so the one byte behind the pointer must keep its
  // value.
  FormatTitle(&tags, "x.mp3", &untouched, 0);
  EXPECT_EQ(untouched, 'x');
}

// The expected output is a prefix of the input's own bytes, so the test holds where the host's
// encoding is UTF-8. A character that does not fit whole is dropped whole.
TEST(PluginFileInfoHostText, CutsAtCharacterBoundaries) {
  struct Case {
    size_t size;
    size_t kept; // bytes of kMixed
  };
  // a | é: 1-2 | €: 3-5 | U+1D11E: 6-9 | b: 10
  const Case cases[] = {{1, 0}, {2, 1}, {3, 1},  {4, 3},   {5, 3},   {6, 3},   {7, 6},
                        {8, 6}, {9, 6}, {10, 6}, {11, 10}, {12, 11}, {13, 11}, {40, 11}};
  // Size 6 leaves 5 bytes of text, which would end two bytes into the euro sign, so the cut moves
  // back to 3. Sizes 8 to 10 all end inside the 4-byte character and keep 6; size 11 is the first
  // to hold it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::unique_ptr<char[]> out(new char[c.size]);
    Utf8ToHostText(kMixed, out.get(), c.size);
    EXPECT_EQ(std::string(out.get()), std::string(kMixed, c.kept));
  }
  char untouched = 'x';
  Utf8ToHostText(kMixed, &untouched, 0);
  EXPECT_EQ(untouched, 'x');
  char out[8];
  // A null text counts as an empty one: the output is still terminated.
  Utf8ToHostText(nullptr, out, sizeof out);
  EXPECT_STREQ(out, "");
}

// Malformed text is passed on as it stands, not repaired or rejected; what matters is that looking
// back for a character boundary stops within the buffer.
TEST(PluginFileInfoHostText, InvalidUtf8StaysInBounds) {
  struct Case {
    const char* what;
    const char* text;
    size_t size;
    const char* expected;
  };
  // Text that fits is left alone, even with a broken end. In the second case 3 bytes fit and the
  // cut would fall between F0 and 9D, so the F0 goes too. Where stepping back finds no lead byte,
  // the cut stays at size - 1: three of the five 0x80 bytes remain. In the last case the cut falls
  // just before a new lead byte, so nothing more is dropped.
  const Case cases[] = {
      {"lone lead byte, whole", "ab\xC3", 8, "ab\xC3"},
      {"cut 4-byte lead at the end", "ab\xF0\x9D", 4, "ab"},
      {"continuation bytes only", "\x80\x80\x80\x80\x80", 4, "\x80\x80\x80"},
      {"bytes that lead nothing", "\xFF\xFE\xFF", 3, "\xFF\xFE"},
      {"lead byte before a plain byte",
       "\xE2"
       "a\xE2\x82",
       3,
       "\xE2"
       "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<char[]> out(new char[c.size]);
    Utf8ToHostText(c.text, out.get(), c.size);
    EXPECT_STREQ(out.get(), c.expected);
  }
}

// Files made once for the suite: a CBR and a VBR encode with a full mid3v2 tag, an
// untagged copy, and a file that is not audio.
class PluginFileInfoFiles : public testing::Test {
protected:
  static constexpr uint32_t kSourceFrames = 88150; // 1998.866 ms: truncation shows
  // Owned by the suite: created in SetUpTestSuite, deleted in TearDownTestSuite, and still null if
  // the tools are not installed. The path helpers below dereference it, so they may be called only
  // in between.
  static inline test::ScratchDir* dir = nullptr;
  // Stays false unless every command succeeded; SetUp then skips each test with skipReason.
  static inline bool made = false;
  static inline std::string skipReason;

  static void SetUpTestSuite() {
    test::InitialiseLibrary();
    if (!test::ToolAvailable("lame") || !test::ToolAvailable("mid3v2")) {
      skipReason = "lame or mid3v2 (python3-mutagen) is not installed";
      return;
    }
    dir = new test::ScratchDir;
    const std::string wav = dir->File("source.wav");
    test::WriteSourceWav(wav, 44100, 2, kSourceFrames);
    const std::string tag =
        " -a 'Bj\xC3\xB6rk Gu\xC3\xB0mundsd\xC3\xB3ttir' -t 'J\xC3\xB3ga \xE2\x82\xAC'"
        " -A 'Homogenic' -T 3/10 -y 1997 -g Electronic -c 'from the album' ";
    // The order matters: the copy is taken before mid3v2 runs, so it lacks the ID3 tag but keeps
    // the LAME tag that makes its length exact. The chain stops at the first command that fails.
    made = test::Run("lame --quiet -b 128 " + test::Quote(wav) + " " + test::Quote(Cbr())) &&
           test::Run("lame --quiet -V3 " + test::Quote(wav) + " " + test::Quote(Vbr())) &&
           test::Run("cp " + test::Quote(Cbr()) + " " + test::Quote(Untagged())) &&
           test::Run("mid3v2" + tag + test::Quote(Cbr())) &&
           test::Run("mid3v2" + tag + test::Quote(Vbr()));
    const std::string text = "not audio at all\n";
    test::WriteBytes(NotAudio(), std::vector<uint8_t>(text.begin(), text.end()));
    if (!made) skipReason = "lame or mid3v2 failed to make the test files";
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  void SetUp() override {
    if (!made) GTEST_SKIP() << skipReason;
  }

  // The space in this name and the extra dot in the next put quoting and extension handling to
  // work on real files.
  static std::string Cbr() { return dir->File("cbr song.mp3"); }
  static std::string Vbr() { return dir->File("vbr.song.mp3"); }
  static std::string Untagged() { return dir->File("untagged.mp3"); }
  static std::string NotAudio() { return dir->File("notes.mp3"); }

  // Reads the properties straight from the stream layer, as the reference for what the plug-in
  // reports. The checks are EXPECT because ASSERT works only in functions returning void; a failed
  // open gives zeroed properties.
  static StreamProperties Properties(const std::string& path) {
    StreamProperties properties{};
    int32_t error = STREAM_OK;
    Stream* stream = StreamOpenFile(path.c_str(), 0, &error);
    EXPECT_NE(stream, nullptr) << StreamResultText(error);
    if (stream == nullptr) return properties;
    EXPECT_EQ(StreamGetProperties(stream, &properties), STREAM_OK);
    StreamClose(stream);
    return properties;
  }

  // A failed open is recorded as a failure, yet formatting goes on with a null stream, which
  // yields just the file line. The default size must exceed the whole text, since callers compare
  // against it as complete.
  static std::string InfoText(const std::string& path, size_t size = 8192) {
    int32_t error = STREAM_OK;
    Stream* stream = StreamOpenFile(path.c_str(), 0, &error);
    EXPECT_NE(stream, nullptr) << StreamResultText(error);
    std::unique_ptr<char[]> text(new char[size]);
    FormatInfoText(stream, path.c_str(), text.get(), size);
    if (stream != nullptr) StreamClose(stream);
    // The return type copies the text into a std::string before the buffer is freed.
    return text.get();
  }
};

TEST_F(PluginFileInfoFiles, ReadFileInfoGivesTheTaggedTitleAndExactLength) {
  struct Case {
    const char* what;
    std::string path;
    const char* title;
  };
  const Case cases[] = {{"CBR, tagged", Cbr(),
                         "Bj\xC3\xB6rk Gu\xC3\xB0mundsd\xC3\xB3ttir - J\xC3\xB3ga \xE2\x82\xAC"},
                        {"VBR, tagged", Vbr(),
                         "Bj\xC3\xB6rk Gu\xC3\xB0mundsd\xC3\xB3ttir - J\xC3\xB3ga \xE2\x82\xAC"},
                        {"untagged", Untagged(), "untagged"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const StreamProperties p = Properties(c.path);
    // lame's tag makes the length exact: the source's own, gapless.
    ASSERT_EQ(p.length, int64_t{kSourceFrames});
    ASSERT_EQ(p.sampleRate, 44100);
    char title[260];
    // An impossible length, so that a call that leaves the output alone cannot pass.
    int length = -1;
    EXPECT_TRUE(ReadFileInfo(c.path.c_str(), title, sizeof title, &length));
    EXPECT_STREQ(title, c.title);
    EXPECT_EQ(length, 1998); // 88150 * 1000 / 44100, truncated
    // Ties the constant to the stream's own sample count. Rounding instead of truncating would
    // give 1999.
    EXPECT_EQ(length, p.length * 1000 / p.sampleRate);
    // Either output may be left out.
    length = -1;
    EXPECT_TRUE(ReadFileInfo(c.path.c_str(), nullptr, 0, &length));
    EXPECT_EQ(length, 1998);
    EXPECT_TRUE(ReadFileInfo(c.path.c_str(), title, sizeof title, nullptr));
    EXPECT_STREQ(title, c.title);
  }
}

// A file that cannot be opened or is not audio still gets a usable playlist entry: the title from
// its name and a length of 0. Only the return value tells the failure.
TEST_F(PluginFileInfoFiles, ReadFileInfoOnWhatCannotPlay) {
  const std::string missing = dir->File("missing.mp3");
  const std::string notAudio = NotAudio();
  for (const std::string& path : {missing, notAudio}) {
    SCOPED_TRACE(path);
    char title[260];
    memset(title, 'x', sizeof title);
    int length = -1;
    EXPECT_FALSE(ReadFileInfo(path.c_str(), title, sizeof title, &length));
    EXPECT_EQ(std::string(title), path == missing ? "missing" : "notes");
    EXPECT_EQ(length, 0);
  }
  // With both outputs left out, the result is still reported.
  EXPECT_FALSE(ReadFileInfo(missing.c_str(), nullptr, 0, nullptr));
}

TEST_F(PluginFileInfoFiles, InfoTextOfCbrAndVbrFiles) {
  struct Case {
    const char* what;
    std::string path;
    const char* rateKind;
  };
  const Case cases[] = {{"CBR", Cbr(), "CBR"}, {"VBR", Vbr(), "VBR"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const StreamProperties p = Properties(c.path);
    // The expected text below states "Gapless: yes" and an encoder line outright, so these checks
    // show first that the file really has them.
    ASSERT_EQ(p.gapless, 1);
    ASSERT_GE(p.encoderDelay, 0);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    ASSERT_EQ(std::string(p.encoder).rfind("LAME", 0), 0u) << p.encoder;
    if (std::string(c.rateKind) == "CBR") {
      EXPECT_EQ(p.bitrate, 128);
    }
    // lame's own analysis puts a track gain (no peak) into the LAME tag.
    StreamReplayGain g{};
    Stream* stream = StreamOpenFile(c.path.c_str(), 0, nullptr);
    ASSERT_NE(stream, nullptr);
    StreamGetReplayGain(stream, &g);
    StreamClose(stream);
    // Exactly one of the four values is present, which is why the expected text has a single
    // ReplayGain line and no peak.
    ASSERT_TRUE(g.hasTrackGain && !g.hasTrackPeak && !g.hasAlbumGain && !g.hasAlbumPeak);
    char gain[32];
    FormatReplayGainDb(g.trackGain, gain, sizeof gain);
    // Tag values are the literals given to mid3v2, while bit rate, delay, padding and gain come
    // from the stream, since they depend on the installed lame. Comparing the whole text also
    // fixes the order of the lines.
    const std::string expected =
        "File: " + c.path + "\n" + "Format: MPEG-1 Layer III, 44100 Hz, stereo, " +
        std::to_string(p.bitrate) + " kbit/s " + c.rateKind + "\n" +
        "Length: 0:01.998 (88150 samples)\n" + "Gapless: yes (encoder delay " +
        std::to_string(p.encoderDelay) + " and padding " + std::to_string(p.encoderPadding) +
        " samples trimmed)\n" + "Encoder: " + p.encoder + "\n" + "Kelvo enhancement: no\n" +
        "ReplayGain (track): " + gain + "\n" + "Title: J\xC3\xB3ga \xE2\x82\xAC\n" +
        "Artist: Bj\xC3\xB6rk Gu\xC3\xB0mundsd\xC3\xB3ttir\n" + "Album: Homogenic\n" +
        "Track: 3/10\n" + "Year: 1997\n" + "Genre: Electronic\n" + "Comment: from the album\n";
    EXPECT_EQ(InfoText(c.path), expected);
  }
  // Without tags: no tag lines.
  const std::string untagged = InfoText(Untagged());
  // Finding this line shows that a text was produced at all; without it the two absence checks
  // would pass on an empty string.
  EXPECT_NE(untagged.find("Kelvo enhancement: no\n"), std::string::npos);
  EXPECT_EQ(untagged.find("Title:"), std::string::npos);
  EXPECT_EQ(untagged.find("Artist:"), std::string::npos);
}

// The version, rate and channels of the format line, from lame's CBR encodes.
TEST_F(PluginFileInfoFiles, FormatLineOfEachVersion) {
  struct Case {
    int sampleRate;
    int channels;
    const char* lameOptions;
    const char* line;
  };
  // One sample rate for each MPEG version, with a bit rate that version allows. The line's own
  // newline is part of the match, so nothing may follow "CBR".
  const Case cases[] = {
      {32000, 2, "-b 96", "Format: MPEG-1 Layer III, 32000 Hz, stereo, 96 kbit/s CBR\n"},
      {22050, 1, "-b 32 -m m", "Format: MPEG-2 Layer III, 22050 Hz, mono, 32 kbit/s CBR\n"},
      {11025, 1, "-b 16 -m m", "Format: MPEG-2.5 Layer III, 11025 Hz, mono, 16 kbit/s CBR\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Each case overwrites the same two files, so its text has to be read before the next round.
    const std::string wav = dir->File("short.wav");
    const std::string mp3 = dir->File("short.mp3");
    test::WriteSourceWav(wav, c.sampleRate, c.channels, 20000);
    ASSERT_TRUE(test::Run(std::string("lame --quiet ") + c.lameOptions + " " + test::Quote(wav) +
                          " " + test::Quote(mp3)));
    EXPECT_NE(InfoText(mp3).find(c.line), std::string::npos) << InfoText(mp3);
  }
}

// Every size from nothing to more than the text: a prefix of the whole text, in bounds (the
// buffers are exactly that size for the address sanitizer), never ending inside a character.
TEST_F(PluginFileInfoFiles, InfoTextNeverOverrunsItsBuffer) {
  const std::string whole = InfoText(Cbr());
  // Makes sure the loop cuts through many lines, not just the file name.
  ASSERT_GT(whole.size(), 200u);
  int32_t error = STREAM_OK;
  // One stream serves all sizes, so formatting must give the same text however often it has run
  // before.
  Stream* stream = StreamOpenFile(Cbr().c_str(), 0, &error);
  ASSERT_NE(stream, nullptr);
  // Starts at 1 because size - 1 would wrap around at 0, which is tested separately below. The
  // text first fits whole at whole.size() + 1, and the loop goes one size beyond that.
  for (size_t size = 1; size <= whole.size() + 2; ++size) {
    SCOPED_TRACE(size);
    std::unique_ptr<char[]> text(new char[size]);
    FormatInfoText(stream, Cbr().c_str(), text.get(), size);
    const std::string got(text.get());
    ASSERT_LE(got.size(), size - 1);
    ASSERT_EQ(whole.compare(0, got.size(), got), 0) << got;
    if (size > whole.size()) {
      EXPECT_EQ(got, whole);
    } else {
      // Only a character that would not fit whole is left out.
      EXPECT_GE(got.size() + 3, size - 1);
      // The first byte left out. The index is valid, as got has at most size - 1 bytes and size is
      // no more than whole.size() here. A byte of the form 10xxxxxx would continue a character
      // already begun. At most 3 bytes of room go unused, when a 4-byte character misses by one.
      const size_t next = got.size();
      EXPECT_NE(static_cast<unsigned char>(whole[next]) & 0xC0, 0x80) << "cut inside a character";
    }
  }
  char untouched = 'x';
  FormatInfoText(stream, Cbr().c_str(), &untouched, 0);
  EXPECT_EQ(untouched, 'x');
  StreamClose(stream);
  char nameOnly[64];
  // Without a stream there is nothing to describe but the path.
  FormatInfoText(nullptr, "a.mp3", nameOnly, sizeof nameOnly);
  EXPECT_STREQ(nameOnly, "File: a.mp3\n");
}

// A half-rate stream with the enhancement: the rate of its frames and the rate it plays at.
TEST_F(PluginFileInfoFiles, InfoTextOfAnEnhancedHalfRateStream) {
  const std::string mux = std::string(KELVO_BIN_DIR) + "/kelvo-mux";
  if (!test::FileExists(mux)) GTEST_SKIP() << "kelvo-mux is not built";
  const std::string wav = dir->File("half.wav");
  test::WriteSourceWav(wav, 22050, 2, 50715);
  const std::string bare = dir->File("half.mp3");
  // The -t option keeps lame from writing its info tag, hence the "Gapless: no" and the missing
  // encoder line expected below.
  ASSERT_TRUE(
      test::Run("lame --quiet --nores -b 64 -t " + test::Quote(wav) + " " + test::Quote(bare)));
  const std::string script = "full res=2 tone0=60 g0 t0=100 g1 t0=100\nrepeat 80\n";
  test::WriteBytes(dir->File("script"), std::vector<uint8_t>(script.begin(), script.end()));
  const std::string kel = dir->File("half.kel");
  ASSERT_TRUE(test::Run(test::Quote(mux) + " --rewrap " + test::Quote(bare) + " " +
                        test::Quote(dir->File("script")) + " " + test::Quote(kel)));
  const std::string text = InfoText(kel);
  // The rewrapped frames change size: the bit rate is their average.
  const std::string format = "Format: MPEG-2 Layer III, 22050 Hz (44100 Hz out with the Kelvo "
                             "enhancement), stereo, " +
                             std::to_string(Properties(kel).bitrate) + " kbit/s CBR\n";
  EXPECT_NE(text.find(format), std::string::npos) << text;
  EXPECT_NE(text.find("Kelvo enhancement: yes\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Gapless: no\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Encoder:"), std::string::npos) << text;
}

// The boxes a window receives.
struct BoxLog {
  // The three lists grow together: index i in each belongs to the same box.
  std::vector<std::string> texts;
  std::vector<std::string> captions;
  std::vector<UINT> types;
};

// Stands in for the real message box. The window's context must point to a BoxLog that outlives
// the window's use; the strings are copied, so the caller's buffers may go once this returns.
void RecordBox(HWND window, const char* text, const char* caption, UINT type) {
  auto* log = static_cast<BoxLog*>(window->context);
  log->texts.push_back(text);
  log->captions.push_back(caption);
  log->types.push_back(type);
}

TEST_F(PluginFileInfoFiles, InfoBoxShowsTheTextOrWhyNot) {
  BoxLog log;
  HWND__ window = {nullptr, RecordBox, &log};
  // Both calls return 0, the failed one too: the user learns of an error from the box, not from
  // the return value.
  EXPECT_EQ(ShowInfoBox(Cbr().c_str(), &window), 0);
  const std::string missing = dir->File("missing.mp3");
  EXPECT_EQ(ShowInfoBox(missing.c_str(), &window), 0);
  // An ASSERT, since the lines below index both entries.
  ASSERT_EQ(log.texts.size(), 2u);
  EXPECT_EQ(log.texts[0], InfoText(Cbr()));
  EXPECT_EQ(log.captions[0], "Kelvo file information");
  EXPECT_EQ(log.types[0], MB_ICONINFORMATION);
  int32_t error = STREAM_OK;
  // Opens the missing file once more just to obtain the error code whose text the box should have
  // shown. The result is null, so there is nothing to close.
  EXPECT_EQ(StreamOpenFile(missing.c_str(), 0, &error), nullptr);
  EXPECT_EQ(log.texts[1], "Cannot open " + missing + ": " + StreamResultText(error) + ".");
  EXPECT_EQ(log.captions[1], "Kelvo file information");
  EXPECT_EQ(log.types[1], MB_ICONERROR);
}

} // namespace
