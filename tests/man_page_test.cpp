// The manual pages made at build time (cmake/KelvoManPages.cmake): each tool's gzipped
// page names every option its --help lists, and carries the version its --version says.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "stream_fixtures.h"
#include "test_support.h"

namespace {

const std::string kBin = KELVO_BIN_DIR;

// The output of a shell command, through a file of the scratch directory.
std::string Output(const test::ScratchDir& dir, const std::string& command) {
  const std::string file = dir.File("output.txt");
  // Run() sends the output away: the command's own redirection is in a group of its own.
  test::Run("{ " + command + " >" + test::Quote(file) + "; }");
  return test::ReadText(file);
}

// The options of a help text: words starting with one or two dashes after a space, comma,
// bracket or bar ('-' alone, for standard input, is no option).
std::set<std::string> HelpOptions(const std::string& help) {
  std::set<std::string> options;
  const std::regex option(R"((?:^|[\s,\[|(])(--?[A-Za-z][A-Za-z0-9-]*))");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
       it != std::sregex_iterator(); ++it) {
    std::string name = (*it)[1];
    while (name.back() == '-')
      name.pop_back();
    options.insert(name);
  }
  return options;
}

// The page's text with roff's escapes of dashes and fonts taken out.
std::string PlainText(const std::string& roff) {
  std::string text = std::regex_replace(roff, std::regex(R"(\\f[BIRP]|\\[,/&])"), "");
  return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

bool HoldsWord(const std::string& text, const std::string& word) {
  const auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; };
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const size_t end = at + word.size();
    if ((at == 0 || !part(text[at - 1])) && (end == text.size() || !part(text[end]))) return true;
  }
  return false;
}

class ManPage : public testing::TestWithParam<const char*> {};

TEST_P(ManPage, NamesEveryOptionOfTheHelpAndTheVersion) {
  const std::string tool = GetParam();
  const std::string binary = kBin + "/" + tool;
  if (!test::FileExists(binary)) GTEST_SKIP() << tool << " is not built here";
  if (!test::ToolAvailable("help2man")) GTEST_SKIP() << "help2man is not installed: no pages";
  const std::string page = kBin + "/../man/" + tool + ".1.gz";
  ASSERT_TRUE(test::FileExists(page)) << page;

  test::ScratchDir dir;
  const std::string text = PlainText(Output(dir, "gzip -dc " + test::Quote(page)));
  ASSERT_NE(text.find(".SH NAME\n" + tool + " - "), std::string::npos) << "no NAME line";
  const std::string help = Output(dir, test::Quote(binary) + " --help");
  const std::set<std::string> options = HelpOptions(help);
  EXPECT_FALSE(options.empty()) << "no options found in the help of " << tool;
  for (const std::string& option : options)
    EXPECT_TRUE(HoldsWord(text, option)) << tool << ".1 lacks " << option;

  // "NAME VERSION" as --version prints it, in the title line.
  std::string version = Output(dir, test::Quote(binary) + " --version 2>/dev/null");
  if (!version.empty() && version.back() == '\n') version.pop_back();
  if (version.rfind(tool + " ", 0) == 0) {
    EXPECT_NE(text.find("\"" + version + "\""), std::string::npos)
        << tool << ".1 is not of " << version;
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, ManPage,
                         testing::Values("kelvo-decode", "kelvo-play", "kelvo-mux", "kelvo-bench",
                                         "kelvo-encode"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* c = info.param; *c; ++c)
                             if (*c != '-') name += *c;
                           return name;
                         });

TEST(ManPageOptions, HelpOptionsAreTheDashedWordsOnly) {
  const std::set<std::string> expected = {"--raw", "-o", "--output", "--rg-preamp", "-b", "-x"};
  EXPECT_EQ(HelpOptions("Usage: t [--raw] INPUT [-o OUTPUT]\n  -o, --output OUT  '-' is "
                        "stdout, non-gapless\n  --rg-preamp DB\n-b|-x (--raw-)"),
            expected);
  EXPECT_EQ(PlainText("\\fB\\-o\\fR, \\fB\\-\\-output\\fR \\fI\\,OUT\\/\\fR"), "-o, --output OUT");
  EXPECT_TRUE(HoldsWord("see -o, --output", "-o"));
  EXPECT_FALSE(HoldsWord("--output-file", "--output"));
  EXPECT_FALSE(HoldsWord("x--raw", "--raw"));
}

} // namespace
