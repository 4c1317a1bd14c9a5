// kelvo-encode: encodes a WAV, AIFF or FLAC file to a Kelvo stream: a Layer III base every MP3
// decoder plays, with the enhancement frames that restore the upper band in ours.
#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "common/same_file.h"
#include "encode/encode_memory.h"
#include "encode/input_file.h"
#include "encode/kelvo_encode.h"
#include "engine/version.h"

namespace {

const char kProgram[] = "kelvo-encode";

// ParseArguments hands these back as well, with -1 meaning "go on", so a new code must not be
// negative.
enum ExitCode { kExitSuccess = 0, kExitFailure = 1, kExitUsage = 2 };

// Frames asked for per read. The sample buffer is sized from it, 4096 * 2 = 8192 floats for
// stereo, and the same value goes to InputFileRead as the limit.
constexpr uint32_t kReadFrames = 4096;

void PrintHelp() {
  printf("Usage: %s [options] INPUT [-o OUTPUT]\n"
         "Encodes a WAV, AIFF or FLAC file (mono or stereo) to a Kelvo stream: an MP3 that\n"
         "every decoder plays, whose upper band the Kelvo decoder restores.\n"
         "INPUT and OUTPUT may be '-' (standard input and output); OUTPUT defaults to INPUT\n"
         "with the extension .kel. Inputs at other rates than 32, 44.1 or 48 kHz are\n"
         "resampled to the nearest of them.\n"
         "\n"
         "  -b KBPS         constant bit rate of the base (default 64; 128 with --full-rate).\n"
         "  --abr KBPS      average bit rate of the base.\n"
         "  -V N            variable bit rate of the base, quality 0 (best) to 9.\n"
         "  -m m|s|j        mono, stereo or joint stereo (default: joint for stereo input).\n"
         "  -q N            base encoder quality 0 (best) to 9 (default: lame's).\n"
         "  --full-rate     MPEG-1 base at the input rate, lowpassed at a quarter of it\n"
         "                  (default: a half-rate MPEG-2 base).\n"
         "  --rewrap        base without bit reservoir, each frame raised to take its\n"
         "                  enhancement data (larger; for decoders that mishandle the\n"
         "                  reservoir).\n"
         "  -o OUTPUT       output file.\n"
         "  --quiet         no progress line and no summary.\n"
         "  --version       print the version and exit.\n"
         "  -h, --help      show this help and exit.\n"
         "\n"
         "Exit status: 0 success, 1 failure, 2 usage error.\n",
         kProgram);
}

// Messages go to standard error because standard output may be carrying the stream.
void Say(const char* format, ...) {
  fprintf(stderr, "%s: ", kProgram);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
}

struct Options {
  KelvoEncodeSettings settings;
  std::string input;
  // "-" stands for standard output. Without -o, ParseArguments derives the name from the input.
  std::string output;
  bool quiet = false;
};

// Takes the whole of text as a decimal number within low to high, both included. *value is written
// only on success, so a caller's default survives a bad argument.
bool ParseNumber(const char* text, long low, long high, long* value) {
  // strtol would read an empty string as 0 with nothing left over, and -q "" would then pass as
  // quality 0.
  if (!text || !*text) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an older error would
  // otherwise look like a bad number.
  errno = 0;
  const long v = strtol(text, &end, 10);
  // *end catches trailing text: "64k" stops at the 'k' and is refused.
  if (errno || *end || v < low || v > high) return false;
  *value = v;
  return true;
}

// Returns -1 to go on, else an exit code.
int ParseArguments(int argc, char** argv, Options* options) {
  // The defaults go in first, so each option below overrides only its own fields.
  KelvoEncodeDefaultSettings(&options->settings);
  KelvoEncodeSettings& s = options->settings;
  bool haveInput = false;
  bool haveOutput = false;
  // Arguments are handled left to right and a later setting wins: "-b 64 -V 2" ends in variable
  // bit rate, with the bitrate field still at 64.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the option's value and moves i past it, so the loop does not see
    // it again. The value may itself begin with a dash, which is what lets "-o -" name standard
    // output.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        Say("%s needs a value (see --help).", name);
        return nullptr;
      }
      return argv[++i];
    };
    long n = 0;
    // Help and version end the run at once; arguments after them are not looked at.
    if (arg == "-h" || arg == "--help") {
      PrintHelp();
      return kExitSuccess;
    } else if (arg == "--version") {
      printf("%s %s\n", kProgram, KelvoVersion());
      return kExitSuccess;
    } else if (arg == "-b" || arg == "--abr") {
      const char* v = value(arg.c_str());
      if (!v) return kExitUsage;
      if (!ParseNumber(v, 8, 320, &n)) {
        Say("%s takes a bit rate in kbit/s (8 to 320), not '%s'.", arg.c_str(), v);
        return kExitUsage;
      }
      // -b, --abr and -V all write bitrateMode, so the last one given decides it.
      s.bitrateMode = arg == "-b" ? KELVO_ENCODE_CBR : KELVO_ENCODE_ABR;
      s.bitrate = static_cast<int32_t>(n);
    } else if (arg == "-V" || arg == "-q") {
      const char* v = value(arg.c_str());
      if (!v) return kExitUsage;
      if (!ParseNumber(v, 0, 9, &n)) {
        Say("%s takes a quality from 0 to 9, not '%s'.", arg.c_str(), v);
        return kExitUsage;
      }
      if (arg == "-V") {
        s.bitrateMode = KELVO_ENCODE_VBR;
        s.vbrQuality = static_cast<int32_t>(n);
      } else {
        // Unlike -V, this leaves the bit rate mode alone.
        s.quality = static_cast<int32_t>(n);
      }
    } else if (arg == "-m") {
      const char* v = value("-m");
      if (!v) return kExitUsage;
      const std::string mode = v;
      if (mode == "m") {
        s.channelMode = KELVO_ENCODE_MODE_MONO;
      } else if (mode == "s") {
        s.channelMode = KELVO_ENCODE_MODE_STEREO;
      } else if (mode == "j") {
        s.channelMode = KELVO_ENCODE_MODE_JOINT;
      } else {
        Say("-m takes m, s or j, not '%s'.", v);
        return kExitUsage;
      }
    } else if (arg == "--full-rate") {
      s.fullRate = 1;
    } else if (arg == "--rewrap") {
      s.rewrap = 1;
    } else if (arg == "--quiet") {
      options->quiet = true;
    } else if (arg == "-o") {
      const char* v = value("-o");
      if (!v) return kExitUsage;
      if (haveOutput) {
        Say("only one OUTPUT may be given.");
        return kExitUsage;
      }
      options->output = v;
      haveOutput = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" has size 1 and falls through to INPUT. A file whose name begins with a dash has
      // to be given with a path, such as ./-take.wav.
      Say("unknown option '%s' (see --help).", arg.c_str());
      return kExitUsage;
    } else {
      if (haveInput) {
        Say("only one INPUT may be given (see --help).");
        return kExitUsage;
      }
      options->input = arg;
      haveInput = true;
    }
  }
  if (!haveInput) {
    Say("no INPUT given (see --help).");
    return kExitUsage;
  }
  if (!haveOutput) {
    // Standard input has no name to derive an output from, so the stream goes to standard output.
    if (options->input == "-") {
      options->output = "-";
    } else {
      const std::string& in = options->input;
      // The dot must lie in the last path component and not right after the slash. "music/a.wav"
      // has its slash at 5 and dot at 7, giving "music/a.kel". "music.d/song" has its dot before
      // the slash and "music/.wav" has it directly after, so both keep their names and gain
      // ".kel".
      const size_t slash = in.find_last_of('/');
      const size_t dot = in.find_last_of('.');
      const bool hasExtension =
          dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
      // An input already named .kel yields its own name here; main then refuses the pair.
      options->output = (hasExtension ? in.substr(0, dot) : in) + ".kel";
    }
  }
  return -1;
}

