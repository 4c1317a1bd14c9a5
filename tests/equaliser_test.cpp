// The equaliser: untouched output while off or flat, the response on steady tones at the ten
// centres (a lame stream, and the enhancement's tones of a Kelvo stream), a slider moved while
// a tone plays, saturation, the per-line tables, and settings set from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine/instance.h"
#include "enhance/enhancement.h"
#include "layer3/stages.h"
#include "stream/stream.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr double kPi = 3.14159265358979323846;
constexpr double kCentres[DECODER_EQ_BANDS] = {60,   170,  310,   600,   1000,
                                               3000, 6000, 12000, 14000, 16000};

DecoderEqualiser Settings(double preamp, std::vector<double> bands, int32_t on = 1) {
  DecoderEqualiser eq{};
  eq.on = on;
  eq.preampDb = preamp;
  for (int b = 0; b < DECODER_EQ_BANDS; ++b)
    eq.bandDb[b] = bands.empty() ? 0.0 : bands[b];
  return eq;
}

DecoderEqualiser OneBand(int band, double db) {
  std::vector<double> bands(DECODER_EQ_BANDS, 0.0);
  bands[band] = db;
  return Settings(0, bands);
}

DecoderEqualiser Alternating() {
  std::vector<double> bands;
  for (int b = 0; b < DECODER_EQ_BANDS; ++b)
    bands.push_back(b % 2 == 0 ? 12.0 : -12.0);
  return Settings(0, bands);
}

struct Decoded {
  std::vector<int16_t> pcm;
  int32_t rate = 0;
  int32_t channels = 0;
  size_t changedAt = 0; // values delivered before the change was set
};

// A decoder over bytes in memory, collecting what it delivers.
struct Player {
  test::MemorySource source;
  test::PcmCollector collector;
  DecoderInstance* decoder = nullptr;

  explicit Player(const Bytes& bytes) {
    test::InitialiseLibrary();
    source.data = bytes.data();
    source.size = bytes.size();
    decoder =
        DecoderCreate(test::MemorySource::Read, &source, test::PcmCollector::Sink, &collector);
  }
  ~Player() { DecoderDestroy(decoder); }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;
};

// Decodes a whole stream with the equaliser set before the first frame (when settings is not
// null) and, when change is not null, set again once `changeAfter` frames are decoded.
Decoded Decode(const Bytes& bytes, const DecoderEqualiser* settings,
               const DecoderEqualiser* change = nullptr, long changeAfter = 0) {
  Decoded out;
  Player player(bytes);
  DecoderInstance* decoder = player.decoder;
  if (decoder == nullptr) return out;
  if (settings != nullptr) {
    EXPECT_EQ(DecoderSetEqualiser(decoder, settings), 0);
  }
  long frames = 0;
  for (long step = 0; step < static_cast<long>(bytes.size()) + 16; ++step) {
    const int r = DecoderDecodeFrame(decoder);
    if (r == DECODER_OK) {
      StreamInfo info{};
      DecoderGetInfo(decoder, &info);
      out.channels = info.channels;
      out.rate = info.sampleRate;
      if (change != nullptr && ++frames == changeAfter) {
        out.changedAt = player.collector.samples.size();
        EXPECT_EQ(DecoderSetEqualiser(decoder, change), 0);
      }
      continue;
    }
    if (r != DECODER_FRAME_LOST || DecoderResync(decoder) != DECODER_OK) break;
  }
  out.pcm = std::move(player.collector.samples);
  return out;
}

// Level in dB (full scale 1.0) of channel 0 at hz: a Hann-windowed DFT over `length` frames from
// `first`, which a steady sine of amplitude A gives as 20 log10 A.
double LevelDb(const Decoded& d, double hz, size_t first, size_t length) {
  double re = 0, im = 0, weights = 0;
  for (size_t n = 0; n < length; ++n) {
    const size_t at = (first + n) * d.channels;
    if (at >= d.pcm.size()) break;
    const double w = 0.5 - 0.5 * std::cos(2 * kPi * (n + 0.5) / length);
    const double phase = 2 * kPi * hz * static_cast<double>(first + n) / d.rate;
    re += w * d.pcm[at] / 32768.0 * std::cos(phase);
    im -= w * d.pcm[at] / 32768.0 * std::sin(phase);
    weights += w;
  }
  return 20 * std::log10(2 * std::hypot(re, im) / weights + 1e-300);
}

