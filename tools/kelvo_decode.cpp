// kelvo-decode: decodes an MPEG audio Layer III file to a WAV file or to raw
// 16-bit PCM, driving the decoding library through its public interface only.
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "common/same_file.h"
#include "common/wav_writer.h"
#include "engine/decoder.h"
#include "engine/version.h"
#include "stream/stream.h"

namespace {

const char kProgram[] = "kelvo-decode";

enum ExitCode {
  kExitSuccess = 0,
  kExitInternal = 1,
  kExitUsage = 2,
  kExitUnreadableInput = 3,
  kExitNothingDecoded = 4,
  kExitUnwritableOutput = 5,
};

void PrintHelp() {
  printf("Usage: %s [--raw] [--no-gapless] [--replaygain MODE] [INPUT] [-o OUTPUT]\n"
         "Decodes an MPEG-1, MPEG-2 or MPEG-2.5 Layer III file to 16-bit PCM.\n"
         "\n"
         "  INPUT           the file to decode; '-' reads standard input. Tags before\n"
         "                  and after the audio (ID3v2, APEv2, Lyrics3, ID3v1) and the\n"
         "                  Xing/Info or VBRI frame are never decoded as audio.\n"
         "                  Without INPUT the bundled sample data/sample.mp3 is\n"
         "                  decoded into ./sample.wav.\n"
         "  -o, --output OUTPUT\n"
         "                  where to write; '-' writes to standard output. Default:\n"
         "                  INPUT with its extension replaced by .wav (.pcm with\n"
         "                  --raw); standard output when INPUT is '-'.\n"
         "  --raw           write the samples exactly as the decoder delivers them,\n"
         "                  interleaved signed 16-bit little-endian, with no header.\n"
         "  --no-gapless    keep the encoder delay and padding. By default a file\n"
         "                  with a LAME tag decodes to exactly the samples that were\n"
         "                  encoded, aligned with them.\n"
         "  --replaygain track|album|off\n"
         "                  scale the output by the file's ReplayGain (ID3v2 TXXX or\n"
         "                  RVA2, APEv2, else the LAME tag): track takes the track\n"
         "                  gain, else the album gain; album the other way round.\n"
         "                  Default: off.\n"
         "  --rg-preamp DB  the gain in dB (-51 to 51) for files without ReplayGain\n"
         "                  when --replaygain is on. Default: 0.\n"
         "  --no-clip-prevention\n"
         "                  let the gain push the peak past full scale (the samples\n"
         "                  then saturate). By default the gain is held at or below\n"
         "                  the file's peak where it is known.\n"
         "  -h, --help      show this help and exit.\n"
         "  --version       print the version and exit.\n"
         "Options and INPUT may come in any order; '--' ends the options.\n"
         "\n"
         "The WAV takes its sampling rate and channel count from the first decoded\n"
         "frame. Should the stream change them later, the WAV keeps the first format\n"
         "(a channel change is converted, a rate change is noted) while --raw passes\n"
         "every sample through unchanged. On a seekable output the WAV sizes are\n"
         "filled in at the end; on a pipe they stay 0xFFFFFFFF (\"until the end of\n"
         "the stream\"). Damaged stretches are skipped and counted as lost frames.\n"
         "A summary line goes to standard error, and on a terminal inputs longer\n"
         "than a minute show their progress.\n"
         "\n"
         "Exit status:\n"
         "  0  success\n"
         "  1  internal failure (out of memory)\n"
         "  2  usage error\n"
         "  3  the input cannot be read\n"
         "  4  no frame could be decoded (for example a free-format file); no\n"
         "     output is written\n"
         "  5  the output cannot be written\n",
         kProgram);
}

// One status line on stderr that later messages have to clear first.
struct Progress {
  bool shown = false;
  size_t width = 0;
  std::chrono::steady_clock::time_point last;
};

Progress gProgress;

void ClearProgress() {
  if (!gProgress.shown) return;
  fprintf(stderr, "\r%*s\r", static_cast<int>(gProgress.width), "");
  gProgress.shown = false;
}

__attribute__((format(printf, 1, 2))) void Say(const char* format, ...) {
  ClearProgress();
  fprintf(stderr, "%s: ", kProgram);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
}

struct Options {
  bool raw = false;
  bool noGapless = false;
  int32_t replayGain = STREAM_REPLAY_GAIN_OFF;
  double preampDb = 0.0;
  bool clipPrevention = true;
  bool help = false;
  bool version = false;
  bool haveInput = false;
  bool haveOutput = false;
  std::string input;
  std::string output;
};

// The value of "--name VALUE" or "--name=VALUE" at argv[*i], or null when the argument is
// not that option. *missing tells that VALUE is missing.
const char* OptionValue(int argc, char** argv, int* i, const char* name, bool* missing) {
  const char* arg = argv[*i];
  const size_t length = strlen(name);
  *missing = false;
  if (strcmp(arg, name) == 0) {
    if (*i + 1 >= argc) {
      *missing = true;
      return arg;
    }
    return argv[++*i];
  }
  if (strncmp(arg, name, length) == 0 && arg[length] == '=') return arg + length + 1;
  return nullptr;
}

// --replaygain MODE and --rg-preamp DB. Returns "-" when argv[*i] is neither, else an empty
// string or the complaint.
std::string ParseGainOption(int argc, char** argv, int* i, Options* options) {
  bool missing = false;
  if (const char* mode = OptionValue(argc, argv, i, "--replaygain", &missing)) {
    if (missing) return "option --replaygain needs a MODE argument (track, album or off).";
    if (strcmp(mode, "track") == 0) {
      options->replayGain = STREAM_REPLAY_GAIN_TRACK;
    } else if (strcmp(mode, "album") == 0) {
      options->replayGain = STREAM_REPLAY_GAIN_ALBUM;
    } else if (strcmp(mode, "off") == 0) {
      options->replayGain = STREAM_REPLAY_GAIN_OFF;
    } else {
      return std::string("unknown --replaygain mode '") + mode + "' (track, album or off).";
    }
    return std::string();
  }
  if (const char* db = OptionValue(argc, argv, i, "--rg-preamp", &missing)) {
    if (missing) return "option --rg-preamp needs a DB argument.";
    char* end = nullptr;
    const double value = strtod(db, &end);
    if (end == db || *end != '\0' || !(value >= -51.0 && value <= 51.0)) {
      return std::string("--rg-preamp takes a number of dB from -51 to 51, not '") + db + "'.";
    }
    options->preampDb = value;
    return std::string();
  }
  return "-";
}

// Returns an empty string on success, else the complaint.
std::string ParseOptions(int argc, char** argv, Options* options) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!optionsEnded && arg[0] == '-' && arg[1] != '\0') {
      if (strcmp(arg, "--") == 0) {
        optionsEnded = true;
        continue;
      }
      if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
        options->help = true;
        continue;
      }
      if (strcmp(arg, "--version") == 0) {
        options->version = true;
        continue;
      }
      if (strcmp(arg, "--raw") == 0) {
        options->raw = true;
        continue;
      }
      if (strcmp(arg, "--no-gapless") == 0) {
        options->noGapless = true;
        continue;
      }
      if (strcmp(arg, "--no-clip-prevention") == 0) {
        options->clipPrevention = false;
        continue;
      }
      const std::string gainComplaint = ParseGainOption(argc, argv, &i, options);
      if (gainComplaint != "-") {
        if (!gainComplaint.empty()) return gainComplaint;
        continue;
      }
      const char* value = nullptr;
      if (strcmp(arg, "-o") == 0 || strcmp(arg, "--output") == 0) {
        if (i + 1 >= argc) return std::string("option ") + arg + " needs an OUTPUT argument.";
        value = argv[++i];
      } else if (strncmp(arg, "--output=", 9) == 0) {
        value = arg + 9;
      } else if (strncmp(arg, "-o", 2) == 0) {
        value = arg + 2;
      } else {
        return std::string("unknown option '") + arg + "'.";
      }
      if (options->haveOutput) return "the output is given more than once.";
      if (value[0] == '\0') return "the OUTPUT name is empty.";
      options->output = value;
      options->haveOutput = true;
      continue;
    }
    if (options->haveInput) {
      return "only one INPUT can be decoded at a time (got '" + options->input + "' and '" + arg +
             "').";
    }
    options->input = arg;
    options->haveInput = true;
  }
  return std::string();
}