// The target of WriteBytes. The encoder is given its address, so it must stay in place for as long
// as the encoder may write.
struct Sink {
  OutputFile file;
  bool buffered = false;       // a pipe: the info frame must be final before anything goes
  std::vector<uint8_t> memory; // the whole stream, when buffered
};

// The encoder's output callback: 0 when the bytes were taken, 1 when the file write failed. Encode
// finds the cause in sink.file.writeError.
int32_t WriteBytes(void* user, const uint8_t* bytes, uint32_t count) {
  auto* sink = static_cast<Sink*>(user);
  if (sink->buffered) {
    sink->memory.insert(sink->memory.end(), bytes, bytes + count);
    return 0;
  }
  return OutputFileWrite(&sink->file, bytes, count) ? 0 : 1;
}

// The channel count is tested first because channelMode says nothing useful about a one-channel
// stream. Any mode but plain stereo, an untouched default included, is named joint stereo.
const char* ModeName(const KelvoEncodeSettings& s, int32_t channels) {
  if (channels == 1) return "mono";
  return s.channelMode == KELVO_ENCODE_MODE_STEREO ? "stereo" : "joint stereo";
}

struct Progress {
  bool wanted = false;
  // Starting at -1 lets the first call through the one-second test, even at 0 seconds.
  double lastShown = -1.0;
  // Tells Encode that an unfinished line is on the terminal and needs a newline before other text.
  bool shown = false;
};

