// Runs kelvo-play, the stand-in host, with the built plug-in module and checks
// exit codes and the WAV it writes against kelvo-decode of the same file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test::Le16;
using test::Le32;
using test::Quote;
using test::ReadText;
using Bytes = std::vector<uint8_t>;

const std::string kPlay = KELVO_BIN_DIR "/kelvo-play";
const std::string kDecode = KELVO_BIN_DIR "/kelvo-decode";
const std::string kMux = KELVO_BIN_DIR "/kelvo-mux";
const std::string kDemo = KELVO_SOURCE_DIR "/data/demo.kel";

struct Wav {
  uint32_t rate = 0;
  uint16_t channels = 0;
  Bytes data;
  size_t FrameBytes() const { return 2u * channels; }
  double Ms() const { return channels ? data.size() * 1000.0 / FrameBytes() / rate : 0; }
};

// A canonical 44-byte PCM header with its sizes filled in.
Wav ReadWav(const fs::path& path) {
  Bytes b = test::ReadFile(path);
  Wav wav;
  EXPECT_GE(b.size(), 44u) << path;
  if (b.size() < 44) return wav;
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(Le16(b, 20), 1u);
  EXPECT_EQ(Le16(b, 34), 16u);
  EXPECT_EQ(Le32(b, 40), b.size() - 44) << "data size patched";
  EXPECT_EQ(Le32(b, 4), b.size() - 8) << "RIFF size patched";
  wav.channels = Le16(b, 22);
  wav.rate = Le32(b, 24);
  wav.data.assign(b.begin() + 44, b.end());
  return wav;
}

int ExitCode(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A silent MPEG-1 carrier with a tone and a noise band from its second frame on. The plug-in
// probes the first frame with a decoder of its own, and the enhancement noise state runs on
// from decoder to decoder in a process: a first frame without enhancement keeps the plug-in's
// output comparable with kelvo-decode's.
const char kKelScript[] = "gap 1\n"
                          "full nb=1 res=2 tone0=46 g0 t0=164 n0=164 g1 t0=164 n0=164\n"
                          "short\nrepeat 120\n";

class KelvoPlayTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kelvo_play_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path Path(const std::string& name) const { return dir_ / name; }

  // Runs a tool under a watchdog; standard error goes to err.txt, standard output to out.txt.
  int Run(const std::string& binary, const std::string& arguments, const std::string& cwd = "") {
    std::string command = (cwd.empty() ? "" : "cd " + Quote(cwd) + " && ") + "timeout 300 " +
                          Quote(binary) + " " + arguments + " >" + Quote(Path("out.txt")) + " 2>" +
                          Quote(Path("err.txt"));
    return ExitCode(std::system(command.c_str()));
  }
  std::string Errors() const { return ReadText(Path("err.txt")); }
  std::string Output() const { return ReadText(Path("out.txt")); }

  // kelvo-play on input into name; expects success and the end message.
  Wav Play(const std::string& input, const std::string& options, const std::string& name) {
    EXPECT_EQ(Run(kPlay, options + " " + Quote(input) + " -o " + Quote(Path(name))), 0)
        << options << ": " << Errors();
    EXPECT_NE(Errors().find("end-of-stream message seen"), std::string::npos) << Errors();
    return ReadWav(Path(name));
  }

  Wav Decode(const std::string& input) {
    EXPECT_EQ(Run(kDecode, Quote(input) + " -o " + Quote(Path("decoded.wav"))), 0) << Errors();
    return ReadWav(Path("decoded.wav"));
  }

  std::string MakeKel() {
    std::ofstream(Path("kel.script")) << kKelScript;
    std::string kel = Path("tone.kel").string();
    EXPECT_EQ(
        Run(kMux, "--silent 1 44100 2 " + Quote(Path("kel.script").string()) + " " + Quote(kel)), 0)
        << Errors();
    return kel;
  }

  fs::path dir_;
};

