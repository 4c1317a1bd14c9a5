// Side information that the stream syntax allows but the spectrum cannot hold: every such
// granule decodes or is rejected, and nothing is read or written out of bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "test_support.h"

namespace {

struct GranuleFields {
  uint32_t part2_3_length;
  uint32_t big_values;
  uint32_t global_gain;
  uint32_t scalefac_compress;
  bool windowSwitching;
  uint32_t block_type;
  uint32_t mixed;
  uint32_t table[3];
  uint32_t region0;
  uint32_t region1;
};

// One MPEG-2/2.5 frame (one granule) with the given fields for every channel and random main
// data (all ones when onesData is set).
std::vector<uint8_t> LsfFrame(uint32_t header, const GranuleFields& g, bool onesData,
                              std::mt19937& random) {
  std::vector<uint8_t> frame = test::SilentFrame(header);
  const bool mono = ((header >> 6) & 3u) == 3u;
  const size_t sideInfoLength = mono ? 9 : 17;
  for (size_t i = 4 + sideInfoLength; i < frame.size(); ++i) {
    frame[i] = onesData ? 0xFF : static_cast<uint8_t>(random());
  }
  test::BitWriter w(&frame, 4);
  w.Put(0, 8);            // main_data_begin
  w.Put(0, mono ? 1 : 2); // private bits
  for (int c = 0; c < (mono ? 1 : 2); ++c) {
    w.Put(g.part2_3_length, 12);
    w.Put(g.big_values, 9);
    w.Put(g.global_gain, 8);
    w.Put(g.scalefac_compress, 9);
    w.Put(g.windowSwitching, 1);
    if (g.windowSwitching) {
      w.Put(g.block_type, 2);
      w.Put(g.mixed, 1);
      w.Put(g.table[0], 5);
      w.Put(g.table[1], 5);
      w.Put(0, 9); // subblock gains
    } else {
      for (uint32_t t : g.table)
        w.Put(t, 5);
      w.Put(g.region0, 4);
      w.Put(g.region1, 3);
    }
    w.Put(0, 1); // scalefac_scale
    w.Put(0, 1); // count1table_select
  }
  return frame;
}

struct LimitCase {
  const char* what;
  uint32_t header;
  GranuleFields fields;
  bool onesData;
  bool mayDecode; // false: the granule must be rejected as damaged
};

TEST(SpectralLimits, OutOfRangeSideInformationStaysInBounds) {
  const LimitCase cases[] = {
      // MPEG-2.5 8 kHz mono, 160 kbit/s: the one rate whose short bands do not meet line 36.
      {"mixed block at 8 kHz",
       0xFFE3E8C0,
       {3000, 250, 180, 0, true, 2, 1, {15, 15, 0}, 0, 0},
       false,
       true},
      {"big_values above 288",
       0xFFF3E0C0,
       {3000, 400, 180, 0, false, 0, 0, {1, 1, 1}, 3, 3},
       false,
       false},
      {"region boundary past band 22",
       0xFFF3E0C0,
       {3000, 288, 180, 0, false, 0, 0, {15, 24, 31}, 15, 7},
       false,
       true},
      // Joint stereo with intensity: the right channel's five-bit positions reach 31.
      {"scale factors up to 31",
       0xFFF3E054,
       {200, 0, 180, 60, false, 0, 0, {0, 0, 0}, 0, 0},
       true,
       true},
  };
  std::mt19937 random(3);
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> stream;
    for (int i = 0; i < 4; ++i)
      test::Append(stream, LsfFrame(c.header, c.fields, c.onesData, random));
    test::Append(stream, test::SilentFrame(c.header)); // decodes whatever came before
    const test::DecodeResult decoded = test::DecodeAll(stream);
    for (int r : decoded.results)
      EXPECT_TRUE(r == 0 || r == 1 || r == -2) << r;
    if (c.mayDecode) {
      EXPECT_GE(decoded.framesDecoded, 4);
    } else {
      EXPECT_EQ(decoded.framesDecoded, 1);
      EXPECT_EQ(decoded.framesLost, 4);
    }
  }
}

} // namespace
