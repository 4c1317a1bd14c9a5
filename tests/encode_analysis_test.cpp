// The encoder's analysis without lame: its enhancement frames go into Layer III frames that
// decode to silence, and the library decodes them; what comes out is compared with the input's
// upper band.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <fftw3.h>

#include "encode/band_spectrum.h"
#include "encode/enhancement_analysis.h"
#include "encode/level_calibration.h"
#include "encode/transient_detector.h"
#include "enhance/enhancement.h"
#include "enhance/frame_writer.h"
#include "test_support.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 44100;
constexpr uint32_t kBlock = kEnhancementBlockFrames;
constexpr uint32_t kClipFrames = 1 << 18; // about 5.9 s
constexpr uint32_t kMeasureFrame = 1024;  // the quality measure's frames

// MPEG-1 at 44.1 kHz (the output rate itself) and MPEG-2 at 22.05 kHz (doubled), 128 and 64
// kbit/s, no CRC: room for three of the longest enhancement frames.
constexpr uint32_t kMpeg1Header = 0xFFFB9000u;
constexpr uint32_t kMpeg2Header = 0xFFF38000u;

uint32_t WithChannels(uint32_t header, int channels) {
  return header | (channels == 1 ? 3u << 6 : 0u);
}

struct Clip {
  int channels = 1;
  std::vector<float> samples; // interleaved
  size_t Frames() const { return samples.size() / channels; }
};

// Noise of the power spectrum shape(f) (f a fraction of the rate, 0..0.5), scaled to rms,
// made in one inverse FFT over the whole clip.
std::vector<double> ShapedNoise(double (*shape)(double), double rms, uint32_t seed) {
  const uint32_t n = kClipFrames;
  fftw_complex* bins = fftw_alloc_complex(n / 2 + 1);
  double* out = fftw_alloc_real(n);
  fftw_plan plan = fftw_plan_dft_c2r_1d(static_cast<int>(n), bins, out, FFTW_ESTIMATE);
  uint32_t state = seed;
  auto uniform = [&state]() {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) * (1.0 / 16777216.0) + 0.5 / 16777216.0;
  };
  for (uint32_t k = 0; k <= n / 2; ++k) {
    // Rayleigh magnitude and uniform phase: Gaussian noise of that spectrum.
    const double magnitude = std::sqrt(shape(static_cast<double>(k) / n) * -std::log(uniform()));
    const double phase = 2 * kPi * uniform();
    bins[k][0] = k == 0 ? 0.0 : magnitude * std::cos(phase);
    bins[k][1] = k == 0 || k == n / 2 ? 0.0 : magnitude * std::sin(phase);
  }
  fftw_execute(plan);
  double sum = 0;
  for (uint32_t i = 0; i < n; ++i)
    sum += out[i] * out[i];
  const double scale = rms / std::sqrt(sum / n);
  std::vector<double> noise(out, out + n);
  for (double& v : noise)
    v *= scale;
  fftw_destroy_plan(plan);
  fftw_free(bins);
  fftw_free(out);
  return noise;
}

double Pink(double f) {
  return f > 0 ? 1.0 / std::max(f, 1e-4) : 0.0;
}
// -4 dB per noise band across the upper half: a steep fall to the top.
double Tilted(double f) {
  return std::pow(10.0, -0.4 * 32.0 * std::max(f - 0.25, 0.0)) * (f > 0 ? 1.0 : 0.0);
}
double White(double f) {
  return f > 0 ? 1.0 : 0.0;
}

Clip Mono(const std::vector<double>& signal) {
  Clip clip;
  clip.samples.assign(signal.begin(), signal.end());
  return clip;
}

Clip Stereo(const std::vector<double>& left, const std::vector<double>& right) {
  Clip clip;
  clip.channels = 2;
  for (size_t i = 0; i < left.size(); ++i) {
    clip.samples.push_back(static_cast<float>(left[i]));
    clip.samples.push_back(static_cast<float>(right[i]));
  }
  return clip;
}

// A sine whose frequency moves linearly from f0 to f1 Hz over the clip, over a quiet noise.
std::vector<double> Glide(double f0, double f1, double amplitude, uint32_t seed) {
  std::vector<double> signal = ShapedNoise(White, 1e-4, seed);
  double phase = 0;
  for (uint32_t i = 0; i < kClipFrames; ++i) {
    const double f = f0 + (f1 - f0) * i / kClipFrames;
    signal[i] += amplitude * std::sin(phase);
    phase += 2 * kPi * f / kRate;
  }
  return signal;
}

// The analyser's bytes for every Layer III frame of the clip, blocks aligned as it asks.
std::vector<std::vector<uint8_t>> Analyse(const Clip& clip, int rate = kRate) {
  EnhancementAnalyser* analyser = EnhancementAnalyserCreate(rate, clip.channels);
  EXPECT_NE(analyser, nullptr);
  std::vector<std::vector<uint8_t>> frames;
  if (!analyser) return frames;
  const size_t count = clip.Frames() / kBlock;
  std::vector<float> block(kBlock * clip.channels);
  for (size_t k = 0; k < count; ++k) {
    for (uint32_t n = 0; n < kBlock; ++n) {
      const size_t at = k * kBlock + EnhancementOutputOffset + n;
      for (int c = 0; c < clip.channels; ++c)
        block[n * clip.channels + c] =
            at < clip.Frames() ? clip.samples[at * clip.channels + c] : 0.0f;
    }
    uint8_t out[3 * 63];
    const uint32_t n = EnhancementAnalyseFrame(analyser, block.data(), out, sizeof out);
    EXPECT_GT(n, 0u) << "frame " << k;
    frames.emplace_back(out, out + n);
  }
  EnhancementAnalyserDestroy(analyser);
  return frames;
}

// Silent Layer III frames, each carrying one Layer III frame's enhancement bytes.
std::vector<uint8_t> Carrier(uint32_t header, const std::vector<std::vector<uint8_t>>& frames) {
  const uint32_t sideInfo = ((header >> 19) & 3u) == 3u ? (((header >> 6) & 3u) == 3u ? 17 : 32)
                                                        : (((header >> 6) & 3u) == 3u ? 9 : 17);
  std::vector<uint8_t> stream;
  for (const auto& bytes : frames) {
    std::vector<uint8_t> frame = test::SilentFrame(header);
    EXPECT_LE(4 + sideInfo + bytes.size(), frame.size());
    std::copy(bytes.begin(), bytes.end(), frame.begin() + 4 + sideInfo);
    test::Append(stream, frame);
  }
  return stream;
}

