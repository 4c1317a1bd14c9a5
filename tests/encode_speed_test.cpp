// The encoder's fast paths against the plain computations they stand for, bit for bit: the
// analysis must write the same bytes whichever runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "encode/analysis_worker.h"
#include "encode/band_median.h"
#include "encode/band_spectrum.h"
#include "encode/level_decibels.h"
#include "encode/muxed_stream.h"
#include "encode/transient_detector.h"
#include "encode/upper_band_energies_fast.h"
#include "encode_test_support.h"

namespace {

// Each kernel test gives a fast routine and a plain reference the same seeded random input and
// compares the doubles with memcmp, so even a difference in the last bit, or between 0.0 and -0.0,
// fails. The two worker tests drive the analysis through its create, make room, input, take, end
// and destroy calls. AnalyseAll plays the encoder's part once inline and once threaded, and the
// byte vectors must match. Fixed seeds make a failure repeat from run to run.
bool SameBits(const double* a, const double* b, size_t count) {
  return std::memcmp(a, b, count * sizeof(double)) == 0;
}

// The detector's own block energies, and the per-sample squares where its version gives them
// (returns whether it did).
template <typename Plain>
bool RunPlain(Plain plain, const TransientDetector& detector, const double* samples, uint32_t count,
              uint32_t blocks, double* energies, double* squares) {
  // The choice is made at compile time, and the branch not taken is not instantiated. That is why
  // this is a template: in a plain function, the call with the wrong number of arguments would not
  // compile.
  if constexpr (std::is_invocable_v<Plain, const TransientDetector*, const double*, uint32_t,
                                    uint32_t, double*, double*>) {
    plain(&detector, samples, count, blocks, energies, squares);
    return true;
  } else {
    plain(&detector, samples, count, blocks, energies);
    return false;
  }
}

TEST(EncodeSpeedKernels, BlockEnergiesMatchThePlainFilter) {
  TransientDetector detector;
  TransientDetectorInit(&detector);
  std::mt19937 random(7);
  std::normal_distribution<double> normal(0.0, 0.3);
  // Whole histories, and counts shorter than the blocks that end inside a group of outputs or
  // (2286) just past the last group whose taps all lie inside.
  const struct {
    uint32_t count, blocks;
  } cases[] = {{2304, 24}, {2300, 24}, {2286, 24}, {2304, 20}, {1000, 12}, {40, 3}, {1, 2}, {0, 2}};
  for (const auto& c : cases) {
    // The extra element gives the count of 0 a real buffer to point at.
    std::vector<double> samples(c.count + 1);
    for (double& v : samples)
      v = normal(random);
    std::vector<double> plain(c.blocks), fast(c.blocks), alone(c.blocks);
    // A square cannot be negative, so a -1.0 still in place afterwards marks an element that was
    // not written.
    std::vector<double> plainSquares(c.count + 1, -1.0), fastSquares(c.count + 1, -1.0);
    const bool squares = RunPlain(&UpperBandBlockEnergies, detector, samples.data(), c.count,
                                  c.blocks, plain.data(), plainSquares.data());
    UpperBandBlockEnergiesFast(&detector, samples.data(), c.count, c.blocks, fast.data(),
                               fastSquares.data());
    // The call without squares must give the same energies as the call with them.
    UpperBandBlockEnergiesFast(&detector, samples.data(), c.count, c.blocks, alone.data());
    EXPECT_TRUE(SameBits(plain.data(), fast.data(), c.blocks))
        << "count " << c.count << ", blocks " << c.blocks;
    EXPECT_TRUE(SameBits(plain.data(), alone.data(), c.blocks)) << "count " << c.count;
    // When the plain version gives no squares, plainSquares is still full of -1.0 and a comparison
    // would fail for no reason.
    if (squares) {
      EXPECT_TRUE(SameBits(plainSquares.data(), fastSquares.data(), c.count + 1))
          << "count " << c.count;
    }
    // Each whole block's squares, summed in order, make its energy; past the count none is
    // written.
    for (uint32_t b = 0; b < c.blocks && (b + 1) * kTransientBlock <= c.count; ++b) {
      // Floating-point addition depends on its order, so a sum taken in another order could differ
      // in the last bits and fail the exact comparison below.
      double sum = 0.0;
      for (uint32_t i = 0; i < kTransientBlock; ++i)
        sum += fastSquares[b * kTransientBlock + i];
      const double energy = sum / kTransientBlock;
      EXPECT_TRUE(SameBits(&energy, &fast[b], 1)) << "count " << c.count << ", block " << b;
    }
    EXPECT_EQ(fastSquares[c.count], -1.0);
  }
}

TEST(EncodeSpeedKernels, BandMedianIsTheNthElement) {
  std::mt19937 random(3);
  std::exponential_distribution<double> power(1.0);
  std::uniform_int_distribution<int> few(0, 3);
  // The pattern depends on the round, not the bin, so one round fills the whole array one way; 400
  // rounds give each of the five patterns 80 turns.
  for (int round = 0; round < 400; ++round) {
    double bins[kBandBins];
    for (uint32_t k = 0; k < kBandBins; ++k) {
      // Random powers, then ties, zeros and ordered runs, which pick bad pivots.
      switch (round % 5) {
      case 0:
        bins[k] = power(random);
        break;
      case 1:
        bins[k] = few(random);
        break;
      case 2:
        bins[k] = 0.0;
        break;
      case 3:
        bins[k] = k;
        break;
      default:
        bins[k] = kBandBins - k + (k % 2) * 1e-12;
      }
    }
    double sorted[kBandBins];
    // Both nth_element and BandMedian take a writable array, so the reference works on a copy made
    // before either runs and both start from the same order.
    std::memcpy(sorted, bins, sizeof sorted);
    // The median here is the element at index kBandBins / 2 in sorted order, with no averaging of
    // two middle values: of 8 values it would be the fifth smallest.
    std::nth_element(sorted, sorted + kBandBins / 2, sorted + kBandBins);
    const double median = BandMedian(bins);
    EXPECT_TRUE(SameBits(&median, &sorted[kBandBins / 2], 1)) << "round " << round;
  }
}

TEST(EncodeSpeedKernels, NearestLevelMatchesTheSearchByLogarithms) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> db(-120.0, 10.0);
  double law[kCodedLevels];
  // The levels rise by half a decibel a step on average, but the random part spans 130 dB, so
  // neighbours are often out of order and a search that assumed a rising table would fail.
  for (int32_t v = 0; v < kCodedLevels; ++v)
    law[v] = std::pow(10.0, (db(random) + v * 0.5) / 20.0);
  law[5] = 0.0; // a level that measured nothing
  LevelDecibels table;
  LevelDecibelsInit(law, &table);
  const auto plainError = [&](int32_t v, double wanted) {
    // The law holds amplitudes and wanted is a power, so the level is squared first. For the same
    // reason the law divides decibels by 20 and wanted divides them by 10.
    return std::fabs(PowerDb(law[v] * law[v]) - PowerDb(wanted));
  };
  for (int32_t step : {1, 4}) {
    // The highest multiple of step that is still a level: a last level of 15 with step 4 would
    // give 12.
    const int32_t top = (kCodedLevels - 1) / step * step;
    for (int i = 0; i < 500; ++i) {
      // The first pass asks for zero power, the silent edge case; the others spread from -120 to
      // 10 dB.
      const double wanted = i == 0 ? 0.0 : std::pow(10.0, db(random) / 10.0);
      // Level 0 is the first candidate and the comparison is strict, so on a tie the lowest level
      // wins. NearestLevelDb has to settle ties the same way.
      int32_t best = 0;
      for (int32_t v = step; v <= top; v += step)
        if (plainError(v, wanted) < plainError(best, wanted)) best = v;
      const double wantedDb = PowerDb(wanted);
      ASSERT_EQ(NearestLevelDb(table, step, top, wantedDb), best) << "wanted " << wanted;
      const double error = LevelErrorDb(table, best, wantedDb);
      const double plain = plainError(best, wanted);
      EXPECT_TRUE(SameBits(&error, &plain, 1));
    }
  }
}

