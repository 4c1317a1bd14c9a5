// Runs the kelvo-decode binary the way a user would and checks exit codes,
// the files it leaves and the bytes in them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "stream/stream.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test::Le16;
using test::Le32;
using test::Quote;
using test::ReadText;
using test::WriteBytes;
using Bytes = std::vector<uint8_t>;

const std::string kBinary = KELVO_BIN_DIR "/kelvo-decode";
const std::string kSample = KELVO_SOURCE_DIR "/data/sample.mp3";

// The "N lost" count of the summary line, -1 when there is none.
long LostFrames(const std::string& summary) {
  size_t at = summary.rfind(" lost");
  if (at == std::string::npos) return -1;
  size_t start = summary.rfind(' ', at - 1);
  return strtol(summary.c_str() + start + 1, nullptr, 10);
}

std::string Tag(const Bytes& b, size_t at) {
  return std::string(b.begin() + at, b.begin() + at + 4);
}

void Append(Bytes* to, const Bytes& from) {
  size_t at = to->size();
  to->resize(at + from.size());
  if (!from.empty()) memcpy(to->data() + at, from.data(), from.size());
}

// count frames of 417 bytes: the four header bytes, then fill.
Bytes FrameRun(int count, const Bytes& header, uint8_t fill) {
  Bytes frame(417, fill);
  memcpy(frame.data(), header.data(), 4);
  Bytes run;
  for (int i = 0; i < count; ++i)
    Append(&run, frame);
  return run;
}

// Ten bytes of an ID3v2 header ("ID3") or footer ("3DI") with a syncsafe size.
Bytes Id3v2Header(const char magic[3], uint8_t version, uint8_t flags, uint32_t size) {
  Bytes header = {static_cast<uint8_t>(magic[0]),
                  static_cast<uint8_t>(magic[1]),
                  static_cast<uint8_t>(magic[2]),
                  version,
                  0,
                  flags};
  for (int i = 0; i < 4; ++i)
    header.push_back(static_cast<uint8_t>(size >> (7 * (3 - i)) & 0x7F));
  return header;
}

int ExitCode(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class KelvoDecodeTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kelvo_decode_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path Path(const std::string& name) const { return dir_ / name; }

  // Runs the tool with a shell command line; its standard error goes to err.txt.
  int Run(const std::string& arguments, const std::string& prefix = "") {
    std::string command =
        prefix + Quote(kBinary) + " " + arguments + " 2>" + Quote(Path("err.txt"));
    return ExitCode(std::system(command.c_str()));
  }
  std::string Errors() const { return ReadText(Path("err.txt")); }

  Bytes DecodeSampleRaw() {
    EXPECT_EQ(Run("--raw " + Quote(kSample) + " -o " + Quote(Path("sample.pcm"))), 0) << Errors();
    return test::ReadFile(Path("sample.pcm"));
  }

  fs::path dir_;
};

// 44 bytes, canonical PCM layout.
void ExpectWavHeader(const Bytes& wav, uint32_t rate, uint16_t channels, uint32_t riffSize,
                     uint32_t dataSize) {
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(Tag(wav, 0), "RIFF");
  EXPECT_EQ(Le32(wav, 4), riffSize);
  EXPECT_EQ(Tag(wav, 8), "WAVE");
  EXPECT_EQ(Tag(wav, 12), "fmt ");
  EXPECT_EQ(Le32(wav, 16), 16u);
  EXPECT_EQ(Le16(wav, 20), 1u);
  EXPECT_EQ(Le16(wav, 22), channels);
  EXPECT_EQ(Le32(wav, 24), rate);
  EXPECT_EQ(Le32(wav, 28), rate * 2u * channels);
  EXPECT_EQ(Le16(wav, 32), 2u * channels);
  EXPECT_EQ(Le16(wav, 34), 16u);
  EXPECT_EQ(Tag(wav, 36), "data");
  EXPECT_EQ(Le32(wav, 40), dataSize);
}