TEST_F(KelvoPlayTest, FastPlayGivesTheSamplesOfKelvoDecode) {
  // The sample has a LAME tag: both play it gapless.
  std::vector<std::string> inputs = {MakeKel(), std::string(KELVO_SOURCE_DIR) + "/data/sample.mp3"};
  const std::string vectors = test::VectorsDir();
  if (vectors.empty()) {
    std::cout << "note: conformance vectors not found; only the .kel stream is played\n";
  } else {
    // l3-he_mode turns from mono to stereo: the output keeps its first format.
    for (const char* name :
         {"l3-compl.bit", "M2L3_compl24.bit", "M2L3_bitrate_22_all.bit", "l3-nonstandard-id3v2.bit",
          "l3-he_mode.bit", "l3-nonstandard-sin1k0db_lame_vbrtag.bit",
          "l3-nonstandard-he_44_48khz.bit"})
      inputs.push_back(vectors + "/" + name);
  }
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    Wav played = Play(input, "--fast", "played.wav");
    EXPECT_NE(Errors().find(std::to_string(played.data.size() / played.FrameBytes()) +
                            " samples written"),
              std::string::npos)
        << Errors();
    Wav decoded = Decode(input);
    EXPECT_EQ(played.rate, decoded.rate);
    EXPECT_EQ(played.channels, decoded.channels);
    ASSERT_FALSE(decoded.data.empty());
    EXPECT_TRUE(played.data == decoded.data)
        << played.data.size() << " bytes played, " << decoded.data.size() << " decoded";
  }
}

TEST_F(KelvoPlayTest, DspDoubleRepeatsEverySampleFrame) {
  const std::string kel = MakeKel();
  Wav decoded = Decode(kel);
  Wav doubled = Play(kel, "--fast --dsp-double", "doubled.wav");
  ASSERT_EQ(doubled.channels, decoded.channels);
  EXPECT_EQ(doubled.rate, decoded.rate);
  ASSERT_EQ(doubled.data.size(), 2 * decoded.data.size());
  const size_t frame = decoded.FrameBytes();
  size_t mismatches = 0;
  for (size_t i = 0; i < doubled.data.size() / frame; ++i) {
    mismatches += memcmp(&doubled.data[i * frame], &decoded.data[i / 2 * frame], frame) != 0;
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_NE(Errors().find(" DSP blocks"), std::string::npos) << Errors();
}

// --info gives the title and the length; the position is the status line's, on a terminal
// only: on a pipe nothing more (it once wrote a line for each second of a file).
TEST_F(KelvoPlayTest, InfoPrintsTitleAndLengthAndNoPositionsOnAPipe) {
  Play(kDemo, "--fast --info", "demo.wav");
  std::istringstream lines(Output());
  std::string line, title;
  long length = -1;
  while (std::getline(lines, line)) {
    if (line.rfind("title: ", 0) == 0) {
      title = line.substr(7);
    } else if (line.rfind("length: ", 0) == 0) {
      length = strtol(line.c_str() + 8, nullptr, 10);
    } else {
      ADD_FAILURE() << "unexpected line: " << line;
    }
  }
  EXPECT_NE(title.find("demo"), std::string::npos) << Output();
  EXPECT_GT(length, 0) << Output(); // an estimate from the file's first frame
  EXPECT_EQ(Errors().find_first_of("\r\033"), std::string::npos) << Errors();
}

// Ctrl-C or kill in the middle of a real-time play: the play stops as the user's stop would,
// the exit status is the shells' for the signal and the WAV's sizes are those of its data.
TEST_F(KelvoPlayTest, InterruptedPlayLeavesAFinishedWav) {
  test::WriteBytes(Path("long.mp3"), test::Repeat(test::SilentFrame(0xFFFB9000), 2000));
  for (const int signalNumber : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signalNumber);
    const std::string out = Path("interrupted.wav").string();
    const std::string input = Path("long.mp3").string();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, 2);
      execl(kPlay.c_str(), kPlay.c_str(), input.c_str(), "-o", out.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // Past the card's first buffer, so that it plays in real time (bounded: 20 s at most).
    for (int i = 0; i < 2000; ++i) {
      std::error_code ignored;
      if (fs::exists(out) && fs::file_size(out, ignored) > 200000) break;
      usleep(10000);
    }
    kill(child, signalNumber);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by the signal instead of finishing";
    EXPECT_EQ(WEXITSTATUS(status), 128 + signalNumber);
    const Wav wav = ReadWav(out); // checks the sizes against the file's
    EXPECT_GT(wav.data.size(), 200000u - 44);
    EXPECT_LT(wav.Ms(), 52000.0) << "not played to the end";
    fs::remove(out);
  }
}

