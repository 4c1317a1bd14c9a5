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

#include "common/bundled_file.h"
#include "common/equaliser_list.h"
#include "common/exit_code.h"
#include "common/interrupt.h"
#include "common/messages.h"
#include "common/output_file.h"
#include "common/output_name.h"
#include "common/same_file.h"
#include "common/status_line.h"
#include "common/wav_writer.h"
#include "engine/decoder.h"
#include "engine/version.h"
#include "stream/stream.h"

#ifndef KELVO_SAMPLE_PATH
#define KELVO_SAMPLE_PATH ""
#endif

namespace {

// Turns each INPUT into an output of its own. ParseOptions fills Options, MakeJob derives a Job
// for each input, and main runs Decode on the jobs in turn. Decode opens a stream and keeps the
// job's state in a Run: DecodeAll pulls frames, HandleDecodedFrame opens the output at the first
// one and writes through WriteFrame, and Finish completes or discards the output and settles the
// exit code. Between these functions -1 means that no error code has been set, while a value from
// 0 up is an exit code. Say and Note share one Console, so that the status line is cleared before
// a message.
const char kProgram[] = "kelvo-decode";

// Holds three placeholders for the program name, so a call that prints it has to pass kProgram
// three times.
const char kUsage[] = "Usage: %s [OPTIONS] INPUT...\n"
                      "       %s [OPTIONS] INPUT -o OUTPUT\n"
                      "       %s [OPTIONS] --sample [-o OUTPUT]\n";

void PrintHelp() {
  printf(kUsage, kProgram, kProgram, kProgram);
  // This text is itself a format string without arguments, so a percent sign added to it has to be
  // doubled.
  printf("Decodes MPEG-1, MPEG-2 or MPEG-2.5 Layer III files to 16-bit PCM.\n"
         "\n"
         "  INPUT           a file to decode; '-' reads standard input. Tags before\n"
         "                  and after the audio (ID3v2, APEv2, Lyrics3, ID3v1) and the\n"
         "                  Xing/Info or VBRI frame are never decoded as audio.\n"
         "                  Several INPUTs each decode to their own default OUTPUT.\n"
         "  -o, --output OUTPUT\n"
         "                  where to write (one INPUT only); '-' writes to standard\n"
         "                  output. Default: INPUT with its extension replaced by .wav\n"
         "                  (.pcm with --raw); standard output when INPUT is '-'.\n"
         "  --sample        decode the bundled sample data/sample.mp3 into ./sample.wav.\n"
         "  -q, --quiet     no summary, notes or progress; errors only.\n"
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
         "  --eq G1,...,G10[,PRE]\n"
         "                  equalise: gains in dB (-24 to 24) at 60, 170, 310, 600,\n"
         "                  1000, 3000, 6000, 12000, 14000 and 16000 Hz, and a preamp.\n"
         "  -h, --help      show this help and exit.\n"
         "  --version       print the version and exit.\n"
         "Options and INPUTs may come in any order; '--' ends the options. Without\n"
         "arguments the tool prints its usage and exits with status 2.\n"
         "\n"
         "The WAV takes its sampling rate and channel count from the first decoded\n"
         "frame. Should the stream change them later, the WAV keeps the first format\n"
         "(a channel change is converted, a rate change is noted) while --raw passes\n"
         "every sample through unchanged. On a seekable output the WAV sizes are\n"
         "filled in at the end; on a pipe they stay 0xFFFFFFFF (\"until the end of\n"
         "the stream\"). Damaged stretches are skipped and counted as lost frames.\n"
         "A summary line for each INPUT goes to standard error; on a terminal one\n"
         "line, rewritten in place, shows the time decoded, the total, the time left\n"
         "and the speed (never on a pipe or a file).\n"
         "\n"
         "Ctrl-C (SIGINT) or SIGTERM stops the decoding: the WAV's sizes are filled\n"
         "in for what was written, so that what was decoded stays playable, as lame\n"
         "and sox leave theirs, and the exit status is 130 or 143, as shells report\n"
         "a process the signal ended. A failed write instead removes the output:\n"
         "its bytes can no longer be trusted.\n"
         "\n"
         "Exit status (with several INPUTs, that of the first that failed; the\n"
         "others are still decoded):\n"
         "  0    success\n"
         "  1    internal failure (out of memory)\n"
         "  2    usage error\n"
         "  3    the input cannot be read\n"
         "  4    no frame could be decoded (for example a free-format file); no\n"
         "       output is written\n"
         "  5    the output cannot be written\n"
         "  130  interrupted by SIGINT (143: by SIGTERM)\n");
}

// Where messages go: the status line has to be cleared before any of them.
struct Console {
  StatusLine status;
  bool quiet = false;
};

// Shared by Say and Note, which start the va_list before the call and end it afterwards.
void Tell(Console* console, const char* format, va_list args) {
  StatusLineClear(&console->status);
  WriteMessage(kProgram, format, args);
}

__attribute__((format(printf, 2, 3))) void Say(Console* console, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Tell(console, format, args);
  va_end(args);
}

// A message that -q leaves out.
__attribute__((format(printf, 2, 3))) void Note(Console* console, const char* format, ...) {
  if (console->quiet) return;
  va_list args;
  va_start(args, format);
  Tell(console, format, args);
  va_end(args);
}

// The initial values are what a run without options uses. clipPrevention starts out true because
// its flag switches it off.
struct Options {
  bool raw = false;
  bool noGapless = false;
  int32_t replayGain = STREAM_REPLAY_GAIN_OFF;
  double preampDb = 0.0;
  bool clipPrevention = true;
  bool equalise = false;
  EqualiserList equaliser = {};
  bool help = false;
  bool version = false;
  bool quiet = false;
  bool sample = false;
  bool haveOutput = false;
  std::vector<std::string> inputs;
  std::string output;
};

// The value of "--name VALUE" or "--name=VALUE" at argv[*i], or null when the argument is
// not that option. *missing tells that VALUE is missing.
const char* OptionValue(int argc, char** argv, int* i, const char* name, bool* missing) {
  const char* arg = argv[*i];
  const size_t length = strlen(name);
  *missing = false;
  if (strcmp(arg, name) == 0) {
    // Returns a non-null pointer even though there is no value, so that the caller enters the
    // branch for this option and reports the problem there under its name.
    if (*i + 1 >= argc) {
      *missing = true;
      return arg;
    }
    // Moves the caller's index onto the value, so the loop in ParseOptions does not take it for an
    // argument of its own. The value may start with '-', as in '--rg-preamp -6'.
    return argv[++*i];
  }
  // Requiring '=' right after the name keeps longer names from matching: '--eqx' has an 'x' there.
  // '--eq=' yields an empty value, which does not count as missing.
  if (strncmp(arg, name, length) == 0 && arg[length] == '=') return arg + length + 1;
  return nullptr;
}

// The decoder's own bound on the equaliser's gains.
constexpr double kEqualiserLimitDb = 24.0;
// Decode copies the gains index by index up to DECODER_EQ_BANDS, so the parsed list must have
// exactly as many bands.
static_assert(kEqualiserListBands == DECODER_EQ_BANDS, "--eq lists the decoder's bands");

// --replaygain MODE, --rg-preamp DB and --eq LIST. Returns "-" when argv[*i] is none of them,
// else an empty string or the complaint.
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
    // The three tests catch text without a number, trailing characters as in '3dB', and values out
    // of range. Writing the range test negated makes it reject NaN too, which fails both
    // comparisons.
    if (end == db || *end != '\0' || !(value >= -51.0 && value <= 51.0)) {
      return std::string("--rg-preamp takes a number of dB from -51 to 51, not '") + db + "'.";
    }
    options->preampDb = value;
    return std::string();
  }
  if (const char* list = OptionValue(argc, argv, i, "--eq", &missing)) {
    if (missing) return "option --eq needs a list of gains (G1,...,G10[,PRE]).";
    options->equalise = true;
    return ParseEqualiserList(list, kEqualiserLimitDb, &options->equaliser);
  }
  // Has to differ from the empty string, which tells ParseOptions that the option was recognised
  // and accepted.
  return "-";
}

