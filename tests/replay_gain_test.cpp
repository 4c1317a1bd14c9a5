// ReplayGain: the text, RVA2 and LAME readings, the carriers' ranking on files tagged by
// mutagen and made by lame, the gain a mode chooses, the levels it gives, and that a gain of
// 1.0 leaves every output bit for bit as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/decoder.h"
#include "stream/id3v2_tag.h"
#include "stream/replay_gain.h"
#include "stream/stream.h"
#include "stream_fixtures.h"
#include "test_support.h"

namespace {

// An absolute path, so the check for mutagen in SetUp and the tagging scripts run the same
// interpreter whatever PATH holds.
const std::string kPython = "/usr/bin/python3";
const std::string kDecode = std::string(KELVO_BIN_DIR) + "/kelvo-decode";

using Bytes = std::vector<uint8_t>;

// ---- Text -------------------------------------------------------------------------------

struct TextCase {
  // The text goes to the parser as it stands, outer blanks included.
  const char* text;
  bool ok;
  // Compared only where ok is true; refused rows carry 0 as a filler.
  double value;
};

// The rows mark the edges of what is accepted: the unit may be missing, touch the number or be in
// either case, and outer blanks are dropped. 51 and -51 are the last values taken, 51.01 is
// refused. An exponent, hex digits, a blank after the sign, a second unit or letters behind the
// unit refuse the whole text rather than yield the number in front.
TEST(ReplayGainText, GainsAsTaggersWriteThemAndGarbage) {
  const TextCase cases[] = {
      {"-6.20 dB", true, -6.2},
      {"+1.5 dB", true, 1.5},
      {"-5.470000 dB", true, -5.47},
      {"+8.075000 dB", true, 8.075},
      {"  3  ", true, 3},
      {"3dB", true, 3},
      {"-0.5 DB", true, -0.5},
      {".5 dB", true, 0.5},
      {"51 dB", true, 51},
      {"-51.0 dB", true, -51},
      {"", false, 0},
      {"dB", false, 0},
      {"garbage", false, 0},
      {"NaN dB", false, 0},
      {"nan", false, 0},
      {"inf dB", false, 0},
      {"1e3 dB", false, 0},
      {"51.01 dB", false, 0},
      {"-99 dB", false, 0},
      {"99999999999999999999 dB", false, 0},
      {"--1 dB", false, 0},
      {"1.2.3 dB", false, 0},
      {"-6.2 dBx", false, 0},
      {"- 6 dB", false, 0},
      {"6 dB dB", false, 0},
      {"0x10", false, 0},
  };
  for (const TextCase& c : cases) {
    // 1234 lies outside the accepted range, so no row can produce it, and finding it afterwards
    // proves that nothing was stored.
    double db = 1234;
    EXPECT_EQ(ParseReplayGainDb(c.text, &db), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_DOUBLE_EQ(db, c.value) << '"' << c.text << '"';
    }
    if (!c.ok) {
      EXPECT_EQ(db, 1234) << "a refused text leaves the value: " << c.text;
    }
  }
}

// Peaks are linear, not dB: 0 to 64 inclusive is taken, while a sign of minus, a unit or an
// exponent refuses the text.
TEST(ReplayGainText, Peaks) {
  const TextCase cases[] = {
      {"0.988", true, 0.988},
      {"1.158751", true, 1.158751},
      {"+0.5", true, 0.5},
      {"0", true, 0},
      {" 0.749973 ", true, 0.749973},
      {"64", true, 64},
      {"-0.1", false, 0},
      {"64.5", false, 0},
      {"1e-3", false, 0},
      {"NaN", false, 0},
      {"0.9 dB", false, 0},
      {"", false, 0},
      {"1000000000000000000000000", false, 0},
  };
  for (const TextCase& c : cases) {
    // -1 is no legal peak, so an accepted text whose value was not stored fails the comparison
    // below.
    double peak = -1;
    EXPECT_EQ(ParseReplayGainPeak(c.text, &peak), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_DOUBLE_EQ(peak, c.value) << '"' << c.text << '"';
    }
  }
}

// The name travels as bytes with a length that leaves out the terminator. The result says whether
// the name is a ReplayGain one, not whether a value was stored.
bool Take(const char* name, const char* value, StreamReplayGain* gain) {
  return TakeReplayGainText(reinterpret_cast<const uint8_t*>(name), std::strlen(name), value, gain);
}

TEST(ReplayGainText, NamesWithoutCaseAndTheFirstValueWins) {
  // One struct is shared by all the calls, so their order matters: the second track gain meets the
  // -1 dB already stored.
  StreamReplayGain g{};
  EXPECT_TRUE(Take("replaygain_TRACK_gain", "-1.00 dB", &g));
  EXPECT_TRUE(Take("REPLAYGAIN_TRACK_GAIN", "-2.00 dB", &g)); // later: not taken
  EXPECT_TRUE(Take("Replaygain_Album_Peak", "0.5", &g));
  EXPECT_TRUE(Take("replaygain_album_gain", "junk", &g)); // a name, but no value
  EXPECT_FALSE(Take("MP3GAIN_MINMAX", "100,200", &g));
  EXPECT_FALSE(Take("replaygain_reference_loudness", "89.0 dB", &g));
  // One character more makes it a different name; a match on the first characters alone would take
  // it.
  EXPECT_FALSE(Take("replaygain_track_gain_", "1 dB", &g));
  EXPECT_EQ(g.hasTrackGain, 1);
  EXPECT_DOUBLE_EQ(g.trackGain, -1.0);
  EXPECT_EQ(g.hasAlbumPeak, 1);
  EXPECT_DOUBLE_EQ(g.albumPeak, 0.5);
  // The junk text was recognised by name, yet its flag must stay 0, or a gain of 0 dB would pass
  // for a real one.
  EXPECT_EQ(g.hasAlbumGain, 0);
  EXPECT_EQ(g.hasTrackPeak, 0);
}

// ---- RVA2 -------------------------------------------------------------------------------

TEST(ReplayGainRva2, MasterChannelOfTrackOrAlbum) {
  struct Case {
    const char* name;
    Bytes body;
    // Filled by position: the flags for track gain, track peak, album gain and album peak, then
    // the four values in that same order.
    StreamReplayGain want;
  };
  // Identification, then channel type, adjustment (dB x 512), peak bits, peak.
  const Bytes front = {2, 0x04, 0x00, 0};                      // front right +2 dB, no peak
  // The adjustment is signed and big endian: 0xF3F6 is 62454, less 65536 gives -3082, and -3082 /
  // 512 = -6.01953125. The peak 0x4000 is 16384 / 32768 = 0.5.
  const Bytes master = {1, 0xF3, 0xF6, 16, 0x40, 0x00};        // -6.01953125 dB, peak 0.5
  const Bytes masterNoPeak = {1, 0x02, 0x00, 0};               // +1 dB
  // 0xFC00 is -1024, so -2 dB. The 40 peak bits fill five bytes; the gain must survive although
  // the peak is left unread.
  const Bytes masterWide = {1, 0xFC, 0x00, 40, 1, 2, 3, 4, 5}; // -2 dB, a peak not read
  // The + 1 copies the identification's zero terminator too, which separates it from the first
  // channel.
  auto body = [](const char* id, std::initializer_list<Bytes> channels) {
    Bytes b(id, id + std::strlen(id) + 1);
    for (const Bytes& c : channels)
      b.insert(b.end(), c.begin(), c.end());
    return b;
  };
  // In the first row the front right channel stands before the master one, so the reader has to
  // step over its four bytes to find the gain. In the last row 16 peak bits are announced but one
  // byte follows: the gain in front of the broken peak must be dropped as well.
  const Case cases[] = {
      {"track", body("track", {front, master}), {1, 1, 0, 0, -6.01953125, 0.5, 0, 0}},
      {"album", body("album", {master}), {0, 0, 1, 1, 0, 0, -6.01953125, 0.5}},
      {"mp3gain's words", body("Track gain", {masterNoPeak}), {1, 0, 0, 0, 1, 0, 0, 0}},
      {"wide peak", body("track", {masterWide}), {1, 0, 0, 0, -2, 0, 0, 0}},
      {"other identification", body("normalize", {master}), {}},
      {"no master channel", body("track", {front}), {}},
      {"no terminator", Bytes{'t', 'r', 'a', 'c', 'k'}, {}},
      {"peak cut short", Bytes{'t', 'r', 'a', 'c', 'k', 0, 1, 0xF3, 0xF6, 16, 0x40}, {}},
  };
  for (const Case& c : cases) {
    StreamReplayGain g{};
    // Only the frame's body is handed over, without the ten header bytes.
    TakeRva2Frame(c.body.data(), c.body.size(), &g);
    EXPECT_EQ(g.hasTrackGain, c.want.hasTrackGain) << c.name;
    EXPECT_EQ(g.hasTrackPeak, c.want.hasTrackPeak) << c.name;
    EXPECT_EQ(g.hasAlbumGain, c.want.hasAlbumGain) << c.name;
    EXPECT_EQ(g.hasAlbumPeak, c.want.hasAlbumPeak) << c.name;
    EXPECT_DOUBLE_EQ(g.trackGain, c.want.trackGain) << c.name;
    EXPECT_DOUBLE_EQ(g.trackPeak, c.want.trackPeak) << c.name;
    EXPECT_DOUBLE_EQ(g.albumGain, c.want.albumGain) << c.name;
    EXPECT_DOUBLE_EQ(g.albumPeak, c.want.albumPeak) << c.name;
  }
}

// ---- The frames inside an ID3v2 tag, whole and cut -------------------------------------------

Bytes Syncsafe(size_t n) {
  // Seven bits go into each byte, highest first, so the top bit stays clear: 200 becomes 0, 0, 1,
  // 72, as 1 * 128 + 72 = 200. Bits above the 28th are lost, so n must stay below 2^28.
  return {static_cast<uint8_t>(n >> 21 & 0x7F), static_cast<uint8_t>(n >> 14 & 0x7F),
          static_cast<uint8_t>(n >> 7 & 0x7F), static_cast<uint8_t>(n & 0x7F)};
}

// The two must be different vectors, since a vector may not insert a range of its own elements.
void Add(Bytes* to, const Bytes& more) {
  to->insert(to->end(), more.begin(), more.end());
}

// The id must have at least four characters. The size counts the body alone, not the ten header
// bytes, and is syncsafe as ID3v2.4 wants it; the two zeros after it are the flags.
Bytes Id3v24Frame(const char* id, const Bytes& body) {
  Bytes frame(id, id + 4);
  Add(&frame, Syncsafe(body.size()));
  Add(&frame, {0, 0});
  Add(&frame, body);
  return frame;
}

// A TXXX body in UTF-16 with a BOM per value.
Bytes Utf16Txxx(const std::string& description, const std::string& value) {
  // Encoding byte 1 announces UTF-16 with a byte order mark.
  Bytes body = {1};
  for (const std::string* text : {&description, &value}) {
    // FF FE means little endian, which is why each character below puts its own byte first and a
    // zero second. That widening is right only for characters that fit ASCII.
    Add(&body, {0xFF, 0xFE});
    for (char c : *text)
      Add(&body, {static_cast<uint8_t>(c), 0});
    // The terminator is two bytes wide in UTF-16. It follows the value as well as the description.
    Add(&body, {0, 0});
  }
  return body;
}

// A tag with both carriers is read once whole, to have reference values, and then once for every
// shorter length.
TEST(ReplayGainId3v2, WholeTagAndEveryCutStayInBounds) {
  Bytes frames;
  Add(&frames, Id3v24Frame("TXXX", Utf16Txxx("replaygain_track_gain", "-7.25 dB")));
  Add(&frames, Id3v24Frame("TXXX", Utf16Txxx("MP3GAIN_MINMAX", "100,200")));
  // 0xFA00 is -1536, which gives -1536 / 512 = -3 dB, and the peak 0x6000 is 24576 / 32768 = 0.75.
  Add(&frames, Id3v24Frame("RVA2", {'a', 'l', 'b', 'u', 'm', 0, 1, 0xFA, 0x00, 16, 0x60, 0x00}));
  Add(&frames, Id3v24Frame("TXXX", Utf16Txxx("REPLAYGAIN_TRACK_PEAK", "0.25")));
  // Version 4, revision 0 and no flags. The size that follows leaves out the ten bytes of this
  // header.
  Bytes tag = {'I', 'D', '3', 4, 0, 0};
  Add(&tag, Syncsafe(frames.size()));
  Add(&tag, frames);
  ReplayGainSources whole{};
  StreamTags tags{};
  ASSERT_TRUE(ParseId3v2Tag(tag.data(), tag.size(), &tags, &whole));
  EXPECT_EQ(whole.userText.hasTrackGain, 1);
  EXPECT_DOUBLE_EQ(whole.userText.trackGain, -7.25);
  EXPECT_EQ(whole.userText.hasTrackPeak, 1);
  EXPECT_DOUBLE_EQ(whole.userText.trackPeak, 0.25);
  EXPECT_EQ(whole.volume.hasAlbumGain, 1);
  EXPECT_DOUBLE_EQ(whole.volume.albumGain, -3.0);
  EXPECT_DOUBLE_EQ(whole.volume.albumPeak, 0.75);
  // The carriers are kept apart: the text frames gave no album gain and RVA2 gave no track gain,
  // so neither leaks into the other's struct.
  EXPECT_EQ(whole.userText.hasAlbumGain + whole.volume.hasTrackGain, 0);
  // Each cut is parsed from a buffer of exactly its bytes (the sanitizers catch a read past
  // it) and gives only values of the whole tag.
  for (size_t size = 0; size < tag.size(); ++size) {
    // A copy rather than a shorter size on the whole tag: only then does the allocation end at the
    // cut. At size 0 the vector is empty and its data() may be null.
    std::vector<uint8_t> cut(tag.begin(), tag.begin() + static_cast<std::ptrdiff_t>(size));
    ReplayGainSources part{};
    StreamTags partTags{};
    // The result is not checked, because a cut may be refused or read in part; what counts is the
    // values it reports.
    ParseId3v2Tag(cut.data(), cut.size(), &partTags, &part);
    for (const auto& pair : {std::make_pair(&part.userText, &whole.userText),
                             std::make_pair(&part.volume, &whole.volume)}) {
      const StreamReplayGain& got = *pair.first;
      const StreamReplayGain& all = *pair.second;
      // A value may be missing from a cut, but one that is flagged must equal the whole tag's
      // exactly. A number read from half a frame would differ.
      if (got.hasTrackGain) {
        EXPECT_EQ(got.trackGain, all.trackGain) << size;
      }
      if (got.hasTrackPeak) {
        EXPECT_EQ(got.trackPeak, all.trackPeak) << size;
      }
      if (got.hasAlbumGain) {
        EXPECT_EQ(got.albumGain, all.albumGain) << size;
      }
      if (got.hasAlbumPeak) {
        EXPECT_EQ(got.albumPeak, all.albumPeak) << size;
      }
    }
  }
}

// ---- The gain a mode applies -------------------------------------------------------------

TEST(ReplayGainApplied, ModeChoiceFallbackPreampAndClipping) {
  const StreamReplayGain both = {1, 1, 1, 1, -6.0, 0.5, -9.0, 0.8};
  const StreamReplayGain trackOnly = {1, 0, 0, 0, -4.0, 0, 0, 0};
  // The track gain of -3 has its flag at 0, so it is a decoy: track mode must go by the flag and
  // fall back to the album's -2.
  const StreamReplayGain albumOnly = {0, 0, 1, 1, -3.0, 0, -2.0, 0.9};
  const StreamReplayGain loud = {1, 1, 0, 0, 12.0, 0.5, 0, 0};
  const StreamReplayGain loudNoPeak = {1, 0, 0, 0, 12.0, 0, 0, 0};
  // A peak of 0 is flagged as present, yet taking its logarithm for a cap would give an infinite
  // limit.
  const StreamReplayGain silentPeak = {1, 1, 0, 0, 5.0, 0.0, 0, 0};
  const StreamReplayGain none = {};
  struct Case {
    const char* name;
    StreamReplayGain gain;
    int32_t mode;
    double preamp;
    bool clip;
    double want;
  };
  // About 6.02 dB: a peak of 0.5 can be doubled before it reaches full scale, so the 12 dB of
  // `loud` is cut down to this.
  const double capHalf = -20 * std::log10(0.5);
  // The rows with a track or album gain pass a preamp of 5 and want the bare gain, so a preamp
  // added to tagged files would show at once. The cap follows the gain that was picked: in album
  // mode with track values only, both gain and peak come from the track.
  const Case cases[] = {
      {"off", both, STREAM_REPLAY_GAIN_OFF, 5, true, 0},
      {"track", both, STREAM_REPLAY_GAIN_TRACK, 5, true, -6},
      {"album", both, STREAM_REPLAY_GAIN_ALBUM, 5, true, -9},
      {"album mode, track only", trackOnly, STREAM_REPLAY_GAIN_ALBUM, 5, true, -4},
      {"track mode, album only", albumOnly, STREAM_REPLAY_GAIN_TRACK, 5, true, -2},
      {"no ReplayGain: preamp", none, STREAM_REPLAY_GAIN_TRACK, -3.5, true, -3.5},
      {"no ReplayGain, album: preamp", none, STREAM_REPLAY_GAIN_ALBUM, 2, false, 2},
      {"clipping prevention", loud, STREAM_REPLAY_GAIN_TRACK, 0, true, capHalf},
      {"clipping prevention off", loud, STREAM_REPLAY_GAIN_TRACK, 0, false, 12},
      {"album mode takes the track peak", loud, STREAM_REPLAY_GAIN_ALBUM, 0, true, capHalf},
      {"no peak, no cap", loudNoPeak, STREAM_REPLAY_GAIN_TRACK, 0, true, 12},
      {"peak 0 sets no cap", silentPeak, STREAM_REPLAY_GAIN_TRACK, 0, true, 5},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(ReplayGainAppliedDb(c.gain, c.mode, c.preamp, c.clip), c.want) << c.name;
  }
  EXPECT_EQ(ReplayGainScale(0), 1.0); // exactly: no multiply at all
  // 10^(-6.0206 / 20) is 0.5 to within the tolerance.
  EXPECT_NEAR(ReplayGainScale(-6.0206), 0.5, 1e-5);
}

// ---- The decoder's gain --------------------------------------------------------------------

std::vector<int16_t> DecodeWithGain(const std::vector<uint8_t>& bytes, double gain, bool set) {
  // Every run takes the same path through the decoder, differing only in the gain, so the outputs
  // can be compared sample by sample.
  test::InitialiseLibrary();
  test::MemorySource source;
  source.data = bytes.data();
  source.size = bytes.size();
  test::PcmCollector out;
  DecoderInstance* decoder =
      DecoderCreate(test::MemorySource::Read, &source, test::PcmCollector::Sink, &out);
  if (decoder == nullptr) return {};
  // With set false the gain call is left out altogether, so that run shows the decoder's default
  // rather than an explicit 1.0.
  if (set) {
    EXPECT_EQ(DecoderSetOutputGain(decoder, gain), 0);
  }
  // The count bounds the loop, so a decoder that never reports the end of the data cannot hang the
  // test.
  for (size_t step = 0; step < bytes.size() + 16; ++step) {
    const int r = DecoderDecodeFrame(decoder);
    if (r == DECODER_END_OF_DATA) break;
    // A lost frame is not the end: decoding goes on if a new sync is found and stops only if none
    // is.
    if (r == DECODER_FRAME_LOST && DecoderResync(decoder) != DECODER_OK) break;
    // The plain run resets after its fourth step too; otherwise its samples would not line up with
    // the gained ones.
    if (step == 3) DecoderReset(decoder); // the gain stays across a reset
  }
  DecoderDestroy(decoder);
  return out.samples;
}

TEST(DecoderOutputGain, RefusesBadGains) {
  test::InitialiseLibrary();
  EXPECT_EQ(DecoderSetOutputGain(nullptr, 0.5), -1);
  test::MemorySource empty; // the gain is set before any byte is read
  DecoderInstance* decoder = DecoderCreate(test::MemorySource::Read, &empty, nullptr, nullptr);
  ASSERT_NE(decoder, nullptr);
  // Negative, NaN and infinite gains are refused, whereas zero and a huge finite gain below are
  // accepted.
  for (double bad : {-0.5, std::nan(""), HUGE_VAL, -HUGE_VAL})
    EXPECT_EQ(DecoderSetOutputGain(decoder, bad), -1) << bad;
  EXPECT_EQ(DecoderSetOutputGain(decoder, 0.0), 0);
  EXPECT_EQ(DecoderSetOutputGain(decoder, 1e300), 0); // saturates, as any loud sample does
  DecoderDestroy(decoder);
}

TEST(DecoderOutputGain, HalfGainHalvesAndSaturatesOnTheWayUp) {
  const std::vector<uint8_t> bytes =
      test::ReadFile(std::string(KELVO_SOURCE_DIR) + "/data/sample.mp3");
  ASSERT_FALSE(bytes.empty());
  const std::vector<int16_t> plain = DecodeWithGain(bytes, 1.0, false);
  const std::vector<int16_t> half = DecodeWithGain(bytes, 0.5, true);
  const std::vector<int16_t> loud = DecodeWithGain(bytes, 64.0, true);
  ASSERT_EQ(half.size(), plain.size());
  ASSERT_EQ(loud.size(), plain.size());
  int worst = 0;
  long saturated = 0;
  for (size_t i = 0; i < plain.size(); ++i) {
    // Adding 0.5 before the cast rounds the distance to the nearest whole number. An odd sample
    // such as 101 has the ideal half 50.5, so 50 and 51 are both off by 0.5, which counts as 1 and
    // passes; an error of 1.5 counts as 2 and fails.
    worst = std::max(worst, static_cast<int>(std::fabs(half[i] - plain[i] * 0.5) + 0.5));
    // At a gain of 64 full scale is reached from 512 on, as 512 * 64 = 32768. The limit of 600
    // leaves room for the rounding in the plain sample.
    if (std::abs(plain[i]) > 600) {
      EXPECT_TRUE(loud[i] == 32767 || loud[i] == -32768) << i;
      ++saturated;
    }
  }
  EXPECT_LE(worst, 1);
  // Without a loud sample the check for saturation would pass having compared nothing.
  EXPECT_GT(saturated, 0);
}

// ---- Files tagged by mutagen and made by lame ------------------------------------------------

class ReplayGainFiles : public ::testing::Test {
protected:
  // A skip in SetUp keeps the test body from running, so the tests can rely on lame, mutagen and
  // source.wav being there.
  void SetUp() override {
    test::InitialiseLibrary();
    if (!test::ToolAvailable("lame")) GTEST_SKIP() << "lame is not installed";
    if (!test::Run(kPython + " -c 'import mutagen'"))
      GTEST_SKIP() << "python3-mutagen is not installed for /usr/bin/python3";
    test::WriteSourceWav(dir.File("source.wav"), 44100, 2, 44100);
  }