class Equaliser : public ::testing::Test {
protected:
  void SetUp() override {
    char name[] = "/tmp/kelvo-equaliser-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override { (void)std::system(("rm -rf '" + dir + "'").c_str()); }

  // A mono WAV of sines (frequency, amplitude) at rate, encoded by lame; empty without lame.
  Bytes LameTones(const std::vector<std::pair<double, double>>& tones, int rate, double seconds,
                  const std::string& options) {
    const std::string wav = dir + "/tones.wav", mp3 = dir + "/tones.mp3";
    const uint32_t frames = static_cast<uint32_t>(rate * seconds);
    Bytes bytes;
    auto put = [&bytes](uint32_t v, int n) {
      for (int i = 0; i < n; ++i)
        bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    const char* riff = "RIFF";
    bytes.insert(bytes.end(), riff, riff + 4);
    put(36 + 2 * frames, 4);
    const char* fmt = "WAVEfmt ";
    bytes.insert(bytes.end(), fmt, fmt + 8);
    put(16, 4), put(1, 2), put(1, 2), put(rate, 4), put(2 * rate, 4), put(2, 2), put(16, 2);
    const char* data = "data";
    bytes.insert(bytes.end(), data, data + 4);
    put(2 * frames, 4);
    for (uint32_t n = 0; n < frames; ++n) {
      double v = 0;
      for (const auto& tone : tones)
        v += tone.second * std::sin(2 * kPi * tone.first * n / rate);
      put(static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767))), 2);
    }
    test::WriteBytes(wav, bytes);
    const std::string command = "lame --quiet " + options + " " + test::Quote(wav) + " " +
                                test::Quote(mp3) + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    return test::ReadFile(mp3);
  }

  std::string dir;
};

bool HaveLame() {
  return std::system("command -v lame >/dev/null 2>&1") == 0;
}

// One row of a response table: the settings, and the gain each tone must get.
struct ResponseCase {
  std::string name;
  DecoderEqualiser settings;
  std::vector<double> expectedDb; // per tone
  double toleranceDb;
};

// Ten tones at the centres (or the tones given), each the band's own.
std::vector<ResponseCase> ResponseCases(const std::vector<int>& bands) {
  std::vector<ResponseCase> cases;
  for (int b : bands) {
    std::vector<double> expected(bands.size(), 0.0);
    for (size_t t = 0; t < bands.size(); ++t)
      if (bands[t] == b) expected[t] = 12.0;
    cases.push_back({"band " + std::to_string(b) + " +12", OneBand(b, 12.0), expected, 1.5});
  }
  cases.push_back({"all +12, preamp -12",
                   Settings(-12, std::vector<double>(DECODER_EQ_BANDS, 12.0)),
                   std::vector<double>(bands.size(), 0.0), 1.5});
  std::vector<double> alternating;
  for (int b : bands)
    alternating.push_back(b % 2 == 0 ? 12.0 : -12.0);
  cases.push_back({"alternating +12/-12", Alternating(), alternating, 3.0});
  return cases;
}

