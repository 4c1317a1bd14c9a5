// kelvo-encode as a user runs it: the inputs it takes, the stream it writes, and the errors,
// exit codes and leftovers of bad inputs, outputs and options.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>

#include "encode_test_support.h"
#include "stream/stream.h"

namespace {

using encode_test::Bytes;
using encode_test::RunCommand;
using test::Quote;

// Tests here build sound files in a scratch directory, run the built encoder through the shell and
// judge it by exit status, standard error and the stream it leaves, which is opened again with the
// library's own decoder. RunTool does the running, WriteSound makes inputs, and EncodeAndOpen
// joins a run that must succeed with a look at the result. Status 1 stands for inputs, outputs or
// settings that fail, and 2 for a wrong command line. The path is joined from adjacent literals,
// so KELVO_BIN_DIR must be a quoted string.
const std::string kBinary = KELVO_BIN_DIR "/kelvo-encode";

struct ToolRun {
  // The exit code, or -1 when the shell did not exit normally.
  int status;
  std::string errors; // standard error
};

// Runs the tool with args (already quoted where needed) in the shell.
ToolRun RunTool(const encode_test::TempDir& dir, const std::string& args) {
  // One file serves all runs in a directory; each run overwrites it, so it is read back at once.
  const std::string errors = dir.File("stderr.txt");
  ToolRun run;
  // The arguments go to the shell as they stand, which lets a test put redirections in them; paths
  // must therefore be quoted by the caller.
  run.status = RunCommand(Quote(kBinary) + " " + args + " 2>" + Quote(errors));
  run.errors = test::ReadText(errors);
  return run;
}

// An input file through libsndfile: any container and sample format it writes.
bool WriteSound(const std::string& path, int format, int rate, int channels, double seconds) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  // libsndfile returns null when it cannot create the file or does not support the combination of
  // format, rate and channels.
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return false;
  const std::vector<float> samples = encode_test::MusicLike(rate, channels, seconds);
  // libsndfile counts frames here, one sample for each channel, so the interleaved size is divided
  // by the channels.
  const sf_count_t frames = static_cast<sf_count_t>(samples.size() / channels);
  const bool ok = sf_writef_float(file, samples.data(), frames) == frames;
  // Closing completes the file's header, so it comes before the caller reads the file or hands it
  // to the tool.
  sf_close(file);
  return ok;
}

struct Properties {
  // True only when the stream opened and its properties were read; after a failed open, p is still
  // all zeros.
  bool opened = false;
  StreamProperties p{};
};

Properties Open(const std::string& path) {
  test::InitialiseLibrary();
  Properties out;
  Stream* stream = StreamOpenFile(path.c_str(), 0, nullptr);
  if (!stream) return out;
  out.opened = StreamGetProperties(stream, &out.p) == STREAM_OK;
  StreamClose(stream);
  return out;
}

// Encodes in with options into out and opens the result, which must be an enhanced stream.
Properties EncodeAndOpen(const encode_test::TempDir& dir, const std::string& options,
                         const std::string& in, const std::string& out, const std::string& label) {
  const ToolRun run = RunTool(dir, "--quiet " + options + " " + Quote(in) + " -o " + Quote(out));
  // These checks do not stop the function, since the fatal kind needs one that returns void. After
  // a failed run it goes on, and the caller still gets properties to compare.
  EXPECT_EQ(run.status, 0) << label << ": " << run.errors;
  // The run is made with --quiet, so even the summary would count as an error here.
  EXPECT_EQ(run.errors, "") << label;
  const Properties p = Open(out);
  EXPECT_TRUE(p.opened) << label;
  EXPECT_EQ(p.p.enhanced, 1) << label;
  return p;
}

class EncodeTool : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test's body from running, so a build without the tool reports
    // skipped tests, not failed ones.
    if (!test::FileExists(kBinary)) GTEST_SKIP() << "kelvo-encode is not built";
    // An empty path means the scratch directory could not be made, and File would then name files
    // in the root directory.
    ASSERT_FALSE(dir.path.empty());
  }
  // GoogleTest builds a new fixture for each test, so tests share no files, and the directory is
  // removed with the fixture.
  encode_test::TempDir dir;
};