// The options without a value: each sets one field of Options.
struct Flag {
  const char* name;
  const char* shortName; // null when there is none
  // A pointer to the member rather than to an object, so the table can be constant and is applied
  // to whichever Options is being filled.
  bool Options::*field;
  bool value;
};

const Flag kFlags[] = {
    {"--help", "-h", &Options::help, true},
    {"--version", nullptr, &Options::version, true},
    {"--raw", nullptr, &Options::raw, true},
    {"--quiet", "-q", &Options::quiet, true},
    {"--sample", nullptr, &Options::sample, true},
    {"--no-gapless", nullptr, &Options::noGapless, true},
    {"--no-clip-prevention", nullptr, &Options::clipPrevention, false},
};

// Compares whole arguments only. Joined short flags such as '-qh' are therefore not found and end
// up as an unknown option.
const Flag* FindFlag(const char* arg) {
  for (const Flag& flag : kFlags) {
    if (strcmp(arg, flag.name) == 0 ||
        (flag.shortName != nullptr && strcmp(arg, flag.shortName) == 0))
      return &flag;
  }
  return nullptr;
}

// Returns an empty string on success, else the complaint.
std::string ParseOptions(int argc, char** argv, Options* options) {
  bool optionsEnded = false;
  // Parsing stops at the first complaint and later arguments stay unseen: '--help --bogus' still
  // sets help, whereas '--bogus --help' does not.
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // A lone '-' falls through to the inputs, where it stands for standard input; after '--' so
    // does anything else that starts with a dash.
    if (!optionsEnded && arg[0] == '-' && arg[1] != '\0') {
      if (strcmp(arg, "--") == 0) {
        optionsEnded = true;
        continue;
      }
      const Flag* flag = FindFlag(arg);
      if (flag != nullptr) {
        options->*flag->field = flag->value;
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
        // The exact '-o' has been dealt with above, so some text follows here: '-oout.wav' gives
        // 'out.wav'.
        value = arg + 2;
      } else {
        return std::string("unknown option '") + arg + "'.";
      }
      // Checked for both spellings and both ways of giving the value, so '-o a --output=b' is
      // refused rather than the last one winning.
      if (options->haveOutput) return "the output is given more than once.";
      if (value[0] == '\0') return "the OUTPUT name is empty.";
      options->output = value;
      options->haveOutput = true;
      continue;
    }
    options->inputs.push_back(arg);
  }
  // These two checks wait for the end of the loop because options and INPUTs may come in any
  // order.
  if (options->sample && !options->inputs.empty())
    return "--sample decodes the bundled sample; it takes no INPUT.";
  if (options->haveOutput && options->inputs.size() > 1)
    return "-o names the output of one INPUT; several INPUTs each go to their default output.";
  return std::string();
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

