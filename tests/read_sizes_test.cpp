// Decoding depends only on the bytes of the stream, never on how many of them the read
// callback hands over per call: every delivery must give the same results, stream
// parameters and samples as whole reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <dirent.h>
#include <random>
#include <string>
#include <vector>

#include "engine/decoder.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What one decode gives: every result of DecoderDecodeFrame and DecoderResync, the stream
// parameters after each frame call, and the samples.
struct Trace {
  std::vector<int> results;
  std::vector<StreamInfo> infos;
  std::vector<int16_t> pcm;
};

// chunkCycle empty: whole reads.
Trace Decode(const Bytes& bytes, const std::vector<size_t>& chunkCycle) {
  test::InitialiseLibrary();
  Trace trace;
  test::MemorySource source;
  source.data = bytes.data();
  source.size = bytes.size();
  source.chunkCycle = chunkCycle;
  test::PcmCollector collector;
  DecoderInstance* decoder =
      DecoderCreate(test::MemorySource::Read, &source, test::PcmCollector::Sink, &collector);
  if (!decoder) return trace;
  const size_t budget = bytes.size() + 16; // stops a decoder that never ends
  for (size_t step = 0; step < budget; ++step) {
    int r = DecoderDecodeFrame(decoder);
    trace.results.push_back(r);
    StreamInfo info{};
    DecoderGetInfo(decoder, &info);
    trace.infos.push_back(info);
    if (r == DECODER_OK) continue;
    if (r != DECODER_FRAME_LOST) break;
    r = DecoderResync(decoder);
    trace.results.push_back(r);
    if (r != DECODER_OK) break;
  }
  DecoderDestroy(decoder);
  trace.pcm = std::move(collector.samples);
  return trace;
}

bool SameInfo(const StreamInfo& a, const StreamInfo& b) {
  return a.version == b.version && a.layer == b.layer && a.bitrate == b.bitrate &&
         a.sampleRate == b.sampleRate && a.channels == b.channels && a.enhancement == b.enhancement;
}

struct Delivery {
  const char* name;
  std::vector<size_t> chunkCycle;
};

// Sizes from one byte to far more than a frame, mostly small ones.
std::vector<size_t> RandomSizes(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<size_t> sizes(4093);
  for (size_t& size : sizes)
    size = rng() % 4 != 0 ? 1 + rng() % 16 : 1 + rng() % 3000;
  return sizes;
}

const std::vector<Delivery>& ShortDeliveries() {
  static const std::vector<Delivery> deliveries = {
      {"one byte", {1}},
      {"cycling", {1, 2, 3, 5, 7, 11, 64, 13, 4, 509, 6}},
      {"random", RandomSizes(1)},
  };
  return deliveries;
}

// Compares every short delivery with whole reads; the message names the first difference.
testing::AssertionResult SameForEveryReadSize(const Bytes& bytes) {
  const Trace whole = Decode(bytes, {});
  for (const Delivery& delivery : ShortDeliveries()) {
    const Trace other = Decode(bytes, delivery.chunkCycle);
    auto failure = [&]() {
      return testing::AssertionFailure()
             << delivery.name << " reads, " << bytes.size() << " bytes: ";
    };
    const size_t calls = std::min(whole.results.size(), other.results.size());
    for (size_t i = 0; i < calls; ++i) {
      if (whole.results[i] != other.results[i]) {
        return failure() << "result " << i << " is " << other.results[i] << ", whole reads gave "
                         << whole.results[i];
      }
    }
    if (whole.results.size() != other.results.size()) {
      return failure() << other.results.size() << " results, whole reads gave "
                       << whole.results.size();
    }
    for (size_t i = 0; i < whole.infos.size(); ++i) {
      if (!SameInfo(whole.infos[i], other.infos[i])) {
        return failure() << "stream parameters differ after frame call " << i;
      }
    }
    if (whole.pcm.size() != other.pcm.size()) {
      return failure() << other.pcm.size() << " values, whole reads gave " << whole.pcm.size();
    }
    for (size_t i = 0; i < whole.pcm.size(); ++i) {
      if (whole.pcm[i] != other.pcm[i]) return failure() << "value " << i << " differs";
    }
  }
  return testing::AssertionSuccess();
}

Bytes Head(const Bytes& bytes, size_t length) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

// Every length up to 160 bytes (headers, side information and the first main data), then
// lengths spread over the rest, odd steps so they fall anywhere within frames.
std::vector<size_t> TruncationLengths(size_t size) {
  std::vector<size_t> lengths;
  for (size_t n = 1; n <= 160 && n < size; ++n)
    lengths.push_back(n);
  const size_t step = size / 40 | 1;
  for (size_t n = 161; n < size; n += step)
    lengths.push_back(n);
  return lengths;
}

