// The info frame reader: on files from lame and ffmpeg, read against a walk of the frames and
// against mutagen; on hand-built Xing, LAME and VBRI frames; and on every truncation and on
// counts and sizes that point past the buffer (run it under the sanitizers).
#include "stream/info_frame.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <sstream>

#include "stream/crc16_arc.h"
#include "stream/id3v2_header.h"
#include "stream/stream.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Asks the shell through command -v, so a program counts as present when the shell that later runs
// the tests' commands can resolve it.
bool Have(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// Returns standard output as raw bytes. A failed popen gives an empty string and the exit status
// is dropped, so callers judge success by what was printed.
std::string Capture(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
      out.append(chunk, n);
    pclose(pipe);
  }
  return out;
}

// Big-endian, as the info frame fields are stored; bits above the sixteenth are dropped. The
// caller keeps at + 1 inside the buffer, since operator[] checks nothing.
void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, v >> 16);
  Put16(b, at + 2, v & 0xFFFFu);
}

// Offset of the first frame: past every ID3v2 tag in a row.
size_t AudioStart(const Bytes& file) {
  size_t at = 0;
  while (file.size() - at >= 10) {
    const uint64_t tag = Id3v2TagBytes(file.data() + at);
    // Zero ends the run of tags. A tag claiming more than is left is not skipped either, which
    // keeps at no greater than the file size, so the unsigned subtraction in the loop condition
    // can't wrap.
    if (tag == 0 || tag > file.size() - at) break;
    at += static_cast<size_t>(tag);
  }
  return at;
}

// Frame starts from the info frame on, relative to it; the last entry is where the last whole
// frame ends.
std::vector<uint64_t> WalkFrames(const Bytes& file, size_t start) {
  std::vector<uint64_t> starts;
  size_t at = start;
  FrameHeaderFields f;
  // Stops at the first header that doesn't parse or at a frame running past the end. Because a
  // step never exceeds the bytes left, the subtraction stays in range.
  while (file.size() - at >= 4 && FrameHeaderParse(FrameHeaderWord(file.data() + at), &f) &&
         f.frameBytes <= file.size() - at) {
    starts.push_back(at - start);
    at += f.frameBytes;
  }
  // The end mark makes the result one longer than the number of frames: an info frame and three
  // audio frames give five entries, and an unreadable start gives just {0}.
  starts.push_back(at - start);
  return starts;
}

// mutagen as the independent reader: MP3().info and, when importable, its Xing and LAME
// header records read at the magic. One "key value" per line.
const char* kMutagenScript = R"(import io, sys
from mutagen.mp3 import MP3
path, magic = sys.argv[1], int(sys.argv[2])
info = MP3(path).info
print("length_samples", round(info.length * info.sample_rate))
try:
    from mutagen.mp3._util import XingHeader
except ImportError:
    sys.exit(0)
x = XingHeader(io.BytesIO(open(path, "rb").read()[magic:]))
print("frames", x.frames)
print("bytes", x.bytes)
print("quality", x.vbr_scale)
print("is_info", int(x.is_info))
print("toc", " ".join(map(str, x.toc)))
l = x.lame_header
if l is None:
    sys.exit(0)
print("lame", 1)
for k in ("encoder_delay_start", "encoder_padding_end", "vbr_method", "lowpass_filter",
          "ath_type", "encoding_flags", "bitrate", "stereo_mode", "noise_shaping",
          "source_sample_frequency_enum", "preset_used", "music_length", "music_crc",
          "header_crc", "unwise_setting_used", "surround_info", "mp3_gain",
          "track_gain_origin"):
    print(k, int(getattr(l, k)))
g = l.track_gain_adjustment
print("track_gain", "none" if g is None else round(g * 10))
g = l.album_gain_adjustment
print("album_gain", "none" if g is None else round(g * 10))
print("track_peak", "none" if l.track_peak is None else repr(l.track_peak))
)";

// Runs the script above on path, with magic as the byte offset of the Xing or Info magic in that
// file, and returns the printed lines as keys and values. If mutagen can't read the file the map
// comes back empty, since errors go to /dev/null.
std::map<std::string, std::string> ReadWithMutagen(const std::string& path, size_t magic) {
  // One script per process: the test cases run in parallel processes.
  const std::string script =
      testing::TempDir() + "info_frame_mutagen_" + std::to_string(getpid()) + ".py";
  test::WriteBytes(script, Bytes(kMutagenScript, kMutagenScript + std::strlen(kMutagenScript)));
  std::istringstream lines(Capture("/usr/bin/python3 " + test::Quote(script) + " " +
                                   test::Quote(path) + " " + std::to_string(magic) +
                                   " 2>/dev/null"));
  std::map<std::string, std::string> fields;
  std::string line;
  while (std::getline(lines, line)) {
    // Split at the first space, so the 100 numbers of toc stay together in one value.
    const size_t space = line.find(' ');
    if (space != std::string::npos) fields[line.substr(0, space)] = line.substr(space + 1);
  }
  std::remove(script.c_str());
  return fields;
}

// Names the same interpreter as ReadWithMutagen; another python3 on the path might have different
// packages.
bool HaveMutagen() {
  return std::system("/usr/bin/python3 -c 'import mutagen.mp3' >/dev/null 2>&1") == 0;
}

// A missing key becomes -999999, which makes the comparison fail with a readable message where
// map::at would throw.
long long Number(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? -999999 : std::stoll(it->second);
}

// ---------------------------------------------------------------------------------------
// Files made by the encoders.

enum class Encoder { kLame, kFfmpeg };

// One encoder run and what the parser should find in its output. The first fields shape the source
// and the command line; kind and those after it are expectations.
struct EncodedCase {
  const char* name;
  Encoder encoder;
  const char* options;
  int rate;
  int channels;
  uint32_t samples; // per channel of the source
  int kind;
  // MPEG version times ten: 10, 20 or 25.
  int version;
  uint8_t vbrMethod;
  const char* encoderPrefix;
};

void PrintTo(const EncodedCase& c, std::ostream* os) {
  *os << c.name;
}