// Decodes the streams flat and with each case's settings, prints the measured gains (one line
// per tone) and checks them. Tone t is measured in streams[t], or in streams[0] when only one
// is given.
void CheckResponse(const std::vector<Bytes>& streams, const std::vector<double>& hz,
                   const std::vector<int>& bands, double fromSeconds, const char* title) {
  auto streamOf = [&](size_t t) -> const Bytes& { return streams[streams.size() == 1 ? 0 : t]; };
  std::vector<Decoded> flat;
  for (const Bytes& stream : streams)
    flat.push_back(Decode(stream, nullptr));
  ASSERT_GT(flat[0].rate, 0);
  const size_t first = static_cast<size_t>(fromSeconds * flat[0].rate);
  const size_t length = static_cast<size_t>(flat[0].rate); // one second
  for (const Decoded& d : flat)
    ASSERT_GE(d.pcm.size() / d.channels, first + length);
  std::vector<double> base;
  for (size_t t = 0; t < hz.size(); ++t)
    base.push_back(LevelDb(flat[streams.size() == 1 ? 0 : t], hz[t], first, length));
  for (const ResponseCase& c : ResponseCases(bands)) {
    std::printf("%s, %s:\n", title, c.name.c_str());
    std::vector<Decoded> equalised;
    for (size_t t = 0; t < hz.size(); ++t) {
      if (t == 0 || streams.size() > 1) equalised.push_back(Decode(streamOf(t), &c.settings));
      const double gain = LevelDb(equalised.back(), hz[t], first, length) - base[t];
      std::printf("  %8.1f Hz  flat %7.2f dBFS  gain %+6.2f dB (want %+5.1f)\n", hz[t], base[t],
                  gain, c.expectedDb[t]);
      EXPECT_NEAR(gain, c.expectedDb[t], c.toleranceDb) << c.name << " at " << hz[t] << " Hz";
    }
  }
}

// One stream per tone: a boosted 60 Hz tone's own artefacts (the lines' differing gains leave
// some of the transform's aliasing uncancelled, about 30 dB under the tone) would otherwise
// swamp a cut 170 Hz tone beside it.
TEST_F(Equaliser, ResponseOnTonesAtTheTenCentres) {
  if (!HaveLame()) GTEST_SKIP() << "lame is not installed";
  std::vector<Bytes> streams;
  std::vector<double> hz;
  std::vector<int> bands;
  for (int b = 0; b < DECODER_EQ_BANDS; ++b) {
    // Full rate, no lowpass: 12, 14 and 16 kHz are coded.
    streams.push_back(LameTones({{kCentres[b], 0.1}}, 44100, 2.0, "-b 320 -m m --lowpass -1"));
    ASSERT_FALSE(streams.back().empty()) << "lame failed";
    hz.push_back(kCentres[b]);
    bands.push_back(b);
  }
  CheckResponse(streams, hz, bands, 0.8, "44.1 kHz MPEG-1");
}

TEST_F(Equaliser, ResponseOnTheEnhancementTones) {
  if (!HaveLame()) GTEST_SKIP() << "lame is not installed";
  // A half-rate base; the enhancement plays at 44.1 kHz, where field f sounds at
  // (128 + f) / 512 of the rate: 11, 35 and 58 are the steps nearest 12, 14 and 16 kHz.
  const Bytes base = test::EncodeWithLame("--nores -t -b 64", 22050, 2, 3.0);
  ASSERT_FALSE(base.empty());
  const std::string basePath = dir + "/base.mp3", scriptPath = dir + "/tones.txt";
  const std::string kelPath = dir + "/tones.kel";
  test::WriteBytes(basePath, base);
  const std::string script = "full res=2 tone0=11 tone1=35 tone2=58 g0 t0=150 t1=150 t2=150 "
                             "g1 t0=150 t1=150 t2=150\nrepeat 200\n";
  test::WriteBytes(scriptPath, Bytes(script.begin(), script.end()));
  const std::string command = test::Quote(KELVO_BIN_DIR "/kelvo-mux") + " -q --rewrap " +
                              test::Quote(basePath) + " " + test::Quote(scriptPath) + " " +
                              test::Quote(kelPath);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<double> hz;
  for (int field : {11, 35, 58})
    hz.push_back((128.0 + field) / 512.0 * 44100.0);
  // The synthetic tones are exact: one stream carries all three.
  CheckResponse({test::ReadFile(kelPath)}, hz, {7, 8, 9}, 1.0,
                "Kelvo stream, 44.1 kHz from a 22.05 kHz base");
}

