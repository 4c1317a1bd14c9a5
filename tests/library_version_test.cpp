// The version as the library, its generated header and every tool give it, and the allocator
// pair a program passes to DecoderInitialise without a wrapper.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "engine/decoder.h"
#include "engine/version.h"
#include "test_support.h"

namespace {

// Compiles only while malloc and free fit the allocator pair as they are.
[[maybe_unused]] constexpr AllocFunction kStandardAlloc = std::malloc;
[[maybe_unused]] constexpr FreeFunction kStandardFree = std::free;

struct Output {
  int status = -1;
  std::string text;
};

// Runs a command and collects its standard output.
Output Capture(const std::string& command) {
  Output output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.text.append(buffer, n);
  const int status = pclose(pipe);
  output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

TEST(LibraryVersion, FunctionAndMacrosAgree) {
  EXPECT_STREQ(KelvoVersion(), KELVO_VERSION_STRING);
  EXPECT_EQ(KelvoVersion(), std::to_string(KELVO_VERSION_MAJOR) + "." +
                                std::to_string(KELVO_VERSION_MINOR) + "." +
                                std::to_string(KELVO_VERSION_PATCH));
}

TEST(LibraryVersion, EveryToolPrintsItsNameAndVersion) {
  for (const std::string tool :
       {"kelvo-decode", "kelvo-play", "kelvo-bench", "kelvo-mux", "kelvo-encode"}) {
    // The encoder is built on Linux only, and only with its libraries.
    if (tool == "kelvo-encode" && !test::FileExists(KELVO_BIN_DIR "/" + tool)) continue;
    const std::string binary = test::Quote(KELVO_BIN_DIR "/" + tool);
    const Output version = Capture(binary + " --version 2>/dev/null");
    EXPECT_EQ(version.status, 0) << tool;
    EXPECT_EQ(version.text, tool + " " + KELVO_VERSION_STRING + "\n") << tool;
    const Output help = Capture(binary + " --help 2>/dev/null");
    EXPECT_EQ(help.status, 0) << tool;
    EXPECT_NE(help.text.find("\n  --version "), std::string::npos) << tool << ": " << help.text;
  }
}

} // namespace