// INPUT with the extension of its last path component replaced.
std::string DefaultOutputName(const std::string& input, const char* extension) {
  size_t slash = input.rfind('/');
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = input.rfind('.');
  bool hasExtension = dot != std::string::npos && dot > nameStart;
  return (hasExtension ? input.substr(0, dot) : input) + extension;
}

bool IsReadableFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), R_OK) == 0;
}

std::string ExecutableDirectory(const char* argv0) {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string path = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string(argv0);
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The sample ships in data/; the binary lives in build/<preset>/bin.
std::vector<std::string> BundledSampleCandidates(const char* argv0) {
  std::vector<std::string> candidates;
  candidates.push_back(ExecutableDirectory(argv0) + "/../../../data/sample.mp3");
#ifdef KELVO_SAMPLE_PATH
  candidates.push_back(KELVO_SAMPLE_PATH);
#endif
  return candidates;
}

const char* VersionName(int32_t version) {
  switch (version) {
  case 10:
    return "MPEG-1";
  case 20:
    return "MPEG-2";
  case 25:
    return "MPEG-2.5";
  default:
    return "MPEG (unknown version)";
  }
}

std::string FormatDuration(double seconds, bool withMilliseconds) {
  uint64_t ms = static_cast<uint64_t>(seconds * 1000.0 + 0.5);
  uint64_t s = ms / 1000;
  char text[64];
  if (s >= 3600) {
    snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
             static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
  } else {
    snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
             static_cast<unsigned long long>(s % 60));
  }
  std::string result = text;
  if (withMilliseconds) {
    snprintf(text, sizeof text, ".%03llu", static_cast<unsigned long long>(ms % 1000));
    result += text;
  }
  return result;
}

