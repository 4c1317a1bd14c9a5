// Kelvo-enhanced streams end to end through the library's interface: streams made by
// kelvo-mux on a silent or a re-wrapped Layer III carrier.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "engine/instance.h"
#include "enhance/frame_writer.h"
#include "test_support.h"

namespace {

const std::string kMux = KELVO_BIN_DIR "/kelvo-mux";
const std::string kDecode = KELVO_BIN_DIR "/kelvo-decode";
constexpr double kPi = 3.14159265358979323846;

// Owns a fresh directory and removes it with all its contents at the end of the scope. The path
// stays empty when the directory could not be made, and the destructor then runs no command. Pass
// it by reference: a copy would remove the directory when it goes out of scope.
struct TempDir {
  std::string path;
  TempDir() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/kelvo-kel-XXXXXX";
    path = mkdtemp(name) ? name : "";
  }
  ~TempDir() {
    if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string file = path + "/" + name;
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return file;
  }
};

// Runs kelvo-mux with a carrier ("--silent 2 22050 2" or "--rewrap FILE") and a script.
std::vector<uint8_t> Mux(const TempDir& dir, const std::string& carrier,
                         const std::string& script) {
  const std::string scriptPath =
      dir.Write("script.txt", std::vector<uint8_t>(script.begin(), script.end()));
  const std::string out = dir.path + "/out.kel";
  // The carrier stays unquoted because it holds several arguments; a file name inside it has to
  // bring its own quotes. The script and output names are the same on each call, so a later call
  // in the same directory overwrites them, after the earlier stream has been read into memory.
  const std::string command = "'" + kMux + "' " + carrier + " '" + scriptPath + "' '" + out + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return test::ReadFile(out);
}

// Amplitude of the component at frequency f (Hz) of one channel, by correlation.
double Amplitude(const std::vector<int16_t>& pcm, int channels, int channel, size_t first,
                 size_t count, double rate, double f) {
  // Correlating with both cosine and sine makes the result independent of the tone's phase. A sine
  // of amplitude A sums to about A * count / 2 over many periods, hence the factor 2 / count at
  // the end. The result is in 16-bit sample steps.
  double re = 0, im = 0;
  for (size_t n = 0; n < count; ++n) {
    const double v = pcm[(first + n) * channels + channel];
    re += v * std::cos(2 * kPi * f * n / rate);
    im += v * std::sin(2 * kPi * f * n / rate);
  }
  return 2 * std::sqrt(re * re + im * im) / count;
}

// Energy fractions of one channel in [lo, hi) of the output rate, by a direct DFT.
double BandFraction(const std::vector<int16_t>& pcm, int channels, size_t first, size_t count,
                    double lo, double hi) {
  double inside = 0, total = 0;
  // Bin 0 is left out, so a constant offset counts in neither sum. Frequencies are fractions of
  // the sample rate, from 0 to 0.5, and only channel 0 is read. The cost grows with the square of
  // count: 2048 frames take about two million steps.
  for (size_t k = 1; k < count / 2; ++k) {
    double re = 0, im = 0;
    for (size_t n = 0; n < count; ++n) {
      const double v = pcm[(first + n) * channels];
      const double angle = 2 * kPi * k * n / count;
      re += v * std::cos(angle);
      im += v * std::sin(angle);
    }
    const double power = re * re + im * im;
    const double f = static_cast<double>(k) / count;
    total += power;
    if (f >= lo && f < hi) inside += power;
  }
  // Pure silence has no power to divide by and gives 0.
  return total > 0 ? inside / total : 0;
}

double Rms(const std::vector<int16_t>& pcm, int channels, size_t first, size_t count) {
  double sum = 0;
  for (size_t n = 0; n < count; ++n) {
    const double v = pcm[(first + n) * channels];
    sum += v * v;
  }
  return std::sqrt(sum / count);
}

