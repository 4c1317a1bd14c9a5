/*
 * Lays out one progress line for standard error and redraws it over itself. StatusLineFor decides
 * once whether to show anything; StatusLineShow then measures the terminal on each call, so a
 * resized window is followed, and has FitLine shorten the text. The shown flag links it with
 * StatusLineClear, which must run before other text goes to the terminal. Widths count UTF-8
 * characters, not bytes, and take each as one column.
 */
#include "common/status_line.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

constexpr size_t kDefaultWidth = 80;

bool IsContinuationByte(char c) {
  // UTF-8 continuation bytes have the form 10xxxxxx, so the other bytes mark character starts.
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

bool IsTerminal(int fd) {
#ifdef _WIN32
  return _isatty(fd) != 0;
#else
  return isatty(fd) != 0;
#endif
}

} // namespace

std::string FitToWidth(const std::string& text, size_t width) {
  size_t columns = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsContinuationByte(text[i])) continue;
    // The cut waits for the next character's first byte, so the last one kept has all its bytes.
    if (columns == width) return text.substr(0, i);
    ++columns;
  }
  return text;
}

namespace {

size_t Columns(const std::string& text) {
  size_t columns = 0;
  for (char c : text)
    columns += IsContinuationByte(c) ? 0 : 1;
  return columns;
}

} // namespace

std::string FitLine(const std::string& head, const std::string& name, const std::string& tail,
                    size_t width) {
  const size_t fixed = Columns(head) + Columns(tail);
  const std::string dots = "...";
  if (fixed + Columns(name) <= width) return head + name + tail;
  // With no room for the dots and one column of name, the plain cut takes over.
  if (fixed + dots.size() + 1 > width) return FitToWidth(head + name + tail, width);
  // The last columns of name that fit after the dots, from a character's first byte.
  size_t keep = width - fixed - dots.size();
  // With head "a ", name "abcdefghij", tail " 5%" and width 12, keep is 4 and the line reads "a
  // ...ghij 5%".
  size_t start = name.size();
  while (start > 0 && keep > 0) {
    --start;
    if (!IsContinuationByte(name[start])) --keep;
  }
  return head + dots + name.substr(start) + tail;
}

std::string FormatClock(double seconds, bool withMilliseconds) {
  // The negated test also turns NaN into 0.
  if (!(seconds >= 0.0)) seconds = 0.0;
  if (seconds > 1e12) seconds = 1e12; // keeps the count in range; no run lasts that long
  const uint64_t ms = static_cast<uint64_t>(seconds * 1000.0 + 0.5);
  // Rounding comes before the split into fields, so 59.7 s gives 60200 / 1000 = 60 and prints
  // 1:00, not 0:60.
  const uint64_t s = withMilliseconds ? ms / 1000 : (ms + 500) / 1000;
  const unsigned long long h = s / 3600, m = s / 60 % 60, sec = s % 60;
  char text[64];
  if (h > 0) {
    snprintf(text, sizeof text, "%llu:%02llu:%02llu", h, m, sec);
  } else {
    snprintf(text, sizeof text, "%llu:%02llu", m, sec);
  }
  std::string result = text;
  if (withMilliseconds) {
    snprintf(text, sizeof text, ".%03llu", static_cast<unsigned long long>(ms % 1000));
    result += text;
  }
  return result;
}

size_t TerminalWidth(int fd) {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (GetConsoleScreenBufferInfo(handle, &info) && info.srWindow.Right > info.srWindow.Left)
    return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
#else
  struct winsize size;
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  const char* columns = getenv("COLUMNS");
  if (columns != nullptr) {
    char* end = nullptr;
    const long value = strtol(columns, &end, 10);
    // COLUMNS counts only as a whole number from 1 to 99999; "80x" or an empty value falls through
    // to the default.
    if (end != columns && *end == '\0' && value > 0 && value < 100000)
      return static_cast<size_t>(value);
  }
  return kDefaultWidth;
}

StatusLine StatusLineFor(bool quiet) {
  StatusLine line;
  line.enabled = !quiet && IsTerminal(2);
  return line;
}

void StatusLineShow(StatusLine* line, const std::string& head, const std::string& name,
                    const std::string& tail) {
  if (!line->enabled) return;
  // One column spare: writing the last one makes some terminals wrap at once.
  const size_t width = TerminalWidth(2);
  const std::string fitted = FitLine(head, name, tail, width > 1 ? width - 1 : 1);
#ifdef _WIN32
  // The Windows console may not take escape sequences: spaces clear the rest.
  const size_t used = fitted.size() < width - 1 ? fitted.size() : width - 1; // bytes, at most
  fprintf(stderr, "\r%s%*s", fitted.c_str(), static_cast<int>(width - 1 - used), "");
#else
  fprintf(stderr, "\r%s\033[K", fitted.c_str());
#endif
  fflush(stderr);
  line->shown = true;
}

void StatusLineClear(StatusLine* line) {
  // shown stays false on a disabled line, so this writes nothing to a pipe.
  if (!line->shown) return;
#ifdef _WIN32
  fprintf(stderr, "\r%*s\r", static_cast<int>(TerminalWidth(2) - 1), "");
#else
  fputs("\r\033[K", stderr);
#endif
  fflush(stderr);
  line->shown = false;
}
