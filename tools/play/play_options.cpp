/*
 * Turns the command line into Options and a playlist into a list of Entry records, and prints the
 * help text. ParseOptions walks argv, while ReadPlaylist cuts its file into lines and hands each
 * entry line to ParseEntry. Both send --seek, --pause and --stop through AddEvent, so the event
 * syntax and its complaints are the same in both places. Errors travel up as strings, empty
 * meaning success, and parsing stops at the first one. What was parsed before an error stays in
 * the caller's structures, so they are usable only after an empty result.
 */
#include "play/play_options.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "play/play_report.h"
#include "play/sound_card.h"

#ifdef _WIN32
// A const at namespace scope is local to its source file by default; the extern declaration in the
// header is what makes this one visible to others.
const char kModuleName[] = "in_kelvo.dll";
#else
const char kModuleName[] = "in_kelvo.so";
#endif

const char* EventName(EventKind kind) {
  return kind == kSeek ? "seek" : kind == kPause ? "pause" : "stop";
}

// The arguments at the end must match the conversions in the text in order: program name twice,
// module name, buffer length, then module name and program name for --plugin. A literal percent
// sign added to the text has to be doubled.
void PrintHelp() {
  printf("Usage: %s [OPTIONS] [FILE]\n"
         "       %s [OPTIONS] --playlist LIST\n"
         "Plays FILE through the input plug-in module %s the way the media player\n"
         "would, into a WAV file instead of a sound card, and checks what the plug-in\n"
         "hands to the host.\n"
         "\n"
         "  FILE            the file to play. Without FILE the bundled demo\n"
         "                  data/demo.kel plays into ./demo.wav.\n"
         "  -o, --output OUTPUT\n"
         "                  the WAV to write; '-' writes to standard output. Default:\n"
         "                  FILE with its extension replaced by .wav.\n"
         "  --fast          a sound card that plays everything at once, so the file\n"
         "                  plays as fast as it decodes; otherwise it plays in real time\n"
         "                  from a %d ms buffer.\n"
         "  --seek MS@AT    when the plug-in's output time reaches AT ms, seek to MS ms.\n"
         "  --pause MS@AT   when the output time reaches AT ms, pause for MS ms of wall\n"
         "                  time, then resume.\n"
         "  --stop AT       when the output time reaches AT ms, stop as the user would.\n"
         "                  Events may be given more than once.\n"
         "  --playlist LIST play the files LIST names in turn through the one loaded\n"
         "                  module, each into its own WAV. A line of LIST is a file,\n"
         "                  after the events and output of its own:\n"
         "                    [--seek MS@AT] [--pause MS@AT] [--stop AT] [-o OUTPUT] FILE\n"
         "                  Empty lines and lines starting with '#' are skipped. An\n"
         "                  entry without -o writes to the command line's OUTPUT, else\n"
         "                  to its FILE's name with .wav. The exit status is the first\n"
         "                  failed entry's; the others still play.\n"
         "  --info          print the plug-in's title and length of FILE before playing.\n"
         "  -q, --quiet     no summary, notes or status line; errors and failed checks\n"
         "                  only.\n"
         "  --dsp-double    act as a DSP that doubles every sample frame.\n"
         "  --eq G1,...,G10[,PRE]\n"
         "                  turn the host's equaliser on as playback starts: gains in dB\n"
         "                  (-12 to 12, taken to the nearest slider step) at 60, 170,\n"
         "                  310, 600, 1000, 3000, 6000, 12000, 14000 and 16000 Hz, and\n"
         "                  a preamp.\n"
         "  --plugin PATH   the module to load; default: %s beside %s.\n"
         "  -h, --help      show this help and exit.\n"
         "  --version       print the version and exit.\n"
         "\n"
         "The WAV has the rate and channel count the plug-in opens the output with,\n"
         "16 bits a sample; its sizes are filled in at the end on a seekable output.\n"
         "A summary line for each play goes to standard error; on a terminal one line,\n"
         "rewritten in place, shows the title and the position of the length while\n"
         "it plays (never on a pipe or a file). The visualisation and\n"
         "DSP calls are counted and checked (buffer, channel count, 16 bits, rate,\n"
         "timestamps); a failed check is reported once per kind and makes the exit\n"
         "status 1.\n"
         "\n"
         "Ctrl-C (SIGINT) or SIGTERM stops the play as the user would: the WAV's sizes\n"
         "are filled in for what was written, so that it stays playable, and the exit\n"
         "status is 130 or 143, as shells report a process the signal ended. A failed\n"
         "write instead removes the output.\n"
         "\n"
         "Exit status:\n"
         "  0  success\n"
         "  1  internal failure, or the plug-in failed a check\n"
         "  2  usage error\n"
         "  3  the plug-in cannot read FILE\n"
         "  4  the plug-in cannot play FILE (no decodable frame)\n"
         "  5  the output cannot be written\n"
         "  6  the plug-in module cannot be loaded or lacks its export\n"
         "  130  interrupted by SIGINT (143: by SIGTERM)\n",
         kProgram, kProgram, kModuleName, kLatencyMs, kModuleName, kProgram);
}

