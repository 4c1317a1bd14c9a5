// kelvo-play: a stand-in for the media player that hosts the in_kelvo input
// plug-in. It loads the plug-in module at run time (it does not link the
// decoding library), gives it a message target (play/host_window), the host
// callbacks (play/host_callbacks) and an output module that models a sound card
// and writes what it is given to a WAV file (play/sound_card), plays one file or
// a playlist (play/play_job, play/play_options) and checks what the plug-in
// hands over on the way (play/play_report).
// One source for Linux and 32-bit Windows; the platform calls come from
// plugin/platform.h, Windows-only code is under _WIN32.
#include <signal.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "common/bundled_file.h"
#include "common/exit_code.h"
#include "common/interrupt.h"
#include "common/messages.h"
#include "common/output_name.h"
#include "common/same_file.h"
#include "kelvo_version.h"
#include "play/host_callbacks.h"
#include "play/play_job.h"
#include "play/play_options.h"
#include "play/play_report.h"
#include "play/sound_card.h"

#ifndef KELVO_DEMO_PATH
#define KELVO_DEMO_PATH ""
#endif

namespace {

// The jobs the command line asks for. Returns an exit code, or -1 when they may play.
int MakeJobs(const Options& options, std::vector<Job>* jobs) {
  Job job;
  job.info = options.info;
  job.equalise = options.equalise;
  job.equaliser = options.equaliser;
  job.events = options.events;
  if (options.havePlaylist) {
    std::vector<Entry> entries;
    const std::string complaint = ReadPlaylist(options.playlist, &entries);
    if (!complaint.empty()) {
      Say("%s", complaint.c_str());
      return kExitUsage;
    }
    for (const Entry& entry : entries) {
      job.input = entry.input;
      job.events = entry.events;
      job.output = !entry.output.empty() ? entry.output
                   : options.haveOutput  ? options.output
                                         : DefaultOutputName(entry.input, ".wav");
      jobs->push_back(job);
    }
  } else if (!options.haveInput) {
    std::string looked;
    job.input = FindBundledFile("demo.kel", KELVO_DEMO_PATH, &looked);
    if (job.input.empty()) {
      Say("no FILE was given and the bundled demo is missing (looked for %s).", looked.c_str());
      return kExitUnreadableInput;
    }
    job.output = options.haveOutput ? options.output : std::string("demo.wav");
    jobs->push_back(job);
  } else {
    job.input = options.input;
    job.output = options.haveOutput ? options.output : DefaultOutputName(options.input, ".wav");
    jobs->push_back(job);
  }
  for (const Job& each : *jobs) {
    if (SameRegularFile(each.input, each.output)) {
      Say("the output %s is the input itself; give another name with -o.",
          QuotedPath(each.output, true).c_str());
      return kExitUsage;
    }
  }
  return -1;
}

} // namespace

int main(int argc, char** argv) {
#ifdef SIGPIPE
  // A closed pipe is reported as an unwritable output rather than ending the program.
  signal(SIGPIPE, SIG_IGN);
#endif
  CatchInterrupts();
  Options options;
  const std::string complaint = ParseOptions(argc, argv, &options);
  if (options.help) {
    PrintHelp();
    return fflush(stdout) == 0 ? kExitSuccess : kExitUnwritableOutput;
  }
  // The host links no decoding library: the version it was built with.
  if (options.version) {
    printf("%s %s\n", kProgram, KELVO_VERSION_STRING);
    return fflush(stdout) == 0 ? kExitSuccess : kExitUnwritableOutput;
  }
  ReportBegin(options.quiet);
  int code = kExitSuccess;
  std::vector<Job> jobs;
  if (!complaint.empty()) {
    Say("%s", complaint.c_str());
    fprintf(stderr, "Try '%s --help' for more information.\n", kProgram);
    code = kExitUsage;
  } else {
    code = MakeJobs(options, &jobs);
  }
  if (code < 0) {
#ifdef _WIN32
    const char separator[] = "\\";
#else
    const char separator[] = "/";
#endif
    const std::string plugin =
        options.havePlugin ? options.plugin : ExecutableDirectory() + separator + kModuleName;
    InitializeCriticalSection(&gCard.lock);
    gCard.fast = options.fast;
    gDspDouble.store(options.dspDouble);
    code = Run(plugin, &jobs, !options.haveInput && !options.havePlaylist);
    DeleteCriticalSection(&gCard.lock);
  }
  ReportEnd();
  return code;
}