// What Decode needs for one input: the settings copied from Options plus the names worked out by
// MakeJob. console is not owned; it points to the one in main that the jobs share.
struct Job {
  bool raw = false;
  bool noGapless = false;
  int32_t replayGain = STREAM_REPLAY_GAIN_OFF;
  double preampDb = 0.0;
  bool clipPrevention = true;
  bool equalise = false;
  EqualiserList equaliser = {};
  std::string inputPath;
  std::string inputName; // for messages
  std::string outputPath;
  Console* console = nullptr;
};

// Decode creates one of these for each job, so counts and once-only notes start afresh. job is
// borrowed, while stream is held from its opening until Finish closes it. outputOpen tells Finish
// whether there is an output to complete or discard.
struct Run {
  const Job* job = nullptr;
  OutputFile output;
  WavWriter wav;
  bool outputOpen = false;
  Stream* stream = nullptr;
  StreamProperties properties = {};
  // The current delivery of interleaved samples, filled by DecodeAll and emptied by
  // HandleDecodedFrame once it is written.
  std::vector<int16_t> pending;
  std::vector<int16_t> converted;

  // The format of the first decoded frame. The WAV header is written from it, and later frames are
  // compared with it.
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
  int interrupted = 0;     // the signal that stopped the decoding, 0 when none did

  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point shown; // when the status line was last written
};

std::string OutputName(const Job& job) {
  return QuotedPath(job.outputPath, true);
}