namespace {

// Reads the characters from text up to, not including, end. Only digits pass, so a sign, a space
// or an empty range is refused, and value is written only on success.
bool ParseMs(const char* text, const char* end, int* value) {
  if (text == end) return false;
  long long v = 0;
  for (const char* p = text; p != end; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    // Tested after each digit, so v is at most INT_MAX before the next multiplication and cannot
    // overflow a long long. 2147483647 passes, 2147483648 is refused.
    if (v > INT_MAX) return false;
  }
  *value = static_cast<int>(v);
  return true;
}

// MS@AT, both decimal milliseconds; a stop has AT alone.
bool ParseEvent(const char* text, EventKind kind, Event* event) {
  event->kind = kind;
  if (kind == kStop) return ParseMs(text, text + strlen(text), &event->at);
  // The first '@' splits the text: "1500@30000" gives ms 1500 and at 30000. "5@" and "@5" fail on
  // the empty half, "1@2@3" on the second '@', which is no digit.
  const char* at = strchr(text, '@');
  if (at == nullptr) return false;
  return ParseMs(text, at, &event->ms) && ParseMs(at + 1, at + strlen(at), &event->at);
}

// Callers test a name with this before AddEvent, which takes any name other than --seek and
// --pause for a stop.
bool IsEventOption(const std::string& name) {
  return name == "--seek" || name == "--pause" || name == "--stop";
}

// Parses the value of an event option into events; an empty string on success.
std::string AddEvent(const std::string& name, const std::string& value,
                     std::vector<Event>* events) {
  Event event;
  EventKind kind = name == "--seek" ? kSeek : name == "--pause" ? kPause : kStop;
  if (!ParseEvent(value.c_str(), kind, &event)) {
    return name +
           (kind == kStop ? " takes AT, a number of milliseconds"
                          : " takes MS@AT, two numbers of milliseconds") +
           " (got '" + value + "').";
  }
  events->push_back(event);
  return std::string();
}

} // namespace