// -q leaves out the summary and notes, not the errors.
TEST_F(KelvoPlayTest, QuietLeavesOnlyErrors) {
  ASSERT_EQ(Run(kPlay, "-q --fast " + Quote(kDemo) + " -o " + Quote(Path("q.wav"))), 0) << Errors();
  EXPECT_EQ(Errors(), "");
  EXPECT_GT(ReadWav(Path("q.wav")).data.size(), 0u);
  ASSERT_EQ(
      Run(kPlay, "--quiet --fast --stop 99999999 " + Quote(kDemo) + " -o " + Quote(Path("q.wav"))),
      0);
  EXPECT_EQ(Errors(), "") << "the note of an event not reached";
  EXPECT_EQ(Run(kPlay, "-q " + Quote(Path("missing.mp3"))), 3);
  EXPECT_NE(Errors().find("missing.mp3"), std::string::npos) << Errors();
}

// The demo (3.55 s) played once straight through is the reference; its noise band makes it
// differ from kelvo-decode's output, not from another run of kelvo-play.
TEST_F(KelvoPlayTest, SeekAndPauseRunsFinishWithThePlayedAudio) {
  Wav whole = Play(kDemo, "--fast", "whole.wav");
  ASSERT_GT(whole.Ms(), 3000);
  struct Case {
    const char* options;
    double at;       // the one seek's trigger time, 0 for none
    double expected; // output length in ms
  } cases[] = {
      {"--fast --pause 200@500 --pause 100@2000", 0, whole.Ms()},
      {"--pause 150@300", 0, whole.Ms()}, // real time: about 3.7 s
      {"--fast --seek 2000@1000", 1000, whole.Ms() - 1000},
      {"--fast --seek 0@1500", 1500, whole.Ms() + 1500},
      {"--fast --dsp-double --seek 2500@1000 --pause 100@2800", 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Wav played = Play(kDemo, c.options, "played.wav");
    ASSERT_EQ(played.rate, whole.rate);
    ASSERT_EQ(played.channels, whole.channels);
    if (c.expected == 0) {
      // Doubled frames: two seconds of output before the seek, then the last second doubled.
      EXPECT_NEAR(played.Ms(), 2 * (whole.Ms() - 1500), 400);
      continue;
    }
    if (c.at == 0) {
      EXPECT_TRUE(played.data == whole.data);
      continue;
    }
    // Up to the seek the audio is the reference's; after it the length shows where it went.
    const size_t prefix = static_cast<size_t>((c.at - 50) * whole.rate / 1000) * whole.FrameBytes();
    ASSERT_GT(played.data.size(), prefix);
    EXPECT_EQ(memcmp(played.data.data(), whole.data.data(), prefix), 0);
    EXPECT_NEAR(played.Ms(), c.expected, 300);
  }
}

// Each line of a playlist plays, through the one loaded module, what a run of its own with the
// line's options writes; a stop ends only its entry, and a file that cannot be read fails its
// entry and the exit status but not the entries after it.
TEST_F(KelvoPlayTest, PlaylistPlaysEachEntryAsItsOwnRunWould) {
  const std::string kel = MakeKel();
  const std::string sample = std::string(KELVO_SOURCE_DIR) + "/data/sample.mp3";
  struct Line {
    std::string options;
    std::string input;
  } lines[] = {
      {"--seek 2000@1000 --pause 50@2500", kDemo}, {"--stop 700", kel},     {"", sample},
      {"--seek 0@1500 --stop 2500", kDemo},        {"--pause 20@100", kel},
  };
  std::string list = "# one entry a line\n\n";
  std::vector<Wav> alone;
  for (size_t i = 0; i < std::size(lines); ++i) {
    SCOPED_TRACE(lines[i].options + " " + lines[i].input);
    const std::string name = "alone" + std::to_string(i) + ".wav";
    ASSERT_EQ(Run(kPlay, "--fast " + lines[i].options + " " + Quote(lines[i].input) + " -o " +
                             Quote(Path(name))),
              0)
        << Errors();
    alone.push_back(ReadWav(Path(name)));
    list += lines[i].options + " -o " + Path("entry" + std::to_string(i) + ".wav").string() + " " +
            lines[i].input + "\n";
    if (i == 1) list += Path("missing file.mp3").string() + "\n";
  }
  std::ofstream(Path("list.txt")) << list;
  EXPECT_EQ(Run(kPlay, "--fast --playlist " + Quote(Path("list.txt"))), 3) << Errors();
  const std::string errors = Errors();
  EXPECT_NE(errors.find("missing file.mp3"), std::string::npos) << errors;
  for (size_t i = 0; i < std::size(lines); ++i) {
    SCOPED_TRACE(lines[i].options + " " + lines[i].input);
    Wav played = ReadWav(Path("entry" + std::to_string(i) + ".wav"));
    EXPECT_EQ(played.rate, alone[i].rate);
    EXPECT_EQ(played.channels, alone[i].channels);
    ASSERT_FALSE(played.data.empty());
    // Where a seek or a stop takes effect depends on how much the plug-in had written when the
    // host acted: by a frame or two, as from run to run alone.
    const bool timed = lines[i].options.find("--seek") != std::string::npos ||
                       lines[i].options.find("--stop") != std::string::npos;
    if (timed) {
      const long frameBytes = 2 * 1152 * 2 * static_cast<long>(played.FrameBytes());
      EXPECT_NEAR(static_cast<long>(played.data.size()), static_cast<long>(alone[i].data.size()),
                  frameBytes);
    } else {
      EXPECT_TRUE(played.data == alone[i].data)
          << played.data.size() << " bytes in the playlist, " << alone[i].data.size() << " alone";
    }
  }
  // The stops end their entries where they were asked to.
  EXPECT_NEAR(alone[1].Ms(), 700, 50);
  EXPECT_NEAR(alone[3].Ms(), 1500 + 2500, 100);
  size_t ended = 0, stopped = 0;
  for (size_t at = 0; (at = errors.find("end-of-stream message seen", at)) != std::string::npos;
       ++at)
    ++ended;
  for (size_t at = 0; (at = errors.find("stopped at ", at)) != std::string::npos; ++at)
    ++stopped;
  EXPECT_EQ(ended, 3u) << errors;
  EXPECT_EQ(stopped, 2u) << errors;
}

TEST_F(KelvoPlayTest, FailuresExitWithTheirCodes) {
  fs::create_directory(Path("folder"));
  std::ofstream(Path("junk.mp3")) << std::string(5000, 'x');
  const std::string demo = Quote(kDemo);
  std::ofstream(Path("bad.txt")) << "# first\n" << kDemo << "\n--bogus 1 " << kDemo << "\n";
  std::ofstream(Path("nofile.txt")) << "--stop 100 \r\n";
  std::ofstream(Path("empty.txt")) << "\n# nothing\n";
  const std::string bad = Quote(Path("bad.txt").string());
  struct Case {
    std::string arguments;
    int code;
    std::string says;
  } cases[] = {
      {Quote(Path("missing.mp3").string()), 3,
       "cannot read '" + Path("missing.mp3").string() + "': No such file or directory"},
      {Quote(Path("folder").string()), 3,
       "cannot read '" + Path("folder").string() + "': Is a directory"},
      {Quote(Path("junk.mp3").string()), 4, "junk.mp3"},
      {"--fast " + demo + " -o " + Quote(Path("folder/none/x.wav").string()), 5, "x.wav"},
      {"--plugin " + Quote(Path("none.so").string()) + " " + demo, 6, "none.so"},
      {"--plugin " + demo + " " + demo, 6, "demo.kel"},
      {"--seek 100 " + demo, 2, "MS@AT"},
      {"--bogus " + demo, 2, "--bogus"},
      {demo + " " + demo, 2, "one FILE"},
      {"--stop 1@2 " + demo, 2, "takes AT"},
      {"--playlist " + Quote(Path("none.txt").string()), 2, "none.txt"},
      {"--playlist " + bad, 2, "line 3: unknown option '--bogus'"},
      {"--playlist " + Quote(Path("nofile.txt").string()), 2, "line 1: no FILE"},
      {"--playlist " + Quote(Path("empty.txt").string()), 2, "is empty"},
      {"--playlist " + bad + " " + demo, 2, "cannot both"},
      {"--playlist " + bad + " --seek 1@2", 2, "playlist's lines"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(kPlay, c.arguments), c.code) << c.arguments << ": " << Errors();
    EXPECT_NE(Errors().find(c.says), std::string::npos) << c.arguments << ": " << Errors();
  }
  // No half-written output is left behind.
  EXPECT_FALSE(fs::exists(Path("junk.wav")));
}

TEST_F(KelvoPlayTest, WithoutFilePlaysTheBundledDemoIntoTheCurrentDirectory) {
  Wav reference = Play(kDemo, "--fast", "reference.wav");
  fs::create_directory(Path("cwd"));
  ASSERT_EQ(Run(kPlay, "--fast", Path("cwd").string()), 0) << Errors();
  for (const char* word : {"demo.kel", "./demo.wav", "15 kHz tone", "noise band"}) {
    EXPECT_NE(Errors().find(word), std::string::npos) << word << ": " << Errors();
  }
  Wav demo = ReadWav(Path("cwd/demo.wav"));
  EXPECT_EQ(demo.rate, 44100u);
  EXPECT_TRUE(demo.data == reference.data);
}

// The output is compared with the input as a file, not as a name: every other spelling of the
// input is refused before anything is written, and the input stays as it was.
TEST_F(KelvoPlayTest, RefusesAnOutputThatIsTheInputUnderAnotherName) {
  fs::copy_file(std::string(KELVO_SOURCE_DIR) + "/data/sample.mp3", Path("x.mp3"));
  const Bytes before = test::ReadFile(Path("x.mp3"));
  fs::create_symlink("x.mp3", Path("link.mp3"));
  fs::create_hard_link(Path("x.mp3"), Path("hard.mp3"));
  for (const char* arguments : {"x.mp3 -o x.mp3", "x.mp3 -o ./x.mp3", "x.mp3 -o link.mp3",
                                "x.mp3 -o hard.mp3", "link.mp3 -o x.mp3", "x.mp3 -o./x.mp3"}) {
    EXPECT_EQ(Run(kPlay, std::string("--fast ") + arguments, dir_.string()), 2)
        << arguments << ": " << Errors();
    EXPECT_NE(Errors().find("is the input itself"), std::string::npos) << arguments;
    EXPECT_TRUE(test::ReadFile(Path("x.mp3")) == before) << arguments;
  }
}

// "-o-" is standard output, as "-o -" and "--output=-" are.
TEST_F(KelvoPlayTest, GluedDashOutputWritesToStandardOutput) {
  std::vector<std::string> outputs;
  for (const char* option : {"-o -", "-o-", "--output=-"}) {
    ASSERT_EQ(Run(kPlay, "--fast " + Quote(kDemo) + " " + option, dir_.string()), 0)
        << option << ": " << Errors();
    outputs.push_back(Output());
    EXPECT_EQ(outputs.back().compare(0, 4, "RIFF"), 0) << option;
    EXPECT_GT(outputs.back().size(), 44u) << option;
    EXPECT_EQ(outputs.back(), outputs.front()) << option;
  }
  EXPECT_FALSE(fs::exists(Path("-")));
}

TEST_F(KelvoPlayTest, EqualiserListIsCheckedAsTheHostsSliders) {
  // The host's sliders reach 12 dB either way.
  for (const std::string list : {"1,2,3", "0,0,0,0,0,0,0,0,0,13", "0,0,0,0,0,0,0,0,0,0,-12.5",
                                 "0,0,0,0,0,0,0,0,0,x", "0,0,0,0,0,0,0,0,0,0,0,0"}) {
    EXPECT_EQ(
        Run(kPlay, "--fast --eq '" + list + "' " + Quote(kDemo) + " -o " + Quote(Path("bad.wav"))),
        2)
        << list;
    EXPECT_NE(Errors().find("--eq takes 10 gains"), std::string::npos) << list << Errors();
    EXPECT_FALSE(fs::exists(Path("bad.wav"))) << list;
  }
}

// Gains on the sliders' steps (0 is +12 dB, 31 is 0, 47 is -6, 63 is -12): the plug-in
// equalises as kelvo-decode does.
TEST_F(KelvoPlayTest, EqualiserPlaysAsKelvoDecodeEqualises) {
  const std::string list = "12,-12,0,-6,0,0,0,0,0,12,-6";
  for (const std::string& input : {MakeKel(), std::string(KELVO_SOURCE_DIR) + "/data/sample.mp3"}) {
    SCOPED_TRACE(input);
    const Wav played = Play(input, "--fast --eq " + list, "played.wav");
    EXPECT_EQ(Run(kDecode, "--eq " + list + " " + Quote(input) + " -o " + Quote(Path("eq.wav"))), 0)
        << Errors();
    const Wav decoded = ReadWav(Path("eq.wav"));
    ASSERT_FALSE(decoded.data.empty());
    EXPECT_TRUE(played.data == decoded.data);
    EXPECT_FALSE(played.data == Decode(input).data) << "the equaliser changed nothing";
  }
}

} // namespace