// Every conformance vector and a Kelvo stream decode bit for bit alike with no settings, with
// the equaliser off (whatever its gains) and with it on at 0 dB everywhere.
TEST(EqualiserOff, OffOrFlatLeavesTheOutputUntouched) {
  std::vector<std::string> paths = {KELVO_SOURCE_DIR "/data/demo.kel"};
  const std::string vectors = test::VectorsDir();
  if (DIR* d = vectors.empty() ? nullptr : opendir(vectors.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 4 && name.substr(name.size() - 4) == ".bit")
        paths.push_back(vectors + "/" + name);
    }
    closedir(d);
  }
  if (vectors.empty())
    std::printf("conformance vectors not found (KELVO_VECTORS): only the .kel\n");
  const DecoderEqualiser off = Settings(6, {9, -9, 9, -9, 9, -9, 9, -9, 9, -9}, 0);
  const DecoderEqualiser flat = Settings(0, {});
  for (const std::string& path : paths) {
    const Bytes bytes = test::ReadFile(path);
    ASSERT_FALSE(bytes.empty()) << path;
    const Decoded plain = Decode(bytes, nullptr);
    EXPECT_EQ(Decode(bytes, &off).pcm, plain.pcm) << path;
    EXPECT_EQ(Decode(bytes, &flat).pcm, plain.pcm) << path;
  }
}

TEST_F(Equaliser, SliderMovedWhilePlayingNeitherClicksNorLags) {
  if (!HaveLame()) GTEST_SKIP() << "lame is not installed";
  constexpr double kHz = 310, kAmplitude = 0.1;
  const Bytes mp3 = LameTones({{kHz, kAmplitude}}, 44100, 2.0, "-b 192 -m m");
  ASSERT_FALSE(mp3.empty());
  const DecoderEqualiser boost = OneBand(2, 12.0);
  const Decoded d = Decode(mp3, nullptr, &boost, 40);
  ASSERT_GT(d.changedAt, 0u);
  ASSERT_GT(d.pcm.size(), d.changedAt + 22050);
  // The boosted tone's own largest step, with room for the coding noise.
  const double ownStep = 4 * kAmplitude * 32768 * 2 * kPi * kHz / d.rate;
  int largest = 0;
  for (size_t n = 1; n < d.pcm.size(); ++n)
    largest = std::max(largest, std::abs(d.pcm[n] - d.pcm[n - 1]));
  EXPECT_LE(largest, 1.15 * ownStep + 8) << "a jump beyond the tone's own";
  // 50 ms after the change the tone has its new level.
  const size_t settled = d.changedAt + static_cast<size_t>(0.05 * d.rate);
  const double before = LevelDb(d, kHz, d.changedAt - 8192, 8192);
  const double after = LevelDb(d, kHz, settled, 8192);
  EXPECT_NEAR(after - before, 12.0, 1.0);
}

TEST_F(Equaliser, BoostsSaturateAndNeverWrap) {
  if (!HaveLame()) GTEST_SKIP() << "lame is not installed";
  const Bytes mp3 = LameTones({{200, 0.5}}, 44100, 1.0, "-b 192 -m m");
  ASSERT_FALSE(mp3.empty());
  const DecoderEqualiser boost = Settings(0, std::vector<double>(DECODER_EQ_BANDS, 24.0));
  const Decoded flat = Decode(mp3, nullptr);
  const Decoded d = Decode(mp3, &boost);
  ASSERT_EQ(d.pcm.size(), flat.pcm.size());
  // 24 dB is 15.8 times: every sample beyond 1/8 of full scale is driven to the rail of its
  // own sign; a wrapped one would land on the other side.
  size_t loud = 0;
  for (size_t n = 0; n < d.pcm.size(); ++n) {
    if (std::abs(flat.pcm[n]) < 4096) continue;
    ++loud;
    ASSERT_EQ(d.pcm[n], flat.pcm[n] > 0 ? 32767 : -32768) << "sample " << n;
  }
  EXPECT_GT(loud, d.pcm.size() / 2);
}