  // A lame file of the source; --noreplaygain leaves the LAME tag's gain fields empty.
  std::string Encode(const std::string& name, const std::string& options = "--noreplaygain") {
    // The same name gives the same path, so a second encode replaces the earlier file.
    const std::string mp3 = dir.File(name + ".mp3");
    const bool ok = test::Run("lame --quiet -b 128 " + options + " " +
                              test::Quote(dir.File("source.wav")) + " " + test::Quote(mp3));
    EXPECT_TRUE(ok) << "lame " << options;
    return mp3;
  }

  // Runs Python lines with `path` bound to the file and the mutagen names imported.
  bool Tag(const std::string& path, const std::string& lines) {
    // The script is rewritten on each call. The stream below is a temporary that closes at the end
    // of its statement, so the text is on disk before Python starts.
    const std::string script = dir.File("tag.py");
    std::ofstream(script) << "import sys\n"
                             "from mutagen.id3 import ID3, TXXX, RVA2, TPE1, TIT2\n"
                             "from mutagen.apev2 import APEv2\n"
                             "path = sys.argv[1]\n"
                          << lines << "\n";
    return test::Run(kPython + " " + test::Quote(script) + " " + test::Quote(path));
  }

  // What mutagen reads from the LAME tag: "gain peak", "None" for what is absent.
  std::string MutagenLame(const std::string& path) {
    const std::string out = dir.File("lame.txt");
    // The parentheses keep this redirection to the file apart from the one Run applies to the
    // command's output; without them the text would be lost.
    test::Run("(" + kPython + " -c 'import sys, mutagen.mp3 as m; i = m.MP3(sys.argv[1]).info; " +
              "print(i.track_gain, i.track_peak)' " + test::Quote(path) + " > " + test::Quote(out) +
              ")");
    return test::ReadText(out);
  }

