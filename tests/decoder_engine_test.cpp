// The library interface, its state machine, header validation, resynchronisation and
// frame sizing, on streams of frames that code silence.
#include <gtest/gtest.h>

#include "engine/allocator.h"
#include "engine/instance.h"
#include "test_support.h"

namespace {

// Each test lays out a byte stream in memory, gives it to a decoder through a fixture or a direct
// create call, and judges the result by three things: the return codes, how far the source was
// read, and what reached the PCM sink. The read position matters as much as the code, since it
// shows how many bytes a refusal or a resync consumed. Some tests also look at the instance's own
// state and reservoir counters. The library's initialisation and the allocation counters are
// shared by the whole process, so tests measure differences or check the starting state first.
constexpr uint32_t kMpeg1JointStereo = 0xFFFB9064; // 128 kbit/s, 44100 Hz, no CRC

// The source points into bytes, and the decoder is given the addresses of source and pcm, so a
// fixture must not be copied or moved and bytes must not be resized. The destructor's body runs
// before the members go, so the decoder is destroyed while all three still exist. A failed create
// leaves a null decoder, which DecoderDestroy accepts.
struct Fixture {
  std::vector<uint8_t> bytes;
  test::MemorySource source;
  test::PcmCollector pcm;
  DecoderInstance* decoder = nullptr;

  explicit Fixture(std::vector<uint8_t> stream) : bytes(std::move(stream)) {
    test::InitialiseLibrary();
    source.data = bytes.data();
    source.size = bytes.size();
    decoder = DecoderCreate(test::MemorySource::Read, &source, test::PcmCollector::Sink, &pcm);
  }
  ~Fixture() { DecoderDestroy(decoder); }
};

TEST(DecoderInterface, CreateNeedsInitialisationAndACallback) {
  // Initialisation lasts for the process, so this half runs only if no earlier test has done it.
  if (!decoderInitialised) {
    DecoderInitialise(nullptr, std::free);
    EXPECT_EQ(decoderInitialised, 0);
    EXPECT_EQ(DecoderCreate(test::MemorySource::Read, nullptr, test::PcmCollector::Sink, nullptr),
              nullptr);
  }
  test::InitialiseLibrary();
  // With the library now initialised, the missing read callback is the only reason left for a null
  // result.
  EXPECT_EQ(DecoderCreate(nullptr, nullptr, test::PcmCollector::Sink, nullptr), nullptr);
}

TEST(DecoderInterface, InvalidHandlesAreRefused) {
  test::InitialiseLibrary();
  StreamInfo info;
  EXPECT_EQ(DecoderDecodeFrame(nullptr), DECODER_INVALID_HANDLE);
  EXPECT_EQ(DecoderResync(nullptr), DECODER_INVALID_HANDLE);
  EXPECT_EQ(DecoderGetInfo(nullptr, &info), DECODER_INVALID_HANDLE);
  DecoderDestroy(nullptr);
  DecoderReset(nullptr);
  // A non-null record with a wrong magic shows that the handle's content is checked, not just its
  // address.
  DecoderInstance fake{};
  fake.magic = 0x12345678;
  EXPECT_EQ(DecoderDecodeFrame(&fake), DECODER_INVALID_HANDLE);
  EXPECT_EQ(DecoderGetInfo(&fake, &info), DECODER_INVALID_HANDLE);
}

TEST(DecoderInterface, FailedAllocationReturnsNullAndLeaksNothing) {
  test::InitialiseLibrary();
  for (long failing = 0; failing < 3; ++failing) { // record, reservoir, enhancement state
    const long allocated = test::AllocationCounter::allocations;
    const long released = test::AllocationCounter::releases;
    // The counters are running totals, so the limit is set from the current one: with 10
    // allocations so far, the three rounds use 10, 11 and 12.
    test::AllocationCounter::failAfter = allocated + failing;
    EXPECT_EQ(DecoderCreate(test::MemorySource::Read, nullptr, test::PcmCollector::Sink, nullptr),
              nullptr);
    // Restored before the checks, so that a failing one cannot leave later tests without memory.
    test::AllocationCounter::failAfter = -1;
    EXPECT_EQ(test::AllocationCounter::allocations - allocated,
              test::AllocationCounter::releases - released);
  }
}

TEST(DecoderInterface, NoAllocationAfterCreate) {
  Fixture f(test::Repeat(test::SilentFrame(kMpeg1JointStereo), 50));
  ASSERT_NE(f.decoder, nullptr);
  // Taken after the create, so only allocations made while decoding would show.
  const long allocated = test::AllocationCounter::allocations;
  int decoded = 0;
  while (DecoderDecodeFrame(f.decoder) == DECODER_OK)
    ++decoded;
  EXPECT_EQ(decoded, 50);
  EXPECT_EQ(test::AllocationCounter::allocations, allocated);
  std::printf("sizeof(DecoderInstance) = %zu bytes\n", sizeof(DecoderInstance));
}

// The info values stand in the order version (times ten), layer, kbit/s, Hz, channels,
// enhancement. A sink call carries 32 values per channel, so 36 calls make the 1152 samples of an
// MPEG-1 frame and 18 the 576 of the lower rates.
struct StreamCase {
  uint32_t header;
  uint32_t frameLength;
  StreamInfo info;
  uint32_t valuesPerCall;
  uint32_t callsPerFrame;
};

TEST(DecoderInterface, FramesAreSizedAndDescribed) {
  const StreamCase cases[] = {
      {0xFFFB9064, 417, {10, 3, 128, 44100, 2, -1}, 64, 36}, // joint stereo
      {0xFFFB9264, 418, {10, 3, 128, 44100, 2, -1}, 64, 36}, // padded
      {0xFFFA90C4, 417, {10, 3, 128, 44100, 1, -1}, 32, 36}, // mono with CRC
      {0xFFF380C0, 208, {20, 3, 64, 22050, 1, -1}, 32, 18},  // MPEG-2 mono
      {0xFFF38400, 192, {20, 3, 64, 24000, 2, -1}, 64, 18},  // MPEG-2 stereo, 24 kHz
      {0xFFE318C0, 72, {25, 3, 8, 8000, 1, -1}, 32, 18},     // MPEG-2.5
      {0xFFEB18C0, 72, {25, 3, 8, 8000, 1, -1}, 32, 18},     // reserved version pair
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.header);
    // Lengths round down: 144 * 128000 / 44100 is 417.96, giving 417, or 418 with padding. The
    // lower rates use 72 in place of 144, so 64 kbit/s at 24000 Hz gives exactly 192.
    ASSERT_EQ(test::FrameLength(c.header), c.frameLength);
    Fixture f(test::Repeat(test::SilentFrame(c.header), 4));
    for (int frame = 0; frame < 4; ++frame)
      ASSERT_EQ(DecoderDecodeFrame(f.decoder), DECODER_OK);
    StreamInfo info;
    ASSERT_EQ(DecoderGetInfo(f.decoder, &info), DECODER_OK);
    EXPECT_EQ(info.version, c.info.version);
    EXPECT_EQ(info.layer, 3);
    EXPECT_EQ(info.bitrate, c.info.bitrate);
    EXPECT_EQ(info.sampleRate, c.info.sampleRate);
    EXPECT_EQ(info.channels, c.info.channels);
    EXPECT_EQ(info.enhancement, -1);
    EXPECT_EQ(DecoderDecodeFrame(f.decoder), DECODER_END_OF_DATA);
    EXPECT_EQ(DecoderDecodeFrame(f.decoder), DECODER_END_OF_DATA);
    EXPECT_EQ(f.source.position, f.bytes.size());
    ASSERT_EQ(f.pcm.callCounts.size(), 4 * c.callsPerFrame);
    for (uint32_t count : f.pcm.callCounts)
      EXPECT_EQ(count, c.valuesPerCall);
    for (int16_t v : f.pcm.samples)
      ASSERT_EQ(v, 0);
  }
}