struct Job {
  bool raw = false;
  bool noGapless = false;
  int32_t replayGain = STREAM_REPLAY_GAIN_OFF;
  double preampDb = 0.0;
  bool clipPrevention = true;
  std::string inputPath;
  std::string inputName; // for messages
  std::string outputPath;
};

struct Run {
  const Job* job = nullptr;
  OutputFile output;
  WavWriter wav;
  bool outputOpen = false;
  Stream* stream = nullptr;
  StreamProperties properties = {};
  std::vector<int16_t> pending;
  std::vector<int16_t> converted;

  StreamInfo first = {};
  uint64_t framesDecoded = 0;
  uint64_t framesLost = 0;
  uint64_t bitrateSum = 0;
  uint64_t framesInStep = 0; // frames whose enhancement frames were in step
  uint64_t samples = 0;      // sample frames written
  int32_t outputRate = 0;    // of the last decoded frame
  double seconds = 0.0;
  bool channelChangeNoted = false;
  bool rateChangeNoted = false;
  bool readFailed = false; // the input failed before its end

  bool progressWanted = false;  // stderr is a terminal
  bool progressEnabled = false; // and the input is long enough to bother
};

std::string OutputName(const Job& job) {
  return job.outputPath == "-" ? std::string("standard output") : "'" + job.outputPath + "'";
}

// Brings the frame's samples to the WAV's channel count: a mono frame is
// doubled, a stereo frame averaged.
const std::vector<int16_t>& ConvertChannels(Run* run, int32_t from, int32_t to) {
  run->converted.clear();
  if (from == 1 && to == 2) {
    for (int16_t v : run->pending) {
      run->converted.push_back(v);
      run->converted.push_back(v);
    }
  } else if (from == 2 && to == 1) {
    for (size_t i = 0; i + 1 < run->pending.size(); i += 2) {
      run->converted.push_back(static_cast<int16_t>((run->pending[i] + run->pending[i + 1]) / 2));
    }
  }
  return run->converted;
}

// Writes the frame just decoded. Returns false when the output failed.
bool WriteFrame(Run* run, const StreamInfo& info) {
  if (run->job->raw)
    return OutputFileWriteSamples(&run->output, run->pending.data(), run->pending.size());
  const std::vector<int16_t>* samples = &run->pending;
  if (info.channels != run->first.channels) {
    if (!run->channelChangeNoted) {
      Say("note: the stream switches to %d channel%s at frame %llu; the WAV keeps the first "
          "frame's %d, converting the samples.",
          info.channels, info.channels == 1 ? "" : "s",
          static_cast<unsigned long long>(run->framesDecoded), run->first.channels);
      run->channelChangeNoted = true;
    }
    samples = &ConvertChannels(run, info.channels, run->first.channels);
  }
  if (info.sampleRate != run->first.sampleRate && !run->rateChangeNoted) {
    Say("note: the sampling rate changes to %d Hz at frame %llu; the WAV keeps the first frame's "
        "%d Hz, so that part plays at the wrong speed.",
        info.sampleRate, static_cast<unsigned long long>(run->framesDecoded),
        run->first.sampleRate);
    run->rateChangeNoted = true;
  }
  return WavWriterWrite(&run->wav, samples->data(), samples->size());
}

