/*
 * Exercises the bit reader against a byte array in memory and checks returned values, shortfalls,
 * refill requests and the state left behind. A harness ties together a source, a guarded buffer
 * and the reader. The source callback inspects the reader's own fields to judge each buffer
 * request, so a wrong refill is caught when it happens. Reads can fetch only what was announced
 * through BitReaderOwe, which is why the tests raise the quota first. Fixed cases pin the edges
 * with hand-computed numbers, and a random run compares the reader with a simple position model.
 * The fixture swaps the global allocation hooks for counting ones.
 */
#include "engine/bit_reader.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "engine/allocator.h"

namespace {

constexpr uint32_t kGuardBytes = 16;
constexpr uint8_t kGuardValue = 0xA5;

// One callback invocation. A null buffer marks a skip, for which offset stays 0, and result is
// what was served after clamping to maxChunk and to the bytes left, so it can be below count.
struct Call {
  bool skip;
  uint32_t offset; // into the reader's buffer (read mode)
  uint32_t count;
  uint32_t result;
};

// A byte array behind the read callback. It serves at most maxChunk bytes per call, records
// every call and flags any read request that does not go to the free run at the write
// position within the quota.
struct Source {
  std::vector<uint8_t> data;
  uint32_t position = 0;
  uint32_t maxChunk = 0xFFFFFFFFu;
  // Must be set before the first buffer request, because SourceRead dereferences it to find the
  // expected write position.
  const BitReader* reader = nullptr;
  std::vector<Call> calls;
  bool badRequest = false;
};

// Plays the reader's data source. With a null buffer it advances position without copying, which
// is how a skip is expressed. Returning 0 means that the data has ended.
uint32_t SourceRead(void* user, uint8_t* buffer, uint32_t count) {
  Source* source = static_cast<Source*>(user);
  // Cannot wrap below zero, since position only advances by n and n is clamped to the bytes left.
  uint32_t left = static_cast<uint32_t>(source->data.size()) - source->position;
  uint32_t n = count;
  if (n > source->maxChunk) n = source->maxChunk;
  if (n > left) n = left;
  Call call{buffer == nullptr, 0, count, n};
  if (buffer) {
    const BitReader* r = source->reader;
    std::ptrdiff_t offset = buffer - r->buffer;
    // First free byte of the ring. With capacity 8, readIndex 4 and 2 bytes buffered it is 6; with
    // 4 buffered it wraps to 0.
    uint32_t write = (r->readIndex + r->buffered) % r->capacity;
    // The sign is tested before the cast. The count must then fit the run up to the end of the
    // array, the free space and the quota: with capacity 8 and write position 6, at most 2 bytes
    // may be asked for even if the whole ring is free.
    if (offset < 0 || static_cast<uint32_t>(offset) != write || count == 0 ||
        count > r->capacity - write || count > r->capacity - r->buffered || count > r->owed) {
      source->badRequest = true;
      // Nothing is copied for a bad request, so the test fails through the flag rather than by
      // corrupting memory.
      n = 0;
    } else {
      std::memcpy(buffer, source->data.data() + source->position, n);
    }
    call.offset = static_cast<uint32_t>(offset);
  }
  source->position += n;
  source->calls.push_back(call);
  return n;
}

// The stream's bits pos .. pos + n - 1, most significant bit first.
uint32_t StreamBits(const std::vector<uint8_t>& data, uint64_t pos, uint32_t n) {
  // Works bit by bit and shares no code with the reader, which makes it an independent reference.
  // The caller keeps pos + n within the data and n at 32 or less, as older bits would be shifted
  // out.
  uint32_t value = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t bit = pos + i;
    // Bit 0 of the stream is the top bit of byte 0. For bytes 0x12 0x34 with pos 4 and n 8, this
    // collects 0010 from the first byte and 0011 from the second, giving 0x23.
    value = value << 1 | ((data[bit / 8] >> (7 - bit % 8)) & 1u);
  }
  return value;
}

// The generator's sequence is fixed by the standard, so a seed gives the same bytes on each run
// and a failure can be repeated.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes)
    b = static_cast<uint8_t>(rng());
  return bytes;
}

// A reader on a caller buffer followed by guard bytes, fed by a Source.
struct Harness {
  Source source;
  std::vector<uint8_t> storage;
  BitReader reader{};