  // A file that fails to open is recorded as a failure and gives a struct with all flags at 0.
  static StreamReplayGain Read(const std::string& path) {
    StreamReplayGain g{};
    Stream* stream = StreamOpenFile(path.c_str(), 0, nullptr);
    EXPECT_NE(stream, nullptr) << path;
    if (stream == nullptr) return g;
    EXPECT_EQ(StreamGetReplayGain(stream, &g), STREAM_OK);
    StreamClose(stream);
    return g;
  }

  // The stream's output with the gain of a mode set at open.
  static std::vector<int16_t> Decode(const std::string& path, int32_t mode, double preamp = 0,
                                     bool clip = true, double* applied = nullptr) {
    Stream* stream = StreamOpenFile(path.c_str(), 0, nullptr);
    // An empty result is the only sign of a failed open here, and *applied then keeps its old
    // value, so callers have to check the samples.
    if (stream == nullptr) return {};
    double db = 0;
    // The gain is set before the first sample is decoded, so it covers the whole output.
    EXPECT_EQ(StreamSetReplayGain(stream, mode, preamp, clip, &db), STREAM_OK);
    if (applied != nullptr) *applied = db;
    return test::DecodeAndClose(stream, STREAM_OK).pcm;
  }

  // GoogleTest makes a new fixture object for each test, so files of the same name in two tests do
  // not meet.
  test::ScratchDir dir;
};

// Gives Python source for one frame. Name and value are pasted between single quotes without
// escaping, so they must hold no quote or backslash. Encoding 3 is UTF-8, 1 is UTF-16.
std::string Txxx(const char* name, const char* value, int encoding = 3) {
  std::ostringstream s;
  s << "TXXX(encoding=" << encoding << ", desc='" << name << "', text=['" << value << "'])";
  return s.str();
}

// Starts from an empty ID3 object, so the saved tag holds just the frames given. Version 3 or 4
// picks ID3v2.3 or ID3v2.4.
std::string Id3(const std::vector<std::string>& frames, int version = 4) {
  std::string s = "t = ID3()\n";
  for (const std::string& f : frames)
    s += "t.add(" + f + ")\n";
  return s + "t.save(path, v2_version=" + std::to_string(version) + ")\n";
}

// The lines use the variable `a` where Id3 uses `t`, so the two texts can be joined into one
// script that writes both tags.
std::string Ape(const std::map<std::string, std::string>& items) {
  std::string s = "a = APEv2()\n";
  for (const auto& item : items)
    s += "a['" + item.first + "'] = '" + item.second + "'\n";
  return s + "a.save(path)\n";
}

void ExpectGain(const StreamReplayGain& g, int32_t has, double value, const char* what) {
  // The value is looked at only when a gain is expected.
  EXPECT_EQ(g.hasTrackGain, has) << what;
  if (has) {
    EXPECT_NEAR(g.trackGain, value, 1e-9) << what;
  }
}

TEST_F(ReplayGainFiles, EveryCarrierAsMutagenWritesIt) {
  struct Case {
    const char* name;
    std::string tagging;
    StreamReplayGain want;
  };
  // The RVA2 row wants -3082 / 512 for a gain given as -6.02: -6.02 * 512 is -3082.24, and the
  // frame holds whole steps, which leaves -6.01953125. -8.5 is -4352 steps exactly and comes back
  // unchanged. The default encoding leaves the LAME gain empty, so the garbage row must end with
  // no gain at all.
  const Case cases[] = {
      {"TXXX upper case, ID3v2.4",
       Id3({Txxx("REPLAYGAIN_TRACK_GAIN", "-6.20 dB"), Txxx("REPLAYGAIN_TRACK_PEAK", "0.988"),
            Txxx("REPLAYGAIN_ALBUM_GAIN", "+1.5 dB"), Txxx("REPLAYGAIN_ALBUM_PEAK", "1.158751")}),
       {1, 1, 1, 1, -6.2, 0.988, 1.5, 1.158751}},
      {"txxx lower case, UTF-16, ID3v2.3",
       Id3({Txxx("replaygain_track_gain", "-5.470000 dB", 1),
            Txxx("replaygain_track_peak", "0.863663", 1),
            Txxx("replaygain_reference_loudness", "89.0 dB", 1)},
           3),
       {1, 1, 0, 0, -5.47, 0.863663, 0, 0}},
      {"RVA2 track and album",
       Id3({"RVA2(desc='track', channel=1, gain=-6.02, peak=0.5)",
            "RVA2(desc='album', channel=1, gain=-8.5, peak=0.75)"}),
       {1, 1, 1, 1, -3082 / 512.0, 0.5, -8.5, 0.75}},
      {"APEv2 items",
       Ape({{"REPLAYGAIN_TRACK_GAIN", "+8.075000 dB"},
            {"Replaygain_Track_Peak", "0.5"},
            {"replaygain_album_gain", "-2.5 dB"}}),
       {1, 1, 1, 0, 8.075, 0.5, -2.5, 0}},
      {"garbage values",
       Id3({Txxx("REPLAYGAIN_TRACK_GAIN", "garbage"), Txxx("REPLAYGAIN_TRACK_PEAK", "NaN"),
            Txxx("REPLAYGAIN_ALBUM_GAIN", "1e999 dB"),
            Txxx("REPLAYGAIN_ALBUM_PEAK", "99999999999999999999999999")}),
       {}},
  };
  for (const Case& c : cases) {
    // Encoded anew for each row, since tags left from the row before would otherwise mix with the
    // new ones.
    const std::string path = Encode("carrier");
    ASSERT_TRUE(Tag(path, c.tagging)) << c.name;
    const StreamReplayGain g = Read(path);
    EXPECT_EQ(g.hasTrackGain, c.want.hasTrackGain) << c.name;
    EXPECT_EQ(g.hasTrackPeak, c.want.hasTrackPeak) << c.name;
    EXPECT_EQ(g.hasAlbumGain, c.want.hasAlbumGain) << c.name;
    EXPECT_EQ(g.hasAlbumPeak, c.want.hasAlbumPeak) << c.name;
    if (g.hasTrackGain) {
      EXPECT_NEAR(g.trackGain, c.want.trackGain, 1e-9) << c.name;
    }
    // mutagen stores an RVA2 peak in 16 bits.
    if (g.hasTrackPeak) {
      // One step of such a peak is 1 / 32768, about 0.00003, which the tolerance covers.
      EXPECT_NEAR(g.trackPeak, c.want.trackPeak, 1e-4) << c.name;
    }
    if (g.hasAlbumGain) {
      EXPECT_NEAR(g.albumGain, c.want.albumGain, 1e-9) << c.name;
    }
    if (g.hasAlbumPeak) {
      EXPECT_NEAR(g.albumPeak, c.want.albumPeak, 1e-4) << c.name;
    }
  }
}

TEST_F(ReplayGainFiles, LameTagReadsAsMutagenReadsIt) {
  const std::string path = Encode("lame", "--replaygain-accurate");
  const StreamReplayGain g = Read(path);
  ASSERT_EQ(g.hasTrackGain, 1);
  ASSERT_EQ(g.hasTrackPeak, 1) << "--replaygain-accurate writes the peak";
  EXPECT_EQ(g.hasAlbumGain, 0) << "lame leaves the audiophile field empty";
  double gain = 0, peak = 0;
  // An absent value prints as None, which stops sscanf before it has two numbers, so this also
  // asserts that mutagen found both.
  ASSERT_EQ(std::sscanf(MutagenLame(path).c_str(), "%lf %lf", &gain, &peak), 2);
  EXPECT_NEAR(g.trackGain, gain, 1e-9);
  EXPECT_NEAR(g.trackPeak, peak, 1e-6);
  // The default fast analysis writes the gain and no peak.
  const StreamReplayGain fast = Read(Encode("fast", ""));
  EXPECT_EQ(fast.hasTrackGain, 1);
  EXPECT_EQ(fast.hasTrackPeak, 0);
  EXPECT_EQ(Read(Encode("none")).hasTrackGain, 0);
}

// Each carrier holds a different gain, so the number read back tells which one won.
TEST_F(ReplayGainFiles, TaggersOutrankTheEncoderTxxxFirst) {
  struct Case {
    const char* name;
    std::string tagging;
    double want;
  };
  const std::string txxx = Txxx("REPLAYGAIN_TRACK_GAIN", "-1 dB");
  const std::string rva2 = "RVA2(desc='track', channel=1, gain=-2, peak=0.5)";
  const std::string ape = Ape({{"REPLAYGAIN_TRACK_GAIN", "-3 dB"}});
  // The first row adds RVA2 ahead of TXXX, so taking whichever was added first would give -2
  // instead of -1. In the last row the text frame is there but unreadable, and the next carrier
  // must step in.
  const Case cases[] = {
      {"TXXX over RVA2, APE and LAME", Id3({rva2, txxx}) + ape, -1},
      {"RVA2 over APE and LAME", Id3({rva2}) + ape, -2},
      {"APE over LAME", ape, -3},
      {"a garbage TXXX gives way", Id3({Txxx("REPLAYGAIN_TRACK_GAIN", "NaN dB")}) + ape, -3},
  };
  for (const Case& c : cases) {
    // Here the encoder does write its gain, so each row also shows that a tagger's value outranks
    // it.
    const std::string path = Encode("ranked", "--replaygain-accurate");
    ASSERT_TRUE(Tag(path, c.tagging)) << c.name;
    ExpectGain(Read(path), 1, c.want, c.name);
  }
  // The LAME tag's own value underneath all of them.
  const std::string lame = Encode("lame only", "--replaygain-accurate");
  double gain = 0, peak = 0;
  ASSERT_EQ(std::sscanf(MutagenLame(lame).c_str(), "%lf %lf", &gain, &peak), 2);
  ExpectGain(Read(lame), 1, gain, "LAME");
}

// The largest distance of each gained sample from the plain one times scale, saturated.
double Deviation(const std::vector<int16_t>& plain, const std::vector<int16_t>& gained,
                 double scale) {
  // A difference in length is recorded, and the loop then stops at the shorter one instead of
  // reading past it.
  EXPECT_EQ(plain.size(), gained.size());
  double worst = 0;
  for (size_t i = 0; i < plain.size() && i < gained.size(); ++i) {
    // The ideal is clamped as the output is: 30000 * 1.25 = 37500 is expected as 32767.
    const double want = std::max(-32768.0, std::min(32767.0, plain[i] * scale));
    worst = std::max(worst, std::fabs(gained[i] - want));
  }
  return worst;
}

double Peak(const std::vector<int16_t>& pcm) {
  // Held in an int, where the absolute value of -32768 fits. The result is a double, so callers
  // can divide two peaks without integer division.
  int most = 0;
  for (int16_t v : pcm)
    most = std::max(most, std::abs(static_cast<int>(v)));
  return most;
}

TEST_F(ReplayGainFiles, MeasuredLevels) {
  const std::string tagged = Encode("tagged");
  ASSERT_TRUE(Tag(tagged, Id3({Txxx("REPLAYGAIN_TRACK_GAIN", "-6.02 dB"),
                               Txxx("REPLAYGAIN_ALBUM_GAIN", "-12.04 dB")})));
  const std::string untagged = Encode("untagged");
  const std::vector<int16_t> plain = Decode(tagged, STREAM_REPLAY_GAIN_OFF);
  ASSERT_FALSE(plain.empty());
  // Both files come from the same source and options, so any difference would be due to the tags.
  ASSERT_EQ(plain, Decode(untagged, STREAM_REPLAY_GAIN_OFF)) << "the tags change no sample";
  // These are 0.50003 and 0.25003, close enough to a half and a quarter for 16-bit samples.
  const double half = std::pow(10.0, -6.02 / 20), quarter = std::pow(10.0, -12.04 / 20);

  double applied = 0;
  // The preamp of -20 is a decoy: added in, it would give -26.02 dB.
  const std::vector<int16_t> track = Decode(tagged, STREAM_REPLAY_GAIN_TRACK, -20, true, &applied);
  EXPECT_DOUBLE_EQ(applied, -6.02) << "the preamp is only for files without ReplayGain";
  EXPECT_LE(Deviation(plain, track, 0.5), 1.0);
  EXPECT_NEAR(Peak(track) / Peak(plain), 0.5, 0.001);

  const std::vector<int16_t> album = Decode(tagged, STREAM_REPLAY_GAIN_ALBUM, 0, true, &applied);
  EXPECT_DOUBLE_EQ(applied, -12.04);
  EXPECT_LE(Deviation(plain, album, quarter), 1.0);
  // Had the track gain been used, this distance would be about 1. With the album gain it is about
  // a quarter of the loudest sample.
  EXPECT_GT(Deviation(plain, album, half), 100) << "album mode did not take the album gain";

  const std::vector<int16_t> preamp =
      Decode(untagged, STREAM_REPLAY_GAIN_TRACK, -6.02, true, &applied);
  EXPECT_DOUBLE_EQ(applied, -6.02);
  EXPECT_LE(Deviation(plain, preamp, 0.5), 1.0);

  // Clipping prevention: +6.02 dB on a file whose peak tag says 0.8 is held at 1/0.8.
  const std::string loud = Encode("loud");
  ASSERT_TRUE(Tag(loud, Id3({Txxx("REPLAYGAIN_TRACK_GAIN", "+6.02 dB"),
                             Txxx("REPLAYGAIN_TRACK_PEAK", "0.8")})));
  const std::vector<int16_t> held = Decode(loud, STREAM_REPLAY_GAIN_TRACK, 0, true, &applied);
  // The cap is about 1.94 dB, a scale of 1 / 0.8 = 1.25, well below the 6.02 dB in the tag.
  EXPECT_NEAR(applied, -20 * std::log10(0.8), 1e-12);
  // A plain sample is already off by up to one, and the gain multiplies that error by 1.25 before
  // the output adds its own: 1.25 + 1 = 2.25.
  EXPECT_LE(Deviation(plain, held, 1.25), 2.25); // the gain plus one of truncation
  const std::vector<int16_t> free = Decode(loud, STREAM_REPLAY_GAIN_TRACK, 0, false, &applied);
  EXPECT_DOUBLE_EQ(applied, 6.02);
  // The same allowance at a scale of about 2: 2 + 1 = 3.
  EXPECT_LE(Deviation(plain, free, 1 / half), 3.0);
}

TEST_F(ReplayGainFiles, KelvoDecodeOptions) {
  const std::string tagged = Encode("tagged");
  ASSERT_TRUE(Tag(tagged, Id3({Txxx("REPLAYGAIN_TRACK_GAIN", "-6.02 dB"),
                               Txxx("REPLAYGAIN_ALBUM_GAIN", "-12.04 dB")})));
  auto run = [&](const std::string& options) {
    const std::string out = dir.File("out.pcm");
    // The old output goes first, so a run that writes nothing cannot pass on the samples of the
    // run before.
    std::remove(out.c_str());
    EXPECT_TRUE(test::Run(kDecode + " --raw " + options + " " + test::Quote(tagged) + " -o " +
                          test::Quote(out)))
        << options;
    return test::ReadPcm(out);
  };
  const std::vector<int16_t> plain = run("");
  ASSERT_FALSE(plain.empty());
  // With the mode off the preamp is ignored too, or the output would be about twice as loud.
  EXPECT_EQ(run("--replaygain off --rg-preamp 6"), plain);
  EXPECT_LE(Deviation(plain, run("--replaygain track"), 0.5), 1.0);
  EXPECT_LE(Deviation(plain, run("--replaygain=album"), 0.25), 1.0);
  // The file has a track gain, so the preamp of 3 must have no effect. The options are given here
  // in both forms, with a blank and with an equals sign.
  EXPECT_LE(Deviation(plain, run("--replaygain track --no-clip-prevention --rg-preamp=3"), 0.5),
            1.0);
  // A bare --replaygain is followed by the file's path, which then stands where the mode should
  // be. 60 is outside the -51 to 51 dB that a preamp may have.
  for (const char* bad : {"--replaygain loud", "--replaygain", "--rg-preamp x", "--rg-preamp 60",
                          "--rg-preamp nan"}) {
    EXPECT_FALSE(test::Run(kDecode + " " + bad + " " + test::Quote(tagged) + " -o /dev/null"))
        << bad;
  }
}

// ---- A gain of 1.0 changes nothing -----------------------------------------------------------

std::string Md5Of(const std::string& path) {
  const std::string out = path + ".md5";
  // In a subshell: Run sends the command's own output to /dev/null.
  test::Run("(md5sum < " + test::Quote(path) + " > " + test::Quote(out) + ")");
  // md5sum prints 32 hex digits and then the name of its input, which is cut off here.
  return test::ReadText(out).substr(0, 32);
}

// The inputs of the golden set that are here, "raw:data/x" -> "<md5>" for those that decode.
std::map<std::string, std::string> GoldenRaw(const std::string& vectors) {
  std::map<std::string, std::string> raw;
  std::istringstream lines(
      test::ReadText(std::string(KELVO_SOURCE_DIR) + "/tests/golden/digests.txt"));
  std::string name, exit, md5;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    // A line has a name, an exit code and a digest. Blank lines, comments, short lines and inputs
    // with an exit code other than 0 are passed over.
    if (line.empty() || line[0] == '#' || !(fields >> name >> exit >> md5) || exit != "0") continue;
    if (name.compare(0, 9, "raw:data/") == 0) {
      // Dropping the four characters of "raw:" leaves "data/x", a path below the source directory.
      raw[std::string(KELVO_SOURCE_DIR) + "/" + name.substr(4)] = md5;
    } else if (name.compare(0, 12, "raw:vectors/") == 0 && !vectors.empty()) {
      // Here the whole prefix of twelve characters goes, because the vectors may lie outside the
      // source tree.
      raw[vectors + "/" + name.substr(12)] = md5;
    }
  }
  return raw;
}