void ShowProgress(Run* run) {
  if (!run->progressWanted) return;
  const int64_t length = run->properties.length;
  if (!run->progressEnabled) {
    // Without a known length the decoded time itself tells when it is long.
    if (length >= 0 || run->seconds <= 60.0) return;
    run->progressEnabled = true;
  }
  auto now = std::chrono::steady_clock::now();
  if (gProgress.shown && now - gProgress.last < std::chrono::milliseconds(250)) return;
  gProgress.last = now;
  char line[160];
  int n;
  if (length > 0) {
    const int64_t position = StreamPosition(run->stream);
    unsigned percent = static_cast<unsigned>(position * 100 / length);
    n = snprintf(line, sizeof line, "%s: %s: %u%%, %s decoded", kProgram,
                 run->job->inputName.c_str(), percent > 100 ? 100 : percent,
                 FormatDuration(run->seconds, false).c_str());
  } else {
    n = snprintf(line, sizeof line, "%s: %s, %s decoded", kProgram, run->job->inputName.c_str(),
                 FormatDuration(run->seconds, false).c_str());
  }
  if (n < 0) return;
  size_t width = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
  size_t pad = gProgress.shown && gProgress.width > width ? gProgress.width - width : 0;
  fprintf(stderr, "\r%s%*s", line, static_cast<int>(pad), "");
  fflush(stderr);
  gProgress.shown = true;
  if (width > gProgress.width) gProgress.width = width;
}

// Called for each delivery of samples. Returns an exit code, or -1 to go on.
int HandleDecodedFrame(Run* run) {
  StreamInfo info;
  StreamGetFrameInfo(run->stream, &info);
  ++run->framesDecoded;
  if (run->framesDecoded == 1) {
    run->first = info;
    if (!OutputFileOpen(&run->output, run->job->outputPath.c_str())) {
      Say("cannot write %s: %s.", OutputName(*run->job).c_str(), strerror(errno));
      return kExitUnwritableOutput;
    }
    run->outputOpen = true;
    if (!run->job->raw &&
        !WavWriterBegin(&run->wav, &run->output, static_cast<uint32_t>(info.sampleRate),
                        static_cast<uint16_t>(info.channels))) {
      return kExitUnwritableOutput;
    }
    if (run->progressWanted && run->properties.length > 0 && info.sampleRate > 0) {
      run->progressEnabled = static_cast<double>(run->properties.length) / info.sampleRate > 60.0;
    }
  }
  run->bitrateSum += static_cast<uint64_t>(info.bitrate > 0 ? info.bitrate : 0);
  if (info.enhancement == 0) ++run->framesInStep;
  run->outputRate = info.sampleRate;
  if (info.channels > 0 && info.sampleRate > 0) {
    const size_t frames = run->pending.size() / static_cast<size_t>(info.channels);
    run->samples += frames;
    run->seconds += static_cast<double>(frames) / info.sampleRate;
  }
  bool written = WriteFrame(run, info);
  run->pending.clear();
  if (!written) return kExitUnwritableOutput;
  ShowProgress(run);
  return -1;
}

// Decodes until the stream ends. Returns an exit code, or -1 when the end was reached.
int DecodeAll(Run* run) {
  for (;;) {
    const int16_t* samples = nullptr;
    uint32_t count = 0;
    int result = StreamDecode(run->stream, &samples, &count);
    if (result == STREAM_FRAME_LOST) {
      ++run->framesLost;
      continue;
    }
    if (result == STREAM_OK) {
      run->pending.assign(samples, samples + count);
      int code = HandleDecodedFrame(run);
      if (code >= 0) return code;
      continue;
    }
    if (result == STREAM_END_OF_DATA) return -1;
    if (result == STREAM_CANNOT_READ) {
      run->readFailed = true;
      return -1;
    }
    Say("the decoder rejected its own stream (result %d).", result);
    return kExitInternal;
  }
}

// Whether the Kelvo enhancement was on, and the rate it played at.
std::string EnhancementSummary(const Run& run) {
  if (run.framesInStep == 0) return "no Kelvo enhancement";
  char text[96];
  snprintf(text, sizeof text, "Kelvo enhancement on (%llu of %llu frames in step), output %d Hz",
           static_cast<unsigned long long>(run.framesInStep),
           static_cast<unsigned long long>(run.framesDecoded), run.outputRate);
  return text;
}