  // Capacities passed here are multiples of four. Init rounds others up, as the later test with 7
  // and 8 shows, and the reader would then rightfully use bytes that count as guard here.
  Harness(uint32_t capacity, std::vector<uint8_t> data, uint32_t maxChunk = 0xFFFFFFFFu) {
    storage.assign(capacity + kGuardBytes, kGuardValue);
    source.data = std::move(data);
    source.maxChunk = maxChunk;
    source.reader = &reader;
    BitReaderInit(&reader, capacity, storage.data(), SourceRead, &source);
  }
  // source.reader points at the reader inside this object, so a copy would check its requests
  // against the original.
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  bool GuardIntact() const {
    for (size_t i = storage.size() - kGuardBytes; i < storage.size(); ++i) {
      if (storage[i] != kGuardValue) return false;
    }
    return true;
  }
  // Compares the whole struct bytewise, so a change in a field that the test does not name is
  // noticed too.
  bool SameState(const BitReader& other) const {
    return std::memcmp(&reader, &other, sizeof reader) == 0;
  }
};

struct AllocLog {
  bool fail = false;
  int allocations = 0;
  int frees = 0;
  size_t lastRequest = 0;
  void* lastAllocated = nullptr;
  void* lastFreed = nullptr;
};
// Global because the hooks receive only a size or a pointer and have no user argument to carry a
// log.
AllocLog allocLog;

void* TestAlloc(size_t bytes) {
  ++allocLog.allocations;
  allocLog.lastRequest = bytes;
  // malloc(0) may return null, which would look like a failed allocation, so at least one byte is
  // requested.
  allocLog.lastAllocated = allocLog.fail ? nullptr : std::malloc(bytes ? bytes : 1);
  return allocLog.lastAllocated;
}

void TestFree(void* memory) {
  ++allocLog.frees;
  allocLog.lastFreed = memory;
  std::free(memory);
}

class BitReaderTest : public ::testing::Test {
protected:
  // The hooks are process-wide, so the previous ones are saved for TearDown to put back, and the
  // log is cleared to start each test from zero counts.
  void SetUp() override {
    savedAlloc = gAllocHook;
    savedFree = gFreeHook;
    gAllocHook = TestAlloc;
    gFreeHook = TestFree;
    allocLog = AllocLog{};
  }
  void TearDown() override {
    gAllocHook = savedAlloc;
    gFreeHook = savedFree;
  }

private:
  AllocFunction savedAlloc = nullptr;
  FreeFunction savedFree = nullptr;
};

TEST_F(BitReaderTest, ZeroBitReadChangesNothing) {
  Harness h(8, RandomBytes(16, 1));
  // An arbitrary nonzero value: a zero-bit read must leave the shortfall alone, and writing even 0
  // would show.
  uint32_t shortfall = 77;
  EXPECT_EQ(BitReaderRead(&h.reader, 0, &shortfall), 0u); // empty reader, nothing owed
  EXPECT_EQ(shortfall, 77u);
  EXPECT_TRUE(h.source.calls.empty());

  BitReaderOwe(&h.reader, 8);
  ASSERT_EQ(BitReaderFill(&h.reader), 0);
  // Leaves the reader in the middle of a byte with bits at hand, so a stray shift or refill in the
  // zero-bit read would alter the state.
  BitReaderRead(&h.reader, 3, &shortfall);
  BitReader before = h.reader;
  size_t calls = h.source.calls.size();
  EXPECT_EQ(BitReaderRead(&h.reader, 0, &shortfall), 0u);
  EXPECT_EQ(shortfall, 77u);
  EXPECT_TRUE(h.SameState(before));
  EXPECT_EQ(h.source.calls.size(), calls);
}