struct Decoded {
  std::vector<int16_t> pcm;
  long frames = 0;
  long lost = 0;
  long outOfStep = 0; // frames whose StreamInfo.enhancement was not 0
  int32_t rate = 0;
};

Decoded Decode(const std::vector<uint8_t>& bytes) {
  test::InitialiseLibrary();
  Decoded result;
  test::MemorySource source;
  source.data = bytes.data();
  source.size = bytes.size();
  test::PcmCollector collector;
  DecoderInstance* decoder =
      DecoderCreate(test::MemorySource::Read, &source, test::PcmCollector::Sink, &collector);
  for (size_t step = 0; decoder && step < bytes.size(); ++step) {
    const int r = DecoderDecodeFrame(decoder);
    if (r == DECODER_END_OF_DATA) break;
    if (r != DECODER_OK) {
      ++result.lost;
      if (DecoderResync(decoder) != DECODER_OK) break;
      continue;
    }
    ++result.frames;
    StreamInfo info{};
    DecoderGetInfo(decoder, &info);
    if (info.enhancement != 0) ++result.outOfStep;
    result.rate = info.sampleRate;
  }
  DecoderDestroy(decoder);
  result.pcm = std::move(collector.samples);
  return result;
}

// Every set of every Layer III frame, parsed as the decoder does, with the frame sizes.
struct Parsed {
  std::vector<EnhancementParams> sets;
  std::vector<bool> full;
  std::vector<uint32_t> perFrame; // sets per Layer III frame
};

Parsed ParseAll(const std::vector<std::vector<uint8_t>>& frames) {
  test::InitialiseLibrary();
  Parsed parsed;
  EnhancementState* state = EnhancementCreate();
  for (size_t k = 0; k < frames.size(); ++k) {
    test::OwedReader reader(frames[k]);
    uint32_t calls = 0, announced = 0;
    do {
      BitReaderAlign(&reader.reader);
      const uint32_t before = reader.Remaining();
      const EnhancementParams reference = state->current;
      const uint32_t sequence = state->sequence;
      const uint32_t queued = state->ringCount;
      ++calls;
      announced = ParseEnhancementFrame(state, &reader.reader);
      if (announced == 0) break;
      EXPECT_EQ(state->ringCount, queued + 1) << "frame " << k << " set " << calls;
      EXPECT_EQ(state->resync, 0u);
      const EnhancementParams& set = state->ring[(state->ringWrite + 3) & 3u];
      // Written again from what the parser made of it, the frame has the same bytes.
      const uint32_t length = (before - reader.Remaining()) / 8;
      const size_t at = frames[k].size() - before / 8;
      const bool full = length >= 5 && frames[k][at] == 0xD6;
      uint8_t again[64];
      const uint32_t n = full ? EnhancementWriteFullFrame(&set, again, sizeof again, nullptr)
                              : EnhancementWriteShortFrame(&reference, &set, sequence, again,
                                                           sizeof again, nullptr);
      EXPECT_EQ(n, length);
      EXPECT_EQ(std::memcmp(again, frames[k].data() + at, std::min<size_t>(n, length)), 0);
      parsed.sets.push_back(set);
      parsed.full.push_back(full);
      state->ringCount = 0; // the generator would take it
      state->ringRead = state->ringWrite;
    } while (calls < announced);
    EXPECT_EQ(reader.Remaining(), 0u) << "frame " << k << ": bytes left unread";
    parsed.perFrame.push_back(calls);
  }
  EnhancementDestroy(state);
  return parsed;
}

// The decoded output as doubles at full scale 1.0.
std::vector<double> Channel(const std::vector<int16_t>& pcm, int channels, int c) {
  std::vector<double> out(pcm.size() / channels);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = pcm[i * channels + c] / 32768.0;
  return out;
}

std::vector<double> Channel(const Clip& clip, int c) {
  std::vector<double> out(clip.Frames());
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = clip.samples[i * clip.channels + c];
  return out;
}

struct BandFigures {
  double meanDistance = 0; // log-spectral distance over bands 0..6, dB
  double bias[7] = {};     // mean of decoded - input, dB
  double p90[7] = {};      // 90th percentile of |decoded - input|, dB
};

// Frames of 1024, each frame's bands floored 50 dB below its strongest band.
BandFigures CompareBands(const Clip& clip, const Decoded& decoded) {
  BandSpectrum spectrum;
  EXPECT_TRUE(BandSpectrumInit(&spectrum));
  BandFigures figures;
  std::vector<double> errors[7];
  long frames = 0;
  std::vector<double> power(kSpectrumBins);
  for (int c = 0; c < clip.channels; ++c) {
    const std::vector<double> in = Channel(clip, c);
    const std::vector<double> out = Channel(decoded.pcm, clip.channels, c);
    // The first and last frames hold the decoder's start and the clip's end.
    for (size_t at = 4 * kBlock; at + kMeasureFrame + 4 * kBlock <= std::min(in.size(), out.size());
         at += kMeasureFrame) {
      double bands[2][7];
      for (int which = 0; which < 2; ++which) {
        BandSpectrumPower(&spectrum, (which ? out : in).data() + at, 1, kMeasureFrame,
                          power.data());
        double top = 0;
        for (int j = 0; j < 7; ++j)
          top = std::max(top, bands[which][j] = BandPower(power.data(), j));
        for (int j = 0; j < 7; ++j)
          bands[which][j] = 10 * std::log10(std::max(bands[which][j], top * 1e-5) + 1e-30);
      }
      double sum = 0;
      for (int j = 0; j < 7; ++j) {
        const double d = bands[1][j] - bands[0][j];
        sum += d * d;
        figures.bias[j] += d;
        errors[j].push_back(std::fabs(d));
      }
      figures.meanDistance += std::sqrt(sum / 7);
      ++frames;
    }
  }
  BandSpectrumFree(&spectrum);
  figures.meanDistance /= std::max(frames, 1L);
  for (int j = 0; j < 7; ++j) {
    figures.bias[j] /= std::max(frames, 1L);
    std::sort(errors[j].begin(), errors[j].end());
    figures.p90[j] = errors[j].empty() ? 0 : errors[j][errors[j].size() * 9 / 10];
  }
  return figures;
}

// Frequency of the strongest peak above a quarter of the rate, in tone-grid steps above it.
double PeakIndex(BandSpectrum* spectrum, const double* samples) {
  std::vector<double> power(kSpectrumBins);
  BandSpectrumPower(spectrum, samples, 1, kSpectrumSize, power.data());
  uint32_t best = 4 * 128 + 1;
  for (uint32_t k = best; k + 1 < kSpectrumBins; ++k)
    if (power[k] > power[best]) best = k;
  const double a = std::log(power[best - 1] + 1e-30), b = std::log(power[best] + 1e-30),
               c = std::log(power[best + 1] + 1e-30);
  const double delta = a - 2 * b + c < 0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0.0;
  return (best + delta) / 4.0 - 128.0;
}