TEST_F(KelvoDecodeTest, HelpNamesOptionsAndExitCodes) {
  ASSERT_EQ(Run("--help >" + Quote(Path("help.txt"))), 0);
  std::string help = ReadText(Path("help.txt"));
  for (const char* word : {"Usage:", "--raw", "-o", "--help", "INPUT", "OUTPUT"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
  for (const char* code : {"\n  0 ", "\n  2 ", "\n  3 ", "\n  4 ", "\n  5 "}) {
    EXPECT_NE(help.find(code), std::string::npos) << "exit code" << code;
  }
}

TEST_F(KelvoDecodeTest, UsageErrorsExitWithTwo) {
  const std::string sample = Quote(kSample);
  const std::string out = " -o " + Quote(Path("out.wav"));
  for (const std::string& arguments :
       {"--bogus " + sample, sample + " " + sample + out, sample + " -o", sample + " -o a -o b",
        std::string("--raw"), "--sample " + sample}) {
    EXPECT_EQ(Run(arguments), 2) << arguments;
    EXPECT_FALSE(Errors().empty()) << arguments;
    EXPECT_FALSE(fs::exists(Path("out.wav"))) << arguments;
  }
}

// As mpg123 does: no argument at all is a request for the usage, not for a decode.
TEST_F(KelvoDecodeTest, WithoutArgumentsPrintsUsageAndExitsWithTwo) {
  fs::create_directory(Path("cwd"));
  EXPECT_EQ(Run("", "cd " + Quote(Path("cwd")) + " && "), 2);
  EXPECT_EQ(Errors().rfind("Usage: kelvo-decode", 0), 0u) << Errors();
  EXPECT_TRUE(fs::is_empty(Path("cwd")));
}

// Each INPUT goes to its own default output, as lame and sox name theirs; one that fails
// gives the exit status and the others are still decoded.
TEST_F(KelvoDecodeTest, SeveralInputsEachDecodeToTheirOwnOutput) {
  ASSERT_EQ(Run(Quote(kSample) + " -o " + Quote(Path("expected.wav"))), 0) << Errors();
  fs::copy_file(kSample, Path("a.mp3"));
  fs::copy_file(kSample, Path("b.kel"));
  EXPECT_EQ(
      Run(Quote(Path("a.mp3")) + " " + Quote(Path("missing.mp3")) + " " + Quote(Path("b.kel"))), 3);
  EXPECT_NE(Errors().find("cannot read '" + Path("missing.mp3").string() +
                          "': No such file or directory"),
            std::string::npos)
      << Errors();
  EXPECT_TRUE(test::ReadFile(Path("a.wav")) == test::ReadFile(Path("expected.wav")));
  EXPECT_TRUE(test::ReadFile(Path("b.wav")) == test::ReadFile(Path("expected.wav")));
  EXPECT_FALSE(fs::exists(Path("missing.wav")));
}

// -q leaves errors alone and everything else out; on a pipe or a file no progress line
// (carriage return or escape) is ever written, also for a long input.
TEST_F(KelvoDecodeTest, QuietLeavesOnlyErrorsAndNoProgressGoesToAPipe) {
  const Bytes frame = test::SilentFrame(0xFFFB9000); // MPEG-1, 128 kbit/s, 44.1 kHz
  WriteBytes(Path("long.mp3"), test::Repeat(frame, 4000));
  ASSERT_EQ(Run(Quote(Path("long.mp3"))), 0);
  EXPECT_NE(Errors().find("frames decoded"), std::string::npos) << Errors();
  EXPECT_EQ(Errors().find_first_of("\r\033"), std::string::npos) << Errors();
  ASSERT_EQ(Run(Quote(Path("long.mp3")) + " 2>&1 | cat >" + Quote(Path("piped.txt"))), 0);
  const std::string piped = ReadText(Path("piped.txt"));
  EXPECT_NE(piped.find("frames decoded"), std::string::npos) << piped;
  EXPECT_EQ(piped.find_first_of("\r\033"), std::string::npos) << piped;
  EXPECT_EQ(Run("-q " + Quote(Path("long.mp3"))), 0);
  EXPECT_EQ(Errors(), "");
  EXPECT_EQ(Run("--quiet " + Quote(Path("missing.mp3"))), 3);
  EXPECT_NE(Errors().find("missing.mp3"), std::string::npos) << Errors();
}

TEST_F(KelvoDecodeTest, UnreadableInputExitsWithThree) {
  fs::create_directory(Path("folder.mp3"));
  for (const char* name : {"missing.mp3", "folder.mp3"}) {
    EXPECT_EQ(Run(Quote(Path(name)) + " -o " + Quote(Path("out.wav"))), 3) << name;
    EXPECT_NE(Errors().find(name), std::string::npos) << Errors();
    EXPECT_FALSE(fs::exists(Path("out.wav"))) << name;
  }
}

// A stream that cannot produce a single frame must leave no output behind,
// neither at the default name nor at an explicit one.
TEST_F(KelvoDecodeTest, NothingDecodableExitsWithFourAndWritesNothing) {
  // Any byte but 0xFF: no eleven sync bits can ever line up.
  Bytes noSync(20000);
  std::mt19937 random(12345);
  for (uint8_t& b : noSync)
    b = static_cast<uint8_t>(random() % 255);

  // Free format: bitrate index 0 in otherwise valid Layer III headers.
  Bytes freeFormat = FrameRun(40, {0xFF, 0xFB, 0x00, 0x44}, 0);

  // An ID3v2 tag that fills the file; its picture holds two complete silent
  // frames, which decode if the tag is not skipped.
  Bytes picture = FrameRun(2, {0xFF, 0xFB, 0x90, 0x64}, 0);
  Bytes tagOnly = Id3v2Header("ID3", 3, 0, static_cast<uint32_t>(picture.size()));
  Append(&tagOnly, picture);

  struct Case {
    const char* name;
    const Bytes* bytes;
  } cases[] = {{"no_sync", &noSync}, {"free_format", &freeFormat}, {"tag_only", &tagOnly}};
  for (const Case& c : cases) {
    WriteBytes(Path(std::string(c.name) + ".mp3"), *c.bytes);
    std::string input = Quote(Path(std::string(c.name) + ".mp3"));
    EXPECT_EQ(Run(input), 4) << c.name << ": " << Errors();
    EXPECT_FALSE(fs::exists(Path(std::string(c.name) + ".wav"))) << c.name;
    EXPECT_EQ(Run("--raw -o " + Quote(Path("explicit.pcm")) + " " + input), 4) << c.name;
    EXPECT_FALSE(fs::exists(Path("explicit.pcm"))) << c.name;
  }
}

TEST_F(KelvoDecodeTest, UnwritableOutputExitsWithFive) {
  fs::create_directory(Path("folder.wav"));
  for (const std::string& output :
       {Path("no/such/dir/out.wav").string(), Path("folder.wav").string()}) {
    EXPECT_EQ(Run(Quote(kSample) + " -o " + Quote(output)), 5) << output;
    EXPECT_FALSE(Errors().empty()) << output;
  }
  EXPECT_FALSE(fs::exists(Path("no")));
}

TEST_F(KelvoDecodeTest, SampleWavHeaderAndDataMatchRawOutput) {
  Bytes raw = DecodeSampleRaw();
  // The clip's three seconds of stereo, exactly: its LAME tag gives the delay and padding.
  ASSERT_FALSE(raw.empty());
  EXPECT_EQ(raw.size(), 3u * 44100 * 4);

  ASSERT_EQ(Run("-o " + Quote(Path("sample.wav")) + " " + Quote(kSample)), 0) << Errors();
  Bytes wav = test::ReadFile(Path("sample.wav"));
  ExpectWavHeader(wav, 44100, 2, static_cast<uint32_t>(raw.size() + 36),
                  static_cast<uint32_t>(raw.size()));
  ASSERT_EQ(wav.size(), raw.size() + 44);
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), wav.begin() + 44));

  std::string summary = Errors();
  for (const char* word : {"MPEG-1", "44100 Hz", "2 channels", "128 kbit/s", " lost", "0:03.000",
                           "gapless", "encoder LAME3.100"}) {
    EXPECT_NE(summary.find(word), std::string::npos) << word << " in " << summary;
  }
}

