// Runs kelvo-mux and reads its streams back: Layer III frames that stay valid (ffmpeg and our
// decoder take them), enhancement frames where the decoder looks for them, two or three per
// Layer III frame, and the deliberate faults doing what they say.
#include <gtest/gtest.h>

#include <cmath>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/bit_reader.h"
#include "enhance/enhancement.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Adjacent string literals join at compile time, so KELVO_BIN_DIR has to expand to a quoted
// literal.
const std::string kBinary = KELVO_BIN_DIR "/kelvo-mux";

// Gives each test a directory of its own. The destructor clears it even when an ASSERT leaves the
// test early.
struct TempDir {
  std::string path;
  TempDir() {
    char pattern[] = "/tmp/kelvo-mux-test-XXXXXX";
    // mkdtemp replaces the X's in pattern itself, so pattern then holds the real name. If it
    // fails, the path falls back to /tmp, which the destructor must recognise and leave alone.
    path = mkdtemp(pattern) ? pattern : "/tmp";
  }
  ~TempDir() {
    if (path != "/tmp") (void)std::system(("rm -rf '" + path + "'").c_str());
  }
  std::string File(const std::string& name) const { return path + "/" + name; }
};

void WriteFile(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  // ASSERT macros return from the enclosing function, which is why this helper returns void. The
  // failure is recorded, but the calling test carries on.
  ASSERT_NE(f, nullptr);
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

int RunCommand(const std::string& command) {
  const int status = std::system(command.c_str());
  // A shell that did not exit normally gives -1, which can match no real exit code (0 to 255), so
  // tests expecting 0 or 1 both fail.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveProgram(const char* name) {
  return RunCommand(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

// Returns interleaved 16-bit samples as raw bytes, two per sample. The explode flag makes ffmpeg
// give up on a damaged frame instead of hiding it, and its exit status is not looked at, so
// trouble shows up as short or empty output.
Bytes FfmpegPcm(const std::string& path) {
  Bytes pcm;
  FILE* pipe = popen(
      ("ffmpeg -v error -err_detect crccheck+explode -i '" + path + "' -f s16le - 2>/dev/null")
          .c_str(),
      "r");
  if (!pipe) return pcm;
  uint8_t buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    pcm.insert(pcm.end(), buffer, buffer + n);
  pclose(pipe);
  return pcm;
}

// The length counts the four header bytes too, so offset + length is where the next frame starts.
struct Frame {
  uint32_t header;
  size_t offset;
  uint32_t length;
};

// Each byte is widened to unsigned before shifting, because a byte of 0x80 or more shifted by 24
// would not fit a signed int. The caller makes sure four bytes remain at this position.
uint32_t HeaderAt(const Bytes& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Walks frame to frame by computed length and stops at the first thing that is not a complete
// Layer III frame, without searching for another sync. Stray or cut-off bytes therefore leave the
// frame lengths adding up to less than the stream, which callers can test.
std::vector<Frame> Frames(const Bytes& stream) {
  std::vector<Frame> frames;
  for (size_t at = 0; at + 4 <= stream.size();) {
    const uint32_t h = HeaderAt(stream, at);
    const uint32_t length = test::FrameLength(h);
    // The mask keeps the 11 sync bits and the two layer bits, and ignores version and CRC: 0xFFFB
    // and 0xFFF3 both reduce to 0xFFE2. The zero-length test also keeps the loop from standing
    // still.
    if ((h & 0xFFE60000u) != 0xFFE20000u || length == 0 || at + length > stream.size()) break;
    frames.push_back({h, at, length});
    at += length;
  }
  return frames;
}

// Both version bits must be set; MPEG-2 and 2.5 clear at least one of them.
bool Mpeg1(uint32_t h) {
  return (h & 0x180000u) == 0x180000u;
}
uint32_t ChannelsOf(uint32_t h) {
  // Mode 3 is mono; stereo, joint stereo and dual channel all carry two channels.
  return ((h >> 6) & 3u) == 3u ? 1 : 2;
}
uint32_t SideInfoStart(uint32_t h) {
  // A set protection bit means there is no CRC. When it is clear, two CRC bytes sit between the
  // header and the side information.
  return (h & 0x10000u) ? 4 : 6;
}
uint32_t SideInfoBytes(uint32_t h) {
  return Mpeg1(h) ? (ChannelsOf(h) == 1 ? 17 : 32) : (ChannelsOf(h) == 1 ? 9 : 17);
}

// Sum of part2_3_length over the frame's granules and channels.
uint32_t Part23Bits(const uint8_t* side, uint32_t h) {
  uint32_t position = 0;
  // Reads n bits, most significant first, and moves position on. Calls whose result is dropped
  // just skip fields, so their order must follow the side information layout exactly.
  auto get = [&](uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i, ++position)
      v = v << 1 | ((side[position / 8] >> (7 - position % 8)) & 1u);
    return v;
  };
  const bool mpeg1 = Mpeg1(h);
  // The first two reads skip the main data pointer and the private bits. The pointer is not used,
  // so the result is only good for finding the end of the audio when a frame's main data starts in
  // that same frame.
  const uint32_t channels = ChannelsOf(h);
  get(mpeg1 ? 9 : 8);
  get(mpeg1 ? (channels == 1 ? 5 : 3) : channels);
  // MPEG-1 alone has the four scale factor sharing bits per channel.
  if (mpeg1) get(4 * channels);
  uint32_t bits = 0;
  for (int g = 0; g < (mpeg1 ? 2 : 1); ++g) {
    for (uint32_t c = 0; c < channels; ++c) {
      // The 12-bit length and the skipped rest make 59 bits per granule and channel in MPEG-1, 63
      // otherwise. MPEG-1 stereo thus adds up to 9 + 3 + 8 + 4 * 59 = 256 bits, the 32 bytes
      // SideInfoBytes gives; MPEG-2 mono to 8 + 1 + 63 = 72 bits, or 9 bytes.
      bits += get(12);
      get(mpeg1 ? 47 : 51);
    }
  }
  return bits;
}

// What the decoder reads from each Layer III frame: after the frame's own main data it calls
// the parser as the frame driver does; every queued set is taken out at once.
struct Carried {
  std::vector<std::vector<EnhancementParams>> sets; // per Layer III frame
  // Both this and the indicator are copied from the parser state once, after the last frame read,
  // so they describe the whole run and not a single frame.
  uint32_t resync = 0;
  int32_t indicator = 0;
};

Carried ReadCarried(const Bytes& stream, size_t frameCount) {
  test::InitialiseLibrary();
  Carried carried;
  // One state serves all frames, because a short frame is coded against the set before it, which
  // may have come in an earlier Layer III frame. The bit reader, by contrast, is new for each
  // frame.
  EnhancementState* state = EnhancementCreate();
  const std::vector<Frame> frames = Frames(stream);
  // frameCount is an upper bound; a stream with fewer frames gives fewer entries in sets, so tests
  // compare the whole count vector.
  for (size_t i = 0; i < frameCount && i < frames.size(); ++i) {
    const Frame& f = frames[i];
    const uint8_t* side = stream.data() + f.offset + SideInfoStart(f.header);
    // Relative to the start of the frame, not the stream. The source below therefore ends with
    // this frame, and the parser cannot run on into the next one.
    const uint32_t mainStart = SideInfoStart(f.header) + SideInfoBytes(f.header);
    test::MemorySource source;
    source.data = stream.data() + f.offset + mainStart;
    source.size = f.length - mainStart;
    uint8_t buffer[2048];
    BitReader reader;
    BitReaderInit(&reader, sizeof buffer, buffer, test::MemorySource::Read, &source);
    BitReaderOwe(&reader, static_cast<uint32_t>(source.size));
    uint32_t shortfall = 0;
    // Passes over the audio bits, leaving the reader where the enhancement data may begin. In a
    // silent carrier this skips nothing, as all its lengths are zero.
    BitReaderSkip(&reader, Part23Bits(side, f.header), &shortfall);
    std::vector<EnhancementParams> sets;
    uint32_t k = 0;
    uint32_t n = 0;
    // The parser's return value says how many calls this frame needs. With n = 2 the loop runs for
    // k = 1 and k = 2; with n = 0 it ends after the first call. Aligning comes before each call
    // because the frames start on byte boundaries.
    do {
      BitReaderAlign(&reader);
      ++k;
      n = ParseEnhancementFrame(state, &reader);
      // Emptying the ring after each call ties each set to the Layer III frame that carried it.
      // ringRead wraps within the four slots.
      while (state->ringCount > 0) {
        sets.push_back(state->ring[state->ringRead]);
        state->ringRead = (state->ringRead + 1) % 4;
        --state->ringCount;
      }
    } while (k < n);
    carried.sets.push_back(sets);
  }
  carried.resync = state->resync;
  carried.indicator = state->indicator;
  EnhancementDestroy(state);
  return carried;
}

std::vector<size_t> Counts(const Carried& carried) {
  std::vector<size_t> counts;
  for (const auto& sets : carried.sets)
    counts.push_back(sets.size());
  return counts;
}

// version is the text for the command line, and versionCode is what the decoder reports for it,
// ten times the number: "2.5" is 25.
struct SilentCase {
  const char* version;
  int rate;
  int channels;
  uint32_t versionCode;
};

class SilentCarrier : public ::testing::TestWithParam<SilentCase> {};

TEST_P(SilentCarrier, FramesDecodeToSilenceAndCarryTheScript) {
  const SilentCase& c = GetParam();
  const bool stereo = c.channels == 2;
  TempDir dir;
  // Full, short and repeat 2 make four sets, which fill two frames at two each. The gap leaves one
  // frame empty, and the last two sets share a mode 1 frame that could hold three, hence the
  // counts 2, 2, 0, 2.
  WriteFile(dir.File("script"), std::string("# mode 0: two per Layer III frame, mode 1: three\n"
                                            "full nb=2 res=1 tone1=40 g0 t1=100 n0=20 n1=30") +
                                    (stereo ? " g1 t1=50 n0=2 n1=4" : "") +
                                    "\n"
                                    "short tone1=41 g0 n1=32   # deltas against the set above\n"
                                    "repeat 2\n"
                                    "gap 1\n"
                                    "full nb=1 res=0 mode=1 tq=2 g0 n0=8\n"
                                    "short g0 n0=12\n");
  const std::string out = dir.File("out.kel");
  ASSERT_EQ(RunCommand(kBinary + " --silent " + c.version + " " + std::to_string(c.rate) + " " +
                       std::to_string(c.channels) + " " + dir.File("script") + " " + out),
            0);
  const Bytes stream = test::ReadFile(out);
  const std::vector<Frame> frames = Frames(stream);
  ASSERT_EQ(frames.size(), 4u);
  size_t covered = 0;
  for (const Frame& f : frames) {
    // Summing the lengths shows that Frames reached the end and that nothing lies between or after
    // the frames.
    covered += f.length;
    EXPECT_EQ(f.header, frames[0].header); // one bit rate for the stream
    for (uint32_t i = 0; i < SideInfoBytes(f.header); ++i)
      ASSERT_EQ(stream[f.offset + 4 + i], 0) << "side information byte " << i;
  }
  EXPECT_EQ(covered, stream.size());
  EXPECT_EQ(ChannelsOf(frames[0].header), static_cast<uint32_t>(c.channels));

  const Carried carried = ReadCarried(stream, frames.size());
  ASSERT_EQ(Counts(carried), (std::vector<size_t>{2, 2, 0, 2}));
  const EnhancementParams& first = carried.sets[0][0];
  EXPECT_EQ(first.channelCount, c.channels);
  EXPECT_EQ(first.toneEnabled[1], 1);
  EXPECT_EQ(first.toneFrequency[1], 40);
  EXPECT_EQ(first.toneLevel[0][1], 100);
  EXPECT_EQ(first.noiseLevel[0][1], 30);
  EXPECT_EQ(first.noiseLevel[1][1], stereo ? 4 : 0);
  // i = 1, 2, 3 picks sets [0][1], [1][0] and [1][1]: the short frame and its two repeats. Tone 41
  // and noise 32 come from the short line, while level 100 and noise 20 are inherited from the
  // full one.
  for (int i = 1; i < 4; ++i) {
    const EnhancementParams& s = carried.sets[i / 2][i % 2];
    EXPECT_EQ(s.toneFrequency[1], 41) << i;
    EXPECT_EQ(s.toneLevel[0][1], 100) << i;
    EXPECT_EQ(s.noiseLevel[0][0], 20) << i;
    EXPECT_EQ(s.noiseLevel[0][1], 32) << i;
  }
  EXPECT_EQ(carried.sets[3][0].frameMode, 1);
  EXPECT_EQ(carried.sets[3][0].transientQuarter, 2);
  EXPECT_EQ(carried.sets[3][1].noiseLevel[0][0], 12);
  // The quarter given on the full line does not carry over to the short frame that follows.
  EXPECT_EQ(carried.sets[3][1].transientQuarter, -1);
  EXPECT_EQ(carried.resync, 0u);

  const test::DecodeResult decoded = test::DecodeAll(stream);
  EXPECT_EQ(decoded.framesDecoded, 4);
  EXPECT_EQ(decoded.framesLost, 0);
  EXPECT_EQ(decoded.firstInfo.version, static_cast<int32_t>(c.versionCode));
  EXPECT_EQ(decoded.firstInfo.enhancement, 0);
  // For MPEG-2 and 2.5 the decoder's output runs at twice the stream's rate, so the 8000 Hz case
  // reports 16000.
  EXPECT_EQ(decoded.firstInfo.sampleRate, c.versionCode == 10 ? c.rate : 2 * c.rate);

  // Skipping this late loses only the ffmpeg part; the checks above have already run and their
  // failures still count.
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not found: the silence check is skipped";
  const Bytes pcm = FfmpegPcm(out);
  // Four frames of 1152 samples, or 576 below MPEG-1, at two bytes each: 18432 bytes for the 44100
  // Hz stereo case. Without the size check, empty output would pass the comparison with zeros
  // below.
  EXPECT_EQ(pcm.size(), 4u * (c.versionCode == 10 ? 1152 : 576) * c.channels * 2);
  EXPECT_EQ(pcm, Bytes(pcm.size(), 0));
}

INSTANTIATE_TEST_SUITE_P(Carriers, SilentCarrier,
                         ::testing::Values(SilentCase{"1", 44100, 2, 10},
                                           SilentCase{"1", 32000, 1, 10},
                                           SilentCase{"2", 22050, 1, 20},
                                           SilentCase{"2.5", 8000, 2, 25}),
                         [](const ::testing::TestParamInfo<SilentCase>& info) {
                           // Test names allow only letters, digits and underscores, so the numeric
                           // code is used in place of "2.5".
                           return "Mpeg" + std::to_string(info.param.versionCode) + "_" +
                                  std::to_string(info.param.rate) + "_" +
                                  std::to_string(info.param.channels) + "ch";
                         });

TEST(KelvoMux, FaultsDamageTheFramesAsDocumented) {
  struct Case {
    const char* script;
    // One entry per Layer III frame. In the first case three sets fill two frames: the full one is
    // taken and the short beside it refused, then the last short is refused alone, giving 1, 0.
    std::vector<size_t> counts;
    uint32_t resync;
    int32_t indicator;
  };
  const Case cases[] = {
      // Refused, nothing consumed; the tool counts on, so the next short frame is off too.
      {"full\nfault seq=2\nshort\nshort\n", {1, 0}, 0, 0},
      {"fault badsync\nfull\nshort\n", {0}, 1, -1},
      // The payload ends inside the level fields: taken, but nothing queued.
      {"full\nfault truncate=1\nfull nb=7 res=3 g0 n0=1 n6=2\n", {1}, 1, 0},
      {"fault length=70\nfull\n", {0}, 1, -1},
      {"full\nfault length=2\nshort\n", {1}, 0, 0},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    WriteFile(dir.File("script"), c.script);
    ASSERT_EQ(
        RunCommand(kBinary + " --silent 1 44100 1 " + dir.File("script") + " " + dir.File("out")),
        0);
    const Bytes stream = test::ReadFile(dir.File("out"));
    const Carried carried = ReadCarried(stream, Frames(stream).size());
    EXPECT_EQ(Counts(carried), c.counts);
    EXPECT_EQ(carried.resync, c.resync);
    EXPECT_EQ(carried.indicator, c.indicator);
  }
}

TEST(KelvoMux, RefusesScriptsItCannotWriteExactly) {
  // Levels 8 and 12 pass with res=0 in the silent carrier test, where 6 is refused here. An exit
  // code of exactly 1 is wanted, so a crash does not count as a refusal.
  const char* scripts[] = {
      "short\n",                      // no reference set yet
      "full res=0 g0 n0=6\n",         // not a multiple of the level step
      "full nb=1\nshort g0 n0=192\n", // out of a short frame's reach
      "full\nfault\n",                // a fault with nothing to damage
      "full\nbogus 1\n",
  };
  TempDir dir;
  for (const char* script : scripts) {
    WriteFile(dir.File("script"), script);
    EXPECT_EQ(RunCommand(kBinary + " --silent 1 44100 1 " + dir.File("script") + " " +
                         dir.File("out") + " 2>/dev/null"),
              1)
        << script;
  }
}

// The frequency of the strongest component of a mono output between a quarter and half its
// rate, from a Hann-windowed DFT of its last 2048 samples.
double StrongestUpperHz(const std::vector<int16_t>& pcm, int rate) {
  constexpr size_t kLength = 2048;
  if (pcm.size() < kLength) return 0.0;
  // Using the end of the output keeps the decoder's start-up out of the measurement.
  const int16_t* x = pcm.data() + pcm.size() - kLength;
  const double pi = 3.14159265358979323846;
  // Starting below zero lets the first bin win even on silence, which therefore gives rate / 4 and
  // not 0. Bins are rate / 2048 apart, about 21.5 Hz at 44100.
  double best = -1.0, bestHz = 0.0;
  for (size_t k = kLength / 4; k < kLength / 2; ++k) {
    double re = 0.0, im = 0.0;
    for (size_t n = 0; n < kLength; ++n) {
      const double w = x[n] * (0.5 - 0.5 * std::cos(2 * pi * n / kLength));
      re += w * std::cos(2 * pi * k * n / kLength);
      im += w * std::sin(2 * pi * k * n / kLength);
    }
    if (re * re + im * im > best) {
      best = re * re + im * im;
      bestHz = static_cast<double>(k) * rate / kLength;
    }
  }
  return bestHz;
}

// toneK=FHz takes the nearest step of the grid at the output rate R (a stream's own for
// MPEG-1, twice it for MPEG-2 and 2.5), (128 + F) R / 512 Hz, and names it in a summary line
// unless -q; a frequency off the grid is refused. The decoded stream sounds the tone there.
TEST(KelvoMux, TonesInHzTakeTheNearestGridStepAtTheOutputRate) {
  // For 15000 Hz at R = 44100, 15000 * 512 / 44100 = 174.15, and less 128 that rounds to field 46,
  // or 174 * 86.13 = 14987.1 Hz. Fields run from 0 (R / 4) to 127, just under R / 2: 24000 Hz at
  // 48000 would need 128, and 5000 Hz at 44100 falls below 0.
  struct Case {
    const char* version;
    int rate;
    const char* hz;
    int field; // -1: refused
    const char* says;
  } cases[] = {
      {"1", 44100, "15000", 46,
       "15000 Hz: tone field 46, 14987.1 Hz (grid of 86.13 Hz at 44100 Hz)"},
      {"2", 22050, "15000", 46, "tone field 46, 14987.1 Hz"},
      {"2.5", 8000, "5000", 32, "tone field 32, 5000.0 Hz (grid of 31.25 Hz at 16000 Hz)"},
      {"1", 48000, "12000", 0, "tone field 0, 12000.0 Hz"},
      {"1", 44100, "21960", 127, "tone field 127, 21963.9 Hz"},
      {"1", 44100, "30000", -1, "output rate R = 44100 Hz"},
      {"1", 48000, "24000", -1, "grid of R/512"},
      {"1", 44100, "5000", -1, "grid of R/512"},
      {"2", 22050, "0", -1, "bad value"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + std::to_string(c.rate) + " " + c.hz);
    // Nine sets at two per frame spread over five frames, enough output to fill the 2048-sample
    // window of the measurement.
    WriteFile(dir.File("script"),
              std::string("full nb=1 res=2 tone2=") + c.hz + "Hz g0 t2=164\nrepeat 8\n");
    const std::string command = kBinary + " --silent " + c.version + " " + std::to_string(c.rate) +
                                " 1 " + dir.File("script") + " " + dir.File("out.kel");
    ASSERT_EQ(RunCommand(command + " 2>" + dir.File("err")), c.field < 0 ? 1 : 0);
    const std::string said = test::ReadText(dir.File("err"));
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    // A refused case has no stream of its own; out.kel could still be the one from an earlier
    // case.
    if (c.field < 0) continue;
    const Bytes stream = test::ReadFile(dir.File("out.kel"));
    const Carried carried = ReadCarried(stream, Frames(stream).size());
    ASSERT_FALSE(carried.sets.empty());
    ASSERT_FALSE(carried.sets[0].empty());
    EXPECT_EQ(carried.sets[0][0].toneEnabled[2], 1);
    EXPECT_EQ(carried.sets[0][0].toneFrequency[2], c.field);
    const int outputRate = std::string(c.version) == "1" ? c.rate : 2 * c.rate;
    // The tolerance is two DFT bins and half a grid step, 43.07 Hz at 44100, so a tone one field
    // away would fail.
    EXPECT_NEAR(StrongestUpperHz(test::DecodeAll(stream).pcm, outputRate),
                EnhancementToneHz(c.field, outputRate), outputRate / 1024.0);
    ASSERT_EQ(RunCommand(command + " -q 2>" + dir.File("err")), 0);
    EXPECT_EQ(test::ReadText(dir.File("err")), "");
  }
}

struct RewrapCase {
  const char* lameOptions;
  int rate;
  int channels;
};

class Rewrap : public ::testing::TestWithParam<RewrapCase> {};

TEST_P(Rewrap, DecodesToTheBaseStreamsPcmAndCarriesTheScript) {
  const RewrapCase& c = GetParam();
  if (!HaveProgram("ffmpeg") || !HaveProgram("lame")) {
    GTEST_SKIP() << "lame or ffmpeg not found: the re-wrap check is skipped";
  }
  const Bytes base = test::EncodeWithLame(c.lameOptions, c.rate, c.channels, 1.0);
  ASSERT_FALSE(base.empty());
  TempDir dir;
  {
    FILE* f = fopen(dir.File("base.mp3").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(base.data(), 1, base.size(), f);
    fclose(f);
  }
  // Eleven sets at three per frame give 3, 3, 3, 2, so the script ends with the fourth frame and
  // the fifth must already equal the base.
  WriteFile(dir.File("script"),
            "full nb=7 res=1 mode=1 tone0=5 tone3=120 g0 t0=2 t3=254 n0=10 n6=22\n"
            "short tone3=off g0 t0=40 n6=100\n"
            "repeat 9\n");
  const std::string out = dir.File("out.kel");
  ASSERT_EQ(RunCommand(kBinary + " --rewrap " + dir.File("base.mp3") + " " + dir.File("script") +
                       " " + out),
            0);
  const Bytes stream = test::ReadFile(out);
  EXPECT_GT(stream.size(), base.size());

  const std::vector<Frame> baseFrames = Frames(base);
  const std::vector<Frame> frames = Frames(stream);
  ASSERT_EQ(frames.size(), baseFrames.size());
  // Makes sure the comparison below has at least one frame to look at.
  ASSERT_GT(frames.size(), 4u);
  // Frames past the script are copied unchanged.
  for (size_t i = 4; i < frames.size(); ++i) {
    ASSERT_EQ(Bytes(stream.begin() + frames[i].offset,
                    stream.begin() + frames[i].offset + frames[i].length),
              Bytes(base.begin() + baseFrames[i].offset,
                    base.begin() + baseFrames[i].offset + baseFrames[i].length))
        << "frame " << i;
  }
  // Reading stops at the script's last frame, so whatever the encoder left after the audio in
  // later frames is never parsed.
  const Carried carried = ReadCarried(stream, 4);
  EXPECT_EQ(Counts(carried), (std::vector<size_t>{3, 3, 3, 2}));
  EXPECT_EQ(carried.sets[0][0].toneLevel[0][3], 254);
  // This is the final repeat, which still has tone3 off and noise 100 from the short line, not the
  // values of the full one.
  EXPECT_EQ(carried.sets[3][1].toneEnabled[3], 0);
  EXPECT_EQ(carried.sets[3][1].noiseLevel[0][6], 100);
  EXPECT_EQ(carried.resync, 0u);

  const Bytes basePcm = FfmpegPcm(dir.File("base.mp3"));
  // Two failed ffmpeg runs would both be empty and compare equal, so the base must decode to
  // something first.
  ASSERT_GT(basePcm.size(), 0u);
  EXPECT_TRUE(FfmpegPcm(out) == basePcm);
}

// All cases use --nores, which keeps each frame's main data within that frame. Those with -p add a
// CRC over part of the header and the side information, so ffmpeg's check also covers the CRC of
// re-wrapped frames.
INSTANTIATE_TEST_SUITE_P(LameStreams, Rewrap,
                         ::testing::Values(RewrapCase{"--nores -t -b 128", 44100, 2},
                                           RewrapCase{"--nores -t -b 64 -p", 48000, 1},
                                           RewrapCase{"--nores -t -b 32", 22050, 1},
                                           RewrapCase{"--nores -t -b 24 -p -m j", 16000, 2},
                                           RewrapCase{"--nores -t -b 16", 8000, 2}),
                         [](const ::testing::TestParamInfo<RewrapCase>& info) {
                           return std::to_string(info.param.rate) + "_" +
                                  std::to_string(info.param.channels) + "ch";
                         });

TEST(KelvoMux, RefusesABaseThatUsesTheBitReservoir) {
  if (!HaveProgram("lame")) GTEST_SKIP() << "lame not found";
  // Without --nores a frame's main data may start in earlier frames, so the space after its side
  // information is not its own to rearrange.
  const Bytes base = test::EncodeWithLame("-t -b 32", 44100, 2, 1.0);
  ASSERT_FALSE(base.empty());
  TempDir dir;
  FILE* f = fopen(dir.File("base.mp3").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(base.data(), 1, base.size(), f);
  fclose(f);
  WriteFile(dir.File("script"), "full\nrepeat 40\n");
  EXPECT_EQ(RunCommand(kBinary + " --rewrap " + dir.File("base.mp3") + " " + dir.File("script") +
                       " " + dir.File("out") + " 2>/dev/null"),
            1);
}

// The frames a script asks for have a total limit, checked before anything is written: at the
// limit the stream is written, one frame past it (by repeat, gap or a plain line) is refused.
TEST(KelvoMux, LimitsTheFramesAScriptAsksFor) {
  // The second case has 599999 + 1 + 1 = 600001: its two full lines could share one Layer III
  // frame but count separately. The last one reaches the same total through two repeats, so the
  // sum is limited and not just each line.
  struct Case {
    const char* script;
    int code;
  } cases[] = {
      {"gap 599999\nfull\n", 0},
      {"gap 599999\nfull\nfull\n", 1},
      {"gap 600000\ngap 1\n", 1},
      {"full\nrepeat 1000000\n", 1},
      {"full\nrepeat 300000\nrepeat 300000\n", 1},
  };
  TempDir dir;
  for (const Case& c : cases) {
    // The old output is removed as well, so that the existence check at the end speaks for this
    // run alone.
    WriteFile(dir.File("script"), c.script);
    (void)std::remove(dir.File("out").c_str());
    // The accepted stream goes through a pipe to be counted: it does not need the disk.
    RunCommand("{ " + kBinary + " --silent 2.5 8000 1 " + dir.File("script") + " " +
               (c.code == 0 ? "-" : dir.File("out")) + " 2>" + dir.File("err") + "; echo $? >" +
               dir.File("code") + "; } | wc -c >" + dir.File("count"));
    // A pipeline reports the status of wc, so the tool's own code travels through a file. The
    // leading "0" lets an empty file parse as 0 instead of making stoi throw.
    EXPECT_EQ(std::stoi("0" + test::ReadText(dir.File("code"))), c.code) << c.script;
    const std::string errors = test::ReadText(dir.File("err"));
    if (c.code == 0) {
      EXPECT_TRUE(errors.empty()) << c.script << errors;
      // Asks for more than 24 bytes per frame on average, 14400000 in all, to show that the whole
      // stream was written.
      EXPECT_GT(std::stol("0" + test::ReadText(dir.File("count"))), 600000L * 24) << c.script;
    } else {
      EXPECT_NE(errors.find("more than 600000 frames"), std::string::npos) << c.script << errors;
      EXPECT_FALSE(test::FileExists(dir.File("out"))) << c.script;
    }
  }
}

// Script text quoted in a message keeps every byte visible and the message short.
TEST(KelvoMux, QuotesScriptTextSafely) {
  struct Case {
    // A std::string is needed because the first script contains a zero byte. Its explicit length
    // of 20 keeps the text after that byte, which a plain literal would lose.
    std::string script;
    std::string quoted;
  } cases[] = {
      {std::string("full\nbog\x01\x1b[31m\0us\\x\n", 20), "'bog\\x01\\x1B[31m\\x00us\\\\x'"},
      {"full\nfull t0=\x7f\n", "'t0=\\x7F'"},
      {"full\n" + std::string(5000, 'z') + "\n", "'" + std::string(40, 'z') + "'..."},
  };
  TempDir dir;
  for (const Case& c : cases) {
    WriteFile(dir.File("script"), c.script);
    EXPECT_EQ(RunCommand(kBinary + " --silent 1 44100 1 " + dir.File("script") + " " +
                         dir.File("out") + " 2>" + dir.File("err")),
              1);
    const std::string errors = test::ReadText(dir.File("err"));
    EXPECT_NE(errors.find(c.quoted), std::string::npos) << errors;
    // Holds even for the 5000-character word, of which only the first 40 characters are quoted.
    EXPECT_LT(errors.size(), 200u);
    // Leaves out the last byte, the newline that ends the message. Writing i + 1 on the left
    // avoids the wrap-around that size() - 1 would have on an empty message.
    for (size_t i = 0; i + 1 < errors.size(); ++i) {
      // Where char is signed, bytes from 0x80 up would be negative and fail the comparison with
      // 0x20.
      const unsigned char b = static_cast<unsigned char>(errors[i]);
      EXPECT_TRUE(b >= 0x20 && b != 0x7F) << "raw byte " << int(b) << " at " << i;
    }
  }
}

// A write that fails part of the way leaves no truncated stream behind (and never removes what
// is not a regular file).
TEST(KelvoMux, RemovesTheOutputOfAFailedWrite) {
  TempDir dir;
  // The 201 sets need far more than 512 bytes, so the write breaks off after a part is on disk. An
  // ignored signal stays ignored in the programs a shell starts, so the tool sees a failed write
  // and is not killed.
  WriteFile(dir.File("script"), "full\nrepeat 200\n");
  // Writes past 512 bytes fail with EFBIG; the signal they would raise is ignored.
  EXPECT_EQ(RunCommand("trap '' XFSZ; ulimit -f 1 && " + kBinary + " --silent 1 44100 1 " +
                       dir.File("script") + " " + dir.File("out") + " 2>" + dir.File("err")),
            1);
  EXPECT_NE(test::ReadText(dir.File("err")).find("cannot write"), std::string::npos);
  EXPECT_FALSE(test::FileExists(dir.File("out")));
  // Each write to this device fails for lack of space. Systems without it skip this part.
  if (test::FileExists("/dev/full")) {
    EXPECT_EQ(RunCommand(kBinary + " --silent 1 44100 1 " + dir.File("script") +
                         " /dev/full 2>/dev/null"),
              1);
    // Matters above all when the tests run as root, who would be allowed to delete the device
    // node.
    EXPECT_TRUE(test::FileExists("/dev/full"));
  }
}

} // namespace