TEST_F(BitReaderTest, WordReadPutsFirstStreamByteOnTop) {
  const struct {
    uint32_t skipBits;
    // The last case drops 0x12 and the top five bits of 0x34. The word then starts with the
    // remaining 100 followed by 0x56, so its first bits are 1000 1010, or 0x8A.
    uint32_t expected;
  } cases[] = {{0, 0x12345678u}, {4, 0x23456789u}, {8, 0x3456789Au}, {13, 0x8ACF1357u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.skipBits);
    Harness h(8, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
    BitReaderOwe(&h.reader, 8);
    uint32_t shortfall = 0;
    BitReaderSkip(&h.reader, c.skipBits, &shortfall);
    EXPECT_EQ(BitReaderRead(&h.reader, 32, &shortfall), c.expected);
    EXPECT_EQ(shortfall, 0u);
  }
}

TEST_F(BitReaderTest, ShortReadPadsWithZerosAndReportsMissingBits) {
  // Five bits left, either because the quota is used up or because the source has ended.
  const struct {
    const char* name;
    size_t sourceBytes;
    uint32_t owed;
  } cases[] = {{"quota used up", 8, 1}, {"source ended", 1, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The filler is all ones, so bytes fetched beyond the quota would show up in the zero padding.
    std::vector<uint8_t> data(c.sourceBytes, 0xFF);
    data[0] = 0xB6; // 101 10110
    Harness h(8, data);
    BitReaderOwe(&h.reader, c.owed);
    uint32_t shortfall = 0;
    ASSERT_EQ(BitReaderRead(&h.reader, 3, &shortfall), 5u);
    ASSERT_EQ(shortfall, 0u);
    // The five bits left are 10110, or 0x16. They take the top of the 12-bit result and the seven
    // missing bits are zeros below them, giving 0xB00.
    EXPECT_EQ(BitReaderRead(&h.reader, 12, &shortfall), 0x16u << 7);
    EXPECT_EQ(shortfall, 7u);
    // With nothing left the whole request is missing. The shortfall is the count for this call
    // alone, not a running total.
    EXPECT_EQ(BitReaderRead(&h.reader, 9, &shortfall), 0u);
    EXPECT_EQ(shortfall, 9u);
    EXPECT_EQ(BitReaderReadBit(&h.reader, &shortfall), 0u);
    EXPECT_EQ(shortfall, 1u);
    EXPECT_EQ(h.reader.cachedBits, 0u);
    EXPECT_EQ(h.reader.buffered, 0u);
    EXPECT_EQ(h.source.position, 1u); // nothing fetched beyond the quota
  }
}

TEST_F(BitReaderTest, NothingOwedNeverCallsTheSource) {
  Harness h(16, RandomBytes(64, 2));
  uint32_t shortfall = 0;
  EXPECT_EQ(BitReaderRead(&h.reader, 8, &shortfall), 0u);
  EXPECT_EQ(shortfall, 8u);
  EXPECT_EQ(BitReaderReadBit(&h.reader, &shortfall), 0u);
  EXPECT_EQ(shortfall, 1u);
  BitReaderSkip(&h.reader, 20, &shortfall);
  EXPECT_EQ(shortfall, 20u);
  EXPECT_EQ(BitReaderPeek(&h.reader, 5, &shortfall), 0u);
  EXPECT_EQ(shortfall, 5u);
  EXPECT_EQ(BitReaderFill(&h.reader), 0);
  EXPECT_TRUE(h.source.calls.empty());

  // A used-up quota stops fetching in the same way.
  BitReaderOwe(&h.reader, 2);
  shortfall = 0;
  // The two owed bytes are consumed exactly, so the next bit would need a third byte that the
  // source has but the quota does not allow.
  EXPECT_EQ(BitReaderRead(&h.reader, 16, &shortfall), StreamBits(h.source.data, 0, 16));
  EXPECT_EQ(shortfall, 0u);
  size_t calls = h.source.calls.size();
  BitReaderRead(&h.reader, 1, &shortfall);
  EXPECT_EQ(shortfall, 1u);
  EXPECT_EQ(h.source.calls.size(), calls);
  EXPECT_EQ(h.source.position, 2u);
}

TEST_F(BitReaderTest, ReadAcrossWrapPointKeepsStreamOrder) {
  std::vector<uint8_t> data = RandomBytes(32, 3);
  Harness h(8, data);
  uint32_t shortfall = 0;
  BitReaderOwe(&h.reader, 6);
  ASSERT_EQ(BitReaderFill(&h.reader), 0);
  EXPECT_EQ(BitReaderRead(&h.reader, 32, &shortfall), StreamBits(data, 0, 32));
  // After 40 bits the sixth byte sits in the cache and no longer in the buffer. All eight buffer
  // bytes are therefore free, and the next quota of 8 just fits.
  EXPECT_EQ(BitReaderRead(&h.reader, 8, &shortfall), StreamBits(data, 32, 8));
  // Six bytes written from index 6: the free space wraps, so two runs are fetched.
  BitReaderOwe(&h.reader, 8);
  ASSERT_EQ(BitReaderFill(&h.reader), 0);
  // The first call is the initial fill. The second runs from index 6 to the end of the array and
  // the third continues at index 0, since one request cannot span the wrap.
  ASSERT_EQ(h.source.calls.size(), 3u);
  EXPECT_EQ(h.source.calls[1].offset, 6u);
  EXPECT_EQ(h.source.calls[1].count, 2u);
  EXPECT_EQ(h.source.calls[2].offset, 0u);
  EXPECT_EQ(h.source.calls[2].count, 6u);
  uint64_t pos = 40;
  // The counts add up to 72 bits: the 8 left over from the first fill and the 64 of the second.
  // The 17 and 15 make reads start and end inside bytes.
  for (uint32_t n : {8u, 32u, 17u, 15u}) {
    EXPECT_EQ(BitReaderRead(&h.reader, n, &shortfall), StreamBits(data, pos, n));
    pos += n;
  }
  EXPECT_EQ(shortfall, 0u);
  EXPECT_EQ(BitReaderRemaining(&h.reader), 0u);
  EXPECT_FALSE(h.source.badRequest);
  EXPECT_TRUE(h.GuardIntact());
}

TEST_F(BitReaderTest, PeekAtEndPadsAndKeepsPosition) {
  Harness h(8, {0xF0, 0x0F});
  BitReaderOwe(&h.reader, 2);
  uint32_t shortfall = 0;
  ASSERT_EQ(BitReaderRead(&h.reader, 4, &shortfall), 0xFu);
  // Twelve bits are left, 0x00F. Placed at the top of 16 bits they give 0x00F0 with 4 bits
  // missing.
  EXPECT_EQ(BitReaderPeek(&h.reader, 16, &shortfall), 0x00Fu << 4);
  EXPECT_EQ(shortfall, 4u);
  EXPECT_EQ(BitReaderRemaining(&h.reader), 12u);
  shortfall = 0;
  // Reading the same twelve bits without a shortfall shows that the short peek consumed nothing.
  EXPECT_EQ(BitReaderRead(&h.reader, 12, &shortfall), 0x00Fu);
  EXPECT_EQ(shortfall, 0u);
}

TEST_F(BitReaderTest, UnreadRefusedBeyondSixtyFourCachedBits) {
  std::vector<uint8_t> data = RandomBytes(8, 4);
  Harness h(8, data);
  BitReaderOwe(&h.reader, 8);
  uint32_t shortfall = 0;
  BitReaderRead(&h.reader, 32, &shortfall);
  BitReaderRead(&h.reader, 32, &shortfall);
  // Both words have been read, so the cache is empty and can take back exactly 64 bits.
  ASSERT_EQ(BitReaderUnread(&h.reader, 64), 0);
  BitReader full = h.reader;
  EXPECT_EQ(BitReaderUnread(&h.reader, 1), 1);
  // In 32-bit arithmetic 64 + 0xFFFFFFFF wraps to 63, so a limit check on the plain sum would
  // wrongly accept this count.
  EXPECT_EQ(BitReaderUnread(&h.reader, 0xFFFFFFFFu), 1);
  EXPECT_TRUE(h.SameState(full));
  EXPECT_EQ(BitReaderRead(&h.reader, 32, &shortfall), StreamBits(data, 0, 32));
  EXPECT_EQ(BitReaderRead(&h.reader, 27, &shortfall), StreamBits(data, 32, 27));
  // At bit 59 the cache holds the last 5 bits. Giving back 11 makes 16 and moves the position to
  // bit 48.
  EXPECT_EQ(BitReaderUnread(&h.reader, 11), 0);
  EXPECT_EQ(BitReaderRead(&h.reader, 16, &shortfall), StreamBits(data, 48, 16));
  EXPECT_EQ(shortfall, 0u);
}

TEST_F(BitReaderTest, SkipMovesExactlyByItsCount) {
  const struct {
    uint32_t capacity;
    uint32_t maxChunk;
    // With fillFirst the skip works on buffered bytes, otherwise it starts from an empty buffer.
    // The capacities of 8 and 4 are smaller than the 12.5 bytes skipped, so data must also pass
    // through or around the buffer along the way.
    bool fillFirst;
  } cases[] = {{40, 0xFFFFFFFFu, true}, {40, 0xFFFFFFFFu, false}, {8, 3, false}, {4, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.capacity << "/" << c.maxChunk << "/" << c.fillFirst);
    std::vector<uint8_t> data = RandomBytes(40, 5);
    Harness h(c.capacity, data, c.maxChunk);
    BitReaderOwe(&h.reader, 40);
    if (c.fillFirst) {
      ASSERT_EQ(BitReaderFill(&h.reader), 0);
    }
    uint32_t shortfall = 0;
    BitReaderSkip(&h.reader, 100, &shortfall);
    EXPECT_EQ(shortfall, 0u);
    EXPECT_EQ(BitReaderRemaining(&h.reader), 320u - 100u);
    EXPECT_LT(h.reader.cachedBits, 32u);
    EXPECT_EQ(BitReaderRead(&h.reader, 32, &shortfall), StreamBits(data, 100, 32));
    // Past the end: the missing part is reported and the reader is empty.
    BitReaderSkip(&h.reader, 500, &shortfall);
    // 100 + 32 bits are gone, which leaves 188 of 320, so 312 of the 500 are missing.
    EXPECT_EQ(shortfall, 500u - (320u - 132u));
    EXPECT_EQ(BitReaderRemaining(&h.reader), 0u);
    EXPECT_FALSE(h.source.badRequest);
    EXPECT_TRUE(h.GuardIntact());
  }
}

TEST_F(BitReaderTest, AlignDropsOnlyTheRestOfTheCurrentByte) {
  const struct {
    uint32_t bitsBefore;
    // The position is rounded up to a multiple of 8: 3 becomes 8 and 33 becomes 40, while 0, 8 and
    // 32 already lie on a boundary and must not lose a byte.
    uint64_t nextPos;
  } cases[] = {{0, 0}, {3, 8}, {8, 8}, {15, 16}, {32, 32}, {33, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bitsBefore);
    std::vector<uint8_t> data = RandomBytes(16, 6);
    Harness h(16, data);
    BitReaderOwe(&h.reader, 16);
    uint32_t shortfall = 0;
    BitReaderSkip(&h.reader, c.bitsBefore, &shortfall);
    BitReaderAlign(&h.reader);
    EXPECT_EQ(BitReaderRemaining(&h.reader), 128u - c.nextPos);
    EXPECT_EQ(BitReaderRead(&h.reader, 24, &shortfall), StreamBits(data, c.nextPos, 24));
  }
}

TEST_F(BitReaderTest, KeepLastKeepsTheLastBytesAvailable) {
  // Reader state built by: owe + fill, read some bits, owe more (and fill); then keep k bytes.
  const struct {
    const char* name;
    uint32_t maxChunk;
    uint32_t filled;
    uint32_t bitsRead;
    uint32_t owedAfter;
    bool fillAfter;
    // A partly read byte does not count as available. After 8 bytes filled and 12 bits read, 52
    // bits remain, which is 6 whole bytes, so keeping 7 is refused.
    uint32_t k;
    int expected;
    // Bytes that were never fetched and are not kept are passed over in the source. With 10 owed
    // and 4 kept, 6 are skipped; once k reaches the owed count, nothing is.
    uint32_t skippedAtSource;
  } cases[] = {
      {"more than available", 0xFFFFFFFFu, 8, 12, 0, false, 7, 1, 0},
      {"zero drops all and skips what is owed", 0xFFFFFFFFu, 8, 12, 10, false, 0, 0, 10},
      {"zero with short skips", 3, 8, 12, 10, false, 0, 0, 10},
      {"part of the owed bytes", 0xFFFFFFFFu, 8, 12, 10, false, 4, 0, 6},
      {"all of the owed bytes", 0xFFFFFFFFu, 8, 12, 10, false, 10, 0, 0},
      {"reaches into the buffer", 0xFFFFFFFFu, 8, 0, 4, false, 7, 0, 0},
      {"reaches into the buffer after a wrap", 0xFFFFFFFFu, 16, 96, 12, true, 14, 0, 0},
      {"reaches into the cache", 0xFFFFFFFFu, 8, 12, 2, false, 7, 0, 0},
      {"exactly what is available", 0xFFFFFFFFu, 8, 12, 2, false, 8, 0, 0},
      {"exactly available on a byte boundary", 0xFFFFFFFFu, 8, 16, 2, false, 8, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> data = RandomBytes(64, 7);
    Harness h(16, data, c.maxChunk);
    uint32_t shortfall = 0;
    BitReaderOwe(&h.reader, c.filled);
    ASSERT_EQ(BitReaderFill(&h.reader), 0);
    BitReaderSkip(&h.reader, c.bitsRead, &shortfall);
    BitReaderOwe(&h.reader, c.owedAfter);
    if (c.fillAfter) {
      ASSERT_EQ(BitReaderFill(&h.reader), 0);
      ASSERT_GT(h.reader.readIndex + h.reader.buffered, 16u); // held bytes wrap
    }
    uint32_t end = c.filled + c.owedAfter; // stream byte where the quota ends
    uint32_t remaining = BitReaderRemaining(&h.reader);
    BitReader before = h.reader;
    // Drops the records of the setup fills, so the loop below sees only what BitReaderKeepLast
    // asked for.
    h.source.calls.clear();

    EXPECT_EQ(BitReaderKeepLast(&h.reader, c.k), c.expected);
    uint32_t skipped = 0;
    for (const Call& call : h.source.calls) {
      EXPECT_TRUE(call.skip);
      // With a chunk of 3 and 10 bytes to skip, the requests are 10, 7, 4 and 1.
      EXPECT_EQ(call.count, c.skippedAtSource - skipped); // asks for all that is left
      skipped += call.result;
    }
    EXPECT_EQ(skipped, c.skippedAtSource);
    if (c.expected != 0) {
      EXPECT_TRUE(h.SameState(before));
      EXPECT_EQ(BitReaderRemaining(&h.reader), remaining);
      continue;
    }
    // The kept bytes start on a byte boundary, so leftover bits of a partly read byte must be gone
    // from the cache.
    EXPECT_EQ(h.reader.cachedBits % 8, 0u);
    EXPECT_EQ(BitReaderRemaining(&h.reader), 8 * c.k);
    for (uint32_t i = end - c.k; i < end; ++i) {
      EXPECT_EQ(BitReaderRead(&h.reader, 8, &shortfall), data[i]);
    }
    EXPECT_EQ(shortfall, 0u);
    // The source stands right after the kept bytes.
    BitReaderOwe(&h.reader, 4);
    EXPECT_EQ(BitReaderRead(&h.reader, 32, &shortfall), StreamBits(data, 8 * end, 32));
    EXPECT_EQ(shortfall, 0u);
    EXPECT_FALSE(h.source.badRequest);
  }
}

TEST_F(BitReaderTest, KeepLastReportsSourceEndWhileSkipping) {
  Harness h(16, RandomBytes(20, 8), 5);
  BitReaderOwe(&h.reader, 8);
  ASSERT_EQ(BitReaderFill(&h.reader), 0);
  BitReaderOwe(&h.reader, 30);
  // Keeping 2 of the 30 owed bytes needs a skip of 28, but the source has only 12 left after the
  // fill.
  EXPECT_EQ(BitReaderKeepLast(&h.reader, 2), 1);
  EXPECT_EQ(h.source.position, 20u);
  // The quota is not reduced by the 12 bytes passed over, and the held bytes are gone. This
  // differs from a refusal for too large a k, which leaves the state untouched.
  EXPECT_EQ(h.reader.owed, 30u);
  EXPECT_EQ(h.reader.cachedBits, 0u);
  EXPECT_EQ(h.reader.buffered, 0u);
}

TEST_F(BitReaderTest, FillRefusesWhatTheBufferCannotHold) {
  const struct {
    uint32_t filled;
    uint32_t bitsRead;
    uint32_t owe;
    int expected;
  } cases[] = {
      {0, 0, 9, 1},  // more than the whole buffer
      {6, 0, 3, 1},  // two bytes free
      {6, 32, 6, 0}, // fits, wrapping
      {0, 0, 8, 0},  // exactly fills it
      {6, 40, 8, 0}, // buffer drained into the cache: all eight free
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.filled << "/" << c.bitsRead << "/" << c.owe);
    std::vector<uint8_t> data = RandomBytes(32, 9);
    Harness h(8, data);
    uint32_t shortfall = 0;
    BitReaderOwe(&h.reader, c.filled);
    ASSERT_EQ(BitReaderFill(&h.reader), 0);
    BitReaderSkip(&h.reader, c.bitsRead, &shortfall);
    BitReaderOwe(&h.reader, c.owe);
    BitReader before = h.reader;
    size_t calls = h.source.calls.size();
    EXPECT_EQ(BitReaderFill(&h.reader), c.expected);
    EXPECT_TRUE(h.GuardIntact());
    EXPECT_FALSE(h.source.badRequest);
    if (c.expected != 0) {
      EXPECT_TRUE(h.SameState(before));
      // A refusal has to come before the first request, as a partial fetch could not be undone.
      EXPECT_EQ(h.source.calls.size(), calls);
      continue;
    }
    EXPECT_EQ(h.reader.owed, 0u);
    uint64_t pos = c.bitsRead;
    uint64_t end = 8 * (c.filled + c.owe);
    // Steps in whole bytes, which works because bitsRead is a multiple of 8 in these cases. For 6
    // filled, 32 bits read and 6 owed it checks bits 32 to 95.
    for (; pos + 8 <= end; pos += 8) {
      EXPECT_EQ(BitReaderRead(&h.reader, 8, &shortfall), StreamBits(data, pos, 8));
    }
    EXPECT_EQ(shortfall, 0u);
  }
}

TEST_F(BitReaderTest, FillReportsSourceEnd) {
  Harness h(8, {1, 2, 3}, 2);
  BitReaderOwe(&h.reader, 5);
  EXPECT_EQ(BitReaderFill(&h.reader), 1);
  // The bytes that did arrive are kept and taken off the quota: 3 of 5 are buffered and 2 remain
  // owed.
  EXPECT_EQ(h.reader.buffered, 3u);
  EXPECT_EQ(h.reader.owed, 2u);
}

TEST_F(BitReaderTest, OwnBufferComesFromTheLibraryAllocator) {
  Source source;
  source.data = RandomBytes(16, 10);
  BitReader reader{};
  source.reader = &reader;
  BitReaderInit(&reader, 10, nullptr, SourceRead, &source);
  ASSERT_EQ(allocLog.allocations, 1);
  // The requested 10 is rounded up to 12, and the allocation must use the rounded size because the
  // reader fills all 12 bytes below.
  EXPECT_EQ(allocLog.lastRequest, 12u);
  EXPECT_EQ(reader.capacity, 12u);
  EXPECT_EQ(reader.buffer, allocLog.lastAllocated);
  EXPECT_EQ(reader.ownsBuffer, 1u);
  BitReaderOwe(&reader, 12);
  ASSERT_EQ(BitReaderFill(&reader), 0);
  uint32_t shortfall = 0;
  EXPECT_EQ(BitReaderRead(&reader, 32, &shortfall), StreamBits(source.data, 0, 32));
  BitReaderRelease(&reader);
  EXPECT_EQ(allocLog.frees, 1);
  EXPECT_EQ(allocLog.lastFreed, allocLog.lastAllocated);

  // A caller's buffer is neither allocated nor freed.
  uint8_t buffer[8];
  // Reuses the released reader. The capacity of 7 is rounded up to 8, so the array has to provide
  // 8 bytes.
  BitReaderInit(&reader, 7, buffer, SourceRead, &source);
  EXPECT_EQ(reader.capacity, 8u);
  EXPECT_EQ(reader.ownsBuffer, 0u);
  BitReaderRelease(&reader);
  EXPECT_EQ(allocLog.allocations, 1);
  EXPECT_EQ(allocLog.frees, 1);
}

TEST_F(BitReaderTest, FailedAllocationLeavesAReaderThatNeverFetches) {
  allocLog.fail = true;
  Source source;
  source.data = RandomBytes(16, 11);
  BitReader reader{};
  source.reader = &reader;
  BitReaderInit(&reader, 16, nullptr, SourceRead, &source);
  EXPECT_EQ(reader.buffer, nullptr);
  // With a quota open and data in the source, only the missing buffer can be what keeps the reader
  // from fetching.
  BitReaderOwe(&reader, 4);
  uint32_t shortfall = 0;
  EXPECT_EQ(BitReaderRead(&reader, 8, &shortfall), 0u);
  EXPECT_EQ(shortfall, 8u);
  EXPECT_NE(BitReaderFill(&reader), 0);
  EXPECT_TRUE(source.calls.empty()); // a null buffer must not become a skip
  BitReaderRelease(&reader);
  EXPECT_EQ(allocLog.frees, 0);
}

// Random operation sequences against a plain model: a bit position in the stream and the byte
// where the quota ends.
struct Shape {
  uint32_t capacity;
  uint32_t maxChunk;
  uint32_t seed;
};

class BitReaderModelTest : public BitReaderTest, public ::testing::WithParamInterface<Shape> {};

TEST_P(BitReaderModelTest, MatchesStreamModel) {
  const Shape shape = GetParam();
  std::mt19937 rng(shape.seed);
  // The data uses a different seed from the operations, so the two sequences are not the same
  // numbers.
  std::vector<uint8_t> data = RandomBytes(1u << 17, shape.seed + 1);
  Harness h(shape.capacity, data, shape.maxChunk);
  BitReader& r = h.reader;
  // pos never passes 8 * end. The difference is what the reader must report as remaining.
  uint64_t pos = 0;     // bits consumed
  uint64_t end = 0;     // quota end in stream bytes
  uint64_t keptPos = 0; // bits before this cannot be given back
  for (int step = 0; step < 20000; ++step) {
    SCOPED_TRACE(step);
    uint64_t avail = 8 * end - pos;
    uint32_t shortfall = 0;
    switch (rng() % 11) {
    case 0: {
      // About one time in eight the amount reaches up to twice the capacity, so quotas arise that
      // BitReaderFill must refuse.
      uint32_t n = rng() % 8 == 0 ? rng() % (2 * shape.capacity + 1) : rng() % 65;
      // The quota stops at the end of the data, so a shortfall in this run comes from the quota
      // and never from the source running dry.
      if (end + n > data.size()) n = static_cast<uint32_t>(data.size() - end);
      BitReaderOwe(&r, n);
      end += n;
      break;
    }
    case 1:
    case 2: {
      uint32_t n = rng() % 33;
      uint32_t value = BitReaderRead(&r, n, &shortfall);
      if (n <= avail) {
        ASSERT_EQ(value, StreamBits(data, pos, n));
        ASSERT_EQ(shortfall, 0u);
        pos += n;
      } else {
        uint32_t a = static_cast<uint32_t>(avail);
        // The zero case is separate because with n at 32 and nothing available the shift would be
        // by 32, which is undefined for a 32-bit value.
        ASSERT_EQ(value, a ? StreamBits(data, pos, a) << (n - a) : 0u);
        ASSERT_EQ(shortfall, n - a);
        // A short read still consumes all that was left.
        pos = 8 * end;
      }
      break;
    }
    case 3: {
      uint32_t value = BitReaderReadBit(&r, &shortfall);
      if (avail > 0) {
        ASSERT_EQ(value, StreamBits(data, pos, 1));
        ASSERT_EQ(shortfall, 0u);
        ++pos;
      } else {
        ASSERT_EQ(value, 0u);
        ASSERT_EQ(shortfall, 1u);
      }
      break;
    }
    case 4: {
      uint32_t n = 1 + rng() % 32;
      uint32_t value = BitReaderPeek(&r, n, &shortfall);
      uint32_t a = n <= avail ? n : static_cast<uint32_t>(avail);
      ASSERT_EQ(value, a ? StreamBits(data, pos, a) << (n - a) : 0u);
      ASSERT_EQ(shortfall, n - a);
      break;
    }
    case 5: {
      uint32_t n = rng() % 301;
      uint32_t cachedBefore = r.cachedBits;
      BitReaderSkip(&r, n, &shortfall);
      // The bound holds only when the skip went past the cache. Skipping 10 of 64 cached bits
      // leaves 54.
      if (n > cachedBefore) {
        ASSERT_LT(r.cachedBits, 32u);
      }
      ASSERT_EQ(shortfall, n <= avail ? 0u : n - avail);
      pos = n <= avail ? pos + n : 8 * end;
      break;
    }
    case 6: {
      uint64_t back = pos - keptPos;
      uint32_t n = static_cast<uint32_t>(rng() % 41);
      // Bits before keptPos were discarded by BitReaderKeepLast, so the model never asks for them
      // back.
      if (n > back) n = static_cast<uint32_t>(back);
      int expected = r.cachedBits + n > 64 ? 1 : 0;
      ASSERT_EQ(BitReaderUnread(&r, n), expected);
      if (expected == 0) pos -= n;
      break;
    }
    case 7:
      BitReaderAlign(&r);
      // Rounds up to a byte: 13 + 7 is 20, and clearing the low three bits gives 16. The quota
      // ends on a whole byte, so this cannot pass it.
      pos = (pos + 7) & ~uint64_t{7};
      break;
    case 8: {
      uint32_t whole = static_cast<uint32_t>(avail / 8);
      // One time in four k lies between whole and whole + 2, which hits both the exact limit and
      // the refusal.
      uint32_t k = rng() % 4 == 0 ? whole + rng() % 3 : rng() % (whole + 1);
      int result = BitReaderKeepLast(&r, k);
      ASSERT_EQ(result, k > whole ? 1 : 0);
      if (result == 0) {
        pos = 8 * (end - k);
        keptPos = pos;
      }
      break;
    }
    default: {
      // Worked out before the call, since a successful fill changes both owed and buffered.
      int expected = r.owed > r.capacity - r.buffered ? 1 : 0;
      uint32_t owed = r.owed;
      ASSERT_EQ(BitReaderFill(&r), expected);
      ASSERT_EQ(r.owed, expected ? owed : 0u);
      break;
    }
    }
    // Checked after each operation, so a drift is reported at the step that caused it.
    ASSERT_EQ(BitReaderRemaining(&r), 8 * end - pos);
    ASSERT_FALSE(h.source.badRequest);
  }
  EXPECT_TRUE(h.GuardIntact());
  EXPECT_GT(pos, 8u * 10000u); // the run went through a fair amount of stream
}

// The smallest rings wrap constantly, and the odd chunk sizes make fetches stop at uneven places.
// The unlimited chunks cover requests served in full.
INSTANTIATE_TEST_SUITE_P(Shapes, BitReaderModelTest,
                         ::testing::Values(Shape{4, 1, 21}, Shape{4, 0xFFFFFFFFu, 22},
                                           Shape{8, 3, 23}, Shape{12, 5, 24}, Shape{64, 7, 25},
                                           Shape{4096, 13, 26}, Shape{4096, 0xFFFFFFFFu, 27}));

} // namespace
