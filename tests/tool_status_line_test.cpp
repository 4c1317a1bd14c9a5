// The tools' status line as units: cutting to the terminal's width and the clock format.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "common/status_line.h"

namespace {

TEST(ToolStatusLine, FitToWidthCutsAtColumnsNotInsideACharacter) {
  struct Case {
    std::string text;
    size_t width;
    std::string fitted;
  };
  const Case cases[] = {
      {"kelvo-decode: a.mp3", 80, "kelvo-decode: a.mp3"},
      {"abcdef", 6, "abcdef"},
      {"abcdef", 5, "abcde"},
      {"abcdef", 0, ""},
      {"", 3, ""},
      // "ä" is two bytes and one column; the cut never leaves half of it.
      {"\xC3\xA4\xC3\xA4\xC3\xA4", 2, "\xC3\xA4\xC3\xA4"},
      {"a\xE2\x82\xAC"
       "b",
       2, "a\xE2\x82\xAC"},
      {"a\xE2\x82\xAC"
       "b",
       1, "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitToWidth(c.text, c.width), c.fitted) << c.text << " at " << c.width;
  }
}

// A long name loses its start, so that the numbers after it stay; only when even they do not
// fit is the whole line cut.
TEST(ToolStatusLine, FitLineShortensTheNameFirst) {
  struct Case {
    const char* name;
    size_t width;
    std::string fitted;
  };
  const Case cases[] = {
      {"a.mp3", 80, "tool: a.mp3  1:00 of 2:00"},
      {"/music/long/a.mp3", 26, "tool: ...mp3  1:00 of 2:00"},
      {"/music/long/a.mp3", 29, "tool: .../a.mp3  1:00 of 2:00"},
      {"/music/long/a.mp3", 36, "tool: ...ic/long/a.mp3  1:00 of 2:00"},
      {"/music/long/a.mp3", 37, "tool: /music/long/a.mp3  1:00 of 2:00"},
      // "ä" is one column of two bytes: never split.
      {"/\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4.mp3", 28, "tool: ...\xC3\xA4.mp3  1:00 of 2:00"},
      // Head and tail alone are wider: the whole line is cut.
      {"a.mp3", 10, "tool: a.mp"},
  };
  for (const Case& c : cases) {
    const std::string fitted = FitLine("tool: ", c.name, "  1:00 of 2:00", c.width);
    EXPECT_EQ(fitted, c.fitted) << c.name << " at " << c.width;
  }
}

TEST(ToolStatusLine, FormatClockShowsHoursOnlyFromAnHour) {
  struct Case {
    double seconds;
    bool milliseconds;
    const char* text;
  };
  const Case cases[] = {
      {0.0, false, "0:00"},          {59.4, false, "0:59"},    {59.6, false, "1:00"},
      {600.0, false, "10:00"},       {3599.4, false, "59:59"}, {3600.0, false, "1:00:00"},
      {47000.0, false, "13:03:20"},  {3.0, true, "0:03.000"},  {61.2345, true, "1:01.235"},
      {3725.5, true, "1:02:05.500"}, {-1.0, false, "0:00"},    {0.0 / 0.0, true, "0:00.000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatClock(c.seconds, c.milliseconds), c.text) << c.seconds;
  }
}

// Without a terminal to ask, COLUMNS counts, else 80; nonsense in COLUMNS is ignored.
TEST(ToolStatusLine, TerminalWidthFallsBackToColumnsThen80) {
  const char* saved = getenv("COLUMNS");
  const std::string keep = saved != nullptr ? saved : "";
  const int notATerminal = -1;
  setenv("COLUMNS", "132", 1);
  EXPECT_EQ(TerminalWidth(notATerminal), 132u);
  for (const char* bad : {"", "wide", "-5", "0", "80x"}) {
    setenv("COLUMNS", bad, 1);
    EXPECT_EQ(TerminalWidth(notATerminal), 80u) << bad;
  }
  unsetenv("COLUMNS");
  EXPECT_EQ(TerminalWidth(notATerminal), 80u);
  if (saved != nullptr) setenv("COLUMNS", keep.c_str(), 1);
}

TEST(ToolStatusLine, NothingIsShownWhenNotEnabled) {
  StatusLine line; // as on a pipe or with -q
  StatusLineShow(&line, "tool: ", "name", " text");
  EXPECT_FALSE(line.shown);
  EXPECT_FALSE(StatusLineFor(true).enabled);
}

} // namespace
