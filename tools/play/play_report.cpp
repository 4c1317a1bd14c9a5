/*
 * Serialises messages and the status line from several threads through one shared record. Each
 * path that prints a message holds the record's lock and clears the status line first. ReportBegin
 * has to come before any other call because it initialises that lock, and ReportEnd comes last
 * because it deletes it. Failed checks sit in an atomic bit mask outside the lock.
 */
#include "play/play_report.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include <atomic>

#include "common/messages.h"
#include "common/status_line.h"
#include "plugin/platform.h"

const char kProgram[] = "kelvo-play";

namespace {

// The decode thread reports failed checks while the main thread updates the status line.
struct Report {
  CRITICAL_SECTION lock;
  bool quiet = false;
  StatusLine status;
  std::atomic<uint32_t> failedChecks{0};
};

Report& TheReport() {
  static Report report;
  return report;
}

struct Hold {
  explicit Hold(Report& report) : section(&report.lock) { EnterCriticalSection(section); }
  ~Hold() { LeaveCriticalSection(section); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  CRITICAL_SECTION* section;
};

void Write(const char* format, va_list args) {
  Report& report = TheReport();
  Hold hold(report);
  StatusLineClear(&report.status);
  WriteMessage(kProgram, format, args);
}

} // namespace

void ReportBegin(bool quiet) {
  Report& report = TheReport();
  InitializeCriticalSection(&report.lock);
  report.quiet = quiet;
  report.status = StatusLineFor(quiet);
}

void ReportEnd() {
  // Enters the lock itself, so it has to come before the deletion.
  ReportClearStatus();
  DeleteCriticalSection(&TheReport().lock);
}

bool ReportQuiet() {
  Report& report = TheReport();
  Hold hold(report);
  return report.quiet;
}

void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(format, args);
  va_end(args);
}

void Note(const char* format, ...) {
  // The lock is released again before Write takes it; the answer still holds, since only
  // ReportBegin sets quiet.
  if (ReportQuiet()) return;
  va_list args;
  va_start(args, format);
  Write(format, args);
  va_end(args);
}

void NoteLine(const std::string& line) {
  Report& report = TheReport();
  Hold hold(report);
  if (report.quiet) return;
  StatusLineClear(&report.status);
  fprintf(stderr, "%s\n", line.c_str());
}

void ReportStatus(const std::string& name, const std::string& tail) {
  Report& report = TheReport();
  Hold hold(report);
  StatusLineShow(&report.status, std::string(kProgram) + ": ", name, tail);
}

void ReportClearStatus() {
  Report& report = TheReport();
  Hold hold(report);
  StatusLineClear(&report.status);
}

void Fail(Check kind, const char* format, ...) {
  const uint32_t bit = 1u << kind;
  // fetch_or returns the mask from before the call, so of two threads failing the same kind at
  // once only one reports it.
  if (TheReport().failedChecks.fetch_or(bit) & bit) return;
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Passed as an argument, so percent signs in the text, cut to 511 characters, are not read as
  // formats.
  Say("check failed: %s", text);
}

bool AnyCheckFailed() {
  return TheReport().failedChecks.load() != 0;
}