// Brings the frame's samples to the WAV's channel count: a mono frame is
// doubled, a stereo frame averaged.
const std::vector<int16_t>& ConvertChannels(Run* run, int32_t from, int32_t to) {
  // The buffer is reused, so the returned reference describes this frame only until the next call.
  // For a pair of channel counts other than 1 and 2 the result stays empty.
  run->converted.clear();
  if (from == 1 && to == 2) {
    for (int16_t v : run->pending) {
      run->converted.push_back(v);
      run->converted.push_back(v);
    }
  } else if (from == 2 && to == 1) {
    for (size_t i = 0; i + 1 < run->pending.size(); i += 2) {
      // The sum is formed in int, so 32767 + 32767 = 65534 does not overflow and halves to 32767
      // again. The division truncates toward zero: -1 and -2 give -1.
      run->converted.push_back(static_cast<int16_t>((run->pending[i] + run->pending[i + 1]) / 2));
    }
  }
  return run->converted;
}

// Writes the frame just decoded. Returns false when the output failed.
bool WriteFrame(Run* run, const StreamInfo& info) {
  // Raw output has no header that a format change could contradict, so the samples go out as they
  // came, with neither conversion nor notes.
  if (run->job->raw)
    return OutputFileWriteSamples(&run->output, run->pending.data(), run->pending.size());
  const std::vector<int16_t>* samples = &run->pending;
  if (info.channels != run->first.channels) {
    if (!run->channelChangeNoted) {
      // framesDecoded already includes this frame, so the number in the message counts from 1.
      Note(run->job->console,
           "note: the stream switches to %d channel%s at frame %llu; the WAV keeps the first "
           "frame's %d, converting the samples.",
           info.channels, info.channels == 1 ? "" : "s",
           static_cast<unsigned long long>(run->framesDecoded), run->first.channels);
      run->channelChangeNoted = true;
    }
    samples = &ConvertChannels(run, info.channels, run->first.channels);
  }
  if (info.sampleRate != run->first.sampleRate && !run->rateChangeNoted) {
    Note(run->job->console,
         "note: the sampling rate changes to %d Hz at frame %llu; the WAV keeps the first frame's "
         "%d Hz, so that part plays at the wrong speed.",
         info.sampleRate, static_cast<unsigned long long>(run->framesDecoded),
         run->first.sampleRate);
    run->rateChangeNoted = true;
  }
  return WavWriterWrite(&run->wav, samples->data(), samples->size());
}

// "  1:23 of 10:00, 0:02 left, 305x", after the name: the audio time decoded and in all, the
// wall time
// still to wait at the speed so far, and that speed against real time. The speed is left out
// until a tenth of a second has passed: before, it would be noise.
std::string ProgressTail(const Run& run, double wallSeconds) {
  const bool timed = wallSeconds >= 0.1;
  const double speed = timed ? run.seconds / wallSeconds : 0.0;
  std::string text = "  " + FormatClock(run.seconds, false);
  const int64_t length = run.properties.length;
  if (length > 0 && run.outputRate > 0) {
    const double total = static_cast<double>(length) / run.outputRate;
    text += " of " + FormatClock(total, false);
    // With 600 s in all and 60 s decoded in 0.2 s of wall time, speed is 300 and 540 / 300 = 1.8 s
    // are left. Should more be decoded than the stated length, the time left is held at 0.
    if (timed && speed > 0.0) {
      const double left = total > run.seconds ? (total - run.seconds) / speed : 0.0;
      text += ", " + FormatClock(left, false) + " left";
    }
  } else {
    text += " decoded";
  }
  if (!timed) return text;
  char rate[32];
  snprintf(rate, sizeof rate, ", %.0fx", speed);
  return text + rate;
}

// A quarter of a second between updates.
void ShowProgress(Run* run) {
  StatusLine* status = &run->job->console->status;
  // Tested before the clock is read, so without a status line a frame costs no more than this
  // check.
  if (!status->enabled) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - run->shown < std::chrono::milliseconds(250)) return;
  run->shown = now;
  StatusLineShow(status, std::string(kProgram) + ": ", run->job->inputName,
                 ProgressTail(*run, std::chrono::duration<double>(now - run->started).count()));
}