TEST(DecoderInterface, RejectedHeadersLoseSync) {
  const uint32_t rejected[] = {
      0xFFFB0064, // free format
      0xFFFF9064, // Layer I
      0xFFFD9064, // Layer II
      0xFFFBF064, // bit rate index 15
      0xFFFB9C64, // sampling index 3
      0x7FFB9064, // broken sync
  };
  for (uint32_t header : rejected) {
    SCOPED_TRACE(testing::Message() << std::hex << header);
    std::vector<uint8_t> bytes = test::SilentFrame(kMpeg1JointStereo);
    // Most significant byte first; the rest of the frame stays valid, so only the header can cause
    // the refusal.
    for (int i = 0; i < 4; ++i)
      bytes[i] = static_cast<uint8_t>(header >> (24 - 8 * i));
    Fixture f(bytes);
    EXPECT_EQ(DecoderDecodeFrame(f.decoder), DECODER_FRAME_LOST);
    EXPECT_EQ(f.source.position, 4u);
    StreamInfo info;
    EXPECT_EQ(DecoderGetInfo(f.decoder, &info), DECODER_INVALID_HANDLE);
    EXPECT_EQ(DecoderDecodeFrame(f.decoder), DECODER_FRAME_LOST); // stays lost until resync
  }
}

TEST(DecoderInterface, ResyncFindsTheNextHeaderAndDecodesIt) {
  // Five zeros put the header off the four-byte grid, so a resync stepping by whole words would
  // miss it.
  std::vector<uint8_t> bytes = {0, 0, 0, 0, 0};
  test::Append(bytes, test::SilentFrame(kMpeg1JointStereo));
  Fixture f(bytes);
  EXPECT_EQ(DecoderResync(f.decoder), DECODER_OK); // not lost: reads nothing
  EXPECT_EQ(f.source.position, 0u);
  EXPECT_EQ(DecoderDecodeFrame(f.decoder), DECODER_FRAME_LOST);
  EXPECT_EQ(DecoderResync(f.decoder), DECODER_OK);
  EXPECT_EQ(f.source.position, 9u); // 00 FF FB 90 64 after the rejected four bytes
  EXPECT_EQ(DecoderDecodeFrame(f.decoder), DECODER_OK);
  EXPECT_EQ(f.pcm.callCounts.size(), 36u);
  EXPECT_EQ(DecoderDecodeFrame(f.decoder), DECODER_END_OF_DATA);
}

