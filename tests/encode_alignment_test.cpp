// The encoder's time alignment: a burst in the upper band of the input must come out of the
// decoded stream, restored by the enhancement, at the time it went in; and a click in the base
// band too (the resampler and lame's delay).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "encode/kelvo_encode.h"
#include "encode_test_support.h"
#include "stream/stream.h"

namespace {

using encode_test::Bytes;

int32_t Collect(void* user, const uint8_t* bytes, uint32_t count) {
  auto* out = static_cast<Bytes*>(user);
  out->insert(out->end(), bytes, bytes + count);
  return 0;
}

// The whole stream, the info frame in place. Empty on failure.
Bytes Encode(const KelvoEncodeSettings& settings, int rate, int channels,
             const std::vector<float>& samples) {
  Bytes out;
  KelvoEncoder* encoder = nullptr;
  if (KelvoEncoderCreate(&settings, rate, channels, Collect, &out, nullptr, nullptr, &encoder) !=
      KELVO_ENCODE_OK) {
    return {};
  }
  // Fed in uneven pieces, as a reader would.
  const uint32_t frames = static_cast<uint32_t>(samples.size() / channels);
  int32_t r = KELVO_ENCODE_OK;
  for (uint32_t at = 0, piece = 1000; at < frames && r == KELVO_ENCODE_OK; at += piece) {
    piece = piece == 1000 ? 4097 : 1000;
    const uint32_t n = std::min(piece, frames - at);
    r = KelvoEncoderFeed(encoder, samples.data() + static_cast<size_t>(at) * channels, n);
  }
  if (r == KELVO_ENCODE_OK) r = KelvoEncoderFinish(encoder);
  uint8_t info[2048];
  const uint32_t infoBytes = KelvoEncoderInfoFrame(encoder, info, sizeof info);
  KelvoEncoderDestroy(encoder);
  if (r != KELVO_ENCODE_OK || infoBytes == 0 || out.size() < infoBytes) return {};
  std::memcpy(out.data(), info, infoBytes);
  return out;
}

// Channel 0 of the gapless output, full scale 1.0.
std::vector<double> Decode(const std::string& path, int32_t* rate) {
  test::InitialiseLibrary();
  std::vector<double> out;
  Stream* stream = StreamOpenFile(path.c_str(), 0, nullptr);
  if (!stream) return out;
  StreamProperties p{};
  StreamGetProperties(stream, &p);
  *rate = p.sampleRate;
  for (int guard = 0; guard < 100000; ++guard) {
    const int16_t* samples = nullptr;
    uint32_t count = 0;
    const int r = StreamDecode(stream, &samples, &count);
    if (r == STREAM_END_OF_DATA || r == STREAM_CANNOT_READ) break;
    for (uint32_t i = 0; i < count; i += static_cast<uint32_t>(p.channels))
      out.push_back(samples[i] / 32768.0);
  }
  StreamClose(stream);
  return out;
}

// The second difference: a high-pass that keeps the upper band and all but removes the rest.
std::vector<double> HighPass(const std::vector<double>& x) {
  std::vector<double> y(x.size(), 0.0);
  for (size_t i = 2; i < x.size(); ++i)
    y[i] = x[i] - 2 * x[i - 1] + x[i - 2];
  return y;
}

// Time (in samples) of the energy centroid of x in [from, to).
double Centroid(const std::vector<double>& x, size_t from, size_t to) {
  double sum = 0;
  double weighted = 0;
  for (size_t i = from; i < to && i < x.size(); ++i) {
    sum += x[i] * x[i];
    weighted += x[i] * x[i] * static_cast<double>(i);
  }
  return sum > 0 ? weighted / sum : -1;
}

// Where the energy, smoothed over 5 ms, first rises above (or, from the end, last stays above)
// half its peak in [from, to).
void HalfPowerEdges(const std::vector<double>& x, size_t from, size_t to, int rate, double* on,
                    double* off) {
  const size_t w = static_cast<size_t>(rate / 200);
  std::vector<double> smooth;
  double acc = 0;
  for (size_t i = from; i < to && i < x.size(); ++i) {
    acc += x[i] * x[i];
    if (i >= from + w) acc -= x[i - w] * x[i - w];
    smooth.push_back(acc / static_cast<double>(w));
  }
  double peak = 0;
  for (double v : smooth)
    peak = std::max(peak, v);
  *on = *off = -1;
  for (size_t i = 0; i < smooth.size(); ++i) {
    if (smooth[i] > peak / 2) {
      if (*on < 0) *on = static_cast<double>(from + i) - w / 2.0;
      *off = static_cast<double>(from + i) - w / 2.0;
    }
  }
}

struct AlignCase {
  const char* name;
  int rate;
  int channels;
  int fullRate;
};

class EncoderAlignment : public ::testing::TestWithParam<AlignCase> {};

TEST_P(EncoderAlignment, UpperBandBurstAndBaseClickComeOutOnTime) {
  const AlignCase& c = GetParam();
  const double seconds = 2.0;
  const size_t frames = static_cast<size_t>(c.rate * seconds);
  // A quiet low tone throughout; a click of a 1 kHz tone at 0.5 s; noise from 0.6 of the
  // rate's half up, from 1.0 to 1.2 s.
  const size_t clickAt = static_cast<size_t>(c.rate * 0.5);
  const size_t burstFrom = static_cast<size_t>(c.rate * 1.0);
  const size_t burstTo = static_cast<size_t>(c.rate * 1.2);
  std::vector<double> burst(frames, 0.0);
  uint32_t seed = 7;
  double previous = 0;
  for (size_t i = burstFrom; i < burstTo; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double white = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    // Alternating signs move the noise's spectrum to the top of the band.
    const double v = (white + previous) * ((i & 1) ? -0.25 : 0.25);
    previous = white;
    burst[i] = v;
  }
  std::vector<float> input(frames * c.channels);
  std::vector<double> click(frames, 0.0);
  const size_t clickLength = static_cast<size_t>(c.rate / 100);
  for (size_t i = 0; i < clickLength; ++i) {
    const double window = 0.5 - 0.5 * std::cos(2 * M_PI * i / clickLength);
    click[clickAt + i] = 0.5 * window * std::sin(2 * M_PI * 1000.0 * i / c.rate);
  }
  for (size_t i = 0; i < frames; ++i) {
    const double v = 0.05 * std::sin(2 * M_PI * 200.0 * i / c.rate) + click[i] + burst[i];
    for (int ch = 0; ch < c.channels; ++ch)
      input[i * c.channels + ch] = static_cast<float>(v);
  }

  KelvoEncodeSettings settings;
  KelvoEncodeDefaultSettings(&settings);
  settings.fullRate = c.fullRate;
  const Bytes stream = Encode(settings, c.rate, c.channels, input);
  ASSERT_FALSE(stream.empty());
  encode_test::TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  test::WriteBytes(dir.File("a.kel"), stream);
  int32_t rate = 0;
  const std::vector<double> output = Decode(dir.File("a.kel"), &rate);
  ASSERT_EQ(rate, c.rate);
  ASSERT_EQ(output.size(), frames);

  const double ms = c.rate / 1000.0;
  // The upper band: only the enhancement carries it.
  const std::vector<double> highIn = HighPass(burst);
  const std::vector<double> highOut = HighPass(output);
  const size_t from = static_cast<size_t>(c.rate * 0.8);
  const size_t to = static_cast<size_t>(c.rate * 1.4);
  const double centreIn = Centroid(highIn, from, to);
  const double centreOut = Centroid(highOut, from, to);
  EXPECT_NEAR(centreOut, centreIn, 3 * ms)
      << "burst centre, in ms: " << centreIn / ms << " in, " << centreOut / ms << " out";
  double onIn, offIn, onOut, offOut;
  HalfPowerEdges(highIn, from, to, c.rate, &onIn, &offIn);
  HalfPowerEdges(highOut, from, to, c.rate, &onOut, &offOut);
  EXPECT_NEAR(onOut, onIn, 5 * ms) << "burst start, ms";
  EXPECT_NEAR(offOut, offIn, 5 * ms) << "burst end, ms";

  // The base band: the click, whose upper band the high-pass keeps away from the burst.
  const double clickIn = Centroid(click, clickAt - clickLength, clickAt + 2 * clickLength);
  const double clickOut = Centroid(output, clickAt - clickLength, clickAt + 2 * clickLength);
  EXPECT_NEAR(clickOut, clickIn, 0.05 * ms)
      << "click, in ms: " << clickIn / ms << " in, " << clickOut / ms << " out";
}

const AlignCase kAlignCases[] = {
    {"HalfRate44100Stereo", 44100, 2, 0},
    {"HalfRate48000Mono", 48000, 1, 0},
    {"HalfRate32000Stereo", 32000, 2, 0},
    {"FullRate44100Stereo", 44100, 2, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, EncoderAlignment, ::testing::ValuesIn(kAlignCases),
                         [](const ::testing::TestParamInfo<AlignCase>& info) {
                           return std::string(info.param.name);
                         });

// Every input length comes out whole, whatever end padding lame chose: the encoder adds a frame
// where the enhancement path's delay would run past the last one. (The half-rate base rounds
// an odd length up by one sample.)
TEST(EncoderLength, GaplessOutputHasTheInputLength) {
  encode_test::TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  for (int fullRate = 0; fullRate < 2; ++fullRate) {
    // Lengths whose remainders spread over a whole frame.
    for (int j = 0; j < 9; ++j) {
      const int rate = 44100;
      const size_t frames = 30000 + static_cast<size_t>(j) * 131;
      std::vector<float> input(frames);
      for (size_t i = 0; i < frames; ++i)
        input[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440.0 * i / rate));
      KelvoEncodeSettings settings;
      KelvoEncodeDefaultSettings(&settings);
      settings.fullRate = fullRate;
      const Bytes stream = Encode(settings, rate, 1, input);
      ASSERT_FALSE(stream.empty());
      test::WriteBytes(dir.File("l.kel"), stream);
      int32_t outRate = 0;
      // A half-rate stream counts its length in base samples: two output samples each.
      const size_t expected = fullRate ? frames : (frames + 1) / 2 * 2;
      EXPECT_EQ(Decode(dir.File("l.kel"), &outRate).size(), expected)
          << (fullRate ? "full rate, " : "half rate, ") << frames << " frames in";
    }
  }
}

} // namespace
