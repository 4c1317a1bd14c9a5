// kelvo-mux: builds .kel test streams, Layer III frames carrying enhancement frames.
//
// A script (mux/mux_script.h) describes one enhancement frame per line; the tool writes them
// in order, two or three per Layer III frame (by the frameMode in force, as the decoder reads
// them), into a silent carrier or into the re-wrapped frames of a base stream
// (mux/mux_carriers.h).
#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/exit_code.h"
#include "common/messages.h"
#include "common/output_file.h"
#include "core/frame_header.h"
#include "engine/version.h"
#include "mux/mux_carriers.h"
#include "mux/mux_script.h"
#include "stream/id3v2_header.h"

namespace {

const char kProgram[] = "kelvo-mux";
using Bytes = MuxBytes;

void PrintHelp() {
  printf("Usage: %s [-q] --silent VERSION RATE CHANNELS SCRIPT OUTPUT\n"
         "       %s [-q] --rewrap BASE SCRIPT OUTPUT\n"
         "Writes a Layer III stream carrying the enhancement frames that SCRIPT ('-' for\n"
         "standard input) describes, two or three per Layer III frame by frameMode.\n"
         "\n"
         "  --silent VERSION RATE CHANNELS  frames that decode to silence; VERSION is 1, 2\n"
         "                  or 2.5, RATE in Hz, CHANNELS 1 or 2.\n"
         "  --rewrap BASE   the frames of BASE (a stream without bit reservoir use, as from\n"
         "                  lame --nores -t), rewritten at a higher bit rate where they take\n"
         "                  enhancement frames; they decode to the same audio.\n"
         "  -q, --quiet     no summary line; errors only.\n"
         "  -h, --help      show this help and exit.\n"
         "  --version       print the version and exit.\n"
         "\n"
         "Script lines ('#' starts a comment):\n"
         "  full [nb=N] [res=R] [ch=C] [mode=M] [tq=Q] [toneK=F]... [gG] [tK=V] [nJ=V]...\n"
         "                  a full frame; unset fields 0, ch the stream's channels, tq -1;\n"
         "                  toneK=F enables tone K at frequency F; gG picks the channel\n"
         "                  group for the tone levels tK and noise levels nJ that follow.\n"
         "                  F is the field (0 to 127) or a frequency in Hz (toneK=15000Hz)\n"
         "                  at the output rate R (RATE for MPEG-1, twice RATE for MPEG-2\n"
         "                  and 2.5): the grid steps by R/512 Hz, field F playing\n"
         "                  (128 + F) * R / 512 Hz, from R/4 (0) to 255 R/512 (127); a\n"
         "                  frequency takes the nearest step, which a summary line names.\n"
         "  short [tq=Q] [toneK=F|toneK=off]... [gG] [tK=V] [nJ=V]...\n"
         "                  a short frame; unset values stay, tones stay as enabled before.\n"
         "  repeat N        the last frame line N more times.\n"
         "  gap N           end the Layer III frame, then N frames without enhancement.\n"
         "  fault F...      damage the next frame: seq=S, truncate=K (drop K payload bytes,\n"
         "                  length lowered to match), length=N, badsync.\n"
         "Values a frame cannot carry exactly are errors. A script asks for at most %ld\n"
         "frames in all, enhancement and gap frames together (four hours at 48 kHz).\n"
         "Exit status: 0 success, 1 script or carrier error, 2 usage error.\n",
         kProgram, kProgram, kMuxMaxScriptFrames);
}

// The attribute has the compiler check the arguments against the format string: 1 is the position
// of format, 2 that of the first variable argument.
__attribute__((format(printf, 1, 2))) void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteMessage(kProgram, format, args);
  va_end(args);
}

// Returns a string by value; the callers' c_str() stays valid until the end of the statement that
// calls Say.
std::string Quoted(const char* path, bool output) {
  return QuotedPath(path, output);
}

// Appends the whole file, or standard input for "-", to out. On false, errno holds the reason for
// the caller's message, and out may already contain part of the data.
bool ReadAll(const char* path, Bytes* out) {
  FILE* f = strcmp(path, "-") == 0 ? stdin : fopen(path, "rb");
  if (!f) return false;
  uint8_t buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
    out->insert(out->end(), buffer, buffer + n);
  // fread returns 0 both at the end and on an error, so ferror has to tell them apart, and before
  // the file is closed.
  const bool ok = !ferror(f);
  if (f != stdin) fclose(f);
  return ok;
}

// Returns the exit code so that main can complain and leave in one statement.
int Usage(const char* complaint) {
  Say("%s (see --help)", complaint);
  return kExitUsage;
}

// The grid step each tone given in Hz was given.
void PrintToneChoices(const MuxScript& script) {
  // At an output rate of 48000 Hz the grid is 48000 / 512 = 93.75 Hz. A request for 15000 Hz is
  // step 160 exactly, which is field 160 - 128 = 32.
  for (const MuxToneChoice& c : script.toneChoices) {
    Say("%ld Hz: tone field %d, %.1f Hz (grid of %.2f Hz at %d Hz)", c.requestedHz, c.index, c.hz,
        script.outputRate / 512.0, script.outputRate);
  }
}

} // namespace