// Constant bitrate rows expect the Info magic, variable and average ones Xing. The sample rates
// cover three MPEG versions: 32000 and up give 10, 16000 and 22050 give 20, 8000 gives 25. The
// ffmpeg rows expect a VBR method of 0 whatever the mode.
const EncodedCase kEncoded[] = {
    {"Cbr128", Encoder::kLame, "-b 128", 44100, 2, 132377, STREAM_INFO_INFO, 10, 1, "LAME"},
    {"V2", Encoder::kLame, "-V2", 44100, 2, 132377, STREAM_INFO_XING, 10, 4, "LAME"},
    {"Abr160", Encoder::kLame, "--abr 160", 48000, 2, 96555, STREAM_INFO_XING, 10, 2, "LAME"},
    {"V5Mono32k", Encoder::kLame, "-V5 -m m", 32000, 1, 64321, STREAM_INFO_XING, 10, 4, "LAME"},
    {"Mpeg2Cbr64", Encoder::kLame, "-b 64", 22050, 2, 44199, STREAM_INFO_INFO, 20, 1, "LAME"},
    {"Mpeg2Mono16kV4", Encoder::kLame, "-V4 -m m", 16000, 1, 33333, STREAM_INFO_XING, 20, 4,
     "LAME"},
    {"Mpeg25Mono8kCbr32", Encoder::kLame, "-b 32 -m m", 8000, 1, 20007, STREAM_INFO_INFO, 25, 1,
     "LAME"},
    {"CrcCbr128", Encoder::kLame, "-b 128 -p", 44100, 2, 132377, STREAM_INFO_INFO, 10, 1, "LAME"},
    {"CrcMpeg2Mono", Encoder::kLame, "-b 48 -p -m m", 16000, 1, 33333, STREAM_INFO_INFO, 20, 1,
     "LAME"},
    {"ReplayGainPeak", Encoder::kLame, "-V2 --replaygain-accurate", 44100, 2, 88200,
     STREAM_INFO_XING, 10, 4, "LAME"},
    {"FfmpegCbr128", Encoder::kFfmpeg, "-b:a 128k", 44100, 2, 132377, STREAM_INFO_INFO, 10, 0,
     "Lavc"},
    {"FfmpegQ2", Encoder::kFfmpeg, "-q:a 2", 44100, 2, 132377, STREAM_INFO_XING, 10, 0, "Lavc"},
};

// The encoded file, written to path; empty when the encoder is missing or fails.
Bytes Encode(const EncodedCase& c, const std::string& path) {
  if (c.encoder == Encoder::kLame) {
    // Half a sample more than wanted, so that the helper's truncation gives the count exactly.
    const double seconds = (c.samples + 0.5) / c.rate;
    Bytes file = test::EncodeWithLame(c.options, c.rate, c.channels, seconds);
    test::WriteBytes(path, file);
    return file;
  }
  // atrim cuts by sample number, so the source length is exact without the half-sample allowance.
  // Standard input comes from /dev/null because ffmpeg otherwise reads key presses from it.
  const std::string command =
      "ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:sample_rate=" + std::to_string(c.rate) +
      ",atrim=end_sample=" + std::to_string(c.samples) + "' -ac " + std::to_string(c.channels) +
      " -c:a libmp3lame " + c.options + " " + test::Quote(path) + " </dev/null 2>/dev/null";
  // A failed run gives an empty vector even if a partial file was written; the test asserts on
  // that.
  if (std::system(command.c_str()) != 0) return {};
  return test::ReadFile(path);
}

class EncodedInfoFrame : public testing::TestWithParam<EncodedCase> {};

