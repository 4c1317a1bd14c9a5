// The encoder's analysis where a sound ends, through the library's decoder: under windows of
// the quality measure's length, at every position near the end, the decoded upper band holds
// the energy the input does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "encode/band_spectrum.h"
#include "encode/enhancement_analysis.h"
#include "test_support.h"

namespace {

constexpr uint32_t kMonoHeader = 0xFFFB90C0u; // MPEG-1, 44.1 kHz, 128 kbit/s, mono
constexpr uint32_t kMonoSideInfo = 17;
constexpr uint32_t kBlock = kEnhancementBlockFrames;

// Quiet white noise with louder white noise shaped by shape(n), n samples from each of the
// given samples.
std::vector<double> Sounds(const std::vector<size_t>& at, size_t length, double (*shape)(int64_t)) {
  std::vector<double> signal(length);
  uint32_t seed = 12345;
  const auto noise = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return (static_cast<double>(seed >> 8) / (1u << 24) - 0.5) * 3.4641016151377544;
  };
  for (double& x : signal)
    x = 3e-4 * noise();
  for (const size_t a : at) {
    for (int64_t n = -3000; n < 3000; ++n)
      if (a + n < length) signal[a + n] += 0.3 * noise() * shape(n);
  }
  return signal;
}

// The analyser's frames for the signal, each in a silent Layer III frame, decoded.
std::vector<double> EncodeAndDecode(const std::vector<double>& signal) {
  EnhancementAnalyser* analyser = EnhancementAnalyserCreate(44100, 1);
  EXPECT_NE(analyser, nullptr);
  std::vector<uint8_t> stream;
  std::vector<float> block(kBlock);
  for (size_t k = 0; analyser && (k + 1) * kBlock <= signal.size(); ++k) {
    for (uint32_t n = 0; n < kBlock; ++n) {
      const size_t at = k * kBlock + EnhancementOutputOffset + n;
      block[n] = at < signal.size() ? static_cast<float>(signal[at]) : 0.0f;
    }
    std::vector<uint8_t> frame = test::SilentFrame(kMonoHeader);
    uint8_t out[3 * 63];
    const uint32_t bytes = EnhancementAnalyseFrame(analyser, block.data(), out, sizeof out);
    EXPECT_GT(bytes, 0u);
    EXPECT_LE(4 + kMonoSideInfo + bytes, frame.size());
    std::copy(out, out + bytes, frame.begin() + 4 + kMonoSideInfo);
    test::Append(stream, frame);
  }
  EnhancementAnalyserDestroy(analyser);
  const test::DecodeResult decoded = test::DecodeAll(stream);
  std::vector<double> out(decoded.pcm.size());
  for (size_t n = 0; n < out.size(); ++n)
    out[n] = decoded.pcm[n] / 32768.0;
  return out;
}

// Upper-band energy (noise bands 0..6) of the Hann window of 1024 samples from `from`.
double WindowEnergy(BandSpectrum* spectrum, const std::vector<double>& x, size_t from) {
  std::vector<double> power(kSpectrumBins);
  BandSpectrumPower(spectrum, x.data() + from, 1, 1024, power.data());
  double sum = 0.0;
  for (int32_t j = 0; j < 7; ++j)
    sum += BandPower(power.data(), j);
  return sum;
}

// A body of noise that stops at once, or fades by e every 116 samples (30 dB in 400).
double Stop(int64_t n) {
  return n >= -2000 && n < 0 ? 1.0 : 0.0;
}
double Fade(int64_t n) {
  return n < -2000 ? 0.0 : n < 0 ? 1.0 : std::exp(-static_cast<double>(n) / 116.0);
}

struct Case {
  const char* name;
  double (*shape)(int64_t);
  double after; // dB: the least mean |error| of the windows from the end on before the fit
};

// Sounds that end at phases across the sets; windows of 1024 samples start every 64 from 960
// before each end to 512 after. Those from the end on weigh what the decoder holds after it
// most: gliding over the whole set from the sound's level, or falling only in the release's
// quarter to the level of a window that starts there, it sounded too long (stop: 2.66 dB off
// on average, fade: 2.54; the windows of all positions 1.6 and 0.7 dB loud).
TEST(EnhancementAnalysisReleaseEnvelope, WindowsAfterAnEndHoldItsEnergy) {
  const Case cases[] = {{"stop", Stop, 2.1}, {"fade", Fade, 2.25}};
  const size_t phases[] = {10, 60, 130, 200, 300, 420, 500, 610, 700, 820, 900, 1000, 1100};
  for (const Case& c : cases) {
    std::vector<size_t> ends;
    for (size_t i = 0; i < std::size(phases); ++i)
      ends.push_back((4 + 8 * i) * kBlock + phases[i] + kEnhancementPathDelay);
    const std::vector<double> in = Sounds(ends, (8 * std::size(phases) + 8) * kBlock, c.shape);
    const std::vector<double> out = EncodeAndDecode(in);
    ASSERT_GE(out.size(), ends.back() + 2048);
    BandSpectrum spectrum;
    ASSERT_TRUE(BandSpectrumInit(&spectrum));
    double all = 0.0, after = 0.0;
    size_t count = 0, afterCount = 0;
    for (const size_t at : ends) {
      for (size_t from = at - 1024 + 64; from <= at + 512; from += 64) {
        const double input = WindowEnergy(&spectrum, in, from);
        const double floor = 1e-5 * input + 1e-14;
        const double got = WindowEnergy(&spectrum, out, from);
        const double error = 10 * std::log10(std::max(got, floor) / std::max(input, floor));
        all += error;
        ++count;
        if (from >= at) {
          after += std::fabs(error);
          ++afterCount;
        }
      }
    }
    BandSpectrumFree(&spectrum);
    EXPECT_LT(after / afterCount, c.after) << c.name << ": mean |error| from the end on, dB";
    EXPECT_LT(std::fabs(all / count), 0.6) << c.name << ": mean error of all windows, dB";
  }
}

} // namespace
