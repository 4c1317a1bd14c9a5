// Damaged streams: recovery after a frame with invalid side information, and untrusted bytes
// of every kind decode without out-of-bounds access, hangs or unexpected results.
#include <gtest/gtest.h>

#include <dirent.h>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Offsets of the frames of a stream without tags or reservoir surprises.
std::vector<size_t> FrameOffsets(const std::vector<uint8_t>& bytes) {
  std::vector<size_t> offsets;
  size_t at = 0;
  // Four bytes must be left to read a header, so a truncated tail ends the walk.
  while (at + 4 <= bytes.size()) {
    const uint32_t header = (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) |
                            (uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
    const uint32_t length = test::FrameLength(header);
    // The top eleven bits are the sync word. A zero length must also stop the walk, as the
    // position would no longer advance.
    if ((header & 0xFFE00000u) != 0xFFE00000u || length == 0) break;
    offsets.push_back(at);
    at += length;
  }
  return offsets;
}

void ExpectOnlyDefinedResults(const test::DecodeResult& decoded, const std::string& what) {
  for (int r : decoded.results) {
    ASSERT_TRUE(r == DECODER_OK || r == DECODER_END_OF_DATA || r == DECODER_FRAME_LOST)
        << what << ": result " << r;
  }
  // Comes before back(), which is undefined on an empty vector. It also demands at least one
  // result for an empty stream.
  ASSERT_FALSE(decoded.results.empty()) << what;
  const int last = decoded.results.back();
  EXPECT_EQ(last, DECODER_END_OF_DATA) << what << ": the stream must end, not stall";
}

TEST(DamagedStream, FramesAfterInvalidSideInformationDecodeAsBefore) {
  // No reservoir: every frame stands alone, so only the damaged frame may be lost.
  const std::vector<uint8_t> clean = test::EncodeWithLame("--nores -t -b 128", 44100, 2, 1.5);
  if (clean.empty()) GTEST_SKIP() << "lame is not installed";
  const std::vector<size_t> frames = FrameOffsets(clean);
  // Leaves enough frames on both sides of the damaged one for the comparison at the end.
  ASSERT_GT(frames.size(), 20u);
  const size_t damagedFrame = 10;

  // Granule 0, channel 0: window switching with block_type 0, which no decoder can follow.
  std::vector<uint8_t> damaged = clean;
  test::BitWriter writer(&damaged, frames[damagedFrame] + 4);
  // Passes over the 9-bit main data pointer, 3 private bits, 8 scfsi bits and the first four
  // fields of the granule, 12 + 9 + 8 + 4. The flag is thus bit 53 of the side information of an
  // MPEG-1 stereo frame without CRC.
  writer.bitPosition += 9 + 3 + 8 + 12 + 9 + 8 + 4;
  writer.Put(1, 1); // window_switching_flag
  writer.Put(0, 2); // block_type

  const test::DecodeResult good = test::DecodeAll(clean);
  const test::DecodeResult bad = test::DecodeAll(damaged);
  // Each frame of the undamaged stream must yield output, otherwise the frame numbers could not be
  // turned into PCM positions below.
  ASSERT_EQ(good.framesDecoded, static_cast<long>(frames.size()));
  EXPECT_EQ(bad.framesLost, 1);
  EXPECT_EQ(bad.framesDecoded, good.framesDecoded - 1);

  // The lost frame's PCM is missing; two frames later the filter memories agree again.
  const size_t frameValues = 1152 * 2;
  const size_t from = damagedFrame + 3;
  ASSERT_EQ(bad.pcm.size(), good.pcm.size() - frameValues);
  for (size_t i = from * frameValues; i < good.pcm.size(); ++i) {
    // The damaged output is one frame shorter, so its values sit 2304 places earlier: frame 13 of
    // the good output is compared with the slot of frame 12 in the bad one.
    ASSERT_EQ(bad.pcm[i - frameValues], good.pcm[i]) << "value " << i;
  }
}

TEST(DamagedStream, NonstandardVectorsDecodeSafely) {
  const std::string dir = test::VectorsDir();
  if (dir.empty()) GTEST_SKIP() << "conformance vectors not found: set KELVO_VECTORS";
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  int seen = 0;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind("l3-nonstandard-", 0) != 0 || name.size() < 5 ||
        name.substr(name.size() - 4) != ".bit") {
      continue;
    }
    ++seen;
    // The second pass uses chunks of 7 bytes, so headers and frames arrive in pieces.
    for (size_t chunk : {size_t(SIZE_MAX), size_t(7)}) {
      ExpectOnlyDefinedResults(test::DecodeAll(test::ReadFile(dir + "/" + name), chunk), name);
    }
  }
  closedir(d);
  // A directory without such streams fails the test instead of passing with nothing checked.
  EXPECT_GT(seen, 0);
}

