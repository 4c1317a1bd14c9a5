// Saved fuzz findings: every file under tests/fuzz_fixtures/<target>/ goes through the property
// checks of its fuzz target (fuzz/*_properties.h), so a fault found once stays mended.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/decoder_properties.h"
#include "fuzz/enhancement_properties.h"
#include "fuzz/mux_script_checks.h"
#include "test_support.h"

namespace {

using Check = const char* (*)(const uint8_t*, size_t, fuzz::AllocationCount);

struct Target {
  const char* name; // the fixture folder, as the fuzz target fuzz/<name>_fuzz.cpp
  Check check;
};
const Target kTargets[] = {
    {"decoder", fuzz::CheckDecoderInput},
    {"enhancement", fuzz::CheckEnhancementInput},
    {"mux_script", fuzz::CheckMuxScriptInput},
};

long TestAllocations() {
  return test::AllocationCounter::allocations;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") files.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(FuzzRegression, EverySavedInputKeepsItsTargetsProperties) {
  test::InitialiseLibrary();
  size_t checked = 0;
  for (const Target& target : kTargets) {
    for (const std::string& path :
         FilesIn(std::string(KELVO_SOURCE_DIR) + "/tests/fuzz_fixtures/" + target.name)) {
      const std::vector<uint8_t> bytes = test::ReadFile(path);
      const char* broken = target.check(bytes.data(), bytes.size(), TestAllocations);
      EXPECT_EQ(broken, nullptr) << path << ": " << (broken ? broken : "");
      ++checked;
    }
  }
  ASSERT_GT(checked, 0u) << "no fixtures under tests/fuzz_fixtures/";
}

// The checks themselves must see a broken property: an allocator that counts on every call
// makes the no-allocation property fail on any input that decodes a frame.
long EveryCallAllocates() {
  static long n = 0;
  return ++n;
}

TEST(FuzzRegression, TheChecksReportABrokenProperty) {
  test::InitialiseLibrary();
  const std::vector<uint8_t> frame = test::SilentFrame(0xFFFB9064u);
  const std::vector<uint8_t> stream = test::Repeat(frame, 3);
  EXPECT_EQ(fuzz::CheckDecoding(stream.data(), stream.size(), fuzz::DecodePlan(), TestAllocations),
            nullptr);
  EXPECT_NE(
      fuzz::CheckDecoding(stream.data(), stream.size(), fuzz::DecodePlan(), EveryCallAllocates),
      nullptr);
}

} // namespace
