// DecoderReset, with the source moved to frame k, makes an instance deliver from there exactly
// what a fresh instance whose source starts at frame k delivers: no overlap, synthesis or
// reservoir state of the frames before the reset may reach the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/frame_header.h"
#include "test_support.h"

namespace {

struct FrameMap {
  std::vector<size_t> offsets;
  std::vector<uint32_t> mainDataBegin;
};

// The frames from the first header that the next frame's header confirms, while they chain.
FrameMap MapFrames(const std::vector<uint8_t>& bytes) {
  FrameMap map;
  FrameHeaderFields fields;
  size_t at = 0;
  for (; at + 4 <= bytes.size(); ++at) {
    if (!FrameHeaderParse(FrameHeaderWord(&bytes[at]), &fields)) continue;
    const size_t next = at + fields.frameBytes;
    if (next + 4 <= bytes.size() && FrameHeaderAccepted(FrameHeaderWord(&bytes[next]))) break;
  }
  while (at + 4 <= bytes.size() && FrameHeaderParse(FrameHeaderWord(&bytes[at]), &fields)) {
    const size_t sideInfo = at + 4 + fields.crcBytes;
    if (sideInfo + 2 > bytes.size()) break;
    const uint32_t begin = fields.version == 10
                               ? (uint32_t{bytes[sideInfo]} << 1) | (bytes[sideInfo + 1] >> 7)
                               : bytes[sideInfo];
    map.offsets.push_back(at);
    map.mainDataBegin.push_back(begin);
    at += fields.frameBytes;
  }
  return map;
}

// Everything an instance hands out: every call's result, the stream parameters after each
// decoded frame, and the PCM with the size of each sink call.
struct Delivery {
  std::vector<int> results;
  std::vector<int32_t> info;
  test::PcmCollector pcm;
};

// Decodes frames (all when frames < 0) in the library's calling order, resynchronising after
// each lost frame; the call budget stops a decoder that never ends.
void Decode(DecoderInstance* decoder, Delivery* out, long frames, long budget) {
  long decoded = 0;
  for (long step = 0; step < budget && decoded != frames; ++step) {
    int r = DecoderDecodeFrame(decoder);
    out->results.push_back(r);
    if (r == DECODER_OK) {
      ++decoded;
      StreamInfo info{};
      DecoderGetInfo(decoder, &info);
      out->info.insert(out->info.end(), {info.version, info.layer, info.bitrate, info.sampleRate,
                                         info.channels, info.enhancement});
      continue;
    }
    if (r != DECODER_FRAME_LOST) break;
    r = DecoderResync(decoder);
    out->results.push_back(r);
    if (r != DECODER_OK) break;
  }
}

template <typename T>
void ExpectSame(const std::vector<T>& fresh, const std::vector<T>& reset, const char* what) {
  EXPECT_EQ(fresh.size(), reset.size()) << what;
  const size_t n = fresh.size() < reset.size() ? fresh.size() : reset.size();
  for (size_t i = 0; i < n; ++i) {
    if (fresh[i] != reset[i]) {
      ADD_FAILURE() << what << " differ first at index " << i << ": fresh " << fresh[i]
                    << ", after reset " << reset[i];
      return;
    }
  }
}

// Decodes framesBefore frames of the stream, resets, moves the source to frame k and
// compares the rest with a fresh instance started at frame k.
void ExpectResetMatchesFresh(const std::vector<uint8_t>& bytes, const FrameMap& map,
                             long framesBefore, size_t k) {
  SCOPED_TRACE(testing::Message() << framesBefore << " frames decoded, then frame " << k
                                  << " (main_data_begin " << map.mainDataBegin[k] << ")");
  test::InitialiseLibrary();
  const long budget = static_cast<long>(bytes.size()) + 16;
  const size_t offset = map.offsets[k];

  test::MemorySource freshSource;
  freshSource.data = bytes.data() + offset;
  freshSource.size = bytes.size() - offset;
  Delivery fresh;
  DecoderInstance* freshDecoder =
      DecoderCreate(test::MemorySource::Read, &freshSource, test::PcmCollector::Sink, &fresh.pcm);
  ASSERT_NE(freshDecoder, nullptr);
  Decode(freshDecoder, &fresh, -1, budget);
  DecoderDestroy(freshDecoder);

  test::MemorySource source;
  source.data = bytes.data();
  source.size = bytes.size();
  Delivery reset;
  DecoderInstance* decoder =
      DecoderCreate(test::MemorySource::Read, &source, test::PcmCollector::Sink, &reset.pcm);
  ASSERT_NE(decoder, nullptr);
  Decode(decoder, &reset, framesBefore, budget);
  // Sound before the reset: the overlap and synthesis stores hold something that could leak.
  const std::vector<int16_t>& before = reset.pcm.samples;
  ASSERT_TRUE(std::any_of(before.begin(), before.end(), [](int16_t v) { return v != 0; }));
  DecoderReset(decoder);
  source.position = offset;
  reset = Delivery();
  Decode(decoder, &reset, -1, budget);
  DecoderDestroy(decoder);

  ASSERT_FALSE(fresh.results.empty());
  if (map.mainDataBegin[k] != 0) {
    // Frame k's main data starts in frames neither instance has read.
    EXPECT_EQ(fresh.results.front(), DECODER_FRAME_LOST);
  }
  EXPECT_FALSE(fresh.pcm.samples.empty());
  ExpectSame(fresh.results, reset.results, "results");
  ExpectSame(fresh.info, reset.info, "stream parameters");
  ExpectSame(fresh.pcm.callCounts, reset.pcm.callCounts, "sink call sizes");
  ExpectSame(fresh.pcm.samples, reset.pcm.samples, "samples");
}

// A frame k past the first few whose main data begins in earlier frames (reservoir) or in
// its own (no reservoir), reached both by a seek back and by a seek forward.
void ExpectResetsMatchFresh(const std::vector<uint8_t>& bytes, bool reservoir) {
  const FrameMap map = MapFrames(bytes);
  constexpr size_t kFirst = 8;
  size_t k = kFirst;
  while (k + kFirst < map.offsets.size() && (map.mainDataBegin[k] != 0) != reservoir)
    ++k;
  ASSERT_LT(k + kFirst, map.offsets.size())
      << "no frame with main_data_begin " << (reservoir ? "> 0" : "0");
  ExpectResetMatchesFresh(bytes, map, static_cast<long>(k + 5), k);
  ExpectResetMatchesFresh(bytes, map, static_cast<long>(k / 2), k);
}

struct LameStream {
  const char* options;
  int sampleRate;
  int channels;
  bool reservoir;
};

TEST(DecoderReset, ThenDecodeEqualsAFreshDecoderOnLameStreams) {
  const LameStream streams[] = {
      {"-b 128", 44100, 2, true},          // MPEG-1 joint stereo
      {"--nores -b 128", 44100, 2, false}, // main data in its own frame
      {"-b 40", 22050, 2, true},           // MPEG-2
      {"--nores -b 40", 22050, 2, false},  // MPEG-2, main data in its own frame
      {"-b 32", 24000, 1, true},           // MPEG-2 mono
  };
  for (const LameStream& s : streams) {
    SCOPED_TRACE(testing::Message() << "lame " << s.options << " at " << s.sampleRate << " Hz");
    const std::vector<uint8_t> bytes =
        test::EncodeWithLame(s.options, s.sampleRate, s.channels, 2.0);
    if (bytes.empty()) GTEST_SKIP() << "lame is not installed";
    ExpectResetsMatchFresh(bytes, s.reservoir);
  }
}

TEST(DecoderReset, ThenDecodeEqualsAFreshDecoderOnAConformanceVector) {
  const std::string dir = test::VectorsDir();
  if (dir.empty()) GTEST_SKIP() << "conformance vectors not found: set KELVO_VECTORS";
  ExpectResetsMatchFresh(test::ReadFile(dir + "/l3-compl.bit"), true);
}

// A reset forgets the main data the last frame was still owed, as where a cut last frame ends
// the stream: the reset may not read it from a source that has moved on, nor carry the debt
// into the first frame after it.
TEST(DecoderReset, AfterACutLastFrameDecodesTheStreamAgainAlike) {
  test::InitialiseLibrary();
  std::vector<uint8_t> bytes = test::EncodeWithLame("--nores -b 128", 44100, 2, 1.0);
  if (bytes.empty()) GTEST_SKIP() << "lame is not installed";
  const FrameMap map = MapFrames(bytes);
  ASSERT_GT(map.offsets.size(), 4u);
  bytes.resize(map.offsets.back() + 100); // the last frame's main data cut short
  const long budget = static_cast<long>(bytes.size()) + 16;

  test::MemorySource source;
  source.data = bytes.data();
  source.size = bytes.size();
  test::PcmCollector pcm;
  DecoderInstance* decoder =
      DecoderCreate(test::MemorySource::Read, &source, test::PcmCollector::Sink, &pcm);
  ASSERT_NE(decoder, nullptr);
  Delivery first;
  Decode(decoder, &first, -1, budget);
  const test::PcmCollector firstPcm = pcm;
  for (int pass = 2; pass <= 3; ++pass) {
    SCOPED_TRACE(testing::Message() << "decode " << pass);
    DecoderReset(decoder);
    source.position = 0;
    pcm = test::PcmCollector();
    Delivery again;
    Decode(decoder, &again, -1, budget);
    ExpectSame(first.results, again.results, "results");
    ExpectSame(first.info, again.info, "stream parameters");
    ExpectSame(firstPcm.samples, pcm.samples, "samples");
  }
  DecoderDestroy(decoder);
}

} // namespace