// Spectra through a spectrum whose kept windows are replaced in turn give the bits of a fresh
// spectrum's first window of each length.
TEST(EncodeSpeedKernels, KeptWindowsGiveTheSameSpectra) {
  BandSpectrum reused;
  ASSERT_TRUE(BandSpectrumInit(&reused));
  std::mt19937 random(5);
  std::normal_distribution<double> normal(0.0, 0.5);
  // A full kSpectrumSize samples from offset 2 at stride 2 end at index 2 * kSpectrumSize, still
  // inside the buffer.
  std::vector<double> samples(2 * kSpectrumSize + 2); // read from offsets 0..2 at stride 2
  for (double& v : samples)
    v = normal(random);
  // Lengths come back after one other length (1152, 576, 1152) and after several, so both a kept
  // window and a replaced one are met. 577 beside 576 would expose a window picked by a near
  // length, and 1 is the shortest.
  const uint32_t lengths[] = {1152, 576, 1152, 768, 384, 192, 2048, 1152, 577, 576, 1, 2048};
  std::vector<double> power(kSpectrumBins), fresh(kSpectrumBins);
  for (uint32_t round = 0; round < 3; ++round) {
    for (uint32_t length : lengths) {
      BandSpectrumPower(&reused, samples.data() + round, 2, length, power.data());
      BandSpectrum first;
      ASSERT_TRUE(BandSpectrumInit(&first));
      BandSpectrumPower(&first, samples.data() + round, 2, length, fresh.data());
      BandSpectrumFree(&first);
      EXPECT_TRUE(SameBits(power.data(), fresh.data(), kSpectrumBins)) << "length " << length;
    }
  }
  BandSpectrumFree(&reused);
}

