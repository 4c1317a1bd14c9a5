// What kelvo-play tells: messages, the checks on what the plug-in hands over (each failure
// reported once per kind), and the one status line shown while it plays on a terminal. Called
// from the main thread and the plug-in's decode thread alike.
#ifndef KELVO_TOOLS_PLAY_PLAY_REPORT_H
#define KELVO_TOOLS_PLAY_PLAY_REPORT_H

#include <string>

extern const char kProgram[];

// Before the first message; quiet (-q): no summary, notes or status line.
void ReportBegin(bool quiet);
// After the last one.
void ReportEnd();
bool ReportQuiet();

// An error: always shown.
__attribute__((format(printf, 1, 2))) void Say(const char* format, ...);

// A note that -q leaves out.
__attribute__((format(printf, 1, 2))) void Note(const char* format, ...);

// A line of its own that -q leaves out (the summary), without the program's name.
void NoteLine(const std::string& line);

// The one status line, "kelvo-play: " name tail (title, position of length), on a terminal,
// never on a pipe; a long name loses its start first.
void ReportStatus(const std::string& name, const std::string& tail);
void ReportClearStatus();

enum Check {
  kCheckOpen,
  kCheckWrite,
  kCheckSaInit,
  kCheckSaPcm,
  kCheckVsaPcm,
  kCheckVsaInfo,
  kCheckDsp,
  kCheckMessage,
  kCheckPause,
  kCheckProgress,
};

// Reports the first failure of each kind; any failure makes the exit status 1.
__attribute__((format(printf, 2, 3))) void Fail(Check kind, const char* format, ...);

// Whether any check failed during the run.
bool AnyCheckFailed();

#endif