// Inputs of every container and sample format it takes, and other rates, resampled.
TEST_F(EncodeTool, EncodesEveryInputFormat) {
  struct Case {
    const char* name;
    int format;
    int rate;
    int channels;
    // The ratio matters for 37800: 32000 is closer by difference (5800 against 6300), but 44100 /
    // 37800 is about 1.167 and 37800 / 32000 about 1.181, so 44100 is expected.
    int outputRate; // what the decoder plays
  };
  const Case cases[] = {
      {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 44100},
      {"pcm24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 1, 48000},
      {"pcm32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 32000, 2, 32000},
      {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1, 44100},
      {"pcm16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, 2, 44100},
      {"pcm24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 44100, 2, 44100},
      // Rates of their own go to the nearest of 32, 44.1 and 48 kHz by ratio.
      {"rate22050.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 2, 32000},
      {"rate96000.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 96000, 1, 48000},
      {"rate37800.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 37800, 1, 44100},
  };
  const double seconds = 1.5;
  for (const Case& c : cases) {
    const std::string in = dir.File(c.name);
    ASSERT_TRUE(WriteSound(in, c.format, c.rate, c.channels, seconds)) << c.name;
    // The output is named after the input, so no case can pass by opening the stream of an earlier
    // one.
    const Properties p = EncodeAndOpen(dir, "", in, dir.File(std::string(c.name) + ".kel"), c.name);
    EXPECT_EQ(p.p.sampleRate, c.outputRate) << c.name;
    EXPECT_EQ(p.p.channels, c.channels) << c.name;
    EXPECT_EQ(p.p.gapless, 1) << c.name;
    // The length is counted at the output rate: 1.5 s at 22050 Hz is 33075 frames in and about
    // 48000 out at 32000 Hz. The margin of 2 leaves room for rounding in the resampling.
    EXPECT_NEAR(static_cast<double>(p.p.length), seconds * c.outputRate, 2.0) << c.name;
  }
}

TEST_F(EncodeTool, DefaultOutputNameSummaryAndOptions) {
  const std::string in = dir.File("song.wav");
  ASSERT_TRUE(WriteSound(in, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 1.0));
  // With no -o the output goes beside the input, with .wav replaced by .kel; with no --quiet the
  // summary is printed.
  ToolRun run = RunTool(dir, Quote(in));
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_TRUE(test::FileExists(dir.File("song.kel")));
  // No terminal: no progress line, only the summary.
  EXPECT_EQ(run.errors.find('\r'), std::string::npos);
  EXPECT_NE(run.errors.find("base"), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("enhancement"), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("kbit/s"), std::string::npos) << run.errors;

  struct Case {
    const char* options;
    // The rows with --full-rate expect 10 and the others 20, whatever the bitrate options beside
    // it.
    int version;
    int channels;
  };
  const Case cases[] = {
      {"-b 48", 20, 2},         {"-b 144", 20, 2},
      {"--abr 80 -m s", 20, 2}, {"-V 2 -m m", 20, 1},
      {"--full-rate", 10, 2},   {"--full-rate -V 5", 10, 2},
      {"-q 7 --rewrap", 20, 2}, {"--full-rate --rewrap -b 96 -m j", 10, 2},
  };
  for (const Case& c : cases) {
    const Properties p = EncodeAndOpen(dir, c.options, in, dir.File("options.kel"), c.options);
    EXPECT_EQ(p.p.version, c.version) << c.options;
    EXPECT_EQ(p.p.channels, c.channels) << c.options;
    // The options leave the rate alone, so one second must come back as exactly 44100 frames,
    // without the margin that resampling needs.
    EXPECT_EQ(p.p.length, 44100) << c.options;
  }
}

// Standard input and output give the same bytes as files, also from a WAV of unknown length.
TEST_F(EncodeTool, PipesGiveTheSameStream) {
  const std::string in = dir.File("in.wav");
  ASSERT_TRUE(WriteSound(in, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 1.0));
  ASSERT_EQ(RunTool(dir, "--quiet " + Quote(in) + " -o " + Quote(dir.File("file.kel"))).status, 0);
  // Passing the output through cat makes it a pipe, in which the tool cannot seek back to change
  // bytes already written.
  const ToolRun piped =
      RunTool(dir, "--quiet - -o - < " + Quote(in) + " | cat > " + Quote(dir.File("pipe.kel")));
  ASSERT_EQ(piped.status, 0) << piped.errors;
  const Bytes file = test::ReadFile(dir.File("file.kel"));
  // Without this, two empty files would count as equal.
  ASSERT_FALSE(file.empty());
  // Comparing inside EXPECT_TRUE keeps a failure from printing the contents of both streams.
  EXPECT_TRUE(test::ReadFile(dir.File("pipe.kel")) == file);
}

TEST_F(EncodeTool, BadInputsFailCleanlyAndLeaveNoOutput) {
  const std::string good = dir.File("good.wav");
  ASSERT_TRUE(WriteSound(good, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 1.0));
  const Bytes wav = test::ReadFile(good);
  // The header is kept whole and still announces 176400 bytes of samples, but the file ends after
  // 58814 bytes in total.
  test::WriteBytes(dir.File("cut.wav"), Bytes(wav.begin(), wav.begin() + wav.size() / 3));
  test::WriteBytes(dir.File("text.wav"), Bytes{'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
  ASSERT_TRUE(WriteSound(dir.File("three.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 3, 0.5));
  // A valid WAV file, refused for its unsigned 8-bit samples and not for damage.
  ASSERT_TRUE(WriteSound(dir.File("eight.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 44100, 1, 0.5));
  ASSERT_TRUE(WriteSound(dir.File("cut.aiff"), SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, 2, 1.0));
  const Bytes aiff = test::ReadFile(dir.File("cut.aiff"));
  test::WriteBytes(dir.File("cut.aiff"), Bytes(aiff.begin(), aiff.begin() + aiff.size() / 2));

  struct Case {
    const char* input;
    const char* message;
  };
  const Case cases[] = {
      {"cut.wav", "truncated"},    {"cut.aiff", "truncated"},      {"text.wav", "cannot read"},
      {"three.wav", "3 channels"}, {"eight.wav", "sample format"}, {"missing.wav", "cannot read"},
  };
  for (const Case& c : cases) {
    // The cases share one output name, so a file left by one would also fail those after it.
    const std::string out = dir.File("out.kel");
    const ToolRun run = RunTool(dir, Quote(dir.File(c.input)) + " -o " + Quote(out));
    EXPECT_EQ(run.status, 1) << c.input;
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << c.input << ": " << run.errors;
    EXPECT_FALSE(test::FileExists(out)) << c.input << " left an output";
  }
}

TEST_F(EncodeTool, BadOutputsFail) {
  const std::string in = dir.File("in.wav");
  ASSERT_TRUE(WriteSound(in, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 1.0));
  struct Case {
    std::string output;
    const char* options;
    int status;
    const char* message;
  };
  // /dev/full opens normally and fails on writing, unlike the missing directory, which fails on
  // opening. Naming the input as the output is a usage error, hence 2. The bitrates are valid
  // options that turn out too high: 144 is accepted in the options test, 160 is not.
  const Case cases[] = {
      {dir.File("no/such/dir/out.kel"), "", 1, "cannot write"},
      {"/dev/full", "", 1, "cannot write"},
      {in, "", 2, "the input itself"},
      // Settings the encoder refuses once the output is open: it is removed again.
      {dir.File("top.kel"), "-b 160", 1, "no room"},
      {dir.File("top.kel"), "--full-rate -b 320", 1, "no room"},
  };
  for (const Case& c : cases) {
    const ToolRun run =
        RunTool(dir, std::string(c.options) + " " + Quote(in) + " -o " + Quote(c.output));
    EXPECT_EQ(run.status, c.status) << c.output;
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << c.output << ": " << run.errors;
  }
  EXPECT_FALSE(test::FileExists(dir.File("top.kel")));
  // The input was not touched.
  EXPECT_EQ(test::ReadFile(in).size(), 44u + 44100u * 4u);
}

TEST_F(EncodeTool, UsageErrorsAndHelp) {
  // Help goes to standard output, which the arguments redirect to a file.
  const ToolRun help = RunTool(dir, "--help > " + Quote(dir.File("help.txt")));
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(test::ReadText(dir.File("help.txt")).find("Usage: kelvo-encode"), std::string::npos);
  // No x.wav, a.wav or b.wav is created. A missing input gives status 1, so the 2 expected here
  // shows that the command line is refused before the input is opened.
  const char* cases[] = {
      "",           "--bogus x.wav", "-b",          "-b fast x.wav", "-b 1000 x.wav", "-V 10 x.wav",
      "-m q x.wav", "-q -1 x.wav",   "a.wav b.wav",
  };
  for (const char* args : cases) {
    const ToolRun run = RunTool(dir, args);
    EXPECT_EQ(run.status, 2) << "'" << args << "'";
    EXPECT_NE(run.errors.find("kelvo-encode: "), std::string::npos) << "'" << args << "'";
  }
}

} // namespace