// The enhancement bytes of every frame of a signal fed in uneven chunks, the muxer asking for
// frame k once the input reaches its block's end plus lag[k % 5] frames (negative: before the
// block is whole, as at the end of the input).
std::vector<encode_test::Bytes> AnalyseAll(bool threaded, int32_t channels) {
  constexpr uint32_t kRing = 8 * kEnhancementBlock;
  const int32_t lag[5] = {300, -200, 1500, 0, 2400};
  const std::vector<float> input = encode_test::MusicLike(44100, channels, 3.0, 0.2);
  const int64_t total = static_cast<int64_t>(input.size()) / channels;
  EncoderAlignment alignment;
  EncoderAlignmentInit(&alignment, 576, 1);
  EnhancementAnalyser* analyser = EnhancementAnalyserCreate(44100, channels);
  std::vector<float> ring(kRing * static_cast<size_t>(channels));
  AnalysisWorker* worker = AnalysisWorkerCreate(EncodeMemory{std::malloc, std::free}, analyser,
                                                ring.data(), kRing, channels, alignment, threaded);
  std::vector<encode_test::Bytes> frames;
  // A failed setup returns no frames, which the caller's check on the frame count turns into a
  // failure.
  if (!analyser || !worker) return frames;
  const auto take = [&](int64_t k) {
    encode_test::Bytes bytes(kMaxEnhancementBytes);
    // The vector shrinks to the size returned, so a refused frame is recorded as an empty one.
    bytes.resize(AnalysisWorkerTake(worker, k, bytes.data(), kMaxEnhancementBytes));
    frames.push_back(bytes);
  };
  // Blocks rounded up, plus one more frame: an input of 2.5 blocks gives 4 frames.
  const int64_t frameCount = (total + kEnhancementBlock - 1) / kEnhancementBlock + 1;
  int64_t fed = 0;
  uint32_t chunkSeed = 1;
  while (fed < total) {
    // A fixed generator gives the inline and threaded runs the same chunk sizes, from 1 to
    // kEnhancementBlock frames, with the last cut to what remains. The high bits are used because
    // the low bits of such a generator repeat quickly.
    chunkSeed = chunkSeed * 1103515245u + 12345u;
    const int64_t n = std::min<int64_t>(1 + (chunkSeed >> 16) % kEnhancementBlock, total - fed);
    // Room has to be made before the copy: once the ring has wrapped, the new frames land on slots
    // that held the input of kRing frames earlier.
    AnalysisWorkerMakeRoom(worker, static_cast<uint32_t>(n));
    for (int64_t i = 0; i < n; ++i)
      for (int32_t c = 0; c < channels; ++c)
        ring[static_cast<size_t>((fed + i) % kRing) * channels + c] =
            input[static_cast<size_t>(fed + i) * channels + c];
    fed += n;
    // The worker is told after the samples are in the ring, and gets the running total, not the
    // size of the chunk.
    AnalysisWorkerInput(worker, fed);
    for (int64_t k = static_cast<int64_t>(frames.size()); k < frameCount; ++k) {
      const int64_t due = AnalysisBlockStart(&alignment, k) + kEnhancementBlock + lag[k % 5];
      // Frames have to be taken in order, so the loop stops at the first one not due, even if a
      // later frame with a smaller lag could already be asked for.
      if (due > fed) break;
      take(k);
    }
  }
  AnalysisWorkerEnd(worker);
  // The frames whose due point lies beyond the input are taken once the end has been announced.
  while (static_cast<int64_t>(frames.size()) < frameCount)
    take(static_cast<int64_t>(frames.size()));
  // The worker was given the analyser and a pointer into the ring, so it goes before both.
  AnalysisWorkerDestroy(worker);
  EnhancementAnalyserDestroy(analyser);
  return frames;
}