// Ties the header fields to things measured elsewhere: the frame walk for the counts, a CRC over
// the audio bytes, the length of the source for delay and padding, then mutagen. The mutagen part
// comes last so that its absence skips nothing before it.
TEST_P(EncodedInfoFrame, FieldsAgreeWithTheFramesTheSourceAndMutagen) {
  const EncodedCase& c = GetParam();
  const char* tool = c.encoder == Encoder::kLame ? "lame" : "ffmpeg";
  if (!Have(tool)) GTEST_SKIP() << tool << " not found: the encoded-file check is skipped";
  // Case name plus process id keeps test processes running side by side from sharing a file.
  const std::string path =
      testing::TempDir() + "info_frame_" + c.name + "_" + std::to_string(getpid()) + ".mp3";
  const Bytes file = Encode(c, path);
  ASSERT_FALSE(file.empty()) << tool << " failed";

  const size_t start = AudioStart(file);
  InfoFrame info;
  ASSERT_TRUE(
      ParseInfoFrame(file.data() + start, static_cast<uint32_t>(file.size() - start), &info));
  EXPECT_EQ(info.kind, c.kind);
  EXPECT_EQ(info.header.version, c.version);
  EXPECT_EQ(info.header.sampleRate, c.rate);
  EXPECT_EQ(info.magicOffset, 4 + info.header.sideInfoBytes); // also with a CRC word
  // The checks below read these fields, so the test stops here when one is missing.
  ASSERT_TRUE(info.hasFrames && info.hasBytes && info.hasToc && info.hasQuality);
  ASSERT_TRUE(info.hasLame);

  const std::vector<uint64_t> starts = WalkFrames(file, start);
  ASSERT_GE(starts.size(), 3u);
  EXPECT_EQ(info.frames, starts.size() - 2); // info frame and end mark left out
  // The byte count includes the info frame itself, from its first byte to the end of the last
  // whole frame.
  EXPECT_EQ(info.bytes, starts.back());
  EXPECT_EQ(info.musicLength, info.bytes);
  // The music CRC starts after the info frame: starts[1] is the first audio frame, and the length
  // is cut by the same amount.
  EXPECT_EQ(Crc16Arc(file.data() + start + starts[1], info.bytes - starts[1]), info.musicCrc);
  EXPECT_TRUE(info.tagCrcValid);

  // rfind with position 0 matches at the start or not at all, which makes it a prefix test; the
  // version that follows is left open.
  EXPECT_EQ(std::string(info.encoder).rfind(c.encoderPrefix, 0), 0u) << info.encoder;
  EXPECT_EQ(info.vbrMethod, c.vbrMethod);
  EXPECT_EQ(info.delay, 576u);
  EXPECT_TRUE(info.delayPaddingPlausible);
  // Delay and padding have to account for the samples the encoder added. For example, 116 frames
  // of 1152 samples decode to 133632, and taking off 576 and 679 leaves 132377.
  const uint64_t decoded = uint64_t{info.frames} * info.header.samplesPerFrame;
  EXPECT_EQ(decoded - info.delay - info.padding, c.samples);

  // A TOC seek lands near the frame at that share of the playing time. The encoder's TOC is
  // built from running totals and 1/256 steps, so on these short files "near" is the larger
  // of 3 frames and 5 % of them; a wrong scale or origin lands much further off.
  const double near = std::max(3.0, 0.05 * info.frames);
  for (double percent : {10.0, 25.5, 50.0, 75.0, 90.0}) {
    const uint64_t offset = XingTocOffset(&info, percent);
    long landed = -1; // the info frame
    // Finds the last frame starting at or before offset, leaving out the end mark. starts[0] is
    // the info frame, so audio frame numbers are one less than the index: an offset inside the
    // frame at starts[5] gives 4.
    for (size_t i = 1; i + 1 < starts.size() && starts[i] <= offset; ++i)
      landed = static_cast<long>(i) - 1;
    EXPECT_NEAR(static_cast<double>(landed), percent / 100 * info.frames, near) << percent;
  }

  // The checks above have already counted, and a skip here leaves their failures standing. The
  // temporary file goes first because GTEST_SKIP returns.
  if (!HaveMutagen()) {
    std::remove(path.c_str());
    GTEST_SKIP() << "mutagen not importable by /usr/bin/python3: its reading is not compared";
  }
  // magicOffset counts from the info frame, while the script indexes the whole file, so the length
  // of the tags ahead is added.
  const auto m = ReadWithMutagen(path, start + info.magicOffset);
  std::remove(path.c_str());
  ASSERT_TRUE(m.count("length_samples")) << "mutagen gave nothing";
  // Set when the script got as far as mutagen's LAME record. Without it the length below is
  // expected untrimmed, and the extension's fields are not compared.
  const bool mutagenLame = m.count("lame") != 0;
  // mutagen trims only by the extensions whose encoder string it knows.
  EXPECT_EQ(Number(m, "length_samples"),
            static_cast<long long>(mutagenLame ? decoded - info.delay - info.padding : decoded));
  if (!m.count("frames")) return; // its header records are not importable
  EXPECT_EQ(Number(m, "frames"), info.frames);
  EXPECT_EQ(Number(m, "bytes"), info.bytes);
  EXPECT_EQ(Number(m, "quality"), info.quality);
  EXPECT_EQ(Number(m, "is_info"), info.kind == STREAM_INFO_INFO ? 1 : 0);
  // Same shape as the script's join, so the whole table compares as one string.
  std::string toc;
  for (uint8_t t : info.toc)
    toc += (toc.empty() ? "" : " ") + std::to_string(t);
  EXPECT_EQ(m.at("toc"), toc);
  // An ffmpeg file may come back without a LAME record, so its presence is demanded for lame files
  // alone.
  if (c.encoder == Encoder::kLame) {
    EXPECT_TRUE(mutagenLame);
  }
  if (!mutagenLame) return;
  // Keys as the script prints them, each beside the parser's field. Widening to long long lets
  // flags, small fields and 32-bit ones share one loop.
  const std::pair<const char*, long long> same[] = {
      {"encoder_delay_start", info.delay},
      {"encoder_padding_end", info.padding},
      {"vbr_method", info.vbrMethod},
      {"lowpass_filter", info.lowpass},
      {"ath_type", info.athType},
      {"encoding_flags", info.encodingFlags},
      {"bitrate", info.bitrate},
      {"stereo_mode", info.stereoMode},
      {"noise_shaping", info.noiseShaping},
      {"source_sample_frequency_enum", info.sourceRate},
      {"preset_used", info.preset},
      {"music_length", info.musicLength},
      {"music_crc", info.musicCrc},
      {"header_crc", info.tagCrc},
      {"unwise_setting_used", info.unwiseSettings ? 1 : 0},
      {"surround_info", info.surround},
      {"mp3_gain", info.mp3Gain},
  };
  for (const auto& [key, value] : same)
    EXPECT_EQ(Number(m, key), value) << key;
  // Gains are compared in tenths of a decibel, as the script rounds them; -5.1 dB is -51 on both
  // sides.
  EXPECT_EQ(m.at("track_gain"), info.hasTrackGain ? std::to_string(info.trackGain) : "none");
  if (info.hasTrackGain) {
    EXPECT_EQ(Number(m, "track_gain_origin"), info.trackGainOriginator);
  }
  EXPECT_EQ(m.at("album_gain"), info.hasAlbumGain ? std::to_string(info.albumGain) : "none");
  // A peak that mutagen reports as none has to be a stored zero. Otherwise the fixed-point value
  // is divided by its unity: 0x006E8C86 gives about 0.86366.
  if (m.at("track_peak") == "none") {
    EXPECT_EQ(info.peak, 0u);
  } else {
    EXPECT_NEAR(std::stod(m.at("track_peak")), double(info.peak) / kLamePeakUnity, 1e-9);
  }
  // The row that asks lame for the accurate peak must have one, or the comparison above could pass
  // on zero.
  if (std::string(c.name) == "ReplayGainPeak") {
    EXPECT_GT(info.peak, 0u);
  }
}

// The case name becomes part of the test's name, so it may hold only letters, digits and
// underscores and must be unique in the table.
INSTANTIATE_TEST_SUITE_P(Files, EncodedInfoFrame, testing::ValuesIn(kEncoded),
                         [](const testing::TestParamInfo<EncodedCase>& p) { return p.param.name; });

TEST(InfoFrameFile, AFileWithoutTagStartsWithAnAudioFrame) {
  if (!Have("lame")) GTEST_SKIP() << "lame not found";
  // -t makes lame leave out its tag, so the first frame is audio. The parser has to refuse it, and
  // info has to read as empty after the failure.
  const Bytes file = test::EncodeWithLame("-b 128 -t", 44100, 2, 132377.5 / 44100);
  ASSERT_FALSE(file.empty());
  FrameHeaderFields first;
  ASSERT_TRUE(FrameHeaderParse(FrameHeaderWord(file.data()), &first));
  InfoFrame info;
  EXPECT_FALSE(ParseInfoFrame(file.data(), static_cast<uint32_t>(file.size()), &info));
  EXPECT_EQ(info.kind, STREAM_INFO_NONE);
  EXPECT_FALSE(info.hasLame);
}

// ---------------------------------------------------------------------------------------
// Hand-built Xing/Info frames.