TEST(EnhancedStream, HalfRateToneLandsInTheUpperHalfAtTwiceTheRate) {
  TempDir dir;
  const int f = 64;
  // One full frame and 79 repeats are 80 enhancement frames, two for each Layer III frame, so 40
  // frames come out. Each holds 576 samples per channel at 22050 Hz and becomes 1152 at 44100 Hz.
  const std::vector<uint8_t> kel =
      Mux(dir, "--silent 2 22050 2",
          "full res=2 tone0=" + std::to_string(f) + " g0 t0=188 g1 t0=188\nrepeat 79\n");
  ASSERT_FALSE(kel.empty());
  const test::DecodeResult decoded = test::DecodeAll(kel);
  ASSERT_EQ(decoded.framesDecoded, 40);
  EXPECT_EQ(decoded.framesLost, 0);
  EXPECT_EQ(decoded.firstInfo.sampleRate, 44100);
  EXPECT_EQ(decoded.firstInfo.enhancement, 0);
  ASSERT_EQ(decoded.pcm.size(), 40u * 1152 * 2);

  const double rate = 44100;
  const size_t first = 10 * 1152, count = 16384; // well after the first glide
  // Field 64 gives 192 / 512 of the output rate, 16537.5 Hz, which is above the 11025 Hz that the
  // half-rate base can reach.
  const double tone = (128.0 + f) / 512 * rate;
  for (int c = 0; c < 2; ++c) {
    EXPECT_NEAR(Amplitude(decoded.pcm, 2, c, first, count, rate, tone) / 32768, 0.25, 0.01);
  }
  // The silent base leaves the lower half empty.
  for (double probe = 500; probe < rate / 4 - 500; probe += 437) {
    EXPECT_LT(Amplitude(decoded.pcm, 2, 0, first, count, rate, probe), 2.0) << probe << " Hz";
  }
}

TEST(EnhancedStream, NoiseLevelsShapeTheirOwnOutputBands) {
  TempDir dir;
  for (int band : {0, 3, 6}) { // seven bands at most are carried
    SCOPED_TRACE(testing::Message() << "band " << band);
    double power[2];
    for (int step = 0; step < 2; ++step) {
      // Levels 176 and 188 are compared, with the same band and script otherwise.
      const int level = 176 + 12 * step; // one doubling apart
      const std::string n = " n" + std::to_string(band) + "=" + std::to_string(level);
      const std::string script = "full nb=7 res=2 g0" + n + " g1" + n + "\nrepeat 79\n";
      const test::DecodeResult decoded = test::DecodeAll(Mux(dir, "--silent 2 22050 2", script));
      ASSERT_EQ(decoded.framesDecoded, 40);
      // Both channels over 34 frames: noise power is a random estimate.
      const size_t first = 4 * 1152, frames = 34 * 1152;
      power[step] = 0;
      for (size_t i = 2 * first; i < 2 * (first + frames); ++i) {
        power[step] += static_cast<double>(decoded.pcm[i]) * decoded.pcm[i];
      }
      if (step == 1) {
        // The upper half is cut into bands of 1/32 of the output rate, starting at 8/32: band 3
        // spans 11/32 to 12/32, about 15159 to 16538 Hz. The check below widens this by half a
        // band on each side for the filters' slopes.
        const double lo = (8.0 + band) / 32, hi = (9.0 + band) / 32;
        EXPECT_GT(BandFraction(decoded.pcm, 2, first, 2048, lo - 1.0 / 64, hi + 1.0 / 64), 0.95);
      }
    }
    // The root turns the power ratio into an amplitude ratio, which is what doubles over 12
    // levels. The tolerance leaves room for the randomness of the noise.
    EXPECT_NEAR(std::sqrt(power[1] / power[0]), 2.0, 0.12);
  }
}

TEST(EnhancedStream, FullRateBaseIsDelayedBy68FramesUnderTheUpperBand) {
  const std::vector<uint8_t> base = test::EncodeWithLame("--nores -t -b 128", 44100, 2, 1.0);
  if (base.empty()) GTEST_SKIP() << "lame is not installed";
  TempDir dir;
  const std::string basePath = dir.Write("base.mp3", base);
  // No tones, every noise band at level 0: the upper band stays far below one step.
  const std::vector<uint8_t> kel = Mux(dir, "--rewrap '" + basePath + "'", "full\nrepeat 60\n");
  const test::DecodeResult plain = test::DecodeAll(base);
  const test::DecodeResult enhanced = test::DecodeAll(kel);
  ASSERT_EQ(enhanced.framesDecoded, plain.framesDecoded);
  EXPECT_EQ(enhanced.firstInfo.sampleRate, 44100);
  ASSERT_EQ(enhanced.pcm.size(), plain.pcm.size());
  auto maxDiff = [&](long delay) {
    int worst = 0;
    // Indices count interleaved stereo values, so a delay of d frames is 2 * d values. Starting at
    // 400 keeps the source index positive: with a delay of 69 it begins at 262.
    for (size_t i = 2 * 200; i < plain.pcm.size(); ++i) {
      const long from = static_cast<long>(i) - 2 * delay;
      worst = std::max(worst, std::abs(enhanced.pcm[i] - plain.pcm[from]));
    }
    return worst;
  };
  EXPECT_LE(maxDiff(68), 2);
  // One frame less or more must clearly mismatch; otherwise a quiet or slowly changing signal
  // would pass at 68 without proving the delay.
  EXPECT_GT(maxDiff(67), 50);
  EXPECT_GT(maxDiff(69), 50);
  // Until the delay line has filled, its cleared history plays, so the first 68 frames are near
  // silence.
  for (size_t i = 0; i < 2 * 68; ++i)
    EXPECT_LE(std::abs(enhanced.pcm[i]), 2);
}