// What the stream says of itself beyond the format: how it was trimmed, who made it, its title.
std::string StreamSummary(Run* run) {
  std::string text;
  const StreamProperties& p = run->properties;
  if (p.gapless) {
    text += ", gapless";
  } else if (p.encoderDelay >= 0) {
    text += ", delay and padding kept";
  }
  if (p.encoder[0] != '\0') text += std::string(", encoder ") + p.encoder;
  StreamTags tags;
  if (StreamGetTags(run->stream, &tags) == STREAM_OK) {
    if (tags.artist[0] != '\0') text += std::string(", artist \"") + tags.artist + "\"";
    if (tags.title[0] != '\0') text += std::string(", title \"") + tags.title + "\"";
  }
  return text;
}

void PrintSummary(Run* run) {
  uint64_t averageRate = (run->bitrateSum + run->framesDecoded / 2) / run->framesDecoded;
  // A half-rate stream with the enhancement plays at twice the rate its frames carry.
  std::string rate = std::to_string(run->properties.streamRate) + " Hz";
  if (run->first.sampleRate != run->properties.streamRate)
    rate += " (output " + std::to_string(run->first.sampleRate) + " Hz)";
  const std::string extra = StreamSummary(run);
  ClearProgress();
  fprintf(stderr,
          "%s: %s: %s Layer III, %s, %d channel%s, %llu kbit/s average, %llu frame%s decoded, "
          "%llu lost, %s, %s%s\n",
          kProgram, run->job->inputName.c_str(), VersionName(run->first.version), rate.c_str(),
          run->first.channels, run->first.channels == 1 ? "" : "s",
          static_cast<unsigned long long>(averageRate),
          static_cast<unsigned long long>(run->framesDecoded), run->framesDecoded == 1 ? "" : "s",
          static_cast<unsigned long long>(run->framesLost),
          FormatDuration(run->seconds, true).c_str(), EnhancementSummary(*run).c_str(),
          extra.c_str());
}

// Fails the output: reports, removes a half-written file.
int OutputFailed(Run* run) {
  int error = run->output.writeError != 0 ? run->output.writeError : EIO;
  OutputFileDiscard(&run->output, run->job->outputPath.c_str());
  run->outputOpen = false;
  bool removed = run->job->outputPath != "-" && access(run->job->outputPath.c_str(), F_OK) != 0;
  Say("writing %s failed: %s.%s", OutputName(*run->job).c_str(), strerror(error),
      removed ? " The incomplete output was removed." : "");
  return kExitUnwritableOutput;
}

int Finish(Run* run, int code) {
  ClearProgress();
  if (code == kExitUnwritableOutput && run->outputOpen) code = OutputFailed(run);
  if (code >= 0) {
    if (run->outputOpen) OutputFileDiscard(&run->output, run->job->outputPath.c_str());
  } else if (run->framesDecoded == 0 && run->readFailed) {
    Say("cannot read '%s': the input failed before its end.", run->job->inputName.c_str());
    code = kExitUnreadableInput;
  } else if (run->framesDecoded == 0) {
    Say("no decodable Layer III frame in %s%s, so no output was written.",
        run->job->inputName.c_str(),
        run->framesLost > 0 ? " (every frame was damaged or unsupported)" : "");
    code = kExitNothingDecoded;
  } else {
    bool patched = false;
    if (!run->job->raw && !WavWriterFinish(&run->wav, &patched)) {
      code = OutputFailed(run);
    } else if (!OutputFileClose(&run->output)) {
      code = OutputFailed(run);
    } else {
      run->outputOpen = false;
      PrintSummary(run);
      code = kExitSuccess;
      if (run->readFailed) {
        Say("reading '%s' failed after %llu frames. The output holds what was decoded before.",
            run->job->inputName.c_str(), static_cast<unsigned long long>(run->framesDecoded));
        code = kExitUnreadableInput;
      }
    }
  }
  StreamClose(run->stream);
  run->stream = nullptr;
  return code;
}