TEST(EncodeSpeedWorker, ThreadedAnalysisWritesTheInlineBytes) {
  for (int32_t channels : {1, 2}) {
    const std::vector<encode_test::Bytes> plain = AnalyseAll(false, channels);
    const std::vector<encode_test::Bytes> threaded = AnalyseAll(true, channels);
    // Two failed setups would give two equal empty lists, so the size is checked before the
    // contents.
    ASSERT_GT(plain.size(), 100u);
    ASSERT_EQ(threaded.size(), plain.size());
    for (size_t k = 0; k < plain.size(); ++k) {
      ASSERT_FALSE(plain[k].empty()) << "frame " << k;
      EXPECT_EQ(threaded[k], plain[k]) << channels << " channels, frame " << k;
    }
  }
}

TEST(EncodeSpeedWorker, FramesOutOfOrderAreRefused) {
  for (bool threaded : {false, true}) {
    EncoderAlignment alignment;
    EncoderAlignmentInit(&alignment, 576, 1);
    EnhancementAnalyser* analyser = EnhancementAnalyserCreate(44100, 1);
    ASSERT_NE(analyser, nullptr);
    std::vector<float> ring(4 * kEnhancementBlock);
    AnalysisWorker* worker =
        AnalysisWorkerCreate(EncodeMemory{std::malloc, std::free}, analyser, ring.data(),
                             4 * kEnhancementBlock, 1, alignment, threaded);
    ASSERT_NE(worker, nullptr);
    // No input is fed; announcing the end is enough for frame 0 to be taken.
    AnalysisWorkerEnd(worker);
    uint8_t out[kMaxEnhancementBytes];
    EXPECT_EQ(AnalysisWorkerTake(worker, 1, out, sizeof out), 0u);
    // The refusal of frame 1 just before must not have moved the worker on: frame 0 is still the
    // next one.
    EXPECT_GT(AnalysisWorkerTake(worker, 0, out, sizeof out), 0u);
    EXPECT_EQ(AnalysisWorkerTake(worker, 0, out, sizeof out), 0u);
    // Frame 1 is now next in order, so the two-byte buffer is what makes this fail.
    EXPECT_EQ(AnalysisWorkerTake(worker, 1, out, 2), 0u); // capacity short
    AnalysisWorkerDestroy(worker);
    EnhancementAnalyserDestroy(analyser);
  }
}

} // namespace