TEST(DecoderInterface, ResyncOverZerosReachesTheEnd) {
  Fixture f(std::vector<uint8_t>(1000, 0));
  EXPECT_EQ(DecoderDecodeFrame(f.decoder), DECODER_FRAME_LOST);
  EXPECT_EQ(DecoderResync(f.decoder), DECODER_END_OF_DATA);
  EXPECT_EQ(f.source.position, 1000u);
}

TEST(DecoderInterface, BackReferenceBeforeTheStartLosesOnlyThatFrame) {
  std::vector<uint8_t> bytes = test::SilentFrame(kMpeg1JointStereo, 100);
  test::Append(bytes, test::SilentFrame(kMpeg1JointStereo, 100)); // covered by frame 1
  test::Append(bytes, test::SilentFrame(kMpeg1JointStereo, 0));
  Fixture f(bytes);
  EXPECT_EQ(DecoderDecodeFrame(f.decoder), DECODER_FRAME_LOST);
  // Unlike a rejected header, this loss keeps the frame position, so the next decode succeeds
  // without a resync.
  EXPECT_EQ(f.decoder->state, kInFrame);
  EXPECT_TRUE(f.pcm.callCounts.empty());
  EXPECT_EQ(DecoderDecodeFrame(f.decoder), DECODER_OK);
  EXPECT_EQ(DecoderDecodeFrame(f.decoder), DECODER_OK);
  EXPECT_EQ(DecoderDecodeFrame(f.decoder), DECODER_END_OF_DATA);
}

TEST(DecoderInterface, ResetAfterRepositioningFindsTheNextFrame) {
  const std::vector<uint8_t> frame = test::SilentFrame(kMpeg1JointStereo);
  Fixture f(test::Repeat(frame, 8));
  ASSERT_EQ(DecoderDecodeFrame(f.decoder), DECODER_OK);
  ASSERT_GT(BitReaderRemaining(&f.decoder->reservoir), 0u); // the rest of frame 1
  // With 417-byte frames this is position 467; the next header starts at 834, and reading it ends
  // at 838, which leaves remainder 4.
  f.source.position = frame.size() + 50; // inside the second frame, as after a seek
  DecoderReset(f.decoder);
  EXPECT_EQ(f.decoder->state, kExpectHeader);
  EXPECT_EQ(f.decoder->reservoir.owed, 0u);
  EXPECT_EQ(f.decoder->reservoir.buffered, 0u);
  EXPECT_EQ(f.decoder->reservoir.cachedBits, 0u);
  // What the first frame still owed is skipped at the new position, then a header is sought.
  EXPECT_EQ(DecoderDecodeFrame(f.decoder), DECODER_FRAME_LOST);
  EXPECT_EQ(DecoderResync(f.decoder), DECODER_OK);
  EXPECT_EQ(f.source.position % frame.size(), 4u);
  int decoded = 0;
  while (DecoderDecodeFrame(f.decoder) == DECODER_OK)
    ++decoded;
  // Frames 3 to 8 are six; the bound tolerates one fewer.
  EXPECT_GE(decoded, 5);
  EXPECT_EQ(f.source.position, f.bytes.size());
}

TEST(DecoderInterface, EndInsideTheCrcWordKeepsTheHeaderHeld) {
  std::vector<uint8_t> bytes = test::SilentFrame(0xFFFA9064);
  // Four header bytes and only one of the two CRC bytes.
  bytes.resize(5);
  Fixture f(bytes);
  EXPECT_EQ(DecoderDecodeFrame(f.decoder), DECODER_END_OF_DATA);
  EXPECT_EQ(f.decoder->state, kHeaderHeld);
  EXPECT_EQ(DecoderDecodeFrame(f.decoder), DECODER_END_OF_DATA);
}

TEST(DecoderInterface, ShortReadsAreAskedAgain) {
  Fixture f(test::Repeat(test::SilentFrame(kMpeg1JointStereo), 3));
  // Less than a header, so even its four bytes need more than one read.
  f.source.maxChunk = 3;
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(DecoderDecodeFrame(f.decoder), DECODER_OK);
  EXPECT_EQ(DecoderDecodeFrame(f.decoder), DECODER_END_OF_DATA);
}

} // namespace
