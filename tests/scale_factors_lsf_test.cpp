// ReadScaleFactorsLsf: the slen values and table row that scalefac_compress selects (the
// intensity right channel by scalefac_compress >> 1), the bits read, where each value lands
// for long, short and mixed blocks, preflag, and the illegal intensity positions.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/bit_reader.h"
#include "engine/instance.h"
#include "layer3/stages.h"
#include "layer3/tables.h"
#include "test_support.h"

namespace {

// MPEG-2, 64 kbit/s, 22050 Hz; the low byte carries mode and mode extension.
constexpr uint32_t kStereo = 0xFFF38000;
constexpr uint32_t kJointMidSide = 0xFFF38060;
constexpr uint32_t kJointIntensity = 0xFFF38050;
constexpr uint32_t kJointBoth = 0xFFF38070;
constexpr uint32_t kMono = 0xFFF380C0;

constexpr uint32_t kSentinel = 0xA5A5;
constexpr uint8_t kFlagSentinel = 0x5A;

enum Kind : uint32_t { kLong = 0, kShort = 1, kMixed = 2 };
constexpr const char* kKindNames[3] = {"long", "short", "mixed"};

struct LsfCase {
  uint32_t compress;
  uint32_t header;
  uint32_t channel;
  uint32_t slen[4];
  uint32_t row; // of nr_of_sfb
  uint32_t preflag;
  bool intensity; // read as the right channel of an intensity frame
};

const LsfCase kCases[] = {
    // Normal rows: 0..399, 400..499, 500..511 (the last sets preflag).
    {0, kStereo, 0, {0, 0, 0, 0}, 0, 0, false},
    {123, kStereo, 1, {1, 2, 2, 3}, 0, 0, false},
    {399, kStereo, 0, {4, 4, 3, 3}, 0, 0, false},
    {400, kStereo, 1, {0, 0, 0, 0}, 1, 0, false},
    {457, kStereo, 0, {2, 4, 1, 0}, 1, 0, false},
    {499, kStereo, 1, {4, 4, 3, 0}, 1, 0, false},
    {500, kStereo, 0, {0, 0, 0, 0}, 2, 1, false},
    {505, kStereo, 1, {1, 2, 0, 0}, 2, 1, false},
    {511, kStereo, 0, {3, 2, 0, 0}, 2, 1, false},
    {511, kMono, 0, {3, 2, 0, 0}, 2, 1, false},
    // Only the right channel of an intensity frame takes the intensity rows.
    {511, kJointIntensity, 0, {3, 2, 0, 0}, 2, 1, false},
    {511, kJointMidSide, 1, {3, 2, 0, 0}, 2, 1, false},
    // Intensity rows on scalefac_compress >> 1: 0..179, 180..243, 244..255; no preflag.
    {0, kJointIntensity, 1, {0, 0, 0, 0}, 3, 0, true},
    {200, kJointIntensity, 1, {2, 4, 4, 0}, 3, 0, true},
    {359, kJointIntensity, 1, {4, 5, 5, 0}, 3, 0, true},
    {360, kJointIntensity, 1, {0, 0, 0, 0}, 4, 0, true},
    {361, kJointBoth, 1, {0, 0, 0, 0}, 4, 0, true},
    {401, kJointIntensity, 1, {1, 1, 0, 0}, 4, 0, true},
    {487, kJointIntensity, 1, {3, 3, 3, 0}, 4, 0, true},
    {488, kJointIntensity, 1, {0, 0, 0, 0}, 5, 0, true},
    {500, kJointBoth, 1, {2, 0, 0, 0}, 5, 0, true},
    {511, kJointIntensity, 1, {3, 2, 0, 0}, 5, 0, true},
};

// Where the value read in order at index lands: the long slots first (mixed: six), then the
// short bands window by window (mixed: from band 3).
struct Slot {
  bool isLong;
  uint32_t band;
  uint32_t window;
};

uint32_t LongSlots(Kind kind) {
  return kind == kLong ? 21 : (kind == kMixed ? 6 : 0);
}

Slot SlotOf(Kind kind, uint32_t index) {
  const uint32_t longCount = LongSlots(kind);
  if (index < longCount) return {true, index, 0};
  const uint32_t s = index - longCount;
  return {false, (kind == kMixed ? 3 : 0) + s / 3, s % 3};
}

// A distinct pattern of values, every third one the largest of its width.
uint32_t ValueAt(uint32_t index, uint32_t part, uint32_t bits) {
  if (bits == 0) return 0;
  const uint32_t largest = (1u << bits) - 1u;
  return index % 3 == 2 ? largest : (index * 7 + part) & largest;
}

// One instance set up for a single ReadScaleFactorsLsf call over crafted main data.
struct LsfFixture {
  std::unique_ptr<DecoderInstance> instance = std::make_unique<DecoderInstance>();
  std::vector<uint8_t> bytes;
  test::MemorySource source;
  uint8_t buffer[64] = {};