// Without the trims every sample of every audio frame comes out; the info frame never does.
// Tags after the audio cost no frame, and the title is named.
TEST_F(KelvoDecodeTest, GaplessByDefaultTagsAfterTheAudioCostNothing) {
  Bytes tagged = test::ReadFile(kSample);
  Bytes id3v1(128, 0);
  const std::string title = "Three Chords";
  id3v1[0] = 'T', id3v1[1] = 'A', id3v1[2] = 'G';
  std::copy(title.begin(), title.end(), id3v1.begin() + 3);
  Append(&tagged, id3v1);
  WriteBytes(Path("tagged.mp3"), tagged);
  ASSERT_EQ(Run("--raw " + Quote(Path("tagged.mp3")) + " -o " + Quote(Path("tagged.pcm"))), 0);
  EXPECT_EQ(test::ReadFile(Path("tagged.pcm")).size(), 3u * 44100 * 4);
  EXPECT_EQ(LostFrames(Errors()), 0) << Errors();
  EXPECT_NE(Errors().find("title \"Three Chords\""), std::string::npos) << Errors();

  ASSERT_EQ(Run("--raw --no-gapless " + Quote(kSample) + " -o " + Quote(Path("all.pcm"))), 0);
  // 116 audio frames after the info frame, 1152 sample pairs each.
  EXPECT_EQ(test::ReadFile(Path("all.pcm")).size(), 116u * 1152 * 4);
  EXPECT_NE(Errors().find("delay and padding kept"), std::string::npos) << Errors();
}