// Per-frame enhancement indicator of a stream.
std::vector<int32_t> Indicators(const std::vector<uint8_t>& bytes) {
  test::InitialiseLibrary();
  test::MemorySource source;
  source.data = bytes.data();
  source.size = bytes.size();
  test::PcmCollector pcm;
  DecoderInstance* decoder =
      DecoderCreate(test::MemorySource::Read, &source, test::PcmCollector::Sink, &pcm);
  std::vector<int32_t> indicators;
  // Each turn adds one entry: the indicator of a decoded frame, or 99 for a lost one, so the
  // positions in the result match the frame numbers as long as each loss is a single frame. A
  // failed resync ends the list early.
  for (int r; (r = DecoderDecodeFrame(decoder)) != DECODER_END_OF_DATA;) {
    if (r != DECODER_OK) {
      indicators.push_back(99); // a lost frame
      if (DecoderResync(decoder) != DECODER_OK) break;
      continue;
    }
    StreamInfo info;
    DecoderGetInfo(decoder, &info);
    indicators.push_back(info.enhancement);
  }
  DecoderDestroy(decoder);
  return indicators;
}

TEST(EnhancedStream, DamagedEnhancementFrameLosesStepUntilTheNextFullFrame) {
  TempDir dir;
  // Two enhancement frames per Layer III frame: frames 0..3 in step, a truncated short frame
  // opens frame 4, the parser refuses short frames until the full frame that opens frame 6.
  const std::string script = "full res=2 tone0=10 g0 t0=100 g1 t0=100\n"
                             "short\nrepeat 6\n"
                             "fault truncate=1\nshort\n"
                             "short\nrepeat 2\n"
                             "full res=2 tone0=10 g0 t0=100 g1 t0=100\nshort\nrepeat 4\n";
  const std::vector<int32_t> indicators = Indicators(Mux(dir, "--silent 2 22050 2", script));
  // The script gives 8 enhancement frames in step, 4 from the fault on and 6 from the second full
  // frame: 4, 2 and 3 Layer III frames. Losing step shows as -1 and not as 99, because the base
  // frames still decode.
  const std::vector<int32_t> expected = {0, 0, 0, 0, -1, -1, 0, 0, 0};
  EXPECT_EQ(indicators, expected);

  // On a real base the damage costs no Layer III frame and no base audio: the two decodings
  // differ only in the upper band.
  const std::vector<uint8_t> base = test::EncodeWithLame("--nores -t -b 64", 22050, 2, 1.5);
  if (base.empty()) GTEST_SKIP() << "lame is not installed";
  const std::string basePath = dir.Write("base.mp3", base);
  const std::string clean = "full res=2 tone0=10 g0 t0=100 g1 t0=100\nshort\nrepeat 60\n";
  // No full frame follows the fault, so the enhancement stays out of step to the end, while the
  // clean stream keeps its tone.
  const std::string damaged = "full res=2 tone0=10 g0 t0=100 g1 t0=100\nshort\nrepeat 6\n"
                              "fault truncate=1\nshort\nshort\nrepeat 51\n";
  const test::DecodeResult good = test::DecodeAll(Mux(dir, "--rewrap '" + basePath + "'", clean));
  const test::DecodeResult bad = test::DecodeAll(Mux(dir, "--rewrap '" + basePath + "'", damaged));
  EXPECT_EQ(bad.framesLost, 0);
  ASSERT_EQ(bad.framesDecoded, good.framesDecoded);
  ASSERT_EQ(bad.pcm.size(), good.pcm.size());
  std::vector<int16_t> difference(good.pcm.size());
  for (size_t i = 0; i < good.pcm.size(); ++i) {
    difference[i] = static_cast<int16_t>(good.pcm[i] - bad.pcm[i]);
  }
  // The fault opens frame 4; measuring from frame 6 leaves the change two frames to settle.
  const size_t first = 6 * 1152, count = 2048;
  // The difference must be there at all, or the band check below would pass on silence, for which
  // the fraction is 0.
  EXPECT_GT(Rms(difference, 2, first, count), 1.0);
  EXPECT_LT(BandFraction(difference, 2, first, count, 0.0, 0.2), 0.01);
}