int Decode(const Job& job) {
  Run run;
  run.job = &job;
  run.progressWanted = isatty(STDERR_FILENO) != 0;
  run.pending.reserve(STREAM_MAX_FRAME_VALUES);

  if (job.inputPath != "-") {
    struct stat info;
    const int error = stat(job.inputPath.c_str(), &info) != 0 ? errno
                      : S_ISDIR(info.st_mode)                 ? EISDIR
                                                              : 0;
    if (error != 0) {
      Say("cannot read '%s': %s.", job.inputName.c_str(), strerror(error));
      return kExitUnreadableInput;
    }
  }
  DecoderInitialise(malloc, free);
  const int32_t options = job.noGapless ? STREAM_KEEP_ALL : 0;
  int32_t error = STREAM_OK;
  run.stream = job.inputPath == "-" ? StreamOpenStdio(stdin, options, &error)
                                    : StreamOpenFile(job.inputPath.c_str(), options, &error);
  if (run.stream == nullptr) {
    switch (error) {
    case STREAM_CANNOT_READ:
      Say("cannot read '%s': %s.", job.inputName.c_str(), strerror(errno != 0 ? errno : EIO));
      return kExitUnreadableInput;
    case STREAM_NO_AUDIO:
      Say("%s: no MPEG audio stream found, so no output was written (free-format streams and "
          "Layers I and II are not supported).",
          job.inputName.c_str());
      return kExitNothingDecoded;
    default:
      Say("cannot decode '%s': %s.", job.inputName.c_str(), StreamResultText(error));
      return kExitInternal;
    }
  }
  StreamGetProperties(run.stream, &run.properties);
  if (job.replayGain != STREAM_REPLAY_GAIN_OFF) {
    double applied = 0.0;
    StreamSetReplayGain(run.stream, job.replayGain, job.preampDb, job.clipPrevention, &applied);
    Say("ReplayGain (%s): %+.2f dB applied.",
        job.replayGain == STREAM_REPLAY_GAIN_ALBUM ? "album" : "track", applied);
  }
  return Finish(&run, DecodeAll(&run));
}

} // namespace

int main(int argc, char** argv) {
  // A closed pipe is reported as an unwritable output rather than killing us.
  signal(SIGPIPE, SIG_IGN);

  Options options;
  std::string complaint = ParseOptions(argc, argv, &options);
  if (options.help) {
    PrintHelp();
    return fflush(stdout) == 0 ? kExitSuccess : kExitUnwritableOutput;
  }
  if (options.version) {
    printf("%s %s\n", kProgram, KelvoVersion());
    return fflush(stdout) == 0 ? kExitSuccess : kExitUnwritableOutput;
  }
  if (!complaint.empty()) {
    Say("%s", complaint.c_str());
    fprintf(stderr, "Try '%s --help' for more information.\n", kProgram);
    return kExitUsage;
  }

  Job job;
  job.raw = options.raw;
  job.noGapless = options.noGapless;
  job.replayGain = options.replayGain;
  job.preampDb = options.preampDb;
  job.clipPrevention = options.clipPrevention;
  const char* extension = options.raw ? ".pcm" : ".wav";
  bool bundled = !options.haveInput;
  if (bundled) {
    for (const std::string& candidate : BundledSampleCandidates(argv[0])) {
      if (IsReadableFile(candidate)) {
        job.inputPath = candidate;
        break;
      }
    }
    if (job.inputPath.empty()) {
      std::string looked;
      for (const std::string& candidate : BundledSampleCandidates(argv[0])) {
        looked += (looked.empty() ? "" : ", ") + candidate;
      }
      Say("no INPUT was given and the bundled sample is missing (looked for %s).", looked.c_str());
      return kExitUnreadableInput;
    }
    job.outputPath = options.haveOutput ? options.output : std::string("sample") + extension;
  } else {
    job.inputPath = options.input;
    if (options.haveOutput) {
      job.outputPath = options.output;
    } else if (options.input == "-") {
      job.outputPath = "-";
    } else {
      job.outputPath = DefaultOutputName(options.input, extension);
    }
  }
  job.inputName = job.inputPath == "-" ? std::string("standard input") : job.inputPath;

  if (job.outputPath == "-" && isatty(STDOUT_FILENO)) {
    Say("refusing to write audio to a terminal; redirect standard output or give -o OUTPUT.");
    return kExitUsage;
  }
  if (SameRegularFile(job.inputPath, job.outputPath)) {
    Say("the output %s is the input itself; give another name with -o.", OutputName(job).c_str());
    return kExitUsage;
  }
  if (bundled) {
    Say("no INPUT given, so decoding the bundled sample %s.", job.inputPath.c_str());
  }

  int code = Decode(job);
  if (code == kExitSuccess && job.outputPath != "-") {
    std::string where = job.outputPath;
    char cwd[PATH_MAX];
    if (where[0] != '/' && getcwd(cwd, sizeof cwd) != nullptr)
      where = std::string(cwd) + "/" + where;
    if (bundled) Say("the %s is in %s.", options.raw ? "PCM" : "WAV", where.c_str());
  }
  return code;
}