// Called for each delivery of samples. Returns an exit code, or -1 to go on.
int HandleDecodedFrame(Run* run) {
  StreamInfo info;
  StreamGetFrameInfo(run->stream, &info);
  ++run->framesDecoded;
  // The output is opened only when a frame has decoded. An input without a decodable frame thus
  // neither creates a file nor touches an existing one, and the WAV header can take its format
  // from a real frame.
  if (run->framesDecoded == 1) {
    run->first = info;
    if (!OutputFileOpen(&run->output, run->job->outputPath.c_str())) {
      Say(run->job->console, "cannot write %s: %s.", OutputName(*run->job).c_str(),
          strerror(errno));
      // outputOpen is still false at this point, so Finish adds no second message and has no
      // output to discard.
      return kExitUnwritableOutput;
    }
    // Set before the header is written: if WavWriterBegin fails, Finish sees an open output,
    // reports the failure and discards the file.
    run->outputOpen = true;
    if (!run->job->raw &&
        !WavWriterBegin(&run->wav, &run->output, static_cast<uint32_t>(info.sampleRate),
                        static_cast<uint16_t>(info.channels))) {
      return kExitUnwritableOutput;
    }
  }
  // A bitrate that is not positive counts as 0, since a negative one would turn into a huge number
  // in the unsigned sum.
  run->bitrateSum += static_cast<uint64_t>(info.bitrate > 0 ? info.bitrate : 0);
  if (info.enhancement == 0) ++run->framesInStep;
  run->outputRate = info.sampleRate;
  if (info.channels > 0 && info.sampleRate > 0) {
    // pending counts each channel separately: 2304 stereo values are 1152 sample frames, about
    // 0.026 s at 44100 Hz. Adding up seconds at each frame's own rate keeps the time right when
    // the rate changes.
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
    // Looked at between frames, so a frame that has been decoded is written in full before a
    // signal takes effect. Returning -1 rather than an exit code lets Finish complete the file
    // instead of discarding it.
    run->interrupted = InterruptSignal();
    if (run->interrupted != 0) return -1;
    const int16_t* samples = nullptr;
    uint32_t count = 0;
    int result = StreamDecode(run->stream, &samples, &count);
    // A lost frame is only counted; nothing is written in its place by this loop.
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
    if (result == STREAM_END_OF_DATA) {
      // A signal ends piped input (EndInputOnInterrupt): that end is the interruption's.
      run->interrupted = InterruptSignal();
      return -1;
    }
    if (result == STREAM_CANNOT_READ) {
      // A read the signal cut short is no failed input.
      run->interrupted = InterruptSignal();
      run->readFailed = run->interrupted == 0;
      return -1;
    }
    // Reached for a result that none of the cases above expects. The exit code makes Finish
    // discard the output, even if frames were written.
    Say(run->job->console, "the decoder rejected its own stream (result %d).", result);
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
  // A negative encoderDelay leads to no remark, so the summary claims neither trimming nor kept
  // padding for such a file.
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
  // Adding half the divisor rounds to the nearest: 128, 128 and 160 sum to 416, and (416 + 1) / 3
  // gives 139 where plain division gives 138. framesDecoded must not be 0, and Finish calls this
  // only after at least one frame.
  uint64_t averageRate = (run->bitrateSum + run->framesDecoded / 2) / run->framesDecoded;
  // A half-rate stream with the enhancement plays at twice the rate its frames carry.
  std::string rate = std::to_string(run->properties.streamRate) + " Hz";
  if (run->first.sampleRate != run->properties.streamRate)
    rate += " (output " + std::to_string(run->first.sampleRate) + " Hz)";
  const std::string extra = StreamSummary(run);
  if (run->job->console->quiet) return;
  StatusLineClear(&run->job->console->status);
  fprintf(stderr,
          "%s: %s: %s Layer III, %s, %d channel%s, %llu kbit/s average, %llu frame%s decoded, "
          "%llu lost, %s, %s%s\n",
          kProgram, run->job->inputName.c_str(), VersionName(run->first.version), rate.c_str(),
          run->first.channels, run->first.channels == 1 ? "" : "s",
          static_cast<unsigned long long>(averageRate),
          static_cast<unsigned long long>(run->framesDecoded), run->framesDecoded == 1 ? "" : "s",
          static_cast<unsigned long long>(run->framesLost), FormatClock(run->seconds, true).c_str(),
          EnhancementSummary(*run).c_str(), extra.c_str());
}

// Fails the output: reports, removes a half-written file.
int OutputFailed(Run* run) {
  // Read before the discard and in preference to errno, which later calls may have changed. EIO
  // stands in when no particular error was recorded.
  int error = run->output.writeError != 0 ? run->output.writeError : EIO;
  OutputFileDiscard(&run->output, run->job->outputPath.c_str());
  run->outputOpen = false;
  // Asks the file system whether the name is really gone instead of assuming it, so the message
  // mentions a removal only when there is nothing left under that name.
  bool removed = run->job->outputPath != "-" && access(run->job->outputPath.c_str(), F_OK) != 0;
  Say(run->job->console, "writing %s failed: %s.%s", OutputName(*run->job).c_str(), strerror(error),
      removed ? " The incomplete output was removed." : "");
  return kExitUnwritableOutput;
}

// Ends a job whose stream was opened, whatever happened. code is what DecodeAll returned: an exit
// code for an error, or -1 when decoding stopped at the end, on a signal or on failed input. The
// stream is closed on every path.
int Finish(Run* run, int code) {
  Console* console = run->job->console;
  StatusLineClear(&console->status);
  // With the output not open, the failure was that of opening it and has been reported already.
  // OutputFailed clears outputOpen, so the branch below does not discard a second time.
  if (code == kExitUnwritableOutput && run->outputOpen) code = OutputFailed(run);
  // The message for such a code has been given where it arose; what remains is to leave no partial
  // output.
  if (code >= 0) {
    if (run->outputOpen) OutputFileDiscard(&run->output, run->job->outputPath.c_str());
  } else if (run->framesDecoded == 0 && run->readFailed) {
    Say(console, "cannot read %s: the input failed before its end.",
        QuotedPath(run->job->inputPath, false).c_str());
    code = kExitUnreadableInput;
  } else if (run->framesDecoded == 0 && run->interrupted != 0) {
    Say(console, "interrupted before the first frame; no output was written.");
    code = ExitForSignal(run->interrupted);
  } else if (run->framesDecoded == 0) {
    Say(console, "no decodable Layer III frame in %s%s, so no output was written.",
        run->job->inputName.c_str(),
        run->framesLost > 0 ? " (every frame was damaged or unsupported)" : "");
    code = kExitNothingDecoded;
  } else {
    bool patched = false;
    // The order matters: the WAV sizes are filled in while the file is still open, and closing it
    // can fail in its turn when buffered data is written out. The summary is therefore printed
    // only after both have succeeded.
    if (!run->job->raw && !WavWriterFinish(&run->wav, &patched)) {
      code = OutputFailed(run);
    } else if (!OutputFileClose(&run->output)) {
      code = OutputFailed(run);
    } else {
      run->outputOpen = false;
      PrintSummary(run);
      code = kExitSuccess;
      // A signal or failed input still leaves a completed file, so the summary is printed first
      // and the exit code then replaces the success.
      if (run->interrupted != 0) {
        Say(console, "interrupted after %llu frames; %s holds what was decoded before.",
            static_cast<unsigned long long>(run->framesDecoded), OutputName(*run->job).c_str());
        code = ExitForSignal(run->interrupted);
      } else if (run->readFailed) {
        Say(console,
            "reading %s failed after %llu frames. The output holds what was decoded before.",
            QuotedPath(run->job->inputPath, false).c_str(),
            static_cast<unsigned long long>(run->framesDecoded));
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
  run.started = std::chrono::steady_clock::now();
  run.shown = run.started - std::chrono::milliseconds(250); // the first frame shows at once
  run.pending.reserve(STREAM_MAX_FRAME_VALUES);

  if (job.inputPath != "-") {
    struct stat info;
    // Directories are picked out here because opening one for reading can succeed, with the
    // failure showing only at the first read. The check also gives the precise reason when the
    // path does not exist.
    const int error = stat(job.inputPath.c_str(), &info) != 0 ? errno
                      : S_ISDIR(info.st_mode)                 ? EISDIR
                                                              : 0;
    if (error != 0) {
      Say(job.console, "cannot read %s: %s.", QuotedPath(job.inputPath, false).c_str(),
          strerror(error));
      return kExitUnreadableInput;
    }
  }
  DecoderInitialise(malloc, free);
  const int32_t options = job.noGapless ? STREAM_KEEP_ALL : 0;
  int32_t error = STREAM_OK;
  // Done before the stream is opened, so that a signal can also end a wait for piped input during
  // the opening.
  if (job.inputPath == "-") EndInputOnInterrupt(fileno(stdin));
  run.stream = job.inputPath == "-" ? StreamOpenStdio(stdin, options, &error)
                                    : StreamOpenFile(job.inputPath.c_str(), options, &error);
  if (run.stream == nullptr) {
    switch (error) {
    case STREAM_CANNOT_READ:
      // errno may be 0 when the stream layer failed without a system error; EIO then keeps the
      // message from naming success as the reason.
      Say(job.console, "cannot read %s: %s.", QuotedPath(job.inputPath, false).c_str(),
          strerror(errno != 0 ? errno : EIO));
      return kExitUnreadableInput;
    case STREAM_NO_AUDIO:
      Say(job.console,
          "%s: no MPEG audio stream found, so no output was written (free-format streams and "
          "Layers I and II are not supported).",
          job.inputName.c_str());
      return kExitNothingDecoded;
    default:
      Say(job.console, "cannot decode %s: %s.", QuotedPath(job.inputPath, false).c_str(),
          StreamResultText(error));
      return kExitInternal;
    }
  }
  StreamGetProperties(run.stream, &run.properties);
  // Gain and equaliser are set between opening the stream and the first call that decodes, so the
  // output does not change level partway through.
  if (job.replayGain != STREAM_REPLAY_GAIN_OFF) {
    double applied = 0.0;
    StreamSetReplayGain(run.stream, job.replayGain, job.preampDb, job.clipPrevention, &applied);
    Note(job.console, "ReplayGain (%s): %+.2f dB applied.",
         job.replayGain == STREAM_REPLAY_GAIN_ALBUM ? "album" : "track", applied);
  }
  if (job.equalise) {
    DecoderEqualiser equaliser = {};
    equaliser.on = 1;
    equaliser.preampDb = job.equaliser.preampDb;
    for (int b = 0; b < DECODER_EQ_BANDS; ++b)
      equaliser.bandDb[b] = job.equaliser.bandDb[b];
    StreamSetEqualiser(run.stream, &equaliser);
  }
  // DecodeAll runs first and its result goes straight to Finish, so no return between them can
  // leave the stream open.
  return Finish(&run, DecodeAll(&run));
}

// The job for one INPUT (or the bundled sample): its output name, checked against the input.
// Returns an exit code, or -1 when the job may run.
int MakeJob(const Options& options, const std::string& input, bool bundled, Console* console,
            Job* job) {
  job->raw = options.raw;
  job->noGapless = options.noGapless;
  job->replayGain = options.replayGain;
  job->preampDb = options.preampDb;
  job->clipPrevention = options.clipPrevention;
  job->equalise = options.equalise;
  job->equaliser = options.equaliser;
  job->console = console;
  job->inputPath = input;
  const char* extension = options.raw ? ".pcm" : ".wav";
  // An explicit OUTPUT comes before the other choices, also for --sample. Otherwise standard input
  // goes to standard output, the sample into the current directory, and a named file to a name
  // derived from its own.
  if (options.haveOutput) {
    job->outputPath = options.output;
  } else if (bundled) {
    job->outputPath = std::string("sample") + extension;
  } else if (input == "-") {
    job->outputPath = "-";
  } else {
    job->outputPath = DefaultOutputName(input, extension);
  }
  job->inputName = input == "-" ? std::string("standard input") : input;
  // Applies to an explicit '-o -' as well as to the default for standard input, since both end in
  // the same outputPath.
  if (job->outputPath == "-" && isatty(STDOUT_FILENO)) {
    Say(console,
        "refusing to write audio to a terminal; redirect standard output or give -o OUTPUT.");
    return kExitUsage;
  }
  // Compares the files rather than the names, after the default name is known. Writing to the
  // input while reading it would destroy it.
  if (SameRegularFile(job->inputPath, job->outputPath)) {
    Say(console, "the output %s is the input itself; give another name with -o.",
        OutputName(*job).c_str());
    return kExitUsage;
  }
  return -1;
}

int UsageError(Console* console, const std::string& complaint) {
  // The complaint may quote text from the command line, so it is passed as an argument; used as
  // the format, a percent sign in it would be read as a conversion.
  Say(console, "%s", complaint.c_str());
  fprintf(stderr, "Try '%s --help' for more information.\n", kProgram);
  return kExitUsage;
}

} // namespace

int main(int argc, char** argv) {
#ifdef SIGPIPE
  // A closed pipe is reported as an unwritable output rather than killing us.
  signal(SIGPIPE, SIG_IGN);
#endif
  CatchInterrupts();

  Options options;
  std::string complaint = ParseOptions(argc, argv, &options);
  // Help and version are answered before the complaint is looked at, so they work even when a
  // later argument is wrong.
  if (options.help) {
    PrintHelp();
    // printf may only fill a buffer, so the flush is where a full disk or a closed pipe shows up
    // and becomes the exit status.
    return fflush(stdout) == 0 ? kExitSuccess : kExitUnwritableOutput;
  }
  if (options.version) {
    printf("%s %s\n", kProgram, KelvoVersion());
    return fflush(stdout) == 0 ? kExitSuccess : kExitUnwritableOutput;
  }
  Console console;
  console.quiet = options.quiet;
  console.status = StatusLineFor(options.quiet);
  // Comes before the check for inputs, which would otherwise answer a bare call with an error
  // message instead of the usage.
  if (argc < 2) {
    fprintf(stderr, kUsage, kProgram, kProgram, kProgram);
    fprintf(stderr, "Try '%s --help' for more information.\n", kProgram);
    return kExitUsage;
  }
  if (!complaint.empty()) return UsageError(&console, complaint);
  if (options.inputs.empty() && !options.sample)
    return UsageError(&console, "no INPUT given (--sample decodes the bundled sample).");

  // The jobs are completed before the first is decoded, so a usage error in the last INPUT ends
  // the run before an output has been written.
  std::vector<Job> jobs;
  if (options.sample) {
    std::string looked;
    const std::string sample = FindBundledFile("sample.mp3", KELVO_SAMPLE_PATH, &looked);
    if (sample.empty()) {
      Say(&console, "the bundled sample is missing (looked for %s).", looked.c_str());
      return kExitUnreadableInput;
    }
    jobs.emplace_back();
    const int code = MakeJob(options, sample, true, &console, &jobs.back());
    if (code >= 0) return code;
    Note(&console, "decoding the bundled sample %s.", sample.c_str());
  } else {
    for (const std::string& input : options.inputs) {
      jobs.emplace_back();
      // The address of the last element is used only during this call, because the next
      // emplace_back may move the elements.
      const int code = MakeJob(options, input, false, &console, &jobs.back());
      if (code >= 0) return code;
    }
  }

  int first = kExitSuccess;
  for (const Job& job : jobs) {
    const int code = Decode(job);
    // Keeps the first failure: results 0, 4, 3 give an exit status of 4, and the remaining jobs
    // still run.
    if (first == kExitSuccess) first = code;
    // After a signal the jobs that follow are not started. This also covers a signal that arrived
    // while an input was being opened, where Decode itself returns some other code.
    if (InterruptSignal() != 0) return ExitForSignal(InterruptSignal());
    if (code == kExitSuccess && options.sample) {
      std::string where = job.outputPath;
      char cwd[PATH_MAX];
      // A relative name is shown with the current directory in front so that the user can find the
      // file. When getcwd fails, the name is shown as it stands.
      if (where != "-" && where[0] != '/' && getcwd(cwd, sizeof cwd) != nullptr)
        where = std::string(cwd) + "/" + where;
      Note(&console, "the %s is in %s.", options.raw ? "PCM" : "WAV", where.c_str());
    }
  }
  return first;
}
