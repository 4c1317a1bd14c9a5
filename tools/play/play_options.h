// kelvo-play's command line and playlists: the events a play fires and where it writes.
#ifndef KELVO_TOOLS_PLAY_PLAY_OPTIONS_H
#define KELVO_TOOLS_PLAY_PLAY_OPTIONS_H

#include <string>
#include <vector>

#include "common/equaliser_list.h"

enum EventKind { kSeek, kPause, kStop };

struct Event {
  EventKind kind = kSeek;
  int ms = 0; // seek target, or pause length
  int at = 0; // output time that triggers it
  bool done = false;
};

// "seek", "pause" or "stop", for messages.
const char* EventName(EventKind kind);

struct Options {
  bool help = false;
  bool version = false;
  bool fast = false;
  bool info = false;
  bool dspDouble = false;
  bool quiet = false;
  bool haveInput = false;
  bool haveOutput = false;
  bool havePlugin = false;
  bool havePlaylist = false;
  bool equalise = false; // --eq: the host's equaliser on, at these gains
  EqualiserList equaliser = {};
  std::string input;
  std::string output;
  std::string plugin;
  std::string playlist;
  std::vector<Event> events;
};

// Returns an empty string on success, else the complaint.
std::string ParseOptions(int argc, char** argv, Options* options);

// One line of a playlist.
struct Entry {
  std::string input;
  std::string output; // empty: the default
  std::vector<Event> events;
};

// Reads LIST into entries; an empty string on success, else the complaint.
std::string ReadPlaylist(const std::string& path, std::vector<Entry>* entries);

// The module file's name on this platform.
extern const char kModuleName[];

void PrintHelp();

#endif