// On a pipe the sizes cannot be patched afterwards: both stay at the "unknown" value.
TEST_F(KelvoDecodeTest, WavOnPipeKeepsPlaceholderSizes) {
  Bytes raw = DecodeSampleRaw();
  std::string command = Quote(kBinary) + " " + Quote(kSample) + " -o - 2>" + Quote(Path("err.txt"));
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  Bytes wav;
  uint8_t buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    wav.insert(wav.end(), buffer, buffer + n);
  ASSERT_EQ(ExitCode(pclose(pipe)), 0) << Errors();
  ExpectWavHeader(wav, 44100, 2, 0xFFFFFFFFu, 0xFFFFFFFFu);
  ASSERT_EQ(wav.size(), raw.size() + 44);
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), wav.begin() + 44));
}

// ID3v2 tag of the given version and flags whose picture carries a run of
// complete frames: decoded, they would add PCM that the sample does not have.
Bytes TaggedCopy(const Bytes& audio, uint8_t version, uint8_t flags) {
  Bytes apic = {'A', 'P', 'I', 'C', 0, 0, 0, 0, 0, 0, 0};
  Append(&apic, {'i', 'm', 'a', 'g', 'e', '/', 'j', 'p', 'e', 'g', 0, 3, 0});
  Append(&apic, {0xFF, 0xD8, 0xFF, 0xFB, 0x92, 0x64});
  Append(&apic, FrameRun(3, {0xFF, 0xFB, 0x90, 0x64}, 0x11));
  uint32_t apicBody = static_cast<uint32_t>(apic.size() - 10);
  for (int i = 0; i < 4; ++i) {
    // Frame sizes are syncsafe from version 4 on, plain big-endian before.
    apic[4 + i] = version >= 4 ? static_cast<uint8_t>(apicBody >> (7 * (3 - i)) & 0x7F)
                               : static_cast<uint8_t>(apicBody >> (8 * (3 - i)) & 0xFF);
  }
  apic.resize(apic.size() + 300, 0); // padding

  uint32_t size = static_cast<uint32_t>(apic.size());
  Bytes tagged = Id3v2Header("ID3", version, flags, size);
  Append(&tagged, apic);
  if (flags & 0x10) Append(&tagged, Id3v2Header("3DI", version, flags, size));
  Append(&tagged, audio);
  return tagged;
}

TEST_F(KelvoDecodeTest, Id3v2TaggedCopyDecodesLikeTheSample) {
  Bytes raw = DecodeSampleRaw();
  ASSERT_FALSE(raw.empty());
  long lost = LostFrames(Errors());
  ASSERT_GE(lost, 0) << Errors();
  Bytes audio = test::ReadFile(kSample);
  WriteBytes(Path("v3.mp3"), TaggedCopy(audio, 3, 0x00));
  WriteBytes(Path("v4_footer.mp3"), TaggedCopy(audio, 4, 0x10));

  const std::string out = Quote(Path("out.pcm"));
  struct Case {
    const char* name;
    std::string prefix; // shell words in front of the binary
    std::string arguments;
  } cases[] = {
      {"v2.3 file", "", Quote(Path("v3.mp3")) + " --raw -o " + out},
      {"v2.4 footer file", "", "-o " + out + " --raw " + Quote(Path("v4_footer.mp3"))},
      {"v2.3 stdin to stdout", "", "--raw - -o - <" + Quote(Path("v3.mp3")) + " >" + out},
      // A pipe cannot seek: the tag is skipped by reading through it.
      {"v2.4 footer pipe", "cat " + Quote(Path("v4_footer.mp3")) + " | ", "- --raw -o " + out},
  };
  for (const Case& c : cases) {
    std::error_code ignored;
    fs::remove(Path("out.pcm"), ignored);
    ASSERT_EQ(Run(c.arguments, c.prefix), 0) << c.name << ": " << Errors();
    EXPECT_TRUE(test::ReadFile(Path("out.pcm")) == raw) << c.name;
    // Resynchronisation would hide a tag skipped a few bytes short, but not
    // from the count of lost frames.
    EXPECT_EQ(LostFrames(Errors()), lost) << c.name << ": " << Errors();
  }
}