int main(int argc, char** rawArgv) {
  // -q may stand anywhere; the rest is positional.
  std::vector<char*> args;
  bool quiet = false;
  for (int i = 0; i < argc; ++i) {
    // Index 0, the program name, is kept whatever it is, so the fixed positions used below still
    // hold.
    if (i > 0 && (strcmp(rawArgv[i], "-q") == 0 || strcmp(rawArgv[i], "--quiet") == 0)) {
      quiet = true;
    } else {
      args.push_back(rawArgv[i]);
    }
  }
  // From here on argc and argv mean the filtered list. It has no closing null pointer, so it must
  // be walked by argc, and args must not change while argv points into it.
  argc = static_cast<int>(args.size());
  char** argv = args.data();
  // Searched for before the carrier is checked, so help and version work anywhere on an otherwise
  // incomplete command line.
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      PrintHelp();
      return kExitSuccess;
    }
    if (strcmp(argv[i], "--version") == 0) {
      printf("%s %s\n", kProgram, KelvoVersion());
      return kExitSuccess;
    }
  }
  if (argc < 2) return Usage("a carrier is needed");
  const bool silent = strcmp(argv[1], "--silent") == 0;
  const bool rewrap = strcmp(argv[1], "--rewrap") == 0;
  if (!silent && !rewrap) return Usage("the first argument must be --silent or --rewrap");
  // The counts include the program name: --silent with its three values, SCRIPT and OUTPUT makes
  // 7, and --rewrap with BASE, SCRIPT and OUTPUT makes 5.
  if (argc != (silent ? 7 : 5)) return Usage("wrong number of arguments");
  const char* scriptPath = argv[silent ? 5 : 3];
  const char* outputPath = argv[silent ? 6 : 4];

  long rate = 0;
  long channels = 0;
  int32_t outputRate = 0;
  Bytes base;
  if (silent) {
    // Only the ranges are checked here. MuxSilent gets the version text and the rate later and can
    // still refuse them with a reason.
    if (!MuxParseDecimal(argv[3], 1, 1000000, &rate) ||
        !MuxParseDecimal(argv[4], 1, 2, &channels)) {
      return Usage("bad RATE or CHANNELS");
    }
    // Versions 2 and 2.5 both go in as 20, since both play at twice their rate: 22050 Hz gives
    // 44100 Hz, while version 1 keeps its rate.
    outputRate = MuxOutputRate(strcmp(argv[2], "1") == 0 ? 10 : 20, static_cast<int32_t>(rate));
  } else {
    if (!ReadAll(argv[2], &base)) {
      Say("cannot read %s: %s", Quoted(argv[2], false).c_str(), strerror(errno));
      return 1;
    }
    // An ID3v2 tag may come before the audio, and its header is ten bytes long, so a shorter file
    // is not examined for one. at is where the first frame should begin.
    size_t at = base.size() >= 10 ? static_cast<size_t>(Id3v2TagBytes(base.data())) : 0;
    // Four header bytes are read below. An empty base, or a tag that claims to reach the end of
    // the file, stops here.
    if (at + 4 > base.size()) {
      Say("%s holds no Layer III frame", Quoted(argv[2], false).c_str());
      return 1;
    }
    // The top two bits of the fourth header byte are the channel mode, and 3 means a single
    // channel: 0xC4 >> 6 is 3, so 1 channel; 0x44 >> 6 is 1, so 2. Only the first frame is
    // consulted.
    channels = ((base[at + 3] >> 6) & 3u) == 3u ? 1 : 2;
    FrameHeaderFields fields{};
    // The header is stored with its high byte first: FF FB 90 44 becomes 0xFFFB9044.
    const uint32_t header = uint32_t{base[at]} << 24 | uint32_t{base[at + 1]} << 16 |
                            uint32_t{base[at + 2]} << 8 | base[at + 3];
    // outputRate stays 0 if the header does not parse.
    if (FrameHeaderParse(header, &fields))
      outputRate = MuxOutputRate(fields.version, fields.sampleRate);
  }

  Bytes scriptBytes;
  if (!ReadAll(scriptPath, &scriptBytes)) {
    Say("cannot read %s: %s", Quoted(scriptPath, false).c_str(), strerror(errno));
    return 1;
  }
  MuxScript script;
  // Both must be set before the script is read: ch defaults to the stream's channels, and tones
  // given in Hz are placed on a grid that depends on the output rate.
  script.channels = static_cast<int32_t>(channels);
  script.outputRate = outputRate;
  int line = 0;
  const std::string complaint =
      MuxReadScript(&script, std::string(scriptBytes.begin(), scriptBytes.end()), &line);
  if (!complaint.empty()) {
    // line is still 0 when the complaint belongs to no single line, and the message then leaves
    // the number out.
    if (line > 0) {
      Say("%s:%d: %s", scriptPath, line, complaint.c_str());
    } else {
      Say("%s: %s", scriptPath, complaint.c_str());
    }
    return 1;
  }

  const std::vector<Bytes> frames = MuxLayout(script.items);
  Bytes out;
  // Both carriers return an empty string for success, otherwise the reason.
  const std::string why =
      silent ? MuxSilent(argv[2], rate, channels, frames, &out) : MuxRewrap(base, frames, &out);
  if (!why.empty()) {
    Say("%s", why.c_str());
    return 1;
  }
  // The stream is complete in memory by now, so a script or carrier error has already ended the
  // run without touching an existing output file.
  OutputFile output;
  if (!OutputFileOpen(&output, outputPath)) {
    Say("cannot write %s: %s", Quoted(outputPath, true).c_str(), strerror(errno));
    return 1;
  }
  // The close runs only after a full write, and its failure counts too.
  if (!OutputFileWrite(&output, out.data(), out.size()) || !OutputFileClose(&output)) {
    // A truncated stream is worse than none.
    const int error = output.writeError;
    OutputFileDiscard(&output, outputPath);
    Say("cannot write %s: %s", Quoted(outputPath, true).c_str(), strerror(error));
    return 1;
  }
  // Printed only once the stream is written. -q silences these lines, but not the errors above.
  if (!quiet) PrintToneChoices(script);
  return kExitSuccess;
}
