// One status line on a terminal's standard error, rewritten in place (carriage return, the
// text cut to the terminal's width, clear to the end of the line), so that a long path never
// wraps and leaves stale lines. Never shown on a pipe or a file.
#ifndef KELVO_TOOLS_COMMON_STATUS_LINE_H
#define KELVO_TOOLS_COMMON_STATUS_LINE_H

#include <stddef.h>

#include <string>

struct StatusLine {
  bool enabled = false; // standard error is a terminal and the tool is not quiet
  bool shown = false;   // a line stands that messages have to clear first
};

// text cut to at most width columns (a UTF-8 sequence counts as one and is never split).
std::string FitToWidth(const std::string& text, size_t width);

// head + name + tail in at most width columns: the name loses its start first ("..." in its
// place), so that a long path keeps the numbers after it; then the whole is cut.
std::string FitLine(const std::string& head, const std::string& name, const std::string& tail,
                    size_t width);

// seconds as m:ss, or h:mm:ss from an hour on; with milliseconds as m:ss.mmm. Rounded to the
// last digit shown.
std::string FormatClock(double seconds, bool withMilliseconds);

// The columns of the terminal on fd: its window size, else $COLUMNS, else 80.
size_t TerminalWidth(int fd);

// A status line for standard error: enabled only on a terminal and when not quiet.
StatusLine StatusLineFor(bool quiet);

// Replaces the line with head + name + tail fitted to the terminal (FitLine); nothing when
// the line is not enabled.
void StatusLineShow(StatusLine* line, const std::string& head, const std::string& name,
                    const std::string& tail);

// Removes the line, so that the next message starts on a clean line.
void StatusLineClear(StatusLine* line);

#endif