TEST(EqualiserSettings, InvalidSettingsAndHandlesAreRefused) {
  Player player({});
  DecoderInstance* decoder = player.decoder;
  ASSERT_NE(decoder, nullptr);
  DecoderEqualiser eq = Settings(0, {});
  EXPECT_EQ(DecoderSetEqualiser(nullptr, &eq), -1);
  EXPECT_EQ(DecoderSetEqualiser(decoder, nullptr), -1);
  EXPECT_EQ(StreamSetEqualiser(nullptr, &eq), STREAM_INVALID_HANDLE);
  for (double bad : {NAN, INFINITY, -INFINITY}) {
    eq = Settings(bad, {});
    EXPECT_EQ(DecoderSetEqualiser(decoder, &eq), -1) << bad;
    eq = OneBand(9, bad);
    EXPECT_EQ(DecoderSetEqualiser(decoder, &eq), -1) << bad;
  }
  eq = OneBand(3, 1e300); // clamped, not refused
  EXPECT_EQ(DecoderSetEqualiser(decoder, &eq), 0);
}

// The curve: each slider's value at its centre, flat outside the outer centres, never past the
// two sliders around a frequency, and the clamp to 24 dB taken up by the decoder.
TEST(EqualiserSettings, CurvePassesThroughTheSlidersWithoutOvershoot) {
  const DecoderEqualiser eq = Settings(0, {3, -7, 12, 12, -24, 0, 5, -5, 24, 1});
  for (int b = 0; b < DECODER_EQ_BANDS; ++b)
    EXPECT_NEAR(EqualiserCurveDb(eq, kCentres[b]), eq.bandDb[b], 1e-9) << kCentres[b];
  EXPECT_EQ(EqualiserCurveDb(eq, 10), 3);
  EXPECT_EQ(EqualiserCurveDb(eq, 0), 3);
  EXPECT_EQ(EqualiserCurveDb(eq, 22050), 1);
  for (int b = 0; b + 1 < DECODER_EQ_BANDS; ++b) {
    const double lo = std::min(eq.bandDb[b], eq.bandDb[b + 1]);
    const double hi = std::max(eq.bandDb[b], eq.bandDb[b + 1]);
    for (int i = 1; i < 20; ++i) {
      const double hz = kCentres[b] * std::pow(kCentres[b + 1] / kCentres[b], i / 20.0);
      const double db = EqualiserCurveDb(eq, hz);
      EXPECT_GE(db, lo - 1e-9) << hz;
      EXPECT_LE(db, hi + 1e-9) << hz;
    }
  }
  // A lone slider leaves the centres of the others at 0 dB.
  const DecoderEqualiser lone = OneBand(4, 12);
  EXPECT_NEAR(EqualiserCurveDb(lone, 600), 0, 1e-9);
  EXPECT_NEAR(EqualiserCurveDb(lone, 3000), 0, 1e-9);
}

// The line tables of a 48 kHz MPEG-1 stream: long lines by their own frequency, short windows'
// line f at 3f + w, a mixed block's 36 lowest lines long.
TEST(EqualiserSettings, LinesTakeTheGainOfTheirFrequencyInEachBlockType) {
  Player player({});
  DecoderInstance* decoder = player.decoder;
  ASSERT_NE(decoder, nullptr);
  const DecoderEqualiser eq = Settings(-3, {12, 6, 0, -6, -12, 0, 12, 0, -12, 24});
  const DecoderEqualiser clamped = Settings(-3, {12, 6, 0, -6, -12, 0, 12, 0, -12, 90});
  ASSERT_EQ(DecoderSetEqualiser(decoder, &clamped), 0);
  decoder->frame.sampleRate = 48000;
  decoder->version = 10;
  EqualiserPrepare(decoder);
  const EqualiserTables& tables = decoder->equaliser;
  auto gain = [&eq](double hz) {
    return std::pow(10.0, (EqualiserCurveDb(eq, hz) + eq.preampDb) / 20.0);
  };
  struct Block {
    uint32_t type;
    bool mixed;
  };
  for (Block block : {Block{0, false}, Block{1, true}, Block{2, false}, Block{2, true}}) {
    double lines[576];
    for (double& v : lines)
      v = 1.0;
    Equalise(tables, block.type, block.mixed, lines);
    for (uint32_t i = 0; i < 576; ++i) {
      const bool longLine = block.type != 2 || (block.mixed && i < 36);
      const double hz = longLine ? (i + 0.5) * 48000 / 1152 : (i / 3 + 0.5) * 48000 / 384;
      ASSERT_NEAR(lines[i], gain(hz), 1e-12 * gain(hz))
          << "type " << block.type << " mixed " << block.mixed << " index " << i;
    }
  }
  // The enhancement's factors, for the output rate: tone field f at (128 + f) / 512 of it.
  const EnhancementEqualiser& factors = decoder->enhancementState->equaliser;
  EXPECT_EQ(factors.on, 1);
  EXPECT_NEAR(factors.tone[0], gain(12000), 1e-12);
  EXPECT_NEAR(factors.noise[7], gain(15.5 / 32 * 48000), 1e-12);
}