std::string ParseOptions(int argc, char** argv, Options* options) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // A lone "-" counts as a FILE, and after "--" so does everything else. arg[1] is read only
    // when arg[0] is '-', so an empty argument is not read past its end.
    if (optionsEnded || arg[0] != '-' || arg[1] == '\0') {
      if (options->haveInput) {
        return "only one FILE can be played at a time (got '" + options->input + "' and '" + arg +
               "').";
      }
      options->input = arg;
      options->haveInput = true;
      continue;
    }
    std::string name = arg;
    if (name == "--") {
      optionsEnded = true;
      continue;
    }
    if (name == "-h" || name == "--help") {
      // Parsing goes on after --help and --version, so a mistake later on the line is still
      // returned as a complaint.
      options->help = true;
      continue;
    }
    if (name == "--version") {
      options->version = true;
      continue;
    }
    if (name == "-q" || name == "--quiet") {
      options->quiet = true;
      continue;
    }
    // The conditional picks one of three bool fields as an lvalue, and the assignment sets that
    // field.
    if (name == "--fast" || name == "--info" || name == "--dsp-double") {
      (name == "--fast"   ? options->fast
       : name == "--info" ? options->info
                          : options->dspDouble) = true;
      continue;
    }
    // The options with a value: "--name VALUE", "--name=VALUE", "-oVALUE".
    std::string value;
    // The first '=' splits, so "--output=a=b.wav" gives the value "a=b.wav". The split is made for
    // long options only; "-oa=b.wav" keeps its '=' in the value by the next branch.
    size_t eq = name.find('=');
    if (name.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    } else if (name.size() > 2 && name.compare(0, 2, "-o") == 0) {
      // "-oout.wav" becomes "-o" with the value "out.wav". A bare "-o" is only two characters long
      // and takes the next argument below.
      value = name.substr(2);
      name = "-o";
    } else if (name == "-o" || name == "--output" || IsEventOption(name) || name == "--plugin" ||
               name == "--playlist" || name == "--eq") {
      // The next argument is taken whatever it starts with, so "-o -" names standard output.
      // Unknown names are not in this list and so do not swallow an argument before they are
      // refused.
      if (i + 1 >= argc) return "option " + name + " needs a value.";
      value = argv[++i];
    }
    if (name == "-o" || name == "--output") {
      if (options->haveOutput) return "the output is given more than once.";
      if (value.empty()) return "the OUTPUT name is empty.";
      options->output = value;
      options->haveOutput = true;
    } else if (name == "--plugin") {
      if (options->havePlugin) return "the plug-in is given more than once.";
      if (value.empty()) return "the plug-in PATH is empty.";
      options->plugin = value;
      options->havePlugin = true;
    } else if (name == "--playlist") {
      if (options->havePlaylist) return "the playlist is given more than once.";
      if (value.empty()) return "the playlist LIST name is empty.";
      options->playlist = value;
      options->havePlaylist = true;
    } else if (IsEventOption(name)) {
      // Events add up in the order given, unlike the output, plug-in and playlist, which may each
      // be given once.
      std::string complaint = AddEvent(name, value, &options->events);
      if (!complaint.empty()) return complaint;
    } else if (name == "--eq") {
      // The host's sliders reach 12 dB either way.
      std::string complaint = ParseEqualiserList(value.c_str(), 12.0, &options->equaliser);
      if (!complaint.empty()) return complaint;
      options->equalise = true;
    } else {
      // Shows the whole argument, not the split name. "--fast=1" ends here too, since the flags
      // above are compared before the '=' is cut off.
      return "unknown option '" + std::string(arg) + "'.";
    }
  }
  // These conflicts are checked after the loop because the options may come in any order. An
  // --output beside --playlist is allowed: it serves the entries that name none.
  if (options->havePlaylist && options->haveInput) {
    return "a FILE and a --playlist cannot both be given.";
  }
  if (options->havePlaylist && !options->events.empty()) {
    return "with --playlist, --seek, --pause and --stop go on the playlist's lines.";
  }
  return std::string();
}