TEST(DamagedStream, RandomBytesDecodeSafely) {
  // The seed is fixed, so a failing input can be produced again.
  std::mt19937 random(20261220);
  std::vector<uint8_t> bytes(64 * 1024);
  for (uint8_t& b : bytes)
    b = static_cast<uint8_t>(random());
  ExpectOnlyDefinedResults(test::DecodeAll(bytes), "random bytes");
  // Random bytes behind valid headers reach every stage with garbage side information.
  const uint32_t headers[] = {0xFFFB9064, 0xFFFB9074, 0xFFF39064, 0xFFF3C474,
                              0xFFE39854, 0xFFE318C0, 0xFFE3D874, 0xFFFA9244};
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> stream;
    for (int f = 0; f < 6; ++f) {
      // The header is drawn anew for each frame, so the stream format can change between
      // neighbouring frames.
      const uint32_t header = headers[random() % 8];
      std::vector<uint8_t> frame = test::SilentFrame(header);
      // Starts at 4 to keep the header intact, so the decoder still finds the frame and goes on to
      // parse the random body.
      for (size_t i = 4; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(random());
      test::Append(stream, frame);
    }
    ExpectOnlyDefinedResults(test::DecodeAll(stream), "random frame bodies");
  }
}

TEST(DamagedStream, TruncatedVectorsDecodeSafely) {
  const std::string dir = test::VectorsDir();
  if (dir.empty()) GTEST_SKIP() << "conformance vectors not found: set KELVO_VECTORS";
  std::mt19937 random(7);
  const char* vectors[] = {"l3-compl",   "l3-si",       "l3-si_block", "l3-si_huff",
                           "l3-he_mode", "l3-hecommon", "l3-test45",   "M2L3_compl24",
                           "M2L3_noise", "l3-he_free",  "l3-sin1k0db"};
  for (const char* stem : vectors) {
    const std::vector<uint8_t> whole = test::ReadFile(dir + "/" + stem + ".bit");
    ASSERT_FALSE(whole.empty()) << stem;
    for (int cut = 0; cut < 50; ++cut) {
      // The result is below the full size, so at least one byte is cut off, and it may be 0, which
      // tests an empty stream.
      const size_t length = random() % whole.size();
      const std::vector<uint8_t> part(whole.begin(), whole.begin() + length);
      // Adding 1 keeps the chunk size between 1 and 2000, never 0.
      ExpectOnlyDefinedResults(test::DecodeAll(part, 1 + random() % 2000), stem);
    }
  }
}

TEST(DamagedStream, SingleByteCorruptionsDecodeSafely) {
  const std::string dir = test::VectorsDir();
  if (dir.empty()) GTEST_SKIP() << "conformance vectors not found: set KELVO_VECTORS";
  const std::vector<uint8_t> whole = test::ReadFile(dir + "/l3-compl.bit");
  ASSERT_FALSE(whole.empty());
  std::mt19937 random(11172);
  for (int round = 0; round < 1000; ++round) {
    // Each round starts from a fresh copy, so damage does not add up and a failure points to a
    // single byte.
    std::vector<uint8_t> bytes = whole;
    // The new value can equal the old one, in which case the round simply decodes the intact
    // stream.
    bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
    ExpectOnlyDefinedResults(test::DecodeAll(bytes), "corrupted l3-compl");
  }
}

} // namespace