// Copies with a few bytes replaced at random, also inside headers and side information.
std::vector<Bytes> DamagedCopies(const Bytes& bytes, uint32_t seed, int copies) {
  std::mt19937 rng(seed);
  std::vector<Bytes> out;
  if (bytes.empty()) return out;
  for (int c = 0; c < copies; ++c) {
    Bytes copy = bytes;
    const uint32_t changes = 1 + rng() % 12;
    for (uint32_t i = 0; i < changes; ++i)
      copy[rng() % copy.size()] = static_cast<uint8_t>(rng());
    out.push_back(std::move(copy));
  }
  return out;
}

std::vector<std::string> VectorFiles() {
  std::vector<std::string> files;
  const std::string dir = test::VectorsDir();
  if (dir.empty()) return files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bit") == 0)
        files.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  return files;
}

struct LameCase {
  const char* options;
  int sampleRate;
  int channels;
};

// Reservoir on and off, MPEG-1, MPEG-2 and MPEG-2.5, mono and stereo, with and without the
// info frame.
constexpr LameCase kLameCases[] = {
    {"-b 128", 44100, 2},   {"--nores -t -b 64", 48000, 1},
    {"-V 2", 32000, 2},     {"-b 8 --resample 22.05", 22050, 1},
    {"-t -b 32", 24000, 2}, {"-b 8", 8000, 1},
    {"-t -V 9", 11025, 2},
};

struct LameStream {
  const char* options;
  Bytes bytes;
};

std::vector<LameStream> LameStreams() {
  std::vector<LameStream> streams;
  for (const LameCase& c : kLameCases) {
    Bytes bytes = test::EncodeWithLame(c.options, c.sampleRate, c.channels, 0.6);
    if (!bytes.empty()) streams.push_back({c.options, std::move(bytes)});
  }
  return streams;
}

// One whole 24-byte frame (MPEG-2, 24 kHz, 8 kbit/s, mono) whose big values run 55 bits past
// the granule's part2_3_length. Giving them back was refused with whole reads (18 bits left
// in the cache: frame lost, no samples) and accepted with one-byte reads (2 bits left: 576
// values).
const Bytes kOverrunFrame = {0xFF, 0xF3, 0x14, 0xC4, 0x00, 0x80, 0x78, 0x24,
                             0x2E, 0x57, 0x61, 0x86, 0xF1, 0x90, 0xDD, 0x28,
                             0x24, 0x8A, 0xF1, 0xFA, 0x3F, 0x3E, 0xD1, 0xB7};

TEST(ReadSizes, BigValuesPastTheGranuleFixture) {
  EXPECT_TRUE(SameForEveryReadSize(kOverrunFrame));
  // Also when the frame is cut short, or followed by another.
  for (size_t length = 14; length < kOverrunFrame.size(); ++length)
    EXPECT_TRUE(SameForEveryReadSize(Head(kOverrunFrame, length)));
  EXPECT_TRUE(SameForEveryReadSize(test::Repeat(kOverrunFrame, 3)));
}

TEST(ReadSizes, ConformanceVectors) {
  const std::vector<std::string> files = VectorFiles();
  if (files.empty()) GTEST_SKIP() << "conformance vectors not found (set KELVO_VECTORS)";
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const Bytes bytes = test::ReadFile(file);
    EXPECT_TRUE(SameForEveryReadSize(bytes));
    for (size_t length : {24, 25, 40, 64, 100, 417}) {
      if (length >= bytes.size()) continue;
      EXPECT_TRUE(SameForEveryReadSize(Head(bytes, length)));
    }
  }
}

// The whole stream, its truncations and damaged copies; assertions stop at the first case
// that fails, whose message names it.
void CheckWholeCutAndDamaged(const Bytes& bytes, uint32_t seed, int copies) {
  ASSERT_TRUE(SameForEveryReadSize(bytes));
  for (size_t length : TruncationLengths(bytes.size()))
    ASSERT_TRUE(SameForEveryReadSize(Head(bytes, length)));
  for (const Bytes& copy : DamagedCopies(bytes, seed, copies))
    ASSERT_TRUE(SameForEveryReadSize(copy));
}

TEST(ReadSizes, BundledSampleWholeCutAndDamaged) {
  const Bytes bytes = test::ReadFile(KELVO_SOURCE_DIR "/data/sample.mp3");
  ASSERT_FALSE(bytes.empty());
  CheckWholeCutAndDamaged(bytes, 1, 24);
}

TEST(ReadSizes, BundledKelvoDemoWholeCutAndDamaged) {
  const Bytes bytes = test::ReadFile(KELVO_SOURCE_DIR "/data/demo.kel");
  ASSERT_FALSE(bytes.empty());
  CheckWholeCutAndDamaged(bytes, 2, 24);
}

TEST(ReadSizes, LameStreamsWholeCutAndDamaged) {
  const std::vector<LameStream> streams = LameStreams();
  if (streams.empty()) GTEST_SKIP() << "lame is not installed";
  uint32_t seed = 100;
  for (const LameStream& stream : streams) {
    SCOPED_TRACE(stream.options);
    CheckWholeCutAndDamaged(stream.bytes, ++seed, 40);
  }
}

} // namespace