constexpr uint32_t kMpeg1Stereo128 = 0xFFFB9064u; // 417 bytes, Xing at 36
constexpr uint32_t kMpeg1Crc = 0xFFFA9064u;       // the same with a CRC word
constexpr uint32_t kMpeg25Mono8 = 0xFFE318C0u;    // 72 bytes, Xing at 13

// A LAME extension at at: encoder text, delay and padding, the two gain fields; the tag CRC
// sealed when seal is set.
void PutLame(Bytes& f, size_t at, const char* encoder, uint32_t delay, uint32_t padding,
             uint32_t radio, uint32_t audiophile, bool seal) {
  // Nine bytes at most, without a terminator; a shorter string leaves the frame's own bytes behind
  // it, and an empty one writes nothing.
  std::memcpy(f.data() + at, encoder, std::min<size_t>(9, std::strlen(encoder)));
  f[at + 9] = 0x24;               // revision 2, VBR method 4
  f[at + 10] = 180;               // 18 kHz
  Put32(f, at + 11, 0x006E8C86u); // peak 0.86366
  Put16(f, at + 15, radio);
  Put16(f, at + 17, audiophile);
  // The high half holds the encoding flags, 3, the low half the ATH type, 5.
  f[at + 19] = 0x35;
  f[at + 20] = 32;
  // Twelve bits each in three bytes: delay 576 (0x240) and padding 679 (0x2A7) become 24 02 A7.
  f[at + 21] = static_cast<uint8_t>(delay >> 4);
  f[at + 22] = static_cast<uint8_t>((delay & 15u) << 4 | padding >> 8);
  f[at + 23] = static_cast<uint8_t>(padding);
  f[at + 24] = 0x6D; // rate 1, unwise, stereo 3, shaping 1
  // The low eleven bits of 0x09E0 are 0x1E0 = 480, and the three bits above them are 1.
  f[at + 26] = 0x09; // surround 1, preset 480
  f[at + 27] = 0xE0;
  Put32(f, at + 28, 20545);
  Put16(f, at + 32, 0xBEEF);
  // The tag CRC covers the frame from its first byte up to the CRC field, so it must be written
  // last; changing an earlier byte afterwards breaks the seal.
  if (seal) Put16(f, at + 34, Crc16Arc(f.data(), at + 34));
}

// A hand-built frame and the result it should parse to. flags says which fields come before the
// extension: bit 0 frames, bit 1 bytes, bit 2 TOC, bit 3 quality.
struct XingCase {
  const char* name;
  uint32_t header;
  uint32_t magicAt;
  uint32_t flags;
  const char* encoder;
  bool seal;
  uint32_t delay, padding;
  uint32_t radio, audiophile;
  // Expected.
  bool frames, bytes, toc, quality, lame;
  uint32_t lameAt;
  bool plausible;
  bool trackGain, albumGain;
};

void PrintTo(const XingCase& c, std::ostream* os) {
  *os << c.name;
}

// lameAt follows from the flags: the magic and the flags take 8 bytes, then come 4, 4, 100 and 4
// for the fields present. With the magic at 36, 0x0F gives 44 + 112 = 156, 0x0A gives 44 + 8 = 52
// and 0x00 gives 44. The delay limit sits at 3456, three frames of 1152. In the 72-byte frame the
// byte count ends at 29, and 100 TOC bytes no longer fit.
const XingCase kXing[] = {
    {"AllFields", kMpeg1Stereo128, 36, 0x0F, "LAME3.100", true, 576, 679, 0x2E33, 0x4805, //
     true, true, true, true, true, 156, true, true, true},
    {"HighFlagBitsIgnored", kMpeg1Stereo128, 36, 0xFFFFFFF0u | 0x0F, "LAME3.100", true, 576, 679, 0,
     0, true, true, true, true, true, 156, true, false, false},
    {"OnlyFramesThenExtension", kMpeg1Stereo128, 36, 0x01, "LAME3.100", true, 576, 679, 0, 0, true,
     false, false, false, true, 48, true, false, false},
    {"NoFields", kMpeg1Stereo128, 36, 0x00, "LAME3.100", true, 576, 679, 0, 0, //
     false, false, false, false, true, 44, true, false, false},
    {"BytesAndQuality", kMpeg1Stereo128, 36, 0x0A, "LAME3.100", true, 576, 679, 0, 0, //
     false, true, false, true, true, 52, true, false, false},
    {"AfterTheCrcWord", kMpeg1Crc, 38, 0x0F, "LAME3.100", true, 576, 679, 0, 0, //
     true, true, true, true, true, 158, true, false, false},
    {"OtherEncoderStringUnsealed", kMpeg1Stereo128, 36, 0x0F, "Lavc59.37", false, 576, 679, 0, 0,
     true, true, true, true, true, 156, true, false, false},
    {"ShortEncoderString", kMpeg1Stereo128, 36, 0x0F, "L3", false, 576, 679, 0, 0, //
     true, true, true, true, true, 156, true, false, false},
    {"ZeroStringUnsealedIsNoExtension", kMpeg1Stereo128, 36, 0x0F, "", false, 0, 0, 0, 0, //
     true, true, true, true, false, 0, false, false, false},
    {"ZeroStringSealedIsAnExtension", kMpeg1Stereo128, 36, 0x0F, "", true, 576, 679, 0, 0, //
     true, true, true, true, true, 156, true, false, false},
    {"GainNamesInTheWrongSlots", kMpeg1Stereo128, 36, 0x0F, "LAME3.100", true, 576, 679, 0x4805,
     0x2E33, true, true, true, true, true, 156, true, false, false},
    {"DelayAllOnes", kMpeg1Stereo128, 36, 0x0F, "LAME3.100", true, 0xFFF, 679, 0, 0, //
     true, true, true, true, true, 156, false, false, false},
    {"PaddingAllOnes", kMpeg1Stereo128, 36, 0x0F, "LAME3.100", true, 576, 0xFFF, 0, 0, //
     true, true, true, true, true, 156, false, false, false},
    {"LargestPlausibleDelay", kMpeg1Stereo128, 36, 0x0F, "LAME3.100", true, 3456, 679, 0, 0, //
     true, true, true, true, true, 156, true, false, false},
    {"DelayOneTooLarge", kMpeg1Stereo128, 36, 0x0F, "LAME3.100", true, 3457, 679, 0, 0, //
     true, true, true, true, true, 156, false, false, false},
    // 72-byte frame: the TOC and what follows it cannot be inside.
    {"FieldsPastTheFrame", kMpeg25Mono8, 13, 0x0F, "LAME3.100", true, 576, 679, 0, 0, //
     true, true, false, false, false, 0, false, false, false},
};

