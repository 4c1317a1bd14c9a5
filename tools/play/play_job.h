// kelvo-play's plays: loading the module, playing each job through it while firing its
// events and showing the status line, and each play's summary and exit code.
#ifndef KELVO_TOOLS_PLAY_PLAY_JOB_H
#define KELVO_TOOLS_PLAY_PLAY_JOB_H

#include <string>
#include <vector>

#include "play/play_options.h"

struct Job {
  std::string input;
  std::string output;
  bool info = false;
  bool equalise = false;
  EqualiserList equaliser = {};
  std::vector<Event> events;
  std::string title;  // the plug-in's, for the status line
  int stoppedAt = -1; // the output time of a --stop, -1 while none has fired
};

// Plays the jobs in turn through one loaded and initialised module. Returns the first
// failed play's exit code, else 0 (1 when a check failed); stops at Ctrl-C or SIGTERM.
int Run(const std::string& plugin, std::vector<Job>* jobs, bool bundled);

#endif