// A tag header claiming more bytes than the file has is no tag: the audio
// right behind it must still come out.
TEST_F(KelvoDecodeTest, ImpossibleTagSizeIsNotSkipped) {
  Bytes raw = DecodeSampleRaw();
  Bytes file = Id3v2Header("ID3", 4, 0x10, 0x0FFFFFFF);
  Append(&file, test::ReadFile(kSample));
  WriteBytes(Path("bogus.mp3"), file);
  ASSERT_EQ(Run("--raw " + Quote(Path("bogus.mp3")) + " -o " + Quote(Path("out.pcm"))), 0)
      << Errors();
  EXPECT_TRUE(test::ReadFile(Path("out.pcm")) == raw);
}

// The same file under another name is refused, and "-o-" is standard output like "-o -".
TEST_F(KelvoDecodeTest, OutputSpellingsNameTheFileTheyMean) {
  fs::copy_file(kSample, Path("x.mp3"));
  const Bytes before = test::ReadFile(Path("x.mp3"));
  fs::create_symlink("x.mp3", Path("link.mp3"));
  fs::create_hard_link(Path("x.mp3"), Path("hard.mp3"));
  const std::string cd = "cd " + Quote(dir_.string()) + " && ";
  for (const char* arguments :
       {"x.mp3 -o ./x.mp3", "x.mp3 -o link.mp3", "x.mp3 -o hard.mp3", "link.mp3 -o./x.mp3"}) {
    EXPECT_EQ(Run(arguments, cd), 2) << arguments << ": " << Errors();
    EXPECT_NE(Errors().find("is the input itself"), std::string::npos) << arguments;
    EXPECT_TRUE(test::ReadFile(Path("x.mp3")) == before) << arguments;
  }
  Bytes first;
  for (const char* option : {"-o -", "-o-", "--output=-"}) {
    ASSERT_EQ(Run("--raw x.mp3 " + std::string(option) + " >out.pcm", cd), 0) << option;
    const Bytes out = test::ReadFile(Path("out.pcm"));
    EXPECT_FALSE(out.empty()) << option;
    if (first.empty()) first = out;
    EXPECT_TRUE(out == first) << option;
  }
  EXPECT_FALSE(fs::exists(Path("-")));
}