struct ToneFigures {
  double median = 0, worst = 0; // grid steps
};

ToneFigures CompareTone(const Clip& clip, const Decoded& decoded) {
  BandSpectrum spectrum;
  EXPECT_TRUE(BandSpectrumInit(&spectrum));
  const std::vector<double> in = Channel(clip, 0);
  const std::vector<double> out = Channel(decoded.pcm, clip.channels, 0);
  std::vector<double> errors;
  for (size_t at = 4 * kBlock; at + kSpectrumSize + 4 * kBlock <= std::min(in.size(), out.size());
       at += kSpectrumSize / 2)
    errors.push_back(
        std::fabs(PeakIndex(&spectrum, out.data() + at) - PeakIndex(&spectrum, in.data() + at)));
  BandSpectrumFree(&spectrum);
  std::sort(errors.begin(), errors.end());
  ToneFigures figures;
  if (!errors.empty()) {
    figures.median = errors[errors.size() / 2];
    figures.worst = errors.back();
  }
  return figures;
}

double BitRate(const std::vector<std::vector<uint8_t>>& frames, int rate = kRate) {
  size_t bytes = 0;
  for (const auto& f : frames)
    bytes += f.size();
  return 8.0 * bytes * rate / (static_cast<double>(frames.size()) * kBlock);
}

} // namespace