class XingFrame : public testing::TestWithParam<XingCase> {};

// Builds the frame in stored order, parses it once and compares with the row. The extension goes
// in last, because its seal covers the fields before it.
TEST_P(XingFrame, FieldsFollowTheFlags) {
  const XingCase& c = GetParam();
  Bytes f = test::SilentFrame(c.header);
  std::memcpy(f.data() + c.magicAt, "Info", 4);
  Put32(f, c.magicAt + 4, c.flags);
  size_t at = c.magicAt + 8;
  // Captures at by reference, so it tests the position reached so far.
  auto room = [&](size_t n) { return at + n <= f.size(); };
  if ((c.flags & 1) && room(4)) Put32(f, at, 116);
  // The position moves on even when the field did not fit, as the flags still claim it; what
  // follows then lies past the frame as well.
  at += (c.flags & 1) ? 4 : 0;
  if ((c.flags & 2) && room(4)) Put32(f, at, 20545);
  at += (c.flags & 2) ? 4 : 0;
  if ((c.flags & 4) && room(100))
    for (int i = 0; i < 100; ++i)
      f[at + i] = static_cast<uint8_t>(i * 255 / 99);
  at += (c.flags & 4) ? 100 : 0;
  if ((c.flags & 8) && room(4)) Put32(f, at, 78);
  at += (c.flags & 8) ? 4 : 0;
  // 36 bytes is the whole extension, up to and including its tag CRC.
  if (room(36)) PutLame(f, at, c.encoder, c.delay, c.padding, c.radio, c.audiophile, c.seal);

  InfoFrame info;
  ASSERT_TRUE(ParseInfoFrame(f.data(), static_cast<uint32_t>(f.size()), &info));
  EXPECT_EQ(info.kind, STREAM_INFO_INFO);
  EXPECT_EQ(info.magicOffset, c.magicAt);
  EXPECT_EQ(info.hasFrames, c.frames);
  EXPECT_EQ(info.hasBytes, c.bytes);
  EXPECT_EQ(info.hasToc, c.toc);
  EXPECT_EQ(info.hasQuality, c.quality);
  if (c.frames) {
    EXPECT_EQ(info.frames, 116u);
  }
  if (c.bytes) {
    EXPECT_EQ(info.bytes, 20545u);
  }
  // Entry 99 was written as 99 * 255 / 99 = 255, so a table copied short or shifted shows here.
  if (c.toc) {
    EXPECT_EQ(info.toc[99], 255);
  }
  if (c.quality) {
    EXPECT_EQ(info.quality, 78u);
  }
  ASSERT_EQ(info.hasLame, c.lame);
  if (!c.lame) return;
  EXPECT_EQ(info.lameOffset, c.lameAt);
  EXPECT_EQ(info.tagCrcValid, c.seal);
  EXPECT_EQ(std::string(info.encoder), std::string(c.encoder).substr(0, 9));
  EXPECT_EQ(info.tagRevision, 2);
  EXPECT_EQ(info.vbrMethod, 4);
  EXPECT_EQ(info.lowpass, 18000u);
  EXPECT_EQ(info.peak, 0x006E8C86u);
  EXPECT_EQ(info.encodingFlags, 3);
  EXPECT_EQ(info.athType, 5);
  EXPECT_EQ(info.bitrate, 32);
  EXPECT_EQ(info.delay, c.delay); // kept as stored, plausible or not
  EXPECT_EQ(info.padding, c.padding);
  EXPECT_EQ(info.delayPaddingPlausible, c.plausible);
  EXPECT_EQ(info.sourceRate, 1);
  EXPECT_TRUE(info.unwiseSettings);
  EXPECT_EQ(info.stereoMode, 3);
  EXPECT_EQ(info.noiseShaping, 1);
  EXPECT_EQ(info.surround, 1);
  EXPECT_EQ(info.preset, 480u);
  EXPECT_EQ(info.musicLength, 20545u);
  EXPECT_EQ(info.musicCrc, 0xBEEF);
  EXPECT_EQ(info.hasTrackGain, c.trackGain);
  if (c.trackGain) {
    // The top three bits, 001, name the radio gain, the next three, 011, the originator; then come
    // a sign bit of 1 and nine bits of value, 0x33 = 51.
    EXPECT_EQ(info.trackGain, -51); // 0x2E33: radio, automatic, -5.1 dB
    EXPECT_EQ(info.trackGainOriginator, 3);
  }
  EXPECT_EQ(info.hasAlbumGain, c.albumGain);
  if (c.albumGain) {
    // By the same split 0x4805 is name 010, originator 010, sign 0 and value 5.
    EXPECT_EQ(info.albumGain, 5); // 0x4805: audiophile, originator 2, +0.5 dB
    EXPECT_EQ(info.albumGainOriginator, 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, XingFrame, testing::ValuesIn(kXing),
                         [](const testing::TestParamInfo<XingCase>& p) { return p.param.name; });

TEST(XingFrameTest, DelayAndPaddingThatLeaveNoSampleAreNotPlausible) {
  Bytes f = test::SilentFrame(kMpeg1Stereo128);
  std::memcpy(f.data() + 36, "Xing", 4);
  Put32(f, 40, 0x01);
  Put32(f, 44, 2); // 2304 samples decoded
  // 48 is 36 + 8 for magic and flags + 4 for the frame count. 1152 + 1152 uses up all 2304
  // samples.
  PutLame(f, 48, "LAME3.100", 1152, 1152, 0, 0, true);
  InfoFrame info;
  ASSERT_TRUE(ParseInfoFrame(f.data(), static_cast<uint32_t>(f.size()), &info));
  EXPECT_EQ(info.kind, STREAM_INFO_XING);
  EXPECT_FALSE(info.delayPaddingPlausible);
  // One sample is left now, which is enough. Rewriting the extension also renews its CRC.
  PutLame(f, 48, "LAME3.100", 1152, 1151, 0, 0, true);
  ASSERT_TRUE(ParseInfoFrame(f.data(), static_cast<uint32_t>(f.size()), &info));
  EXPECT_TRUE(info.delayPaddingPlausible);
}

TEST(XingFrameTest, ABackwardsTocIsLeftOut) {
  Bytes f = test::SilentFrame(kMpeg1Stereo128);
  std::memcpy(f.data() + 36, "Xing", 4);
  Put32(f, 40, 0x06);
  Put32(f, 44, 100000);
  // Entry 60 drops to 10 after 118 at entry 59, while the others follow a steady rise of 2.
  for (int i = 0; i < 100; ++i)
    f[48 + i] = static_cast<uint8_t>(i == 60 ? 10 : i * 2);
  InfoFrame info;
  ASSERT_TRUE(ParseInfoFrame(f.data(), static_cast<uint32_t>(f.size()), &info));
  EXPECT_FALSE(info.hasToc);
  EXPECT_TRUE(info.hasBytes);
  EXPECT_EQ(XingTocOffset(&info, 50), 50000u); // by the byte count alone
}

TEST(XingTocOffsetTest, InterpolatesAndStaysInsideTheByteCount) {
  InfoFrame info{};
  info.kind = STREAM_INFO_XING;
  info.hasBytes = true;
  info.bytes = 1000000;
  info.hasToc = true;
  for (int i = 0; i < 100; ++i)
    info.toc[i] = static_cast<uint8_t>(i * 2); // a steady rise, then a jump in the last percent
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Between entries the offset is interpolated, and the end of the table counts as 256: 99.5 lies
  // halfway between 198 and 256, and 227 / 256 of 1000000 is 886718 once the fraction is cut.
  // Percentages out of range are clamped, and NaN counts as 0.
  const struct {
    double percent;
    uint64_t offset;
  } cases[] = {
      {-5, 0},        {0, 0},       {nan, 0},       {50, 390625}, // 100 / 256
      {50.5, 394531}, {99, 773437}, {99.5, 886718}, {100, 1000000}, {1e300, 1000000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(XingTocOffset(&info, c.percent), c.offset) << c.percent;
  // A record with a backwards TOC, not from the parser, still gives offsets in range.
  for (int i = 0; i < 100; ++i)
    info.toc[i] = static_cast<uint8_t>(255 - i);
  for (double p = 0; p <= 100; p += 0.25)
    EXPECT_LE(XingTocOffset(&info, p), info.bytes);
  info.hasBytes = false;
  // Without a byte count there is nothing to scale, so the answer is 0, as for a null record.
  EXPECT_EQ(XingTocOffset(&info, 50), 0u);
  EXPECT_EQ(XingTocOffset(nullptr, 50), 0u);
}

// ---------------------------------------------------------------------------------------
// Hand-built VBRI frames.

constexpr uint32_t kMpeg1Stereo160 = 0xFFFBA000u; // 522 bytes

// The four numbers that shape a VBRI table: how many blocks there are, the factor that turns an
// entry into bytes, the width of an entry, and how many frames a block spans.
struct VbriLayout {
  uint16_t entries, scale, entryBytes, framesPerEntry;
};

// Builds a 522-byte frame with the VBRI magic at 36 and the table at 62. The layout is written as
// given, even when it describes a table that can't fit.
Bytes VbriFrame(const VbriLayout& l, const std::vector<uint32_t>& toc) {
  Bytes f = test::SilentFrame(kMpeg1Stereo160);
  std::memcpy(f.data() + 36, "VBRI", 4);
  Put16(f, 40, 1);
  Put16(f, 42, 1105);
  Put16(f, 44, 75);
  Put32(f, 46, 123456);
  Put32(f, 50, 1000);
  Put16(f, 54, l.entries);
  Put16(f, 56, l.scale);
  Put16(f, 58, l.entryBytes);
  Put16(f, 60, l.framesPerEntry);
  // Entries go in high byte first, and bytes beyond the frame are dropped. The shift runs on 64
  // bits because an entry size of 5 shifts by 32, which is undefined for a 32-bit value.
  for (size_t i = 0; i < toc.size(); ++i)
    for (uint32_t b = 0; b < l.entryBytes && 62 + i * l.entryBytes + b < f.size(); ++b)
      f[62 + i * l.entryBytes + b] =
          static_cast<uint8_t>(uint64_t{toc[i]} >> (8 * (l.entryBytes - 1 - b)));
  return f;
}

// step shapes the table that RisingToc makes, usable is the entry count the parser should accept,
// and seeks pairs frame numbers with byte offsets.
struct VbriCase {
  const char* name;
  VbriLayout layout;
  uint32_t step; // entry i holds (i + 1) * step
  uint32_t usable;
  // Frame asked for and offset expected.
  std::vector<std::pair<uint64_t, uint64_t>> seeks;
};

void PrintTo(const VbriCase& c, std::ostream* os) {
  *os << c.name;
}

// Entry k, the bytes of block k before scaling, is (k + 1) * step.
std::vector<uint32_t> RisingToc(uint32_t n, uint32_t step = 100) {
  std::vector<uint32_t> toc;
  for (uint32_t i = 0; i < n; ++i)
    toc.push_back((i + 1) * step);
  return toc;
}

// TwoByteEntries has blocks of 200, 400, 600 ... bytes after scaling by 2. Frame 130 lies two
// blocks and 2 of 64 frames in: 200 + 400 + 600 * 2 / 64 = 618. Without a usable table the offset
// is proportional, so frame 500 of 1000 gives 61728, half of 123456. In EntriesPastTheFrame 115
// four-byte entries fit from byte 62 on, and their sum, 115 * 116 / 2 = 6670, is where later seeks
// stop.
const VbriCase kVbri[] = {
    {"TwoByteEntries",
     {15, 2, 2, 64},
     100,
     15,
     {{0, 0}, {32, 100}, {64, 200}, {96, 400}, {130, 618}}},
    {"OneByteEntries", {15, 1, 1, 64}, 100, 15, {{64, 100}, {128, 300}}},
    {"ThreeByteEntries", {15, 1, 3, 64}, 100, 15, {{64, 100}, {160, 450}}},
    {"FourByteEntries", {15, 3, 4, 64}, 100, 15, {{64, 300}, {192, 1800}}},
    // Entries beyond the last whole frame are not read; seeks stop at the last usable one.
    {"EntriesPastTheFrame",
     {60000, 1, 4, 1},
     1,
     (522 - 62) / 4,
     {{10, 55}, {114, 6555}, {5000, 6670}}},
    {"EntrySizeZero", {15, 1, 0, 64}, 100, 0, {{500, 61728}, {2000, 123456}}},
    {"EntrySizeFive", {15, 1, 5, 64}, 100, 0, {{500, 61728}}},
    {"NoFramesPerEntry", {15, 1, 2, 0}, 100, 0, {{250, 30864}}},
    // The scaled sums are cut at the byte count.
    {"LargeScaleCutAtTheByteCount", {15, 65535, 2, 64}, 100, 15, {{64, 123456}, {0, 0}}},
};

class VbriFrameTest : public testing::TestWithParam<VbriCase> {};

TEST_P(VbriFrameTest, FieldsAndTocOffsets) {
  const VbriCase& c = GetParam();
  // 200 values are enough for the 60000-entry row, whose frame has space for 115.
  const Bytes f =
      VbriFrame(c.layout, RisingToc(c.layout.entries < 200 ? c.layout.entries : 200, c.step));
  InfoFrame info;
  ASSERT_TRUE(ParseInfoFrame(f.data(), static_cast<uint32_t>(f.size()), &info));
  EXPECT_EQ(info.kind, STREAM_INFO_VBRI);
  EXPECT_EQ(info.vbriVersion, 1);
  EXPECT_EQ(info.vbriDelay, 1105);
  EXPECT_TRUE(info.hasQuality && info.hasBytes && info.hasFrames);
  EXPECT_EQ(info.quality, 75u);
  EXPECT_EQ(info.bytes, 123456u);
  EXPECT_EQ(info.frames, 1000u);
  EXPECT_EQ(info.vbriTocEntries, c.layout.entries);
  EXPECT_EQ(info.vbriTocScale, c.layout.scale);
  EXPECT_EQ(info.vbriTocEntryBytes, c.layout.entryBytes);
  EXPECT_EQ(info.vbriTocFramesPerEntry, c.layout.framesPerEntry);
  EXPECT_FALSE(info.hasLame || info.hasToc);
  EXPECT_EQ(info.vbriTocCount, c.usable);
  // The table is not copied: vbriToc points into the buffer that was parsed, so that buffer must
  // live as long as the pointer is used.
  EXPECT_EQ(info.vbriToc, c.usable ? f.data() + 62 : nullptr);
  for (const auto& [frameNumber, offset] : c.seeks)
    EXPECT_EQ(VbriTocOffset(&info, f.data(), static_cast<uint32_t>(f.size()), frameNumber), offset)
        << frameNumber;
  // Past the frame count, or with the buffer cut short, still inside the byte count.
  EXPECT_EQ(VbriTocOffset(&info, f.data(), static_cast<uint32_t>(f.size()), 1000),
            VbriTocOffset(&info, f.data(), static_cast<uint32_t>(f.size()), UINT64_MAX));
  // info still describes the whole frame while the buffer passed in is shorter, so its entries
  // can't be assumed present. Steps of 7 also cut inside entries.
  for (uint32_t size = 0; size <= f.size(); size += 7) {
    const Bytes cut(f.begin(), f.begin() + size);
    EXPECT_LE(VbriTocOffset(&info, cut.data(), size, 640), info.bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, VbriFrameTest, testing::ValuesIn(kVbri),
                         [](const testing::TestParamInfo<VbriCase>& p) { return p.param.name; });

TEST(VbriFrameMutagen, MutagenReadsTheHandBuiltFrameAlike) {
  if (!HaveMutagen()) GTEST_SKIP() << "mutagen not importable by /usr/bin/python3";
  const Bytes f = VbriFrame({15, 2, 2, 64}, RisingToc(15));
  const std::string path =
      testing::TempDir() + "info_frame_vbri_" + std::to_string(getpid()) + ".bin";
  test::WriteBytes(path, f);
  // The script seeks to 36 because mutagen's class reads from the magic on. Errors are hidden, so
  // empty output means the class could not be used, and the test is skipped.
  const std::string out =
      Capture("/usr/bin/python3 -c 'import sys\nfrom mutagen.mp3._util import VBRIHeader as V\n"
              "f = open(sys.argv[1], \"rb\")\nf.seek(36)\nv = V(f)\n"
              "print(v.version, v.quality, v.bytes, v.frames, v.toc_scale_factor, v.toc_frames,"
              " *v.toc)' " +
              test::Quote(path) + " 2>/dev/null");
  std::remove(path.c_str());
  if (out.empty()) GTEST_SKIP() << "mutagen's VBRI record is not importable";
  InfoFrame info;
  ASSERT_TRUE(ParseInfoFrame(f.data(), static_cast<uint32_t>(f.size()), &info));
  // Same order and separators as the print call above; its newline is added in the comparison.
  std::string mine = std::to_string(info.vbriVersion) + " " + std::to_string(info.quality) + " " +
                     std::to_string(info.bytes) + " " + std::to_string(info.frames) + " " +
                     std::to_string(info.vbriTocScale) + " " +
                     std::to_string(info.vbriTocFramesPerEntry);
  // Joins the raw two-byte entries, before scaling; the index 2 * i holds for this layout alone.
  for (uint32_t i = 0; i < info.vbriTocCount; ++i)
    mine += " " + std::to_string(info.vbriToc[2 * i] << 8 | info.vbriToc[2 * i + 1]);
  EXPECT_EQ(out, mine + "\n");
}

// ---------------------------------------------------------------------------------------
// Cut buffers: every length of real and hand-built info frames, each in a block of exactly
// that size so that the sanitizers see any read past it.

void ExpectTruncationsSafe(const Bytes& frame) {
  // Parses the frame whole, then its prefixes, and compares. The caller passes a frame with its
  // fields complete: a Xing or Info one needs all four flags and a LAME extension, since the
  // offsets below assume them.
  InfoFrame whole;
  ASSERT_TRUE(ParseInfoFrame(frame.data(), static_cast<uint32_t>(frame.size()), &whole));
  const uint32_t magicEnd = whole.magicOffset + 4;
  for (uint32_t n = 0; n <= frame.size(); ++n) {
    SCOPED_TRACE(n);
    const Bytes cut(frame.begin(), frame.begin() + n);
    InfoFrame info;
    // data() of an empty vector need not be null, so length 0 is tested with an explicit null
    // pointer.
    const bool found = ParseInfoFrame(n ? cut.data() : nullptr, n, &info);
    // Recognition needs the magic and nothing behind it; fields that are cut off show in their
    // flags.
    ASSERT_EQ(found, n >= magicEnd);
    if (!found) {
      EXPECT_EQ(info.kind, STREAM_INFO_NONE);
      continue;
    }
    EXPECT_EQ(info.kind, whole.kind);
    // A field is there exactly when all of it is inside, and then as in the whole frame.
    if (whole.kind != STREAM_INFO_VBRI) {
      // Counted from the magic, the flags end at 8, frames at 12, bytes at 16, the TOC at 116 and
      // quality at 120. With the magic at 36 the TOC is there from n = 152.
      const uint32_t m = whole.magicOffset;
      EXPECT_EQ(info.hasFrames, n >= m + 12);
      EXPECT_EQ(info.hasBytes, n >= m + 16);
      EXPECT_EQ(info.hasToc, n >= m + 116);
      EXPECT_EQ(info.hasQuality, n >= m + 120);
      EXPECT_EQ(info.hasLame, n >= whole.lameOffset + 36);
    } else {
      // The fixed VBRI fields run up to byte 62, and the frame count has to stay absent until all
      // of them are inside.
      EXPECT_EQ(info.hasFrames, n >= 62u);
      // The usable count must shrink with the buffer, so that the entries accepted end at or
      // before n.
      if (info.vbriTocCount) {
        EXPECT_LE(62 + uint64_t{info.vbriTocCount} * info.vbriTocEntryBytes, n);
      }
      if (info.hasFrames) {
        EXPECT_EQ(info.vbriTocScale, whole.vbriTocScale);
      }
      EXPECT_LE(VbriTocOffset(&info, cut.data(), n, 500), whole.bytes);
    }
    if (info.hasFrames) {
      EXPECT_EQ(info.frames, whole.frames);
    }
    if (info.hasBytes) {
      EXPECT_EQ(info.bytes, whole.bytes);
    }
    if (info.hasToc) {
      EXPECT_EQ(std::memcmp(info.toc, whole.toc, 100), 0);
    }
    // The CRC verdict must match too: by now the stored CRC and the bytes it covers are all
    // inside.
    if (info.hasLame) {
      EXPECT_EQ(info.delay, whole.delay);
      EXPECT_EQ(info.padding, whole.padding);
      EXPECT_EQ(info.tagCrcValid, whole.tagCrcValid);
    }
  }
}

TEST(InfoFrameTruncation, EveryLengthOfAHandBuiltFrame) {
  Bytes xing = test::SilentFrame(kMpeg1Stereo128);
  std::memcpy(xing.data() + 36, "Xing", 4);
  // All four flags are set, as the helper needs, which places the extension at 156; the fields
  // themselves keep what SilentFrame put there.
  Put32(xing, 40, 0x0F);
  PutLame(xing, 156, "LAME3.100", 576, 679, 0x2E33, 0, true);
  ExpectTruncationsSafe(xing);
  ExpectTruncationsSafe(VbriFrame({15, 2, 2, 64}, RisingToc(15)));
  // This table is announced as longer than the frame, so the usable count depends on the cut right
  // up to the last byte.
  ExpectTruncationsSafe(VbriFrame({60000, 1, 4, 1}, RisingToc(200)));
}

TEST(InfoFrameTruncation, EveryLengthOfEncodedFrames) {
  if (!Have("lame")) GTEST_SKIP() << "lame not found";
  // MPEG-1 variable bitrate, MPEG-2.5 mono, and MPEG-2 mono with a CRC word, so the magic doesn't
  // fall at one fixed offset.
  for (const char* options : {"-V2", "-b 32 -m m --resample 8", "-b 48 -p -m m --resample 16"}) {
    SCOPED_TRACE(options);
    const Bytes file = test::EncodeWithLame(options, 44100, 2, 0.5);
    ASSERT_FALSE(file.empty());
    FrameHeaderFields f;
    ASSERT_TRUE(FrameHeaderParse(FrameHeaderWord(file.data()), &f));
    ExpectTruncationsSafe(Bytes(file.begin(), file.begin() + f.frameBytes));
  }
}

TEST(InfoFrameInput, NotAnInfoFrame) {
  InfoFrame info;
  EXPECT_FALSE(ParseInfoFrame(nullptr, 0, &info));
  // A null buffer is refused whatever size comes with it, and so is a null result pointer below.
  EXPECT_FALSE(ParseInfoFrame(nullptr, 100, &info));
  const Bytes audio = test::SilentFrame(kMpeg1Stereo128);
  EXPECT_FALSE(ParseInfoFrame(audio.data(), static_cast<uint32_t>(audio.size()), nullptr));
  EXPECT_FALSE(ParseInfoFrame(audio.data(), static_cast<uint32_t>(audio.size()), &info));
  EXPECT_EQ(info.kind, STREAM_INFO_NONE);
  // A magic that is not where this header puts it, and one behind a header that is no
  // Layer III header.
  Bytes moved = audio;
  // 21 is 4 + 17, where an MPEG-1 mono frame would have the magic; this header is stereo, which
  // puts it at 36.
  std::memcpy(moved.data() + 21, "Xing", 4);
  EXPECT_FALSE(ParseInfoFrame(moved.data(), static_cast<uint32_t>(moved.size()), &info));
  Bytes layer2 = audio;
  std::memcpy(layer2.data() + 36, "Xing", 4);
  // 0xFB becomes 0xFD: the layer bits change from III to II, and the rest of the header stays as
  // it was.
  layer2[1] = 0xFD;
  EXPECT_FALSE(ParseInfoFrame(layer2.data(), static_cast<uint32_t>(layer2.size()), &info));
  // Without the CRC bit, 6 + side information is no place for the magic.
  Bytes late = audio;
  // 38 is the place for the magic under kMpeg1Crc, but this header announces no CRC word.
  std::memcpy(late.data() + 38, "Info", 4);
  EXPECT_FALSE(ParseInfoFrame(late.data(), static_cast<uint32_t>(late.size()), &info));
}

TEST(Crc16ArcTest, CheckValueAndChaining) {
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // 0xBB3D is the published check value of CRC-16/ARC for the digits 1 to 9.
  EXPECT_EQ(Crc16Arc(digits, 9), 0xBB3D);
  // The third argument carries on from an earlier result, so data can be summed in pieces; without
  // it the sum starts at 0, as the empty input below shows.
  EXPECT_EQ(Crc16Arc(digits + 4, 5, Crc16Arc(digits, 4)), 0xBB3D);
  EXPECT_EQ(Crc16Arc(digits, 0), 0);
}

} // namespace