// Ctrl-C or kill while the input still comes from a pipe: the tool stops, exits as shells
// report the signal, and the WAV's sizes are those of the data it holds (not the placeholder
// that reads as 13 hours).
TEST_F(KelvoDecodeTest, InterruptedRunLeavesAFinishedWav) {
  const Bytes input = test::Repeat(test::SilentFrame(0xFFFB9000), 2000);
  for (const int signalNumber : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signalNumber);
    const std::string out = Path("interrupted.wav").string();
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(feed[0], 0);
      close(feed[0]);
      close(feed[1]);
      const int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, 2);
      execl(kBinary.c_str(), kBinary.c_str(), "-", "-o", out.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(feed[0]);
    // The write end stays open: the tool decodes what came and then waits for more.
    ASSERT_EQ(write(feed[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    // Until the tool has written a good part (bounded: the test's own timeout is the limit).
    for (int i = 0; i < 2000; ++i) {
      std::error_code ignored;
      if (fs::exists(out) && fs::file_size(out, ignored) > 1000000) break;
      usleep(10000);
    }
    kill(child, signalNumber);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(feed[1]);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by the signal instead of finishing";
    EXPECT_EQ(WEXITSTATUS(status), 128 + signalNumber);
    const Bytes wav = test::ReadFile(out);
    ASSERT_GT(wav.size(), 1000000u);
    ExpectWavHeader(wav, 44100, 2, static_cast<uint32_t>(wav.size() - 8),
                    static_cast<uint32_t>(wav.size() - 44));
    fs::remove(out);
  }
}

TEST_F(KelvoDecodeTest, SampleOptionDecodesBundledSampleIntoCurrentDirectory) {
  ASSERT_EQ(Run(Quote(kSample) + " -o " + Quote(Path("expected.wav"))), 0) << Errors();
  fs::create_directory(Path("cwd"));
  ASSERT_EQ(Run("--sample", "cd " + Quote(Path("cwd")) + " && "), 0) << Errors();
  EXPECT_TRUE(test::ReadFile(Path("cwd/sample.wav")) == test::ReadFile(Path("expected.wav")));
  EXPECT_NE(Errors().find("sample.wav"), std::string::npos) << Errors();
}

// kelvo-decode.exe of the Windows build (cmake --preset mingw32; KELVO_WINDOWS_BIN names
// another bin folder) under Wine writes the bytes the native build writes, into a file and
// into standard output (which the C runtime would otherwise open as text).
TEST_F(KelvoDecodeTest, WindowsBuildUnderWineWritesTheNativeBytes) {
  const char* fromEnv = getenv("KELVO_WINDOWS_BIN");
  const std::string bin =
      fromEnv && *fromEnv ? fromEnv : std::string(KELVO_SOURCE_DIR) + "/build/mingw32/bin";
  if (!test::FileExists(bin + "/kelvo-decode.exe"))
    GTEST_SKIP() << "no Windows build in " << bin << " (cmake --preset mingw32)";
  if (std::system("command -v wine >/dev/null 2>&1") != 0) GTEST_SKIP() << "wine is not installed";
  // Wine's drive Z: is the root of the file system.
  auto windowsPath = [](std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return "Z:" + path;
  };
  const std::string wine = "WINEPREFIX=" + Quote(bin + "/../wineprefix") +
                           " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' wine " +
                           Quote(bin + "/kelvo-decode.exe") + " ";
  struct Case {
    const char* options;
    const char* name;
  } cases[] = {{"", "out.wav"}, {"--raw", "out.pcm"}};
  for (const Case& c : cases) {
    const std::string native = Path(std::string("native-") + c.name).string();
    ASSERT_EQ(Run(std::string(c.options) + " " + Quote(kSample) + " -o " + Quote(native)), 0)
        << Errors();
    const std::string file = Path(std::string("wine-") + c.name).string();
    const std::string piped = Path(std::string("piped-") + c.name).string();
    ASSERT_EQ(ExitCode(std::system((wine + c.options + " " + Quote(windowsPath(kSample)) + " -o " +
                                    Quote(windowsPath(file)) + " 2>/dev/null")
                                       .c_str())),
              0);
    ASSERT_EQ(ExitCode(std::system((wine + c.options + " " + Quote(windowsPath(kSample)) +
                                    " -o - >" + Quote(piped) + " 2>/dev/null")
                                       .c_str())),
              0);
    EXPECT_TRUE(test::ReadFile(file) == test::ReadFile(native)) << c.name;
    // On a pipe the WAV keeps its placeholder sizes; the samples are the same.
    const Bytes fromPipe = test::ReadFile(piped);
    const Bytes expected = test::ReadFile(native);
    ASSERT_EQ(fromPipe.size(), expected.size()) << c.name;
    const size_t header = std::string(c.options).empty() ? 44 : 0;
    EXPECT_TRUE(std::equal(fromPipe.begin() + header, fromPipe.end(), expected.begin() + header))
        << c.name;
  }
}

// l3-he_mode switches between one and two channels: the WAV keeps the first
// frame's layout (mono) and stays a well-formed file.
TEST_F(KelvoDecodeTest, ChannelSwitchKeepsFirstFrameFormat) {
  const char* env = getenv("KELVO_VECTORS");
  fs::path vector = fs::path(env != nullptr ? env : KELVO_DEFAULT_VECTORS) / "l3-he_mode.bit";
  if (!fs::exists(vector)) GTEST_SKIP() << "no conformance vectors at " << vector;
  ASSERT_EQ(Run(Quote(vector.string()) + " -o " + Quote(Path("mode.wav"))), 0) << Errors();
  Bytes wav = test::ReadFile(Path("mode.wav"));
  ASSERT_GT(wav.size(), 44u);
  ExpectWavHeader(wav, 44100, 1, static_cast<uint32_t>(wav.size() - 8),
                  static_cast<uint32_t>(wav.size() - 44));
  EXPECT_NE(Errors().find("channel"), std::string::npos) << Errors();

  // The raw stream carries both layouts, so it is longer than mono alone.
  ASSERT_EQ(Run("--raw " + Quote(vector.string()) + " -o " + Quote(Path("mode.pcm"))), 0);
  EXPECT_GT(test::ReadFile(Path("mode.pcm")).size(), wav.size() - 44);
}

// --- Files over 2 GiB, through the stream layer in the process --------------------------------

// The samples a stream delivers from where it stands to its end.
std::vector<int16_t> DecodeRest(Stream* stream) {
  std::vector<int16_t> pcm;
  for (int calls = 0; calls < 100000; ++calls) {
    const int16_t* samples = nullptr;
    uint32_t count = 0;
    const int result = StreamDecode(stream, &samples, &count);
    if (result == STREAM_END_OF_DATA || result == STREAM_CANNOT_READ) break;
    pcm.insert(pcm.end(), samples, samples + count);
  }
  return pcm;
}

struct Opened {
  StreamProperties properties{};
  std::vector<int16_t> pcm;
};

Opened OpenAndDecode(const std::string& path) {
  Opened opened;
  int32_t error = STREAM_OK;
  Stream* stream = StreamOpenFile(path.c_str(), STREAM_KEEP_ALL, &error);
  EXPECT_NE(stream, nullptr) << path << ": " << StreamResultText(error);
  if (stream == nullptr) return opened;
  StreamGetProperties(stream, &opened.properties);
  opened.pcm = DecodeRest(stream);
  StreamClose(stream);
  return opened;
}

// A sparse file of 3 GiB; parts are written at their offsets, the rest is a hole of zeros.
// False with the file removed when the file system cannot hold it sparse.
struct Part {
  int64_t at;
  Bytes bytes;
};
bool WriteSparse(const std::string& path, int64_t size, const std::vector<Part>& parts) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool written = ftruncate(fileno(file), static_cast<off_t>(size)) == 0;
  for (const Part& part : parts) {
    written = written && fseeko(file, static_cast<off_t>(part.at), SEEK_SET) == 0 &&
              fwrite(part.bytes.data(), 1, part.bytes.size(), file) == part.bytes.size();
  }
  written = fclose(file) == 0 && written;
  struct stat info;
  if (written && stat(path.c_str(), &info) == 0 && info.st_size == size &&
      int64_t{info.st_blocks} * 512 < (int64_t{64} << 20)) {
    return true;
  }
  std::remove(path.c_str());
  return false;
}

// Files of 3 GiB through the stream layer: offsets past 2 GiB in the opening, the frame index,
// the length and the seeks. The file's first stream is followed by 3 GiB of zeros and a second
// stream at the end; the frame index gives up on the zeros after its search limit, so the length
// is the first stream's and a seek behind it ends the stream. Behind a chain of ID3v2 tags (the
// largest size each) the one stream ends at 3 GiB: its length is right and a seek into its last
// part delivers its samples, with no decoding of the zeros in either file. kelvo-decode gives
// the samples of the stream each file holds.
TEST_F(KelvoDecodeTest, FilesOverTwoGibOpenMeasureAndSeek) {
  const Bytes head = test::EncodeWithLame("-t --cbr -b 128", 44100, 2, 0.5);
  const Bytes tail = test::EncodeWithLame("-t --cbr -b 128", 44100, 2, 1.5);
  if (head.empty() || tail.empty()) GTEST_SKIP() << "lame is not installed";
  test::InitialiseLibrary();
  WriteBytes(Path("head.mp3"), head);
  WriteBytes(Path("tail.mp3"), tail);
  const Opened headAlone = OpenAndDecode(Path("head.mp3"));
  const Opened tailAlone = OpenAndDecode(Path("tail.mp3"));
  ASSERT_GT(headAlone.properties.frames, 0);
  ASSERT_GT(tailAlone.properties.frames, 30);
  const int64_t frameSamples = headAlone.properties.length / headAlone.properties.frames;

  const int64_t kSize = int64_t{3} << 30;
  const int64_t tailAt = kSize - static_cast<int64_t>(tail.size());
  // ID3v2 tags of 10 + 0x0FFFFFFF bytes, the last one shorter to end where the stream starts.
  std::vector<Part> tagged;
  for (int64_t at = 0; at < tailAt;) {
    const int64_t body = std::min<int64_t>(0x0FFFFFFF, tailAt - at - 10);
    tagged.push_back({at, Id3v2Header("ID3", 4, 0, static_cast<uint32_t>(body))});
    at += 10 + body;
  }
  tagged.push_back({tailAt, tail});
  struct Case {
    const char* name;
    std::vector<Part> parts;
    int64_t audioStart;
    int64_t frames;
    int64_t seekFrames;     // where to seek, in frames from the start of the file's audio
    const Opened* expected; // the stream the seek lands in; null when it lands past the end
    int64_t expectedFrames; // frames of expected before the seek target
    const Opened* whole;    // what kelvo-decode makes of the file
  } cases[] = {
      {"stream, zeros, stream at the end",
       {{0, head}, {tailAt, tail}},
       0,
       headAlone.properties.frames,
       headAlone.properties.frames + 20,
       nullptr,
       0,
       &headAlone},
      {"tags to a stream at the end", tagged, tailAt, tailAlone.properties.frames, 20, &tailAlone,
       20, &tailAlone},
  };
  const std::string big = Path("big.mp3").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!WriteSparse(big, kSize, c.parts)) {
      GTEST_SKIP() << "the file system of " << dir_ << " cannot hold a sparse file of 3 GiB";
    }
    const auto started = std::chrono::steady_clock::now();
    int32_t error = STREAM_OK;
    Stream* stream = StreamOpenFile(big.c_str(), STREAM_KEEP_ALL, &error);
    ASSERT_NE(stream, nullptr) << StreamResultText(error);
    StreamProperties p{};
    StreamGetProperties(stream, &p);
    // Not a check: how long the opening (with the frame index's walk) takes over the zeros.
    std::cout << "note: " << c.name << ": StreamOpenFile took "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
              << " s\n";
    EXPECT_EQ(p.audioStart, c.audioStart);
    EXPECT_EQ(p.lengthSource, STREAM_LENGTH_SCANNED);
    EXPECT_EQ(p.frames, c.frames);
    EXPECT_EQ(p.length, c.frames * frameSamples);
    const int64_t into = 100; // samples into the frame sought
    ASSERT_EQ(StreamSeek(stream, c.seekFrames * frameSamples + into), STREAM_OK);
    const std::vector<int16_t> rest = DecodeRest(stream);
    StreamClose(stream);
    if (c.expected == nullptr) {
      EXPECT_TRUE(rest.empty()) << rest.size();
    } else {
      const size_t skipped = static_cast<size_t>(c.expectedFrames * frameSamples + into) * 2;
      ASSERT_EQ(rest.size() + skipped, c.expected->pcm.size());
      EXPECT_TRUE(std::equal(rest.begin(), rest.end(), c.expected->pcm.begin() + skipped));
    }
    ASSERT_EQ(Run("--raw --no-gapless " + Quote(big) + " -o " + Quote(Path("big.pcm"))), 0)
        << Errors();
    EXPECT_TRUE(test::ReadPcm(Path("big.pcm").string()) == c.whole->pcm);
    std::remove(big.c_str());
  }
}

} // namespace