  LsfFixture(const LsfCase& c, Kind kind, std::vector<uint8_t> mainData)
      : bytes(std::move(mainData)) {
    DecoderInstance* d = instance.get();
    d->header = c.header;
    d->version = 20;
    d->channels = (c.header & 0xC0u) == 0xC0u ? 1 : 2;
    SideInfo& si = d->sideInfo;
    si.scalefac_compress[0][c.channel] = c.compress;
    si.window_switching_flag[0][c.channel] = kind == kLong ? 0 : 1;
    si.block_type[0][c.channel] = kind == kLong ? 0 : 2;
    si.mixed_block_flag[0][c.channel] = kind == kMixed ? 1 : 0;
    si.preflag[0][c.channel] = 0;
    for (uint32_t& v : d->scalefac_l[c.channel])
      v = kSentinel;
    for (auto& band : d->scalefac_s[0][c.channel])
      for (uint32_t& v : band)
        v = kSentinel;
    for (uint8_t& f : d->intensityIllegal_l)
      f = kFlagSentinel;
    for (auto& band : d->intensityIllegal_s)
      for (uint8_t& f : band)
        f = kFlagSentinel;
    source.data = bytes.data();
    source.size = bytes.size();
    BitReaderInit(&d->reservoir, sizeof buffer, buffer, test::MemorySource::Read, &source);
    BitReaderOwe(&d->reservoir, static_cast<uint32_t>(bytes.size()));
  }
};

TEST(ScaleFactorsLsf, PartitionsCoverEveryBandOfTheirBlockKind) {
  // long: bands 0..20; short: 12 bands x 3 windows; mixed: 6 long, then bands 3..11 x 3.
  const uint32_t expected[3] = {21, 36, 6 + 27};
  for (uint32_t row = 0; row < 6; ++row) {
    for (uint32_t kind = 0; kind < 3; ++kind) {
      const uint32_t* counts = nr_of_sfb[row][kind];
      EXPECT_EQ(counts[0] + counts[1] + counts[2] + counts[3], expected[kind])
          << "row " << row << " " << kKindNames[kind];
    }
  }
}

TEST(ScaleFactorsLsf, EveryRowEdgeWithEachBlockKind) {
  for (const LsfCase& c : kCases) {
    for (Kind kind : {kLong, kShort, kMixed}) {
      SCOPED_TRACE(testing::Message() << "scalefac_compress " << c.compress << ", header "
                                      << std::hex << c.header << std::dec << ", channel "
                                      << c.channel << ", " << kKindNames[kind] << " block");
      const uint32_t* counts = nr_of_sfb[c.row][kind];
      std::vector<uint8_t> mainData(32, 0);
      test::BitWriter writer(&mainData, 0);
      uint32_t expectedLong[23] = {};
      uint32_t expectedShort[13][3] = {};
      uint8_t illegalLong[23] = {};
      uint8_t illegalShort[13][3] = {};
      uint32_t bits = 0;
      uint32_t index = 0;
      for (uint32_t part = 0; part < 4; ++part) {
        for (uint32_t i = 0; i < counts[part]; ++i, ++index) {
          const uint32_t width = c.slen[part];
          const uint32_t value = ValueAt(index, part, width);
          writer.Put(value, width);
          bits += width;
          const Slot slot = SlotOf(kind, index);
          const uint8_t illegal = c.intensity && value == (1u << width) - 1u;
          if (slot.isLong) {
            expectedLong[slot.band] = value;
            illegalLong[slot.band] = illegal;
          } else {
            expectedShort[slot.band][slot.window] = value;
            illegalShort[slot.band][slot.window] = illegal;
          }
        }
      }

      LsfFixture f(c, kind, mainData);
      DecoderInstance* d = f.instance.get();
      const uint32_t before = BitReaderRemaining(&d->reservoir);
      ASSERT_EQ(ReadScaleFactorsLsf(d, c.channel), 0);
      EXPECT_EQ(before - BitReaderRemaining(&d->reservoir), bits);
      EXPECT_EQ(d->sideInfo.preflag[0][c.channel], c.preflag);

      const uint32_t* longFactors = d->scalefac_l[c.channel];
      const uint32_t(*shortFactors)[3] = d->scalefac_s[0][c.channel];
      for (uint32_t b = 0; b < LongSlots(kind); ++b) {
        EXPECT_EQ(longFactors[b], expectedLong[b]) << "long band " << b;
        if (c.intensity) {
          EXPECT_EQ(d->intensityIllegal_l[b], illegalLong[b]) << "long band " << b;
        }
      }
      if (kind == kLong) {
        // The bands past the last coded one carry no factor.
        EXPECT_EQ(longFactors[21], 0u);
        EXPECT_EQ(longFactors[22], 0u);
        continue;
      }
      for (uint32_t b = kind == kMixed ? 3 : 0; b < 12; ++b) {
        for (uint32_t w = 0; w < 3; ++w) {
          EXPECT_EQ(shortFactors[b][w], expectedShort[b][w]) << "short band " << b << "/" << w;
          if (c.intensity) {
            EXPECT_EQ(d->intensityIllegal_s[b][w], illegalShort[b][w])
                << "short band " << b << "/" << w;
          }
        }
      }
      for (uint32_t w = 0; w < 3; ++w)
        EXPECT_EQ(shortFactors[12][w], 0u);
    }
  }
}

TEST(ScaleFactorsLsf, ShortReadIsReported) {
  // scalefac_compress 399, long block: 6 x 4 + 5 x 4 + 5 x 3 + 5 x 3 = 74 bits.
  const LsfCase& c = kCases[2];
  ASSERT_EQ(c.compress, 399u);
  LsfFixture justEnough(c, kLong, std::vector<uint8_t>(10, 0xFF));
  EXPECT_EQ(ReadScaleFactorsLsf(justEnough.instance.get(), c.channel), 0);
  LsfFixture tooShort(c, kLong, std::vector<uint8_t>(9, 0xFF));
  EXPECT_NE(ReadScaleFactorsLsf(tooShort.instance.get(), c.channel), 0);
}

} // namespace
