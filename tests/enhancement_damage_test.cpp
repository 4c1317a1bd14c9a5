// Damaged enhancement data: cut frames, every length byte, random payloads and random
// corruptions of .kel streams decode with only the defined results and stay in bounds.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>

#include "enhance/frame_writer.h"
#include "test_support.h"

namespace {

constexpr uint32_t kHalfRateStereo = 0xFFF3E000; // MPEG-2, 160 kbit/s, 22050 Hz, stereo
// The header's protection bit says no checksum, so the 17 bytes of MPEG-2 stereo side information
// follow the 4 header bytes directly.
constexpr size_t kMainData = 4 + 17;             // where its main data starts

// A failed ASSERT leaves this helper but not the test that called it, so the caller's loop goes on
// to its next stream. The text in what names the kind of damage in the failure message.
void ExpectDefinedResults(const std::vector<uint8_t>& stream, const char* what) {
  const test::DecodeResult decoded = test::DecodeAll(stream);
  ASSERT_FALSE(decoded.results.empty()) << what;
  for (int r : decoded.results)
    ASSERT_TRUE(r == 0 || r == 1 || r == -2) << what << ": " << r;
  EXPECT_EQ(decoded.results.back(), DECODER_END_OF_DATA) << what;
}

// A stream of silent frames, each carrying `bytes` at the start of its main data.
std::vector<uint8_t> Carry(const std::vector<uint8_t>& bytes, int frames) {
  std::vector<uint8_t> stream;
  for (int f = 0; f < frames; ++f) {
    std::vector<uint8_t> frame = test::SilentFrame(kHalfRateStereo);
    // Bytes that would run past the frame are dropped. At this header a frame is 522 bytes long,
    // which leaves 501 for the main data, and the header and side information stay as they were.
    for (size_t i = 0; i < bytes.size() && kMainData + i < frame.size(); ++i) {
      frame[kMainData + i] = bytes[i];
    }
    test::Append(stream, frame);
  }
  return stream;
}

EnhancementParams RichSet() {
  EnhancementParams set{};
  set.noiseBandCount = 7;
  set.levelResolution = 2;
  set.channelCount = 2;
  set.frameMode = 1;
  set.transientQuarter = 2;
  for (int k = 0; k < 4; ++k) {
    set.toneEnabled[k] = 1;
    // The fields become 5, 35, 65 and 95. The tone levels fall 180, 140, 100, 60 in group 0, and
    // group 1 lies one below, so the two groups carry different data.
    set.toneFrequency[k] = 30 * k + 5;
    for (int g = 0; g < 2; ++g)
      set.toneLevel[g][k] = 180 - 40 * k - g;
  }
  for (int g = 0; g < 2; ++g) {
    for (int j = 0; j < 7; ++j)
      set.noiseLevel[g][j] = 20 + 25 * j + g;
  }
  return set;
}

TEST(EnhancementDamage, FramesCutAtEveryByte) {
  const EnhancementParams set = RichSet();
  uint8_t full[64];
  uint32_t error = 0;
  const uint32_t fullLength = EnhancementWriteFullFrame(&set, full, sizeof full, &error);
  ASSERT_GT(fullLength, 0u) << error;
  // The short frame is written against the set before it, so next starts as a copy and differs in
  // one tone frequency and one noise level.
  EnhancementParams next = set;
  next.toneFrequency[0] = 100;
  next.noiseLevel[1][3] = 7;
  uint8_t shortFrame[64];
  const uint32_t shortLength =
      EnhancementWriteShortFrame(&set, &next, 1, shortFrame, sizeof shortFrame, &error);
  ASSERT_GT(shortLength, 0u) << error;
  // Both ends of the range count: a cut of 0 carries nothing, fullLength leaves the full frame
  // alone, and the sum of both lengths leaves the pair undamaged.
  for (uint32_t cut = 0; cut <= fullLength + shortLength; ++cut) {
    std::vector<uint8_t> bytes(full, full + fullLength);
    bytes.insert(bytes.end(), shortFrame, shortFrame + shortLength);
    bytes.resize(cut);
    ExpectDefinedResults(Carry(bytes, 3), "cut frame");
  }
}

TEST(EnhancementDamage, EveryLengthByteAndRandomPayloads) {
  std::mt19937 random(4100);
  for (uint32_t length = 0; length < 256; ++length) {
    // A full frame's length byte, then a short frame header of that value after a full frame.
    std::vector<uint8_t> bytes = {0xD6, 0x53, 0xD6, 0xFD, static_cast<uint8_t>(length)};
    for (int i = 0; i < 70; ++i)
      bytes.push_back(static_cast<uint8_t>(random()));
    ExpectDefinedResults(Carry(bytes, 2), "full frame length");

    const EnhancementParams set = RichSet();
    uint8_t full[64];
    uint32_t error = 0;
    const uint32_t fullLength = EnhancementWriteFullFrame(&set, full, sizeof full, &error);
    std::vector<uint8_t> withShort(full, full + fullLength);
    // The value stands right behind an intact full frame, where the decoder would look for the
    // next header. Random bytes then fill what that header may claim to follow.
    withShort.push_back(static_cast<uint8_t>(length));
    for (int i = 0; i < 70; ++i)
      withShort.push_back(static_cast<uint8_t>(random()));
    ExpectDefinedResults(Carry(withShort, 2), "short frame header");
  }
}

TEST(EnhancementDamage, RandomCorruptionsOfKelStreams) {
  // mkdtemp overwrites the X characters in place, so the name has to be a writable array and not a
  // pointer to a literal.
  char dir[] = "/tmp/kelvo-damage-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string script = std::string(dir) + "/script.txt";
  const std::string out = std::string(dir) + "/out.kel";
  if (FILE* f = std::fopen(script.c_str(), "w")) {
    std::fputs("full nb=7 res=1 mode=1 tq=1 tone0=3 tone2=90 g0 t0=100 t2=40 n1=60 n6=180 "
               "g1 t0=30 t2=180 n0=20 n5=120\nshort\nrepeat 10\nshort tone0=70\nrepeat 20\n",
               f);
    std::fclose(f);
  }
  const std::string mux = KELVO_BIN_DIR "/kelvo-mux";
  std::vector<std::vector<uint8_t>> fixtures;
  for (const char* carrier : {"--silent 2 22050 2", "--silent 1 44100 2", "--silent 2.5 8000 2"}) {
    const std::string command = "'" + mux + "' " + carrier + " '" + script + "' '" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // All carriers write to the same output path, so each stream is read into memory before the
    // next command replaces it. That also lets the directory go before the corruption rounds
    // start.
    fixtures.push_back(test::ReadFile(out));
    ASSERT_FALSE(fixtures.back().empty());
  }
  std::system((std::string("rm -rf '") + dir + "'").c_str());
  std::mt19937 random(1000);
  for (int round = 0; round < 1000; ++round) {
    // Each round works on a fresh copy, so damage does not pile up from round to round. With the
    // fixed seed a failing round comes back the same on the next run.
    std::vector<uint8_t> bytes = fixtures[round % fixtures.size()];
    const int changes = 1 + random() % 3;
    for (int c = 0; c < changes; ++c)
      bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
    ExpectDefinedResults(bytes, "corrupted .kel");
  }
}

} // namespace