namespace {

// --eq: a malformed list is a usage error that says what the option takes; a flat list leaves
// the output as it is; gains change it, with or without the preamp as the eleventh value.
TEST_F(KelvoDecodeTest, EqualiserListIsCheckedAndApplied) {
  const std::string sample = Quote(kSample);
  for (const std::string list :
       {"", "1,2,3", "1,2,3,4,5,6,7,8,9", "1,2,3,4,5,6,7,8,9,10,11,12", "0,0,0,0,0,0,0,0,0,25",
        "0,0,0,0,0,0,0,0,0,x", "0,0,0,0,0,0,0,0,0,0,", ",0,0,0,0,0,0,0,0,0,0",
        "0,0,0,0,0,0,0,0,0,nan", "0,0,0,0,0,0,0,0,0, 1", "0;0;0;0;0;0;0;0;0;0"}) {
    EXPECT_EQ(Run("--eq '" + list + "' " + sample + " -o " + Quote(Path("bad.wav"))), 2) << list;
    EXPECT_NE(Errors().find("--eq takes 10 gains"), std::string::npos) << list << Errors();
    EXPECT_FALSE(fs::exists(Path("bad.wav"))) << list;
  }
  EXPECT_EQ(Run(sample + " --eq"), 2);

  auto decode = [&](const std::string& options) {
    EXPECT_EQ(Run("-q --raw " + options + " " + sample + " -o " + Quote(Path("eq.pcm"))), 0)
        << options << Errors();
    return test::ReadFile(Path("eq.pcm"));
  };
  const Bytes plain = decode("");
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(decode("--eq 0,0,0,0,0,0,0,0,0,0,0"), plain);
  const Bytes boosted = decode("--eq=6,6,6,6,6,6,6,6,6,6");
  const Bytes cut = decode("--eq 6,6,6,6,6,6,6,6,6,6,-6");
  ASSERT_EQ(boosted.size(), plain.size());
  EXPECT_NE(boosted, plain);
  // A preamp that takes back a uniform boost gives the plain output, within rounding.
  ASSERT_EQ(cut.size(), plain.size());
  int largest = 0;
  for (size_t i = 0; i + 1 < plain.size(); i += 2) {
    const int a = static_cast<int16_t>(plain[i] | plain[i + 1] << 8);
    const int b = static_cast<int16_t>(cut[i] | cut[i + 1] << 8);
    largest = std::max(largest, std::abs(a - b));
  }
  EXPECT_LE(largest, 1);
}

} // namespace
