// BitReaderConsume against the reads it stands for: taking n bits at once must leave the
// reader exactly as n one-bit reads do, whatever the cache holds, however many words the bits
// reach into, with the unread bytes wrapping around the buffer's end at any offset.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/bit_reader.h"
#include "test_support.h"

namespace {

struct Fields {
  uint32_t buffered, readIndex, cacheHigh, cacheLow, cachedBits, owed;
  bool operator==(const Fields& o) const {
    return buffered == o.buffered && readIndex == o.readIndex && cacheHigh == o.cacheHigh &&
           cacheLow == o.cacheLow && cachedBits == o.cachedBits && owed == o.owed;
  }
};

Fields Observe(const BitReader& r) {
  return {r.buffered, r.readIndex, r.cacheHigh, r.cacheLow, r.cachedBits, r.owed};
}

TEST(BitReaderConsume, LeavesTheReaderAsOneBitReadsDo) {
  constexpr uint32_t kCapacity = 256;
  for (uint32_t trial = 0; trial < 3000; ++trial) {
    std::mt19937 rng(trial);
    std::vector<uint8_t> bytes(2 * kCapacity);
    for (uint8_t& b : bytes)
      b = static_cast<uint8_t>(rng());
    test::MemorySource source;
    source.data = bytes.data();
    source.size = bytes.size();
    uint8_t buffer[kCapacity];
    BitReader reader;
    BitReaderInit(&reader, kCapacity, buffer, test::MemorySource::Read, &source);
    // Read part of a full buffer, then fetch again so that the unread bytes may wrap.
    BitReaderOwe(&reader, kCapacity);
    ASSERT_EQ(BitReaderFill(&reader), 0);
    uint32_t shortfall = 0;
    for (uint32_t reads = rng() % 80; reads > 0; --reads)
      BitReaderRead(&reader, 1 + rng() % 32, &shortfall);
    BitReaderOwe(&reader, kCapacity - reader.buffered);
    ASSERT_EQ(BitReaderFill(&reader), 0);
    ASSERT_EQ(shortfall, 0u);
    // Up to every bit of the cache and the buffered whole words.
    const uint32_t held = reader.cachedBits + 8 * (reader.buffered & ~3u);
    const uint32_t n = trial % 4 == 0 ? held : rng() % (held + 1);

    BitReader consumed = reader;
    BitReaderConsume(&consumed, n);
    for (uint32_t i = 0; i < n; ++i)
      BitReaderReadBit(&reader, &shortfall);
    ASSERT_EQ(shortfall, 0u);
    EXPECT_TRUE(Observe(consumed) == Observe(reader))
        << "trial " << trial << ": consumed " << n << " of " << held << " bits";
  }
}

} // namespace