// The times are positions in the audio, not elapsed time. With full reads at 44.1 kHz, a block is
// 0.093 s: the first line comes after block 1 and the next after block 12, at 1.11 s.
void ShowProgress(Progress* progress, double seconds, double total) {
  if (!progress->wanted || seconds - progress->lastShown < 1.0) return;
  progress->lastShown = seconds;
  progress->shown = true;
  // A total of 0 means the length is unknown, so no percentage can be worked out. The carriage
  // return makes each line overwrite the one before.
  if (total > 0) {
    fprintf(stderr, "\r%s: %8.1f s of %.1f s (%3.0f %%)", kProgram, seconds, total,
            100.0 * seconds / total);
  } else {
    fprintf(stderr, "\r%s: %8.1f s", kProgram, seconds);
  }
}

// Runs the whole conversion: opens input, output and encoder in that order, feeds blocks until the
// input ends, finishes the encoder, then puts the info frame at the start of the stream. A failure
// after the output is opened discards the output, so no partial stream is left as a result.
int Encode(const Options& options) {
  const EncodeMemory memory = MakeEncodeMemory(nullptr, nullptr);
  const std::string inputName = options.input == "-" ? "standard input" : options.input;
  const std::string outputName = options.output == "-" ? "standard output" : options.output;
  char message[640] = "";
  InputFormat format{};
  // The input is opened first, so an unreadable one is reported before the output is touched.
  InputFile* input = InputFileOpen(options.input.c_str(), memory, &format, message, sizeof message);
  if (!input) {
    Say("%s", message);
    return kExitFailure;
  }

  Sink sink;
  if (!OutputFileOpen(&sink.file, options.output.c_str())) {
    Say("cannot write %s: %s", outputName.c_str(), strerror(errno));
    InputFileClose(input);
    return kExitFailure;
  }
  // The info frame is rewritten at the end. A seekable file can be patched for that, while
  // anything else has to be held in memory until then.
  sink.buffered = !sink.file.seekable;

  KelvoEncoder* encoder = nullptr;
  int32_t r = KelvoEncoderCreate(&options.settings, format.rate, format.channels, WriteBytes, &sink,
                                 nullptr, nullptr, &encoder);
  // Shared clean-up for failures up to the end of encoding. It captures encoder by reference and
  // checks it for null, since creation itself may have failed. The caller builds the text before
  // the call, so the clean-up cannot disturb an errno-based reason.
  auto fail = [&](const std::string& why) {
    if (encoder) KelvoEncoderDestroy(encoder);
    InputFileClose(input);
    OutputFileDiscard(&sink.file, options.output.c_str());
    Say("%s", why.c_str());
    return kExitFailure;
  };
  if (r != KELVO_ENCODE_OK) return fail(std::string("cannot encode: ") + KelvoEncodeResultText(r));

  Progress progress;
  // Overwriting a line works only on a terminal; in a log it would pile up.
  progress.wanted = !options.quiet && isatty(STDERR_FILENO);
  // The frame count goes with the file's own rate, not the rate of the samples delivered: 960000
  // frames at 96000 Hz are 10 s, whatever they are resampled to.
  const double total = format.frames > 0 ? static_cast<double>(format.frames) / format.fileRate : 0;
  const auto started = std::chrono::steady_clock::now();
  std::vector<float> samples(static_cast<size_t>(kReadFrames) * format.channels);
  int64_t fed = 0;
  for (;;) {
    uint32_t frames = 0;
    const InputResult got =
        InputFileRead(input, samples.data(), kReadFrames, &frames, message, sizeof message);
    // The end of input leaves r at KELVO_ENCODE_OK, which is what lets KelvoEncoderFinish run
    // below.
    if (got == kInputEnd) break;
    if (got != kInputOk) {
      if (progress.shown) fputc('\n', stderr);
      return fail(inputName + ": " + message);
    }
    r = KelvoEncoderFeed(encoder, samples.data(), frames);
    // The error stays in r: it skips the finish step and is reported after the loop.
    if (r != KELVO_ENCODE_OK) break;
    fed += frames;
    // fed counts delivered frames, so it is divided by format.rate and not by fileRate.
    ShowProgress(&progress, static_cast<double>(fed) / format.rate, total);
  }
  if (progress.shown) fputc('\n', stderr);
  if (r == KELVO_ENCODE_OK) r = KelvoEncoderFinish(encoder);
  // This can come from a feed or from the finish step. It is handled apart because the system's
  // reason is in the sink, not in the result code.
  if (r == KELVO_ENCODE_WRITE_FAILED) {
    return fail("cannot write " + outputName + ": " + strerror(sink.file.writeError));
  }
  if (r != KELVO_ENCODE_OK) return fail(std::string("cannot encode: ") + KelvoEncodeResultText(r));

  uint8_t info[2048];
  // Fetched only after the finish step, when its contents are final. A length of 0 means there is
  // none to place.
  const uint32_t infoBytes = KelvoEncoderInfoFrame(encoder, info, sizeof info);
  bool written = true;
  if (sink.buffered) {
    // Replaces the bytes already at the start, so the stream keeps its length. The size test keeps
    // the copy inside the buffer.
    if (infoBytes && sink.memory.size() >= infoBytes) memcpy(sink.memory.data(), info, infoBytes);
    written = OutputFileWrite(&sink.file, sink.memory.data(), sink.memory.size());
  } else if (infoBytes) {
    written = OutputFilePatch(&sink.file, 0, info, infoBytes);
  }
  // Copied out now because the summary is printed after the encoder is destroyed.
  KelvoEncodeStats stats{};
  KelvoEncoderGetStats(encoder, &stats);
  // The close is tried only if the writes succeeded, and its failure counts as a failed write.
  if (!written || !OutputFileClose(&sink.file)) {
    // Saved before the clean-up calls, which may change errno.
    const int error = sink.file.writeError ? sink.file.writeError : errno;
    KelvoEncoderDestroy(encoder);
    encoder = nullptr;
    InputFileClose(input);
    OutputFileDiscard(&sink.file, options.output.c_str());
    Say("cannot write %s: %s", outputName.c_str(), strerror(error));
    return kExitFailure;
  }
  KelvoEncoderDestroy(encoder);
  InputFileClose(input);

  if (!options.quiet) {
    const double seconds = static_cast<double>(stats.inputFrames) / stats.outputRate;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Factor from bytes to kbit/s: 80000 bytes over 10 s give 80000 * 8 / 1000 / 10 = 64. It is 0
    // for empty audio, which avoids a division by zero.
    const double kbps = seconds > 0 ? 8.0 / 1000.0 / seconds : 0.0;
    // The summary goes to standard error, as the stream may be on standard output. The integer
    // division shows a version of 20 as MPEG-2.
    fprintf(stderr,
            "%s: %s: MPEG-%d %d Hz %s base, played at %d Hz; %lld frames, %.2f s\n"
            "%s: base %.1f kbit/s, enhancement %.1f kbit/s, stream %.1f kbit/s (%lld frames "
            "raised); encoded in %.2f s (%.0fx)\n",
            kProgram, outputName.c_str(), stats.version / 10, stats.streamRate,
            ModeName(options.settings, stats.channels), stats.outputRate,
            static_cast<long long>(stats.frames), seconds, kProgram,
            static_cast<double>(stats.baseBytes) * kbps,
            static_cast<double>(stats.enhancementBytes) * kbps,
            static_cast<double>(stats.streamBytes + stats.infoFrameBytes) * kbps,
            static_cast<long long>(stats.raisedFrames), elapsed,
            elapsed > 0 ? seconds / elapsed : 0.0);
  }
  return kExitSuccess;
}

} // namespace

int main(int argc, char** argv) {
  Options options;
  const int parsed = ParseArguments(argc, argv, &options);
  // Includes 0, so --help and --version end here with success.
  if (parsed >= 0) return parsed;
  // Also reached without -o, when INPUT is "-" and the output defaults to standard output.
  if (options.output == "-" && isatty(STDOUT_FILENO)) {
    Say("refusing to write a stream to a terminal; redirect standard output or give -o.");
    return kExitUsage;
  }
  // Encode reads the input while writing the output, so the two must not be one file. This has to
  // be settled before Encode opens either.
  if (SameRegularFile(options.input, options.output)) {
    Say("the output %s is the input itself; give another name with -o.", options.output.c_str());
    return kExitUsage;
  }
  return Encode(options);
}
