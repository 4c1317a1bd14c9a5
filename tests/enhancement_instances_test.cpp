// Two enhanced decoders in one process: each keeps its own filter histories and noise state,
// so decoding them interleaved frame by frame gives each one's bytes alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/decoder.h"
#include "enhance/frame_writer.h"
#include "test_support.h"

namespace {

// Silent MPEG-1 stereo frames (64 kbit/s, 44.1 kHz) whose main data carries two full
// enhancement frames each: seven noise bands and a tone that steps from frame to frame.
std::vector<uint8_t> EnhancedMpeg1(int frames) {
  const uint32_t header = 0xFFFB5000;
  std::vector<uint8_t> stream;
  for (int f = 0; f < frames; ++f) {
    std::vector<uint8_t> frame = test::SilentFrame(header);
    size_t at = 4 + 32;
    for (int e = 0; e < 2; ++e) {
      EnhancementParams set{};
      set.noiseBandCount = 7;
      set.levelResolution = 2;
      set.channelCount = 2;
      set.transientQuarter = -1;
      set.toneEnabled[0] = 1;
      set.toneFrequency[0] = 20 + (2 * f + e) % 7;
      for (int c = 0; c < 2; ++c) {
        set.toneLevel[c][0] = 150 + 4 * c;
        for (int j = 0; j < 7; ++j)
          set.noiseLevel[c][j] = 160 + 2 * j - c;
      }
      uint32_t error = 0;
      const uint32_t written = EnhancementWriteFullFrame(
          &set, &frame[at], static_cast<uint32_t>(frame.size() - at), &error);
      EXPECT_GT(written, 0u) << error;
      at += written;
    }
    test::Append(stream, frame);
  }
  return stream;
}

TEST(EnhancementInstances, InterleavedDecodersGiveEachOnesOutputAlone) {
  const std::vector<uint8_t> streams[2] = {
      EnhancedMpeg1(60), test::ReadFile(KELVO_SOURCE_DIR "/data/demo.kel")}; // MPEG-2
  test::DecodeResult alone[2];
  for (int i = 0; i < 2; ++i) {
    alone[i] = test::DecodeAll(streams[i]);
    ASSERT_GT(alone[i].framesDecoded, 50) << i;
    EXPECT_EQ(alone[i].firstInfo.enhancement, 0) << i << " is enhanced from its first frame";
  }
  EXPECT_EQ(alone[0].firstInfo.version, 10);
  EXPECT_EQ(alone[1].firstInfo.version, 20);

  test::MemorySource source[2];
  test::PcmCollector pcm[2];
  DecoderInstance* decoder[2];
  for (int i = 0; i < 2; ++i) {
    source[i].data = streams[i].data();
    source[i].size = streams[i].size();
    decoder[i] =
        DecoderCreate(test::MemorySource::Read, &source[i], test::PcmCollector::Sink, &pcm[i]);
    ASSERT_NE(decoder[i], nullptr);
  }
  // Neither stream loses a frame, so each call decodes one until the stream ends.
  bool going[2] = {true, true};
  for (long step = 0; step < 100000 && (going[0] || going[1]); ++step) {
    for (int i = 0; i < 2; ++i)
      if (going[i]) going[i] = DecoderDecodeFrame(decoder[i]) == DECODER_OK;
  }
  for (int i = 0; i < 2; ++i) {
    DecoderDestroy(decoder[i]);
    EXPECT_EQ(pcm[i].samples, alone[i].pcm) << "stream " << i << " decoded interleaved";
  }
  // A later decoder starts its noise afresh, as the first one in the process did.
  EXPECT_EQ(test::DecodeAll(streams[0]).pcm, alone[0].pcm);
}

} // namespace
