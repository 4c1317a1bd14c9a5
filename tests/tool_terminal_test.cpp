// What kelvo-decode and kelvo-play show on a terminal: one status line rewritten in place and
// cut to the terminal's width. Run under script(1), which gives them a pseudo-terminal.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "stream_fixtures.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test::Quote;

const std::string kDecode = KELVO_BIN_DIR "/kelvo-decode";
const std::string kPlay = KELVO_BIN_DIR "/kelvo-play";

class ToolTerminalTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!test::ToolAvailable("script")) GTEST_SKIP() << "script (util-linux) is not installed";
    std::string pattern = (fs::temp_directory_path() / "kelvo_terminal_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  fs::path Path(const std::string& name) const { return dir_ / name; }

  // Runs command on a terminal of the given width; returns its exit status, and what it wrote
  // (standard output and error both) cut into the pieces between carriage returns and newlines.
  int OnTerminal(const std::string& command, int columns, std::vector<std::string>* pieces) {
    const std::string inner = "stty cols " + std::to_string(columns) + "; exec " + command;
    const std::string line =
        "script -qec " + Quote(inner) + " /dev/null </dev/null >" + Quote(Path("tty.txt").string());
    const int status = std::system(line.c_str());
    const std::string text = test::ReadText(Path("tty.txt"));
    pieces->clear();
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
        if (i > start) pieces->push_back(text.substr(start, i - start));
        start = i + 1;
      }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir_;
};

// The status lines among the pieces: those that end in the clear-to-end escape.
std::vector<std::string> StatusLines(const std::vector<std::string>& pieces) {
  std::vector<std::string> lines;
  const std::string clear = "\033[K";
  for (const std::string& piece : pieces) {
    if (piece.size() >= clear.size() &&
        piece.compare(piece.size() - clear.size(), clear.size(), clear) == 0 &&
        piece.size() > clear.size()) {
      lines.push_back(piece.substr(0, piece.size() - clear.size()));
    }
  }
  return lines;
}

TEST_F(ToolTerminalTest, DecodeProgressShowsTimesAndSpeedCutToTheWidth) {
  // A folder name longer than any terminal line: the path must not wrap.
  const fs::path folder = Path(std::string(150, 'd'));
  fs::create_directory(folder);
  const std::string input = (folder / "long.mp3").string();
  test::WriteBytes(input, test::Repeat(test::SilentFrame(0xFFFB9000), 4000)); // 1:44.5
  const std::string command =
      Quote(kDecode) + " " + Quote(input) + " -o " + Quote(Path("out.wav").string());
  std::vector<std::string> pieces;
  ASSERT_EQ(OnTerminal(command, 400, &pieces), 0);
  std::vector<std::string> lines = StatusLines(pieces);
  ASSERT_FALSE(lines.empty());
  // The time left and the speed from a tenth of a second on.
  const std::regex shape("kelvo-decode: .*long\\.mp3  [0-9]+:[0-9]{2} of 1:44"
                         "(, [0-9]+:[0-9]{2} left, [0-9]+x)?");
  for (const std::string& line : lines) {
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
  }
  // The summary is a message of its own, not cut.
  EXPECT_TRUE(std::any_of(pieces.begin(), pieces.end(), [](const std::string& piece) {
    return piece.find("4000 frames decoded") != std::string::npos;
  }));

  // On 80 columns the path loses its start and the numbers stay.
  ASSERT_EQ(OnTerminal(command, 80, &pieces), 0);
  lines = StatusLines(pieces);
  ASSERT_FALSE(lines.empty());
  const std::regex shortened("kelvo-decode: \\.\\.\\.d*/long\\.mp3  [0-9]+:[0-9]{2} of 1:44"
                             "(, [0-9]+:[0-9]{2} left, [0-9]+x)?");
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 79u) << line;
    EXPECT_TRUE(std::regex_match(line, shortened)) << line;
  }

  // Narrower than the numbers: the line itself is cut.
  ASSERT_EQ(OnTerminal(command, 40, &pieces), 0);
  lines = StatusLines(pieces);
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 39u) << line; // one column spare
    EXPECT_EQ(line.rfind("kelvo-decode: ", 0), 0u) << line;
  }
}

// The plug-in's title and its position of the length; a length beyond an int of ms (an info
// frame claiming 2^32 - 1 frames, over three years) shows as the largest int, not a wrapped
// value, both in --info's line and on the status line.
TEST_F(ToolTerminalTest, PlayStatusLineShowsTitleAndPositionOfLength) {
  std::vector<uint8_t> file = test::ReadFile(std::string(KELVO_SOURCE_DIR) + "/data/sample.mp3");
  const std::string bytes(file.begin(), file.end());
  const size_t info = bytes.find("Info");
  ASSERT_NE(info, std::string::npos);
  ASSERT_EQ(file[info + 7] & 1, 1) << "the info frame has a frame count";
  std::fill(file.begin() + info + 8, file.begin() + info + 12, uint8_t{0xFF});
  test::WriteBytes(Path("long.mp3").string(), file);
  std::vector<std::string> pieces;
  ASSERT_EQ(OnTerminal(Quote(kPlay) + " --fast --info " + Quote(Path("long.mp3").string()) +
                           " -o " + Quote(Path("l.wav").string()),
                       200, &pieces),
            0);
  EXPECT_NE(std::find(pieces.begin(), pieces.end(), "length: 2147483647 ms"), pieces.end());
  const std::vector<std::string> lines = StatusLines(pieces);
  ASSERT_FALSE(lines.empty());
  const std::regex shape("kelvo-play: long  [0-9]+:[0-9]{2} of 596:31:24");
  for (const std::string& line : lines) {
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
  }
}

} // namespace