TEST(ReplayGainUnity, KelvoDecodeMatchesTheGoldenDigests) {
  test::InitialiseLibrary();
  const std::string vectors = test::VectorsDir();
  if (vectors.empty()) std::cout << "note: no conformance vectors; only data/ is compared\n";
  const std::map<std::string, std::string> golden = GoldenRaw(vectors);
  ASSERT_FALSE(golden.empty()) << "tests/golden/digests.txt lists no data/ entry";
  test::ScratchDir dir;
  const std::string out = dir.File("out.pcm");
  for (const auto& entry : golden) {
    // Off, and on a file without ReplayGain track mode with a 0 dB preamp: a gain of 1.0.
    StreamReplayGain gain{};
    Stream* stream = StreamOpenFile(entry.first.c_str(), 0, nullptr);
    ASSERT_NE(stream, nullptr) << entry.first;
    StreamGetReplayGain(stream, &gain);
    StreamClose(stream);
    // A file with a gain of its own is run with the mode off only, since track mode would rightly
    // change its samples.
    const bool carries = gain.hasTrackGain || gain.hasAlbumGain;
    std::vector<std::string> runs = {"--replaygain off"};
    if (!carries) runs.push_back("--replaygain track --rg-preamp 0");
    for (const std::string& options : runs) {
      ASSERT_TRUE(test::Run(kDecode + " --raw --no-gapless " + options + " " +
                            test::Quote(entry.first) + " -o " + test::Quote(out)))
          << entry.first;
      EXPECT_EQ(Md5Of(out), entry.second) << entry.first << " " << options;
    }
  }
}

