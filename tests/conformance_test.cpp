// Decodes the ISO conformance bitstreams and compares the output with the reference PCM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

struct Comparison {
  long shiftValues = 0; // output index of the reference's first value
  double rms = 0;
  int maxDiff = 0;
  double psnr = 0;
  size_t compared = 0;
};

// Compares ref[i] with out[i + shift]. Positions outside the output count as silence, so with a
// shift of -1152 the first 1152 reference values are compared with 0 and still weigh on the error.
Comparison Compare(const std::vector<int16_t>& out, const std::vector<int16_t>& ref, long shift) {
  Comparison c;
  c.shiftValues = shift;
  double sum = 0;
  for (size_t i = 0; i < ref.size(); ++i) {
    const long j = static_cast<long>(i) + shift;
    const int produced = (j >= 0 && j < static_cast<long>(out.size())) ? out[j] : 0;
    const int diff = std::abs(produced - ref[i]);
    if (diff > c.maxDiff) c.maxDiff = diff;
    sum += static_cast<double>(diff) * diff;
  }
  c.compared = ref.size();
  c.rms = ref.empty() ? 0 : std::sqrt(sum / ref.size());
  // Identical signals have an rms of 0 and no finite ratio, so 999 stands in for them. An rms of
  // 0.5 gives about 96.3 dB.
  c.psnr = c.rms > 0 ? 20 * std::log10(32767.0 / c.rms) : 999.0;
  return c;
}

std::vector<std::string> ConformanceVectors(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  // An unreadable directory looks like an empty one, and the caller's assertion on the list then
  // fails.
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() < 5 || name.substr(name.size() - 4) != ".bit") continue;
    const std::string stem = name.substr(0, name.size() - 4);
    const bool family = stem.rfind("l3-", 0) == 0 || stem.rfind("M2L3_", 0) == 0;
    // These streams have tests of their own with other expectations, since they are not meant to
    // match a reference.
    if (!family || stem == "l3-he_free" || stem.rfind("l3-nonstandard-", 0) == 0) continue;
    if (!test::FileExists(dir + "/" + stem + ".pcm")) continue;
    names.push_back(stem);
  }
  closedir(d);
  // readdir gives no particular order, so sorting keeps the printed table stable.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Conformance, EveryVectorWithinOneLsb) {
  const std::string dir = test::VectorsDir();
  if (dir.empty()) GTEST_SKIP() << "conformance vectors not found: set KELVO_VECTORS";
  const std::vector<std::string> vectors = ConformanceVectors(dir);
  ASSERT_FALSE(vectors.empty());
  std::printf("%-34s %7s %8s %4s %7s %6s\n", "vector", "frames", "rms", "max", "psnr", "shift");
  for (const std::string& stem : vectors) {
    const test::DecodeResult decoded = test::DecodeAll(test::ReadFile(dir + "/" + stem + ".bit"));
    const std::vector<int16_t> ref = test::ReadPcm(dir + "/" + stem + ".pcm");
    ASSERT_GT(decoded.framesDecoded, 0) << stem;
    // A stream that starts mid-stream loses its first frames: align on whole granules.
    const long granule = 576L * decoded.firstInfo.channels;
    Comparison best = Compare(decoded.pcm, ref, 0);
    // For stereo a granule is 1152 values, so shifts of up to 4608 values either way are tried.
    // Only a strictly smaller rms replaces the best, so on a tie the unshifted comparison stays.
    for (long g = -4; g <= 4; ++g) {
      if (g == 0) continue;
      Comparison c = Compare(decoded.pcm, ref, g * granule);
      if (c.rms < best.rms) best = c;
    }
    std::printf("%-34s %7ld %8.4f %4d %7.1f %6ld\n", stem.c_str(), decoded.framesDecoded, best.rms,
                best.maxDiff, best.psnr, best.shiftValues / granule);
    // Both limits apply to the best alignment: no value may be off by more than 1, and the rms
    // bound also fails a stream in which most values are off by 1.
    EXPECT_LE(best.maxDiff, 1) << stem;
    EXPECT_LE(best.rms, 0.75) << stem;
    // The references lack each stream's last frame; the output covers all of them.
    EXPECT_GE(static_cast<long>(decoded.pcm.size()),
              static_cast<long>(ref.size()) + best.shiftValues)
        << stem;
  }
}

TEST(Conformance, FreeFormatIsRejectedWithoutOutput) {
  const std::string dir = test::VectorsDir();
  if (dir.empty()) GTEST_SKIP() << "conformance vectors not found: set KELVO_VECTORS";
  const test::DecodeResult decoded = test::DecodeAll(test::ReadFile(dir + "/l3-he_free.bit"));
  EXPECT_EQ(decoded.framesDecoded, 0);
  EXPECT_TRUE(decoded.pcm.empty());
  // A rejected stream may still report several results along the way, but only these three values
  // are accepted.
  for (int r : decoded.results)
    EXPECT_TRUE(r == 0 || r == 1 || r == -2) << r;
}

} // namespace