namespace {

Clip PinkMono() {
  return Mono(ShapedNoise(Pink, 0.1, 1));
}
Clip TiltedMono() {
  return Mono(ShapedNoise(Tilted, 0.1, 2));
}
Clip PinkStereo() {
  // The channels differ by 6 dB and are not correlated.
  std::vector<double> right = ShapedNoise(Pink, 0.05, 4);
  return Stereo(ShapedNoise(Pink, 0.1, 3), right);
}
// A tone between two grid points over pink noise 30 dB below it in its band.
Clip SteadyTone(double hz) {
  std::vector<double> signal = Glide(hz, hz, 0.05, 5);
  std::vector<double> floor = ShapedNoise(Pink, 0.01, 6);
  for (size_t i = 0; i < signal.size(); ++i)
    signal[i] += floor[i];
  return Mono(signal);
}
Clip SteadyTone() {
  return SteadyTone(13300); // index 26.4
}
// Index 2: the high-band filter takes 3.2 dB from it.
constexpr double kLowToneHz = kRate * (128 + 2) / 512.0;
Clip LowTone() {
  return SteadyTone(kLowToneHz);
}
// Index 0.6: the nearest index would be 0, which sounds nothing.
Clip EdgeTone() {
  return SteadyTone(kRate * 128.6 / 512);
}
Clip GlidingTone() {
  return Mono(Glide(11600, 20500, 0.05, 7));
}
// Two tones that cross: one rises from 12 to 19 kHz while the other falls from 19 to 12.
Clip CrossingTones() {
  std::vector<double> up = Glide(12000, 19000, 0.04, 10);
  std::vector<double> down = Glide(19000, 12000, 0.03, 11);
  for (size_t i = 0; i < up.size(); ++i)
    up[i] += down[i];
  return Mono(up);
}
// A tone in each channel of a stereo stream, 6 dB apart, over noise.
Clip StereoTone() {
  std::vector<double> left = Glide(15000, 15000, 0.04, 12);
  std::vector<double> right = Glide(15000, 15000, 0.02, 13);
  std::vector<double> floor = ShapedNoise(Pink, 0.01, 14);
  for (size_t i = 0; i < left.size(); ++i) {
    left[i] += floor[i];
    right[i] += 0.5 * floor[i];
  }
  return Stereo(left, right);
}

// Quiet upper-band noise with loud bursts of it: one every 0.5 s, each 50 ms long.
constexpr size_t kBurstEvery = 22050;
constexpr size_t kBurstFirst = 11025 + 300;
constexpr size_t kBurstLength = 2205;
Clip Bursts() {
  std::vector<double> signal = ShapedNoise(White, 0.003, 8);
  std::vector<double> loud = ShapedNoise(White, 0.2, 9);
  for (size_t at = kBurstFirst; at + kBurstLength < signal.size(); at += kBurstEvery)
    for (size_t i = at; i < at + kBurstLength; ++i)
      signal[i] += loud[i];
  return Mono(signal);
}

// The limits are a little above what the analysis reaches on each clip, to catch a regression:
// log-spectral distance, the largest |bias| and 90th percentile over the bands, and for clips of
// one tone its frequency error's median and worst (grid steps; negative: not measured).
struct Case {
  const char* name;
  Clip (*make)();
  double distance, bias, p90;
  double toneMedian, toneWorst;
};

const Case kCases[] = {
    {"pink", PinkMono, 1.35, 0.25, 2.35, -1, -1},
    {"tilted", TiltedMono, 1.4, 0.3, 2.5, -1, -1},
    {"pink_stereo", PinkStereo, 1.4, 0.3, 2.4, -1, -1},
    {"steady_tone", SteadyTone, 1.3, 0.3, 2.55, 0.15, 0.3},
    {"low_tone", LowTone, 1.3, 0.3, 2.5, 0.1, 0.1},
    {"edge_tone", EdgeTone, 1.3, 0.3, 2.55, -1, -1},
    {"gliding_tone", GlidingTone, 0.8, 0.35, 1.1, 0.2, 0.55},
    {"crossing_tones", CrossingTones, 1.25, 0.4, 2.2, -1, -1},
    {"stereo_tone", StereoTone, 1.3, 0.35, 2.5, 0.2, 0.3},
    {"bursts", Bursts, 1.5, 0.35, 2.7, -1, -1},
};

class EncodeAnalysis : public ::testing::TestWithParam<Case> {};

// Every frame parses back as written, whole, and keeps the decoder in step on both carriers;
// every set, full or short, carries its Layer III frame's mode; a full frame opens the stream
// and comes every kFullFrameInterval Layer III frames at the latest (others come where they are
// shorter than the short frame); no enabled tone uses index 0; the bit rate stays within 3.5
// kbit/s mono, 6 kbit/s stereo.
TEST_P(EncodeAnalysis, FramesParseBackKeepInStepAndStayWithinTheBitRate) {
  const Clip clip = GetParam().make();
  const auto frames = Analyse(clip);
  const Parsed parsed = ParseAll(frames);
  ASSERT_EQ(parsed.perFrame.size(), frames.size());
  size_t set = 0, sinceFull = 0;
  for (size_t k = 0; k < frames.size(); ++k) {
    EXPECT_TRUE(parsed.perFrame[k] == 2 || parsed.perFrame[k] == 3) << "frame " << k;
    for (uint32_t i = 0; i < parsed.perFrame[k] && set < parsed.sets.size(); ++i, ++set) {
      const EnhancementParams& p = parsed.sets[set];
      EXPECT_EQ(p.frameMode & 1, parsed.perFrame[k] == 3 ? 1 : 0);
      for (int t = 0; t < 4; ++t) {
        if (p.toneEnabled[t]) {
          EXPECT_GE(p.toneFrequency[t], 1) << "frame " << k;
        }
      }
    }
    sinceFull = frames[k][0] == 0xD6 ? 0 : sinceFull + 1;
    if (k == 0) {
      EXPECT_EQ(sinceFull, 0u);
    }
    EXPECT_LT(sinceFull, kFullFrameInterval) << "frame " << k;
  }
  for (uint32_t header : {kMpeg1Header, kMpeg2Header}) {
    const Decoded decoded = Decode(Carrier(WithChannels(header, clip.channels), frames));
    EXPECT_EQ(decoded.frames, static_cast<long>(frames.size()));
    EXPECT_EQ(decoded.lost, 0);
    EXPECT_EQ(decoded.outOfStep, 0);
    EXPECT_EQ(decoded.rate, kRate);
  }
  const double rate = BitRate(frames);
  RecordProperty("bit_rate", static_cast<int>(rate));
  EXPECT_LE(rate, clip.channels == 1 ? 3500.0 : 6000.0);
}

// What the decoder makes of the frames matches the input's upper band, through either carrier.
TEST_P(EncodeAnalysis, DecodedBandsAndTonesMatchTheInput) {
  const Case& c = GetParam();
  const Clip clip = c.make();
  const auto frames = Analyse(clip);
  for (uint32_t header : {kMpeg1Header, kMpeg2Header}) {
    SCOPED_TRACE(header == kMpeg1Header ? "full rate" : "doubled rate");
    const Decoded decoded = Decode(Carrier(WithChannels(header, clip.channels), frames));
    const BandFigures b = CompareBands(clip, decoded);
    // The figures, for the report (--gtest_output=xml).
    std::string figures = "distance " + std::to_string(b.meanDistance) + "; bias";
    for (int j = 0; j < 7; ++j)
      figures += " " + std::to_string(b.bias[j]);
    figures += "; p90";
    for (int j = 0; j < 7; ++j)
      figures += " " + std::to_string(b.p90[j]);
    if (c.toneMedian >= 0) {
      const ToneFigures t = CompareTone(clip, decoded);
      figures += "; tone median " + std::to_string(t.median) + " worst " + std::to_string(t.worst);
    }
    RecordProperty(header == kMpeg1Header ? "full_rate" : "doubled_rate", figures);
    EXPECT_LE(b.meanDistance, c.distance);
    for (int j = 0; j < 7; ++j) {
      EXPECT_LE(std::fabs(b.bias[j]), c.bias) << "band " << j;
      EXPECT_LE(b.p90[j], c.p90) << "band " << j;
    }
    if (c.toneMedian >= 0) {
      const ToneFigures t = CompareTone(clip, decoded);
      EXPECT_LE(t.median, c.toneMedian);
      EXPECT_LE(t.worst, c.toneWorst);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, EncodeAnalysis, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// The tone grid's lowest indices come out of the decoder's filter weaker; the analysis makes
// up for it, so a tone at index 2 keeps its amplitude (uncompensated it would lose 3.2 dB).
TEST(EncodeAnalysisTones, LowIndexKeepsItsAmplitude) {
  const Clip clip = LowTone();
  const Decoded decoded = Decode(Carrier(WithChannels(kMpeg1Header, 1), Analyse(clip)));
  const std::vector<double> in = Channel(clip, 0), out = Channel(decoded.pcm, 1, 0);
  auto amplitude = [](const std::vector<double>& x, size_t first, size_t count) {
    double re = 0, im = 0;
    for (size_t n = first; n < first + count; ++n) {
      re += x[n] * std::cos(2 * kPi * kLowToneHz * n / kRate);
      im += x[n] * std::sin(2 * kPi * kLowToneHz * n / kRate);
    }
    return 2 * std::sqrt(re * re + im * im) / count;
  };
  const size_t first = 8 * kBlock, count = in.size() - 16 * kBlock;
  EXPECT_NEAR(20 * std::log10(amplitude(out, first, count) / amplitude(in, first, count)), 0.0,
              1.0);
}

// Where two tones cross, each keeps its slot: two slots sound nearly throughout, one rising and
// one falling all the way, never turning back by more than the index rounding's one step.
TEST(EncodeAnalysisTones, CrossingTonesKeepTheirSlots) {
  const Parsed parsed = ParseAll(Analyse(CrossingTones()));
  int rising = 0, falling = 0;
  for (int t = 0; t < 4; ++t) {
    std::vector<int> run;
    for (const EnhancementParams& p : parsed.sets)
      if (p.toneEnabled[t]) run.push_back(p.toneFrequency[t]);
    if (run.size() < parsed.sets.size() * 9 / 10) continue;
    const bool up = run.back() > run.front();
    int extreme = run.front();
    for (size_t i = 0; i < run.size(); ++i) {
      extreme = up ? std::max(extreme, run[i]) : std::min(extreme, run[i]);
      EXPECT_LE(std::abs(run[i] - extreme), 1) << "slot " << t << " turns back at set " << i;
    }
    EXPECT_GE(std::abs(run.back() - run.front()), 60) << "slot " << t;
    rising += up;
    falling += !up;
  }
  EXPECT_EQ(rising, 1);
  EXPECT_EQ(falling, 1);
}

// High-band power of the clip in windows of 128 samples every 32: the first window at or after
// `from` whose power is 10 dB above that of the window `from` - 512.
size_t Onset(BandSpectrum* spectrum, const std::vector<double>& x, size_t from) {
  std::vector<double> power(kSpectrumBins);
  auto high = [&](size_t at) {
    BandSpectrumPower(spectrum, x.data() + at, 1, 128, power.data());
    double sum = 0;
    for (int j = 0; j < 7; ++j)
      sum += BandPower(power.data(), j);
    return sum;
  };
  const double quiet = high(from - 512);
  for (size_t at = from; at < from + 4096; at += 32)
    if (high(at) > 10 * quiet) return at;
  return SIZE_MAX;
}

// An attack in the upper band makes its Layer III frame carry three 384-sample sets, the set
// that holds it naming its quarter; quiet frames carry two of 576 and no quarter. In the decoded
// output the burst starts where it starts in the input, within 2 ms: the analyser's alignment
// holds.
TEST(EncodeAnalysisTransients, AttacksTakeShortFramesAtTheirTime) {
  const Clip clip = Bursts();
  const auto frames = Analyse(clip);
  const Parsed parsed = ParseAll(frames);
  std::vector<size_t> firstSet(frames.size() + 1, 0);
  for (size_t k = 0; k < frames.size(); ++k)
    firstSet[k + 1] = firstSet[k] + parsed.perFrame[k];
  int shortFrames = 0, bursts = 0;
  // The generator's time: the input's less the decoder's enhancement path delay. The clip's
  // own start, in frame 0, is an attack too, with frames 1 and 2 after it.
  // A frame is quiet when no attack came in it or the two before (384-sample frames stay for
  // two more), and no release came in it or in the set before it (a release's next set falls
  // in its first quarter).
  for (size_t k = 3; k < frames.size(); ++k) {
    bool attack = false, recent = false, release = false;
    int onsetSet = -1, onsetQuarter = -1;
    for (size_t input = kBurstFirst; input < clip.Frames(); input += kBurstEvery) {
      const size_t at = input - kEnhancementPathDelay;
      if (at >= k * kBlock && at < (k + 1) * kBlock) {
        attack = true;
        const size_t length = parsed.perFrame[k] == 3 ? 384 : 576;
        onsetSet = static_cast<int>((at - k * kBlock) / length);
        onsetQuarter = static_cast<int>((at - k * kBlock) % length / (length / 4));
      }
      recent = recent || (at + 2 * kBlock >= k * kBlock && at < k * kBlock);
      const size_t end = at + kBurstLength;
      release = release || (end + 576 + 192 >= k * kBlock && end < (k + 1) * kBlock + 192);
    }
    if (attack) {
      ++bursts;
      shortFrames += parsed.perFrame[k] == 3;
      // The quarter the detector's 96-sample blocks put it in, or the one before.
      const int quarter = parsed.sets[firstSet[k] + onsetSet].transientQuarter;
      EXPECT_TRUE(quarter == onsetQuarter || quarter == onsetQuarter - 1)
          << "frame " << k << ": quarter " << quarter << ", attack in " << onsetQuarter;
    } else if (!release && !recent) {
      EXPECT_EQ(parsed.perFrame[k], 2u) << "frame " << k;
      for (size_t i = firstSet[k]; i < firstSet[k + 1]; ++i)
        EXPECT_EQ(parsed.sets[i].transientQuarter, -1) << "frame " << k;
    }
  }
  EXPECT_GE(shortFrames, bursts - 1) << "the budget may refuse at most one";

  const Decoded decoded = Decode(Carrier(WithChannels(kMpeg1Header, 1), frames));
  const std::vector<double> in = Channel(clip, 0), out = Channel(decoded.pcm, 1, 0);
  BandSpectrum spectrum;
  ASSERT_TRUE(BandSpectrumInit(&spectrum));
  for (size_t at = kBurstFirst; at + 8192 < clip.Frames(); at += kBurstEvery) {
    const size_t expected = Onset(&spectrum, in, at - 256);
    const size_t got = Onset(&spectrum, out, at - 256);
    EXPECT_NEAR(static_cast<double>(got), static_cast<double>(expected), 0.002 * kRate)
        << "burst at " << at;
  }
  BandSpectrumFree(&spectrum);
}

// Upper-band energy (bands 0..6) of x from..to, in Hann windows of 256 at a hop of 64, whose
// squares overlap to a constant: a click counts the same wherever it falls.
double UpperBandEnergy(BandSpectrum* spectrum, const std::vector<double>& x, size_t from,
                       size_t to) {
  std::vector<double> power(kSpectrumBins);
  double sum = 0;
  for (size_t at = from; at + 256 <= to; at += 64) {
    BandSpectrumPower(spectrum, x.data() + at, 1, 256, power.data());
    for (int j = 0; j < 7; ++j)
      sum += BandPower(power.data(), j);
  }
  return sum;
}

// Clicks (white noise decaying by e in 1.5 ms) at phases across the sets of either frame mode,
// from a set's first samples (where a window that begins at the click weighs it at almost
// nothing) to just before its end. The decoder can only hold a click's gains to its set's end
// and ramp them down in the next set, so each click's energy must go into that burst: clicks
// every eight Layer III frames leave the bits for 384-sample frames, every second one not.
TEST(EncodeAnalysisTransients, ClicksKeepTheirEnergyAtEveryPhase) {
  const size_t phases[] = {10, 40, 200, 300, 400, 520, 620, 900, 1100};
  for (const size_t every : {8, 2}) {
    std::vector<double> signal = ShapedNoise(White, 3e-4, 21);
    const std::vector<double> tick = ShapedNoise(White, 0.3, 22);
    std::vector<size_t> clicks;
    for (size_t i = 0;; ++i) {
      // The generator's sample s of frame k comes out at k * kBlock + s + the path delay.
      const size_t at =
          (2 + i * every) * kBlock + phases[i % std::size(phases)] + kEnhancementPathDelay;
      if (at + 2 * kBlock > signal.size()) break;
      for (size_t n = 0; n < 2000; ++n)
        signal[at + n] += tick[at + n] * std::exp(-static_cast<double>(n) / (0.0015 * kRate));
      clicks.push_back(at);
    }
    const Clip clip = Mono(signal);
    const auto frames = Analyse(clip);
    const Decoded decoded = Decode(Carrier(WithChannels(kMpeg1Header, 1), frames));
    const std::vector<double> in = Channel(clip, 0), out = Channel(decoded.pcm, 1, 0);
    ASSERT_LE(clicks.back() + 1024, out.size());
    BandSpectrum spectrum;
    ASSERT_TRUE(BandSpectrumInit(&spectrum));
    std::vector<double> errors;
    for (const size_t at : clicks) {
      const double input = UpperBandEnergy(&spectrum, in, at - 1024, at + 1024);
      const double got = UpperBandEnergy(&spectrum, out, at - 1024, at + 1024);
      errors.push_back(10 * std::log10(got / input));
      EXPECT_LT(std::fabs(errors.back()), 3.5) << "click every " << every << " frames at phase "
                                               << (at - kEnhancementPathDelay) % kBlock;
    }
    BandSpectrumFree(&spectrum);
    std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end(),
                     [](double x, double y) { return std::fabs(x) < std::fabs(y); });
    EXPECT_LT(std::fabs(errors[errors.size() / 2]), 1.0)
        << "median error of the clicks' energy, dB, clicks every " << every << " frames";
    // Both frame modes are heard: the clicks' Layer III frames carry 384-sample sets when the
    // bits are there for them, and mostly 576-sample ones when not.
    const Parsed parsed = ParseAll(frames);
    size_t shortFrames = 0, clickFrames = 0;
    for (const size_t at : clicks) {
      const size_t k = (at - kEnhancementPathDelay) / kBlock;
      ++clickFrames;
      shortFrames += parsed.perFrame[k] == 3;
    }
    if (every == 8) {
      EXPECT_GT(shortFrames, clickFrames / 4) << "384-sample frames at clicks";
    } else {
      EXPECT_LT(shortFrames, clickFrames / 4) << "384-sample frames at clicks";
    }
  }
}

// Silence costs the least the syntax allows: a full frame without noise bands, then short
// frames of three bytes that carry no levels, two per Layer III frame; a burst in it still
// comes out at its level, and the silence after it is silent again. The bits saved buy the
// 384-sample frames of clicks in silence (castanets).
TEST(EncodeAnalysisBits, SilenceCostsThreeBytesASet) {
  std::vector<double> signal(kClipFrames, 0.0);
  const std::vector<double> loud = ShapedNoise(White, 0.1, 23);
  constexpr size_t kFrom = kClipFrames / 2, kTo = kFrom + 4 * kBlock;
  for (size_t i = kFrom; i < kTo; ++i)
    signal[i] = loud[i];
  const Clip clip = Mono(signal);
  const auto frames = Analyse(clip);
  const Parsed parsed = ParseAll(frames);
  size_t silentFrames = 0, leanFrames = 0, banded = 0, set = 0;
  for (size_t k = 0; k < frames.size(); ++k) {
    const bool silent = (k + 2) * kBlock < kFrom || k * kBlock > kTo + 2 * kBlock;
    for (uint32_t s = 0; s < parsed.perFrame[k]; ++s, ++set)
      banded += silent && parsed.sets[set].noiseBandCount != 0;
    if (!silent || k == 0) continue;
    ++silentFrames;
    leanFrames += frames[k].size() == 6;
    EXPECT_LE(frames[k].size(), 10u) << "frame " << k; // a full frame of 7 and a short one
  }
  EXPECT_EQ(banded, 0u) << "sets in silence with noise bands";
  EXPECT_GE(leanFrames, silentFrames * 9 / 10) << "of " << silentFrames << " silent frames";

  const Decoded decoded = Decode(Carrier(WithChannels(kMpeg1Header, 1), frames));
  const std::vector<double> out = Channel(decoded.pcm, 1, 0);
  ASSERT_GE(out.size(), kTo + 8 * kBlock);
  BandSpectrum spectrum;
  ASSERT_TRUE(BandSpectrumInit(&spectrum));
  const double input = UpperBandEnergy(&spectrum, signal, kFrom, kTo);
  const double burst = UpperBandEnergy(&spectrum, out, kFrom, kTo);
  const double after = UpperBandEnergy(&spectrum, out, kTo + 2 * kBlock, kTo + 8 * kBlock);
  BandSpectrumFree(&spectrum);
  EXPECT_NEAR(10 * std::log10(burst / input), 0.0, 1.0) << "the burst's level, dB";
  EXPECT_LT(after, 1e-9 * input) << "the silence after the burst";
}

// Clicks in silence every 125 ms (a rhythm of castanets): the bits silence leaves buy each
// click's Layer III frame 384-sample sets, whose bursts are shorter, within the bit rate.
TEST(EncodeAnalysisTransients, ClicksInSilenceTakeShortFrames) {
  std::vector<double> signal(kClipFrames, 0.0);
  const std::vector<double> tick = ShapedNoise(White, 0.3, 24);
  std::vector<size_t> clicks;
  for (size_t at = 2 * kBlock + 100; at + 2 * kBlock < signal.size(); at += kRate / 8) {
    for (size_t n = 0; n < 2000; ++n)
      signal[at + n] = tick[at + n] * std::exp(-static_cast<double>(n) / (0.0015 * kRate));
    clicks.push_back(at);
  }
  const auto frames = Analyse(Mono(signal));
  const Parsed parsed = ParseAll(frames);
  size_t shortFrames = 0;
  for (const size_t at : clicks)
    shortFrames += parsed.perFrame[(at - kEnhancementPathDelay) / kBlock] == 3;
  EXPECT_GE(shortFrames, clicks.size() * 9 / 10) << "of " << clicks.size() << " clicks";
  EXPECT_LE(BitRate(frames), 3500.0);
}

// Sounds that start and then swell, 12 dB over 30 ms (a fricative): after the attack the
// decoder holds the set's level to the span's end, so the level must be the input's there, not
// that of a window reaching a span past it, where the sound is louder. The first 10 ms come
// out at their level within 1.5 dB, and the whole sound too.
TEST(EncodeAnalysisTransients, SwellAfterAnAttackStartsAtItsLevel) {
  std::vector<double> signal = ShapedNoise(White, 3e-4, 25);
  const std::vector<double> loud = ShapedNoise(White, 0.05, 26);
  std::vector<size_t> onsets;
  const size_t swell = static_cast<size_t>(0.03 * kRate), length = 3 * swell;
  for (size_t at = 3 * kBlock + 500; at + 8 * kBlock < signal.size(); at += 6 * kBlock + 37) {
    for (size_t i = 0; i < length; ++i)
      signal[at + i] += loud[at + i] * std::pow(10.0, 0.6 * std::min(i, swell) / swell);
    onsets.push_back(at);
  }
  const Clip clip = Mono(signal);
  const Decoded decoded = Decode(Carrier(WithChannels(kMpeg1Header, 1), Analyse(clip)));
  const std::vector<double> out = Channel(decoded.pcm, 1, 0);
  ASSERT_GE(out.size(), onsets.back() + length + 1024);
  BandSpectrum spectrum;
  ASSERT_TRUE(BandSpectrumInit(&spectrum));
  double startIn = 0, startOut = 0, wholeIn = 0, wholeOut = 0;
  for (const size_t at : onsets) {
    startIn += UpperBandEnergy(&spectrum, signal, at - 128, at + 441);
    startOut += UpperBandEnergy(&spectrum, out, at - 128, at + 441);
    wholeIn += UpperBandEnergy(&spectrum, signal, at - 128, at + length + 512);
    wholeOut += UpperBandEnergy(&spectrum, out, at - 128, at + length + 512);
  }
  BandSpectrumFree(&spectrum);
  EXPECT_NEAR(10 * std::log10(startOut / startIn), 0.0, 1.5) << "the first 10 ms, dB";
  EXPECT_NEAR(10 * std::log10(wholeOut / wholeIn), 0.0, 1.0) << "the whole sound, dB";
}

// A sound that fades out over a few blocks (a fricative's end) is a chain of releases; the set
// after the first keeps the energy of the fade instead of falling silent at once.
TEST(EncodeAnalysisTransients, FadeOverAChainOfReleasesKeepsItsEnergy) {
  std::vector<double> signal = ShapedNoise(White, 3e-5, 27);
  const std::vector<double> loud = ShapedNoise(White, 0.05, 28);
  std::vector<size_t> fades;
  const size_t body = static_cast<size_t>(0.04 * kRate);
  for (size_t at = 3 * kBlock + 300; at + 8 * kBlock < signal.size(); at += 6 * kBlock + 53) {
    for (size_t i = 0; i < body + 1024; ++i) {
      // Down 30 dB over 400 samples after the body.
      const double fade = i < body ? 1.0 : std::exp(-static_cast<double>(i - body) / 116.0);
      signal[at + i] += loud[at + i] * fade;
    }
    fades.push_back(at + body);
  }
  const Clip clip = Mono(signal);
  const Decoded decoded = Decode(Carrier(WithChannels(kMpeg1Header, 1), Analyse(clip)));
  const std::vector<double> out = Channel(decoded.pcm, 1, 0);
  ASSERT_GE(out.size(), fades.back() + 2048);
  BandSpectrum spectrum;
  ASSERT_TRUE(BandSpectrumInit(&spectrum));
  // From the end of the body's last block on, across the fade's sets at every phase.
  std::vector<double> errors;
  for (const size_t at : fades) {
    const double in = UpperBandEnergy(&spectrum, signal, at + 192, at + 192 + 768);
    const double got = UpperBandEnergy(&spectrum, out, at + 192, at + 192 + 768);
    errors.push_back(std::fabs(10 * std::log10(got / in)));
  }
  BandSpectrumFree(&spectrum);
  std::sort(errors.begin(), errors.end());
  EXPECT_LT(errors[errors.size() / 2], 4.0) << "median |error| of the fades' energy, dB";
  EXPECT_LT(errors.back(), 15.0) << "largest |error| of the fades' energy, dB";
}

// Samples that are no numbers or far past full scale still give frames that parse and keep the
// decoder in step, and the analysis carries on normally after them.
TEST(EncodeAnalysisInterface, OddSamplesGiveValidFrames) {
  Clip clip = PinkMono();
  for (size_t i = 20000; i < 20100; ++i)
    clip.samples[i] = i % 3 == 0   ? std::numeric_limits<float>::quiet_NaN()
                      : i % 3 == 1 ? std::numeric_limits<float>::infinity()
                                   : 1e30f;
  const auto frames = Analyse(clip);
  const Parsed parsed = ParseAll(frames);
  EXPECT_EQ(parsed.perFrame.size(), frames.size());
  const Decoded decoded = Decode(Carrier(WithChannels(kMpeg1Header, 1), frames));
  EXPECT_EQ(decoded.lost, 0);
  EXPECT_EQ(decoded.outOfStep, 0);
  // Two seconds on, the bands are the pink noise's again.
  Clip later = clip;
  const size_t from = 20000 + 2 * kRate;
  later.samples.erase(later.samples.begin(), later.samples.begin() + from);
  Decoded tail = decoded;
  tail.pcm.erase(tail.pcm.begin(), tail.pcm.begin() + from);
  EXPECT_LE(CompareBands(later, tail).meanDistance, 1.5);
}

// Bad arguments give no analyser; a buffer too small for the frames gives 0.
TEST(EncodeAnalysisInterface, RefusesWhatItCannotDo) {
  EXPECT_EQ(EnhancementAnalyserCreate(44100, 0), nullptr);
  EXPECT_EQ(EnhancementAnalyserCreate(44100, 3), nullptr);
  EXPECT_EQ(EnhancementAnalyserCreate(0, 1), nullptr);
  EnhancementAnalyser* analyser = EnhancementAnalyserCreate(kRate, 1);
  ASSERT_NE(analyser, nullptr);
  std::vector<float> block(kBlock, 0.0f);
  uint8_t out[3 * 63];
  EXPECT_EQ(EnhancementAnalyseFrame(analyser, block.data(), out, 4), 0u);
  EXPECT_EQ(EnhancementAnalyseFrame(nullptr, block.data(), out, sizeof out), 0u);
  EnhancementAnalyserDestroy(analyser);
  EnhancementAnalyserDestroy(nullptr);
}

} // namespace

// The decoder's 16-bit output adds its rounding noise to every band: the levels of noise that
// lies a few dB above it make up only the rest, so that the output holds the input's power
// (white noise 9 dB above the rounding in each band, against the same noise 40 dB louder).
TEST(EncodeAnalysisLevels, QuietBandsLeaveRoomForTheOutputRounding) {
  constexpr double kRounding = 1.0 / (12.0 * 32768.0 * 32768.0); // a twelfth of a step squared
  constexpr double kQuietOverRounding = 8.0;
  constexpr double kLouder = 1e4;
  BandSpectrum spectrum;
  ASSERT_TRUE(BandSpectrumInit(&spectrum));
  EnhancementCalibration cal{};
  ASSERT_TRUE(MeasureEnhancementCalibration(&spectrum, &cal));
  BandSpectrumFree(&spectrum);
  const double quietRms = std::sqrt(kQuietOverRounding * kRounding);
  double meanDb[2] = {};
  for (int loud = 0; loud < 2; ++loud) {
    const Parsed parsed = ParseAll(
        Analyse(Mono(ShapedNoise(White, quietRms * (loud ? std::sqrt(kLouder) : 1.0), 21))));
    long count = 0;
    for (size_t s = 8; s + 8 < parsed.sets.size(); ++s) {
      for (int j = 0; j < 7; ++j) {
        const double g = cal.noiseGain[parsed.sets[s].noiseLevel[0][j]];
        meanDb[loud] += 10 * std::log10(cal.noisePower[j][j] * g * g);
        ++count;
      }
    }
    meanDb[loud] /= std::max(count, 1L);
  }
  // The output's power is the levels' and the rounding's: the quiet levels sit lower than the
  // loud ones, scaled, by what the rounding adds.
  const double expected = 10 * std::log10(1.0 - 1.0 / kQuietOverRounding);
  const double shift = meanDb[0] - (meanDb[1] - 10 * std::log10(kLouder));
  EXPECT_NEAR(shift, expected, 0.3)
      << "shift " << shift << " dB; quiet " << meanDb[0] << " dB, loud " << meanDb[1];
}

// A sound that swells out of silence by 7 dB a block and levels off at -62 dB (speech into a
// quiet fricative) is an attack at the first block past the floor (-70 dB): out of silence,
// what came before counts as 10 dB under the floor, not as the floor itself, which asked for a
// block 10 dB over the floor at once and let such swells pass unmarked (the decoder then glided
// in over their whole set, from its start: early). Above the floor the rise is measured against
// what came before, as before.
TEST(EncodeAnalysisTransients, SwellsOutOfSilenceAreAttacks) {
  struct SwellCase {
    const char* name;
    double fromDb, stepDb, topDb; // from block 4 on
    int attackBlock;              // -1: none
  };
  const SwellCase cases[] = {
      {"swell to -62 dB", -100, 7, -62, 9},      // block 9 is the first past -70 dB (-65)
      {"swell to -50 dB", -100, 7, -50, 9},      // the same block, not the next (-58)
      {"step to -65 dB", -120, 55, -65, 5},      // out of digital silence
      {"steady at -62 dB", -62, 0, -62, -1},     // no rise
      {"rise of 2 dB a block", -66, 2, -58, -1}, // never 10 dB over the four before
      {"silence", -120, 0, -120, -1},
  };
  for (const SwellCase& c : cases) {
    double energies[24];
    for (int b = 0; b < 24; ++b)
      energies[b] =
          std::pow(10.0, std::min(c.fromDb + c.stepDb * std::max(b - 4, 0), c.topDb) / 10.0);
    EXPECT_EQ(FindAttack(energies, 4, 23), c.attackBlock) << c.name;
  }
}

// A hit whose rise takes two blocks (drums: the top partials a block after the lower ones) is an
// attack at its first block, 3 dB or more up, where the next stands 10 dB over what came before
// it; before, neither block stood 10 dB over its own four before and the hit went unmarked (the
// decoder glided over the set: up before the hit, 8 dB short after it). Where the second block is
// an attack by itself, it stays the onset.
TEST(EncodeAnalysisTransients, RisesOverTwoBlocksAreAttacks) {
  struct RiseCase {
    const char* name;
    double levelDb[4]; // blocks 8 .. 11, held after; -52 dB before
    int attackBlock;   // -1: none
  };
  const RiseCase cases[] = {
      {"6 then 4.5 dB up", {-52, -46, -41.5, -41.5}, 9},
      {"4 then 6.5 dB up", {-52, -48, -41.5, -41.5}, 9},
      {"3 dB then a jump", {-52, -48.9, -30, -30}, 10}, // the jump is the attack itself
      {"2 dB then 8 up", {-52, -50, -42, -42}, -1},     // the first block hardly moves
      {"6 then 3 dB up", {-52, -46, -43, -43}, -1},     // never 10 dB over the first's
      {"steady", {-52, -52, -52, -52}, -1},
  };
  for (const RiseCase& c : cases) {
    double energies[24];
    for (int b = 0; b < 24; ++b)
      energies[b] = std::pow(10.0, (b < 8 ? -52.0 : c.levelDb[std::min(b - 8, 3)]) / 10.0);
    EXPECT_EQ(FindAttack(energies, 4, 23), c.attackBlock) << c.name;
  }
}

// The calibration's band powers are the decoder's: every band at one level, in full frames,
// decoded over about a minute, gives in each band the power the calibration's terms predict,
// within 0.03 dB (now 0.015 at most). Measured over a single stretch of the noise (seeded, so
// the same every run), the calibration was off by its chance level there, up to 0.12 dB a band
// (band 4; band 2 +0.08), and every stream heard it as that band's steady bias.
TEST(EncodeAnalysisLevels, CalibrationHoldsTheDecodersBandPowers) {
  constexpr int32_t kLevel = 164; // 12 dB under gain 1 in every band
  constexpr uint32_t kLayer3Frames = 2400;
  BandSpectrum spectrum;
  ASSERT_TRUE(BandSpectrumInit(&spectrum));
  EnhancementCalibration cal{};
  ASSERT_TRUE(MeasureEnhancementCalibration(&spectrum, &cal));
  EnhancementParams set = DefaultEnhancementParams;
  set.channelCount = 1;
  set.noiseBandCount = 7;
  for (int32_t j = 0; j < 7; ++j)
    set.noiseLevel[0][j] = kLevel;
  uint8_t bytes[64];
  uint32_t error = 0;
  const uint32_t n = EnhancementWriteFullFrame(&set, bytes, sizeof bytes, &error);
  ASSERT_GT(n, 0u) << "error " << error;
  std::vector<uint8_t> two(bytes, bytes + n);
  two.insert(two.end(), bytes, bytes + n);
  const Decoded decoded = Decode(Carrier(WithChannels(kMpeg1Header, 1),
                                         std::vector<std::vector<uint8_t>>(kLayer3Frames, two)));
  const std::vector<double> out = Channel(decoded.pcm, 1, 0);
  ASSERT_GT(out.size(), (kLayer3Frames - 8) * size_t{kBlock});
  constexpr uint32_t kWindow = 1152;
  double sums[7] = {};
  long windows = 0;
  for (size_t at = 8 * kBlock; at + kWindow + 8 * kBlock <= out.size(); at += kWindow / 2) {
    std::vector<double> power(kSpectrumBins);
    BandSpectrumPower(&spectrum, out.data() + at, 1, kWindow, power.data());
    for (int32_t j = 0; j < 7; ++j)
      sums[j] += BandPower(power.data(), j);
    ++windows;
  }
  BandSpectrumFree(&spectrum);
  const double g = cal.noiseGain[kLevel], g7 = cal.noiseGain[0];
  for (int32_t j = 0; j < 7; ++j) {
    double predicted = cal.noisePower[7][j] * g7 * g7 + 2.0 * cal.noiseCross[6][j] * g * g7;
    for (int32_t i = 0; i < 7; ++i)
      predicted += cal.noisePower[i][j] * g * g;
    for (int32_t i = 0; i + 1 < 7; ++i)
      predicted += 2.0 * cal.noiseCross[i][j] * g * g;
    const double measured = sums[j] / windows;
    EXPECT_NEAR(10 * std::log10(measured / predicted), 0.0, 0.05) << "band " << j;
  }
}