TEST(EnhancedStream, ThreeFrameModeMakesTheDriverCallExactlyThreeTimes) {
  // One silent MPEG-2 frame whose main data holds a full frame announcing three enhancement
  // frames and three short frames after it: the fourth must stay unread.
  const uint32_t header = 0xFFF3E000; // MPEG-2, 160 kbit/s, 22050 Hz, stereo
  std::vector<uint8_t> frame = test::SilentFrame(header);
  EnhancementParams set{};
  set.levelResolution = 2;
  set.channelCount = 2;
  set.frameMode = 1;
  set.transientQuarter = -1;
  set.toneEnabled[0] = 1;
  set.toneFrequency[0] = 20;
  set.toneLevel[0][0] = set.toneLevel[1][0] = 150;
  // The frame writer starts behind the 4-byte header and the 17 bytes of side information of a
  // stereo MPEG-2 frame, where the main data begins.
  size_t at = 4 + 17;
  uint32_t error = 0;
  at += EnhancementWriteFullFrame(&set, &frame[at], frame.size() - at, &error);
  ASSERT_EQ(error, 0u);
  EnhancementParams current = set;
  for (uint32_t i = 0; i < 3; ++i) {
    // The three short frames carry the numbers 1, 2 and 0 and the tone fields 21, 22 and 23, so
    // the field found after decoding tells which frame was the last one read.
    EnhancementParams next = current;
    next.toneFrequency[0] = 21 + i;
    const uint32_t written = EnhancementWriteShortFrame(&current, &next, (i + 1) % 3, &frame[at],
                                                        frame.size() - at, &error);
    ASSERT_GT(written, 0u) << error;
    at += written;
    // A short frame is written against the set before it, so the writer's own copy has to advance
    // exactly as the decoder's does.
    EnhancementApplyShortFrame(&current, &next);
  }
  test::InitialiseLibrary();
  test::MemorySource source;
  source.data = frame.data();
  source.size = frame.size();
  test::PcmCollector pcm;
  DecoderInstance* decoder =
      DecoderCreate(test::MemorySource::Read, &source, test::PcmCollector::Sink, &pcm);
  ASSERT_EQ(DecoderDecodeFrame(decoder), DECODER_OK);
  // Field 22 belongs to the second short frame; 23 would mean that the fourth enhancement frame
  // had been read as well. The sequence field holds the number awaited next, here 0.
  EXPECT_EQ(decoder->enhancementState->current.toneFrequency[0], 22);
  EXPECT_EQ(decoder->enhancementState->sequence, 0u); // full frame, then shorts 1 and 2
  EXPECT_EQ(decoder->enhancement, 0);
  DecoderDestroy(decoder);
}

TEST(EnhancedStream, PlainStreamsDecodeAsBeforeTheEnhancementLayer) {
  // Digests of the output before the enhancement layer existed.
  struct Known {
    std::string path;
    size_t values;
    uint64_t digest;
  };
  const std::string vectors = test::VectorsDir();
  // The sample file is checked on every run, the conformance vectors only where their directory is
  // found.
  std::vector<Known> known = {{KELVO_SOURCE_DIR "/data/sample.mp3", 269568, 0x8c36eec8462c9033ull}};
  if (!vectors.empty()) {
    known.push_back({vectors + "/l3-compl.bit", 249984, 0x6fa89400bd8570d8ull});
    known.push_back({vectors + "/M2L3_noise.bit", 444672, 0x3baac21beea8429bull});
    known.push_back({vectors + "/l3-he_mode.bit", 262656, 0x0a9e26d365b121a8ull});
  }
  for (const Known& k : known) {
    const test::DecodeResult decoded = test::DecodeAll(test::ReadFile(k.path));
    uint64_t digest = 1469598103934665603ull;
    for (int16_t v : decoded.pcm) {
      // Without the cast a negative sample would be sign-extended and flip the upper 48 bits of
      // the digest. The stored digests depend on this step, on the start value and on the
      // multiplier, so none of them can change alone.
      digest ^= static_cast<uint16_t>(v);
      digest *= 1099511628211ull;
    }
    EXPECT_EQ(decoded.pcm.size(), k.values) << k.path;
    EXPECT_EQ(digest, k.digest) << k.path;
    EXPECT_EQ(decoded.firstInfo.enhancement, -1) << k.path;
  }
}

TEST(EnhancedStream, KelvoDecodeSaysTheEnhancementWasOn) {
  TempDir dir;
  const std::string kel = dir.Write("tone.kel", Mux(dir, "--silent 2 22050 2",
                                                    "full res=2 tone0=1 g0 t0=150\n"
                                                    "repeat 19\n"));
  // The summary is expected on standard error, so that is what is redirected into the file read
  // below.
  const std::string command = "'" + kDecode + "' '" + kel + "' -o '" + dir.path + "/tone.wav' 2>'" +
                              dir.path + "/summary.txt'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::vector<uint8_t> summary = test::ReadFile(dir.path + "/summary.txt");
  const std::string text(summary.begin(), summary.end());
  EXPECT_NE(text.find("Kelvo enhancement on"), std::string::npos) << text;
  EXPECT_NE(text.find("output 44100 Hz"), std::string::npos) << text;
}

} // namespace