TEST(ReplayGainUnity, StreamOutputIsBitIdentical) {
  test::InitialiseLibrary();
  std::vector<std::string> inputs = {std::string(KELVO_SOURCE_DIR) + "/data/sample.mp3",
                                     std::string(KELVO_SOURCE_DIR) + "/data/demo.kel"};
  const std::string vectors = test::VectorsDir();
  if (vectors.empty()) {
    std::cout << "note: no conformance vectors at " << KELVO_DEFAULT_VECTORS
              << "; only data/ is compared\n";
  } else {
    // GoldenRaw returns the data/ entries as well; the comparison of paths keeps those under the
    // vectors directory.
    for (const auto& entry : GoldenRaw(vectors))
      if (entry.first.compare(0, vectors.size(), vectors) == 0) inputs.push_back(entry.first);
  }
  for (const std::string& path : inputs) {
    // This stream never has a gain set, so it shows the default output.
    const test::StreamOutput plain = test::DecodeWithStream(path);
    Stream* stream = StreamOpenFile(path.c_str(), 0, nullptr);
    ASSERT_NE(stream, nullptr) << path;
    // A gain set and taken back: the decoder is at 1.0 again and multiplies nothing.
    ASSERT_EQ(StreamSetReplayGain(stream, STREAM_REPLAY_GAIN_TRACK, -6, 0, nullptr), STREAM_OK);
    ASSERT_EQ(StreamSetReplayGain(stream, STREAM_REPLAY_GAIN_OFF, 0, 1, nullptr), STREAM_OK);
    const test::StreamOutput unity = test::DecodeAndClose(stream, STREAM_OK);
    // Compared inside EXPECT_TRUE, so a mismatch prints the path and not the samples.
    EXPECT_TRUE(plain.pcm == unity.pcm) << path;
  }
}

