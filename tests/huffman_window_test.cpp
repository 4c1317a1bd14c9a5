// The lookup decoder reads whole buffered words in place, eight bytes at a time where they lie
// before the buffer's end: with the unread bytes wrapping around that end at every offset, it
// must give the walk's values and leave the reader as the walk does.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/bit_reader.h"
#include "engine/instance.h"
#include "layer3/huffman.h"
#include "layer3/stages.h"
#include "test_support.h"

namespace {

struct State {
  int result;
  uint32_t buffered, readIndex, cacheHigh, cacheLow, cachedBits, owed;
  std::vector<int32_t> lines;

  bool operator==(const State& o) const {
    return result == o.result && buffered == o.buffered && readIndex == o.readIndex &&
           cacheHigh == o.cacheHigh && cacheLow == o.cacheLow && cachedBits == o.cachedBits &&
           owed == o.owed && lines == o.lines;
  }
};

State Observe(int result, const BitReader* r, const int32_t quantised[576]) {
  return {
      result,      r->buffered,   r->readIndex, r->cacheHigh,
      r->cacheLow, r->cachedBits, r->owed,      std::vector<int32_t>(quantised, quantised + 576)};
}

TEST(HuffmanWindow, WrappedBufferDecodesAsTheWalkAtEveryOffset) {
  test::InitialiseLibrary();
  long mismatches = 0;
  for (uint32_t trial = 0; trial < 320; ++trial) {
    std::mt19937 rng(trial);
    std::vector<uint8_t> bytes(12000);
    for (uint8_t& b : bytes)
      b = static_cast<uint8_t>(rng());
    test::MemorySource source;
    source.data = bytes.data();
    source.size = bytes.size();
    test::PcmCollector collector;
    DecoderInstance* instance =
        DecoderCreate(test::MemorySource::Read, &source, test::PcmCollector::Sink, &collector);
    ASSERT_NE(instance, nullptr);
    BitReader* reader = &instance->reservoir;
    const uint32_t capacity = reader->capacity;
    ASSERT_LT(capacity + 1200, bytes.size());
    // Fill the buffer, read up to `before` bytes short of its end (in odd trials a few bits
    // further, else with the cache empty), then fetch more, which lands at its start.
    const uint32_t before = (trial / 2) % 40;
    const uint32_t bits = trial % 2 ? 1 + rng() % 40 : 0;
    BitReaderOwe(reader, capacity);
    ASSERT_EQ(BitReaderFill(reader), 0);
    uint32_t shortfall = 0;
    BitReaderSkip(reader, 8 * (capacity - 8 - before) + bits, &shortfall);
    ASSERT_EQ(shortfall, 0u);
    BitReaderOwe(reader, 1000);
    ASSERT_EQ(BitReaderFill(reader), 0);

    instance->version = 10;
    instance->header = 0;
    SideInfo& side = instance->sideInfo;
    side.big_values[0][0] = 40 + rng() % 249;
    const uint32_t tables[] = {1, 7, 13, 15, 16, 24, 31};
    for (uint32_t& t : side.table_select[0][0])
      t = tables[rng() % 7];
    side.region_count[0][0][0] = rng() % 16;
    side.region_count[0][0][1] = rng() % 8;
    side.count1table_select[0][0] = trial % 2;
    side.part2_3_length[0][0] = 4000;
    const uint32_t mark = BitReaderRemaining(reader);

    const BitReader saved = *reader;
    int32_t quantised[576] = {};
    const State walk =
        Observe(DecodeSpectrumWalk(instance, 0, 0, quantised, mark), reader, quantised);
    *reader = saved;
    std::memset(quantised, 0, sizeof quantised);
    const State lookup =
        Observe(DecodeSpectrum(instance, 0, 0, quantised, mark), reader, quantised);
    DecoderDestroy(instance);
    if (!(walk == lookup) && ++mismatches <= 5) {
      ADD_FAILURE() << "trial " << trial << ", " << before << " bytes before the end: walk "
                    << walk.result << "/" << walk.cachedBits << "/" << walk.buffered << ", lookup "
                    << lookup.result << "/" << lookup.cachedBits << "/" << lookup.buffered
                    << (walk.lines == lookup.lines ? "" : ", values differ");
    }
  }
  EXPECT_EQ(mismatches, 0);
}

} // namespace