namespace {

// The carriage return is included because the playlist is read in binary mode: lines ending in CR
// LF keep their CR, which must not become part of a file name.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// "[--seek MS@AT] [--pause MS@AT] [--stop AT] [-o OUTPUT] FILE": the options first, each
// "--name VALUE" or "--name=VALUE"; the rest of the line is the file, spaces and all.
std::string ParseEntry(const std::string& line, Entry* entry) {
  // p is the reading position, moved on by the token lambda through its reference capture. In
  // "--seek 5000@1000 -o b.wav my song.kel" the loop consumes four tokens and leaves p at "my
  // song.kel". There is no quoting, so an option's value cannot contain blanks.
  size_t p = 0;
  auto token = [&]() {
    while (p < line.size() && IsBlank(line[p]))
      ++p;
    size_t start = p;
    while (p < line.size() && !IsBlank(line[p]))
      ++p;
    return line.substr(start, p - start);
  };
  for (;;) {
    while (p < line.size() && IsBlank(line[p]))
      ++p;
    // The first word without a leading '-' starts the file name. A file whose name begins with '-'
    // needs a path before it, such as "./-x.kel".
    if (p >= line.size() || line[p] != '-') break;
    std::string name = token();
    std::string value;
    size_t eq = name.find('=');
    if (name.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    } else {
      // At the end of the line this gives an empty value, which the event parser and the output
      // check below both refuse.
      value = token();
    }
    if (IsEventOption(name)) {
      std::string complaint = AddEvent(name, value, &entry->events);
      if (!complaint.empty()) return complaint;
    } else if (name == "-o" || name == "--output") {
      if (value.empty()) return "the OUTPUT name is empty.";
      // An empty output means none was given yet. That holds because empty values are refused just
      // before, so no separate flag is needed.
      if (!entry->output.empty()) return "the output is given more than once.";
      entry->output = value;
    } else {
      return "unknown option '" + name + "'.";
    }
  }
  // Cuts trailing blanks, the CR included, but keeps those inside the name. p already stands on a
  // non-blank or at the end of the line, so end meets p only when nothing follows the options.
  size_t end = line.size();
  while (end > p && IsBlank(line[end - 1]))
    --end;
  if (end == p) return "no FILE.";
  entry->input = line.substr(p, end - p);
  return std::string();
}

// 65536 bytes, which bounds the memory used on a file without line breaks.
constexpr size_t kLongestPlaylistLine = 1 << 16;

} // namespace

std::string ReadPlaylist(const std::string& path, std::vector<Entry>* entries) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return "cannot read the playlist '" + path + "': " + strerror(errno) + ".";
  std::string complaint;
  std::string line;
  int number = 0;
  bool atEnd = false;
  while (!atEnd && complaint.empty()) {
    line.clear();
    // An int, not a char, so that EOF stays distinct from a byte of value 255.
    int c;
    while ((c = fgetc(file)) != EOF && c != '\n' && line.size() <= kLongestPlaylistLine)
      line += static_cast<char>(c);
    // Noted here and tested at the top of the loop, so a last line without a newline is still
    // parsed. EOF also stands for a read error, which ferror tells apart after the loop.
    atEnd = c == EOF;
    ++number;
    std::string where = "playlist '" + path + "' line " + std::to_string(number) + ": ";
    // The read loop lets a line grow one byte past the limit, so exactly 65536 bytes pass and
    // 65537 are caught here.
    if (line.size() > kLongestPlaylistLine) {
      complaint = where + "longer than " + std::to_string(kLongestPlaylistLine) + " bytes.";
      break;
    }
    size_t first = 0;
    while (first < line.size() && IsBlank(line[first]))
      ++first;
    // Skipped lines were already counted, so the numbers in complaints match those of a text
    // editor. Blanks may precede the '#'.
    if (first == line.size() || line[first] == '#') continue;
    Entry entry;
    std::string why = ParseEntry(line, &entry);
    if (!why.empty()) {
      complaint = where + why;
    } else {
      entries->push_back(entry);
    }
  }
  // Asked before fclose, which ends the stream's life. A complaint about a line takes precedence
  // over a read error.
  if (complaint.empty() && ferror(file)) complaint = "cannot read the playlist '" + path + "'.";
  fclose(file);
  // A list holding nothing but blank lines and '#' lines counts as empty too.
  if (complaint.empty() && entries->empty()) complaint = "the playlist '" + path + "' is empty.";
  return complaint;
}
