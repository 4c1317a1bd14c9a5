// The output window (DecoderSetOutputWindow): a counter of output sample frames against a
// [start, end) window, checked against the slice of the whole decode of real streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/decoder.h"
#include "test_support.h"

namespace {

struct Stream {
  std::string name;
  std::vector<uint8_t> bytes;
  std::vector<int16_t> full; // the whole decode with the default window
  int64_t frames = 0;        // output sample frames of the whole decode
  int channels = 0;
};

// A decoder over a stream's bytes that collects what reaches its sink.
struct Session {
  test::MemorySource source;
  test::PcmCollector collector;
  DecoderInstance* decoder = nullptr;

  explicit Session(const std::vector<uint8_t>& bytes) {
    test::InitialiseLibrary();
    source.data = bytes.data();
    source.size = bytes.size();
    decoder =
        DecoderCreate(test::MemorySource::Read, &source, test::PcmCollector::Sink, &collector);
  }
  ~Session() { DecoderDestroy(decoder); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Decodes the next frame, resynchronising after a lost one; false at the end.
  bool Next() {
    const int r = DecoderDecodeFrame(decoder);
    return r == DECODER_OK || (r == DECODER_FRAME_LOST && DecoderResync(decoder) == DECODER_OK);
  }

  // Decodes to the end; the budget stops a decoder that never ends.
  void Finish() {
    for (size_t step = 0; step < source.size && Next(); ++step) {
    }
  }
};

struct WindowedDecode {
  std::vector<int16_t> pcm;
  std::vector<uint32_t> callCounts;
  int64_t deliveredBeforeWindow = 0; // sample frames delivered before the window was set
};

// Decodes a stream with a window set after `framesFirst` frames decoded with the default one.
WindowedDecode Decode(const Stream& stream, int64_t position, int64_t start, int64_t end,
                      int framesFirst = 0) {
  Session session(stream.bytes);
  WindowedDecode result;
  if (session.decoder == nullptr) return result;
  for (int frame = 0; frame < framesFirst; ++frame)
    EXPECT_TRUE(session.Next());
  result.deliveredBeforeWindow =
      static_cast<int64_t>(session.collector.samples.size()) / stream.channels;
  EXPECT_EQ(DecoderSetOutputWindow(session.decoder, position, start, end), 0);
  session.Finish();
  result.pcm = std::move(session.collector.samples);
  result.callCounts = std::move(session.collector.callCounts);
  return result;
}

// The sample frames numbered [from, to) of the full decode, clipped to what it holds.
std::vector<int16_t> Slice(const Stream& stream, int64_t from, int64_t to) {
  if (from < 0) from = 0;
  if (to > stream.frames) to = stream.frames;
  if (from >= to) return {};
  return std::vector<int16_t>(stream.full.begin() + from * stream.channels,
                              stream.full.begin() + to * stream.channels);
}

Stream Load(const std::string& name, std::vector<uint8_t> bytes) {
  Stream stream;
  stream.name = name;
  stream.bytes = std::move(bytes);
  const test::DecodeResult decoded = test::DecodeAll(stream.bytes);
  stream.full = decoded.pcm;
  stream.channels = decoded.firstInfo.channels;
  if (stream.channels > 0)
    stream.frames = static_cast<int64_t>(stream.full.size()) / stream.channels;
  return stream;
}

// A plain MPEG-1 stereo stream (32-frame slots), the Kelvo demo (MPEG-2 played at twice its
// rate: 64-frame slots) and, with lame, a mono stream.
std::vector<Stream> Streams() {
  std::vector<Stream> streams;
  streams.push_back(Load("sample.mp3", test::ReadFile(KELVO_SOURCE_DIR "/data/sample.mp3")));
  streams.push_back(Load("demo.kel", test::ReadFile(KELVO_SOURCE_DIR "/data/demo.kel")));
  const std::vector<uint8_t> mono = test::EncodeWithLame("-m m -b 64", 44100, 1, 1.0);
  if (!mono.empty()) streams.push_back(Load("lame mono", mono));
  return streams;
}

void ExpectNoEmptyCall(const WindowedDecode& decode) {
  for (uint32_t count : decode.callCounts)
    ASSERT_GT(count, 0u) << "the sink was called with no values";
}

TEST(OutputWindow, DeliversTheSliceOfTheFullDecode) {
  for (const Stream& stream : Streams()) {
    SCOPED_TRACE(stream.name);
    ASSERT_GT(stream.frames, 10000) << "the stream decodes";
    const int64_t n = stream.frames;
    struct Case {
      const char* what;
      int64_t position, start, end;
      int64_t from, to; // the slice of the full decode expected
    };
    const Case cases[] = {
        {"everything", 0, 0, -1, 0, n},
        {"cut inside slots", 0, 100, 1000, 100, 1000},
        {"cut between slots", 0, 64, 320, 64, 320},
        {"one sample frame", 0, 4321, 4322, 4321, 4322},
        {"from before the first sample", 0, -50, 200, 0, 200},
        {"to past the end", 0, n - 77, n + 5000, n - 77, n},
        {"open end", 0, 1234, -1, 1234, n},
        {"wholly past the end", 0, n + 10, -1, 0, 0},
        {"empty", 0, 500, 500, 0, 0},
        {"end before start", 0, 500, 100, 0, 0},
        {"end 0", 0, 0, 0, 0, 0},
        {"counted from 1000", 1000, 1100, 1500, 100, 500},
        {"counted from -300", -300, 0, 64, 300, 364},
        {"counted from -300, start before it", -300, -1000, 10, 0, 310},
        // The count stops at the largest position instead of wrapping round.
        {"counted up to the largest position", INT64_MAX - 100, INT64_MAX - 90, -1, 10, 100},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const WindowedDecode decode = Decode(stream, c.position, c.start, c.end);
      EXPECT_EQ(decode.pcm, Slice(stream, c.from, c.to));
      ExpectNoEmptyCall(decode);
    }
  }
}

TEST(OutputWindow, SetMidStreamCountsFromTheNextSlot) {
  for (const Stream& stream : Streams()) {
    SCOPED_TRACE(stream.name);
    const int framesFirst = 5;
    struct Case {
      const char* what;
      int64_t position, start, end;
      int64_t from, to; // after the window is set, counted from there
    };
    const Case cases[] = {
        {"cut inside slots", 0, 100, 700, 100, 700},
        {"nothing more", 0, 0, 0, 0, 0},
        {"position ahead", 50000, 50001, 50033, 1, 33},
        {"position behind a window that ends before it", 5000, 0, 4999, 0, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const WindowedDecode decode = Decode(stream, c.position, c.start, c.end, framesFirst);
      const int64_t before = decode.deliveredBeforeWindow;
      ASSERT_GT(before, 0);
      std::vector<int16_t> expected = Slice(stream, 0, before);
      const std::vector<int16_t> after = Slice(stream, before + c.from, before + c.to);
      expected.insert(expected.end(), after.begin(), after.end());
      EXPECT_EQ(decode.pcm, expected);
      ExpectNoEmptyCall(decode);
    }
  }
}

TEST(OutputWindow, ResetRestoresTheWholeWindow) {
  const Stream stream = Load("sample.mp3", test::ReadFile(KELVO_SOURCE_DIR "/data/sample.mp3"));
  ASSERT_GT(stream.frames, 0);
  Session session(stream.bytes);
  ASSERT_NE(session.decoder, nullptr);
  ASSERT_EQ(DecoderSetOutputWindow(session.decoder, 7, 8, 9), 0);
  DecoderReset(session.decoder);
  session.Finish();
  EXPECT_EQ(session.collector.samples, stream.full);
  EXPECT_EQ(DecoderSetOutputWindow(nullptr, 0, 0, -1), -1);
}

} // namespace
