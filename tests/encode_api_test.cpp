// The encoder's C interface: what it refuses, how failures are reported and kept, and that
// every buffer comes from the caller's allocator and goes back to it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "encode/kelvo_encode.h"

namespace {

// Collects what the encoder writes, for comparison with its statistics. While failAfterCalls is
// negative, Write accepts everything and leaves calls at 0.
struct Output {
  std::vector<uint8_t> bytes;
  long failAfterCalls = -1; // refuse the write with this index
  long calls = 0;
};

int32_t Write(void* user, const uint8_t* bytes, uint32_t count) {
  auto* out = static_cast<Output*>(user);
  // The short circuit means calls advance only when a failure is armed. With failAfterCalls 3,
  // calls 0, 1 and 2 are stored and the fourth is refused; the count keeps rising, so later writes
  // are refused too.
  if (out->failAfterCalls >= 0 && out->calls++ >= out->failAfterCalls) return 1;
  out->bytes.insert(out->bytes.end(), bytes, bytes + count);
  return 0;
}

// A counting allocator that can refuse the n-th request.
struct Counting {
  // The allocator callbacks get no user pointer, so the counters are static and shared by the
  // whole process. Reset must run before each encoder that is to be measured.
  static inline long allocations = 0;
  static inline long releases = 0;
  static inline long failAt = -1;
  static void Reset(long fail) {
    allocations = releases = 0;
    failAt = fail;
  }
  static void* Alloc(size_t bytes) {
    // A refused request is not counted, so allocations stays at failAt and every later request
    // fails as well: memory runs out for good, rather than once.
    if (failAt >= 0 && allocations >= failAt) return nullptr;
    ++allocations;
    return std::malloc(bytes);
  }
  static void Free(void* memory) {
    // Null would be counted here too, so the balance checks hold only if the encoder passes back
    // nothing but what it was given.
    ++releases;
    std::free(memory);
  }
};

KelvoEncodeSettings Defaults() {
  KelvoEncodeSettings s;
  KelvoEncodeDefaultSettings(&s);
  return s;
}

// Interleaved samples with the same value in every channel: i / channels is an integer division,
// so with two channels samples 6 and 7 both belong to frame 3.
std::vector<float> Tone(uint32_t frames, int channels) {
  std::vector<float> out(static_cast<size_t>(frames) * channels);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<float>(0.3 * std::sin(0.05 * static_cast<double>(i / channels)));
  return out;
}

TEST(EncodeApi, RefusesWhatItCannotEncode) {
  Output out;
  KelvoEncoder* e = reinterpret_cast<KelvoEncoder*>(&out); // must be cleared on failure
  const KelvoEncodeSettings good = Defaults();
  struct Case {
    const char* what;
    KelvoEncodeSettings settings;
    int32_t rate;
    int32_t channels;
    int32_t expected;
  };
  // Each case starts from a fresh copy of the good settings, so only the changed fields can cause
  // the refusal.
  auto with = [&good](void (*change)(KelvoEncodeSettings*)) {
    KelvoEncodeSettings s = good;
    change(&s);
    return s;
  };
  const Case cases[] = {
      {"22050 Hz", good, 22050, 2, KELVO_ENCODE_UNSUPPORTED_RATE},
      {"96000 Hz", good, 96000, 1, KELVO_ENCODE_UNSUPPORTED_RATE},
      {"3 channels", good, 44100, 3, KELVO_ENCODE_UNSUPPORTED_CHANNELS},
      {"0 channels", good, 44100, 0, KELVO_ENCODE_UNSUPPORTED_CHANNELS},
      {"joint stereo of mono",
       with([](KelvoEncodeSettings* s) { s->channelMode = KELVO_ENCODE_MODE_JOINT; }), 44100, 1,
       KELVO_ENCODE_BAD_SETTINGS},
      {"bit rate mode 7", with([](KelvoEncodeSettings* s) { s->bitrateMode = 7; }), 44100, 2,
       KELVO_ENCODE_INVALID_ARGUMENT},
      {"VBR quality 10", with([](KelvoEncodeSettings* s) { s->vbrQuality = 10; }), 44100, 2,
       KELVO_ENCODE_INVALID_ARGUMENT},
      {"CBR 160 half rate", with([](KelvoEncodeSettings* s) { s->bitrate = 160; }), 44100, 2,
       KELVO_ENCODE_NO_HEADROOM},
      {"CBR 320 full rate", with([](KelvoEncodeSettings* s) {
         // 320 kbit/s is the highest bit rate of MPEG-1 Layer III, as 160 is of the half-rate
         // MPEG-2 stream in the case before, so no larger frame is left for enhancement data.
         s->fullRate = 1;
         s->bitrate = 320;
       }),
       48000, 2, KELVO_ENCODE_NO_HEADROOM},
  };
  for (const Case& c : cases) {
    // The previous case left e null. Without a new non-null value, a create that never touches it
    // would pass the check below. The pointer is only compared, never followed.
    e = reinterpret_cast<KelvoEncoder*>(&out);
    EXPECT_EQ(
        KelvoEncoderCreate(&c.settings, c.rate, c.channels, Write, &out, nullptr, nullptr, &e),
        c.expected)
        << c.what;
    EXPECT_EQ(e, nullptr) << c.what;
  }
  EXPECT_EQ(KelvoEncoderCreate(nullptr, 44100, 2, Write, &out, nullptr, nullptr, &e),
            KELVO_ENCODE_INVALID_ARGUMENT);
  EXPECT_EQ(KelvoEncoderCreate(&good, 44100, 2, nullptr, &out, nullptr, nullptr, &e),
            KELVO_ENCODE_INVALID_ARGUMENT);
  EXPECT_EQ(KelvoEncoderCreate(&good, 44100, 2, Write, &out, nullptr, nullptr, nullptr),
            KELVO_ENCODE_INVALID_ARGUMENT);
  // Calls on no encoder do nothing.
  EXPECT_EQ(KelvoEncoderFeed(nullptr, nullptr, 0), KELVO_ENCODE_INVALID_ARGUMENT);
  EXPECT_EQ(KelvoEncoderFinish(nullptr), KELVO_ENCODE_INVALID_ARGUMENT);
  uint8_t buffer[16];
  EXPECT_EQ(KelvoEncoderInfoFrame(nullptr, buffer, sizeof buffer), 0u);
  KelvoEncoderDestroy(nullptr);
}

TEST(EncodeApi, ResultTextsAreDistinct) {
  std::set<std::string> texts;
  // Relies on the result codes being consecutive, with KELVO_ENCODE_NO_HEADROOM the lowest and
  // KELVO_ENCODE_OK the highest; a code added below the first needs a new start here.
  for (int32_t r = KELVO_ENCODE_NO_HEADROOM; r <= KELVO_ENCODE_OK; ++r) {
    const std::string text = KelvoEncodeResultText(r);
    EXPECT_FALSE(text.empty()) << r;
    EXPECT_TRUE(texts.insert(text).second) << r << " says what another result says: " << text;
  }
  EXPECT_EQ(std::string(KelvoEncodeResultText(1234)), "unknown result");
}

TEST(EncodeApi, FinishIsFinalAndTheInfoFrameComesAfterIt) {
  Output out;
  KelvoEncoder* e = nullptr;
  const KelvoEncodeSettings s = Defaults();
  ASSERT_EQ(KelvoEncoderCreate(&s, 44100, 2, Write, &out, nullptr, nullptr, &e), KELVO_ENCODE_OK);
  const std::vector<float> pcm = Tone(20000, 2);
  uint8_t info[2048];
  EXPECT_EQ(KelvoEncoderInfoFrame(e, info, sizeof info), 0u) << "before the end";
  // Counts are in frames, not samples: pcm holds 40000 floats here.
  ASSERT_EQ(KelvoEncoderFeed(e, pcm.data(), 20000), KELVO_ENCODE_OK);
  ASSERT_EQ(KelvoEncoderFinish(e), KELVO_ENCODE_OK);
  EXPECT_EQ(KelvoEncoderFeed(e, pcm.data(), 10), KELVO_ENCODE_FINISHED);
  EXPECT_EQ(KelvoEncoderFinish(e), KELVO_ENCODE_FINISHED);
  const uint32_t length = KelvoEncoderInfoFrame(e, info, sizeof info);
  ASSERT_GT(length, 0u);
  // One byte short is the tightest case: the answer must be 0, not a truncated frame.
  EXPECT_EQ(KelvoEncoderInfoFrame(e, info, length - 1), 0u) << "a buffer too small";
  // The placeholder at the start has the final frame's version, bit rate and rate (so its
  // length; lame sets the mode extension of the final one).
  ASSERT_GE(out.bytes.size(), length);
  // The mode and its extension sit in the fourth header byte, so only the first three are
  // compared.
  EXPECT_EQ(std::memcmp(out.bytes.data(), info, 3), 0);
  KelvoEncodeStats stats{};
  ASSERT_EQ(KelvoEncoderGetStats(e, &stats), KELVO_ENCODE_OK);
  EXPECT_EQ(stats.inputFrames, 20000);
  EXPECT_EQ(stats.infoFrameBytes, static_cast<int32_t>(length));
  // The output holds the placeholder as well as the audio, while streamBytes leaves the info frame
  // out.
  EXPECT_EQ(stats.streamBytes + stats.infoFrameBytes, static_cast<int64_t>(out.bytes.size()));
  EXPECT_GT(stats.enhancementBytes, 0);
  EXPECT_EQ(stats.outputRate, 44100);
  EXPECT_EQ(stats.streamRate, 22050);
  KelvoEncoderDestroy(e);
}

// A write refused keeps the encoder failed: every later call says so again.
TEST(EncodeApi, WriteFailureIsReportedAndKept) {
  // 0 refuses the very first write, yet creation must still succeed; 3 fails after some output has
  // been accepted.
  for (long failAt : {0L, 3L}) {
    Output out;
    out.failAfterCalls = failAt;
    KelvoEncoder* e = nullptr;
    const KelvoEncodeSettings s = Defaults();
    ASSERT_EQ(KelvoEncoderCreate(&s, 48000, 1, Write, &out, nullptr, nullptr, &e), KELVO_ENCODE_OK);
    const std::vector<float> pcm = Tone(48000, 1);
    int32_t r = KelvoEncoderFeed(e, pcm.data(), 48000);
    // Buffering decides which call meets the refused write, so either may report it first.
    if (r == KELVO_ENCODE_OK) r = KelvoEncoderFinish(e);
    EXPECT_EQ(r, KELVO_ENCODE_WRITE_FAILED) << failAt;
    EXPECT_EQ(KelvoEncoderFeed(e, pcm.data(), 100), KELVO_ENCODE_WRITE_FAILED) << failAt;
    EXPECT_EQ(KelvoEncoderFinish(e), KELVO_ENCODE_WRITE_FAILED) << failAt;
    KelvoEncoderDestroy(e);
  }
}

// Every buffer of the encoder comes from the allocator pair and goes back to it; a refused
// request at any point is a clean failure.
TEST(EncodeApi, UsesTheAllocatorPairAndSurvivesItsRefusals) {
  const KelvoEncodeSettings s = Defaults();
  const std::vector<float> pcm = Tone(8000, 2);
  Counting::Reset(-1);
  {
    Output out;
    KelvoEncoder* e = nullptr;
    ASSERT_EQ(KelvoEncoderCreate(&s, 44100, 2, Write, &out, Counting::Alloc, Counting::Free, &e),
              KELVO_ENCODE_OK);
    ASSERT_EQ(KelvoEncoderFeed(e, pcm.data(), 8000), KELVO_ENCODE_OK);
    ASSERT_EQ(KelvoEncoderFinish(e), KELVO_ENCODE_OK);
    KelvoEncoderDestroy(e);
  }
  const long needed = Counting::allocations;
  // An encoder that ignored the pair would count 0 on both sides and skip the loop below, passing
  // unnoticed.
  EXPECT_GT(needed, 5);
  EXPECT_EQ(Counting::releases, needed);
  // The first run gave the number of requests, so each value of fail below it is sure to hit a
  // refusal, in creation, feeding or finishing.
  for (long fail = 0; fail < needed; ++fail) {
    Counting::Reset(fail);
    Output out;
    KelvoEncoder* e = nullptr;
    int32_t r = KelvoEncoderCreate(&s, 44100, 2, Write, &out, Counting::Alloc, Counting::Free, &e);
    // A created encoder must be destroyed even after a later failure. A failed create has to
    // release what it took by itself, since no handle remains.
    if (r == KELVO_ENCODE_OK) {
      r = KelvoEncoderFeed(e, pcm.data(), 8000);
      if (r == KELVO_ENCODE_OK) r = KelvoEncoderFinish(e);
      KelvoEncoderDestroy(e);
    } else {
      EXPECT_EQ(e, nullptr);
    }
    EXPECT_EQ(r, KELVO_ENCODE_OUT_OF_MEMORY) << "refusing request " << fail;
    EXPECT_EQ(Counting::releases, Counting::allocations) << "refusing request " << fail;
  }
}

} // namespace