// The stream's equaliser stays across a seek: the samples after it are those an uninterrupted
// equalised decode gives from there.
TEST(EqualiserSettings, StaysAcrossStreamSeek) {
  test::InitialiseLibrary();
  const DecoderEqualiser eq = Alternating();
  auto play = [&eq](int64_t seekTo, int32_t* channels) {
    std::vector<int16_t> pcm;
    int32_t error = 0;
    Stream* stream = StreamOpenFile(KELVO_SOURCE_DIR "/data/sample.mp3", 0, &error);
    EXPECT_NE(stream, nullptr) << error;
    if (stream == nullptr) return pcm;
    EXPECT_EQ(StreamSetEqualiser(stream, &eq), STREAM_OK);
    if (seekTo > 0) {
      EXPECT_EQ(StreamSeek(stream, seekTo), STREAM_OK);
    }
    const int16_t* samples = nullptr;
    uint32_t count = 0;
    while (StreamDecode(stream, &samples, &count) == STREAM_OK)
      pcm.insert(pcm.end(), samples, samples + count);
    StreamInfo info{};
    StreamGetFrameInfo(stream, &info);
    *channels = info.channels;
    StreamClose(stream);
    return pcm;
  };
  int32_t channels = 0;
  const std::vector<int16_t> whole = play(0, &channels);
  constexpr int64_t kSeek = 30000;
  const std::vector<int16_t> after = play(kSeek, &channels);
  ASSERT_GT(whole.size(), static_cast<size_t>(kSeek * channels));
  const std::vector<int16_t> tail(whole.begin() + kSeek * channels, whole.end());
  EXPECT_TRUE(after == tail) << after.size() << " values after the seek, " << tail.size()
                             << " expected";
}

// Settings set from another thread while frames decode: every granule sees whole settings
// (the run under the thread sanitizer checks the publication), and the decode ends normally.
TEST(EqualiserSettings, SetFromAnotherThreadWhileDecoding) {
  const Bytes bytes = test::ReadFile(KELVO_SOURCE_DIR "/data/sample.mp3");
  ASSERT_FALSE(bytes.empty());
  Player player(bytes);
  DecoderInstance* decoder = player.decoder;
  ASSERT_NE(decoder, nullptr);
  std::atomic<bool> done{false};
  std::atomic<long> sets{0};
  std::thread setter([&] {
    for (long i = 0; !done.load(); ++i) {
      const DecoderEqualiser eq = i % 2 ? Alternating() : Settings(-6, {}, i % 3 != 0);
      EXPECT_EQ(DecoderSetEqualiser(decoder, &eq), 0);
      sets.fetch_add(1);
    }
  });
  while (sets.load() == 0)
    std::this_thread::yield();
  long frames = 0;
  while (DecoderDecodeFrame(decoder) == DECODER_OK)
    ++frames;
  done.store(true);
  setter.join();
  EXPECT_GT(frames, 100);
  EXPECT_GT(sets.load(), 0);
  // Ends on settings of a whole write: one of the two patterns, never a mixture.
  const DecoderEqualiser& taken = decoder->equaliser.settings;
  if (taken.bandDb[0] != 0) {
    EXPECT_EQ(taken.bandDb[1], -12);
    EXPECT_EQ(taken.preampDb, 0);
  } else {
    EXPECT_EQ(taken.bandDb[1], 0);
    EXPECT_EQ(taken.preampDb, -6);
  }
}

} // namespace
