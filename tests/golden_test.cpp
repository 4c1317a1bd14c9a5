// The golden set: kelvo-decode of this build must give, for every input, the exit code and
// output MD5 recorded in tests/golden/digests.txt. scripts/record_golden.sh makes the inputs
// and the digests for both sides, so the list of inputs has one home.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

const std::string kScript = KELVO_SOURCE_DIR "/scripts/record_golden.sh";
const std::string kRecorded = KELVO_SOURCE_DIR "/tests/golden/digests.txt";

struct Digests {
  std::map<std::string, std::string> header;  // "lame" -> "LAME 64bits version 3.100 ..."
  std::map<std::string, std::string> entries; // "raw:vectors/l3-si.bit" -> "0 <md5>"
};

Digests Parse(const std::string& text) {
  Digests digests;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("# ", 0) == 0) {
      const size_t colon = line.find(": ");
      if (colon != std::string::npos) {
        digests.header[line.substr(2, colon - 2)] = line.substr(colon + 2);
      }
      continue;
    }
    const size_t space = line.find(' ');
    if (space != std::string::npos) digests.entries[line.substr(0, space)] = line.substr(space + 1);
  }
  return digests;
}

// The kernels' builds kelvo-decode is run with: the one chosen for this CPU, then the baseline
// forced by KELVO_CPU. Both must give the recorded output.
const char* const kCpuSettings[] = {"", "baseline"};

// Digests of this build for one group of inputs, with KELVO_CPU set to cpu unless that is
// empty; empty entries when the script failed.
Digests Fresh(const std::string& group, const std::string& cpu) {
  SCOPED_TRACE("KELVO_CPU=" + cpu);
  const std::string out = testing::TempDir() + "golden_" + group + "_" + cpu + ".txt";
  const std::string vectors = test::VectorsDir();
  const std::string command =
      (cpu.empty() ? std::string("unset KELVO_CPU; ") : "KELVO_CPU=" + cpu + " ") + "bash " +
      test::Quote(kScript) + " --bin " + test::Quote(KELVO_BIN_DIR) + " --out " + test::Quote(out) +
      " --only " + group + " --vectors " + test::Quote(vectors.empty() ? "/nonexistent" : vectors) +
      " >/dev/null";
  const int status = system(command.c_str());
  EXPECT_EQ(status, 0) << command;
  if (status != 0) return {};
  return Parse(test::ReadText(out));
}

// Compares every recorded entry of the group ("vectors/", "data/", ...) with this build's.
void ExpectSame(const Digests& recorded, const Digests& fresh, const std::string& prefix) {
  size_t compared = 0;
  for (const auto& [name, value] : recorded.entries) {
    const size_t colon = name.find(':');
    if (name.compare(colon + 1, prefix.size(), prefix) != 0) continue;
    ++compared;
    const auto found = fresh.entries.find(name);
    if (found == fresh.entries.end()) {
      ADD_FAILURE() << name << ": recorded but no longer made by record_golden.sh";
    } else {
      EXPECT_EQ(found->second, value) << name << " (exit code and output MD5)";
    }
  }
  EXPECT_GT(compared, 0u) << "no recorded entry starts with " << prefix;
  for (const auto& [name, value] : fresh.entries) {
    if (!recorded.entries.count(name)) {
      std::cout << "note: " << name << " is not in the golden set; run scripts/record_golden.sh\n";
    }
  }
}

class Golden : public testing::Test {
protected:
  void SetUp() override {
    recorded = Parse(test::ReadText(kRecorded));
    ASSERT_FALSE(recorded.entries.empty()) << "no digests in " << kRecorded;
  }
  Digests recorded;
};

TEST_F(Golden, ConformanceVectorsDecodeAsRecorded) {
  if (test::VectorsDir().empty()) {
    GTEST_SKIP() << "no conformance vectors (set KELVO_VECTORS or put them in ../shared/vectors)";
  }
  for (const char* cpu : kCpuSettings) {
    SCOPED_TRACE(std::string("KELVO_CPU=") + cpu);
    ExpectSame(recorded, Fresh("vectors", cpu), "vectors/");
  }
}

TEST_F(Golden, BundledDataFixturesAndMuxedStreamsDecodeAsRecorded) {
  for (const char* cpu : kCpuSettings) {
    SCOPED_TRACE(std::string("KELVO_CPU=") + cpu);
    const Digests fresh = Fresh("data,fixtures,kel", cpu);
    ExpectSame(recorded, fresh, "data/");
    ExpectSame(recorded, fresh, "fixtures/");
    ExpectSame(recorded, fresh, "kel/");
  }
}

// The files are made anew with lame and sox; their bytes, and so the digests, hold only for
// the versions that made the recorded set.
TEST_F(Golden, LameFilesOfEveryVersionRateAndModeDecodeAsRecorded) {
  for (const char* cpu : kCpuSettings) {
    SCOPED_TRACE(std::string("KELVO_CPU=") + cpu);
    const Digests fresh = Fresh("lame", cpu);
    if (fresh.header.count("lame") && fresh.header.at("lame") == "missing") {
      GTEST_SKIP() << "lame or sox is not installed: the lame part of the golden set is skipped";
    }
    for (const char* tool : {"lame", "sox"}) {
      const auto want = recorded.header.find(tool);
      const auto have = fresh.header.find(tool);
      ASSERT_NE(want, recorded.header.end()) << tool << " version missing in " << kRecorded;
      ASSERT_NE(have, fresh.header.end()) << tool << " version missing in this run";
      if (want->second != have->second) {
        GTEST_SKIP() << "the golden set was made with " << want->second << ", this machine has "
                     << have->second << ": its lame files differ, so that part is skipped";
      }
    }
    ExpectSame(recorded, fresh, "lame/");
  }
}

} // namespace