TEST(ReplayGainUnity, EnhancedStreamScalesInTheMix) {
  test::InitialiseLibrary();
  const std::string demo = std::string(KELVO_SOURCE_DIR) + "/data/demo.kel";
  const test::StreamOutput plain = test::DecodeWithStream(demo);
  // Without this the test could pass on an ordinary stream and never reach the mix.
  ASSERT_TRUE(plain.properties.enhanced);
  Stream* stream = StreamOpenFile(demo.c_str(), 0, nullptr);
  ASSERT_NE(stream, nullptr);
  double applied = 0;
  ASSERT_EQ(StreamSetReplayGain(stream, STREAM_REPLAY_GAIN_ALBUM, -6.0206, 1, &applied), STREAM_OK);
  // The applied gain equals the preamp, which shows that the file has no gain of its own and the
  // fallback is in use.
  EXPECT_DOUBLE_EQ(applied, -6.0206);
  const test::StreamOutput half = test::DecodeAndClose(stream, STREAM_OK);
  EXPECT_LE(Deviation(plain.pcm, half.pcm, 0.5), 1.0);
  EXPECT_NEAR(Peak(half.pcm) / Peak(plain.pcm), 0.5, 0.001);
}

TEST(ReplayGainStream, RefusesBadArguments) {
  test::InitialiseLibrary();
  EXPECT_EQ(StreamSetReplayGain(nullptr, STREAM_REPLAY_GAIN_TRACK, 0, 1, nullptr),
            STREAM_INVALID_HANDLE);
  StreamReplayGain g;
  EXPECT_EQ(StreamGetReplayGain(nullptr, &g), STREAM_INVALID_HANDLE);
  // A valid stream, so the refusals below are due to the other arguments although they return the
  // same code as a null handle.
  Stream* stream =
      StreamOpenFile((std::string(KELVO_SOURCE_DIR) + "/data/sample.mp3").c_str(), 0, nullptr);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(StreamGetReplayGain(stream, nullptr), STREAM_INVALID_HANDLE);
  EXPECT_EQ(StreamSetReplayGain(stream, 7, 0, 1, nullptr), STREAM_INVALID_HANDLE);
  EXPECT_EQ(StreamSetReplayGain(stream, STREAM_REPLAY_GAIN_TRACK, std::nan(""), 1, nullptr),
            STREAM_INVALID_HANDLE);
  // Just past the limit of 51, and refused rather than clamped to it.
  EXPECT_EQ(StreamSetReplayGain(stream, STREAM_REPLAY_GAIN_TRACK, 51.5, 0, nullptr),
            STREAM_INVALID_HANDLE)
      << "a preamp outside -51..51 dB";
  StreamClose(stream);
}

} // namespace
