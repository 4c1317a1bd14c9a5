// MSB-first bit reader: circular byte buffer, 64-bit cache, and a quota of owed bytes that
// bounds every fetch from the source.
#include "engine/bit_reader.h"

#include "engine/allocator.h"

// The refill path stays out of line so the cached-bits path of the reads (inline in the
// header) stays small.
#if defined(__GNUC__)
#define KELVO_COLD __attribute__((noinline, cold))
#else
#define KELVO_COLD
#endif

namespace {

struct MaskTable {
  uint32_t value[33];
  constexpr MaskTable() : value() {
    for (uint32_t n = 0; n < 32; ++n)
      value[n] = (1u << n) - 1u;
    value[32] = 0xFFFFFFFFu;
  }
};
constexpr MaskTable kMask;

// index + by, wrapping at capacity; by never exceeds capacity.
inline uint32_t Wrap(const BitReader* reader, uint32_t index, uint32_t by) {
  uint32_t toEnd = reader->capacity - index;
  return by >= toEnd ? by - toEnd : index + by;
}

// Takes n (1..cachedBits) bits off the cache.
inline uint32_t Take(BitReader* reader, uint32_t n) {
  reader->cachedBits -= n;
  return static_cast<uint32_t>(BitReaderCache(reader) >> reader->cachedBits) & kMask.value[n];
}

// The next four buffered bytes become the low cache word; only called with cachedBits <= 32.
void LoadWord(BitReader* reader) {
  const uint8_t* buffer = reader->buffer;
  uint32_t index = reader->readIndex;
  uint32_t word;
  if (reader->capacity - index > 4) {
    word = uint32_t{buffer[index]} << 24 | uint32_t{buffer[index + 1]} << 16 |
           uint32_t{buffer[index + 2]} << 8 | buffer[index + 3];
    index += 4;
  } else {
    word = 0;
    for (int i = 0; i < 4; ++i) {
      word = word << 8 | buffer[index];
      if (++index == reader->capacity) index = 0;
    }
  }
  reader->cacheHigh = reader->cacheLow;
  reader->cacheLow = word;
  reader->readIndex = index;
  reader->buffered -= 4;
  reader->cachedBits += 32;
}

// Moves the last (at most three) buffered bytes into the cache one at a time.
void LoadBytes(BitReader* reader) {
  uint64_t cache = BitReaderCache(reader);
  uint32_t index = reader->readIndex;
  while (reader->buffered > 0) {
    cache = cache << 8 | reader->buffer[index];
    if (++index == reader->capacity) index = 0;
    --reader->buffered;
    reader->cachedBits += 8;
  }
  reader->cacheHigh = static_cast<uint32_t>(cache >> 32);
  reader->cacheLow = static_cast<uint32_t>(cache);
  reader->readIndex = index;
}

// One contiguous run of free space, at most the owed bytes. Returns the bytes fetched; 0 when
// nothing may be fetched or the source has ended. A reader whose allocation failed never
// calls the source: a null buffer would turn the call into a skip.
uint32_t Fetch(BitReader* reader) {
  if (!reader->buffer || !reader->fill) return 0;
  uint32_t write = Wrap(reader, reader->readIndex, reader->buffered);
  uint32_t count = reader->capacity - reader->buffered;
  if (count > reader->capacity - write) count = reader->capacity - write;
  if (count > reader->owed) count = reader->owed;
  if (count == 0) return 0;
  uint32_t got = reader->fill(reader->user, reader->buffer + write, count);
  if (got > count) got = count; // keep the books straight if the source over-reports
  reader->buffered += got;
  reader->owed -= got;
  return got;
}

// Brings at least n bits into the cache; false when buffer and source cannot supply them.
// It fetches up to a whole word before it loads, so the cache takes words until fewer than
// four bytes are left to read: how many bits it holds, and so how far BitReaderUnread may go
// back, then depends on the bytes alone, never on how many of them each fetch brought.
bool Refill(BitReader* reader, uint32_t n) {
  while (reader->cachedBits < n) {
    while (reader->buffered < 4 && Fetch(reader) != 0) {
    }
    if (reader->buffered >= 4) {
      LoadWord(reader);
    } else if (reader->cachedBits + 8 * reader->buffered >= n) {
      LoadBytes(reader);
    } else {
      return false;
    }
  }
  return true;
}

KELVO_COLD uint32_t ReadSlow(BitReader* reader, uint32_t n, uint32_t* shortfall) {
  if (Refill(reader, n)) return Take(reader, n);
  // Deliver what is left with the missing bits as zeros at the low end.
  uint32_t available = reader->cachedBits + 8 * reader->buffered; // less than n
  if (shortfall) *shortfall = n - available;
  if (available == 0) return 0;
  Refill(reader, available); // served from cache and buffer alone
  return Take(reader, available) << (n - available);
}

} // namespace

void BitReaderInit(BitReader* reader, uint32_t capacity, uint8_t* buffer, ReadCallback fill,
                   void* user) {
  capacity = capacity > 0xFFFFFFFCu ? 0xFFFFFFFCu : (capacity + 3u) & ~3u;
  reader->fill = fill;
  reader->user = user;
  reader->ownsBuffer = 0;
  if (!buffer) {
    buffer = static_cast<uint8_t*>(LibraryAlloc(capacity));
    reader->ownsBuffer = buffer ? 1u : 0u;
  }
  reader->buffer = buffer;
  reader->capacity = capacity;
  BitReaderClear(reader);
}

void BitReaderRelease(BitReader* reader) {
  if (!reader->ownsBuffer) return;
  LibraryFree(reader->buffer);
  reader->buffer = nullptr;
  reader->ownsBuffer = 0;
  reader->buffered = 0;
  reader->readIndex = 0;
}

uint32_t BitReaderReadRefill(BitReader* reader, uint32_t n, uint32_t* shortfall) {
  if (n - 1u > 31u) return 0;
  return ReadSlow(reader, n, shortfall);
}

void BitReaderSkip(BitReader* reader, uint32_t n, uint32_t* shortfall) {
  if (n <= reader->cachedBits) {
    reader->cachedBits -= n;
    return;
  }
  n -= reader->cachedBits;
  reader->cachedBits = 0;
  // Word-sized reads keep the cache and quota behaving exactly as for ordinary reads.
  while (n > 0) {
    uint32_t step = n < 32 ? n : 32;
    uint32_t missing = 0;
    BitReaderRead(reader, step, &missing);
    if (missing) {
      if (shortfall) *shortfall = missing + (n - step);
      return;
    }
    n -= step;
  }
}

int BitReaderUnread(BitReader* reader, uint32_t n) {
  if (n > 64 - reader->cachedBits) return 1;
  reader->cachedBits += n;
  return 0;
}

uint32_t BitReaderPeek(BitReader* reader, uint32_t n, uint32_t* shortfall) {
  if (n - 1u > 31u) return 0;
  // A local count, so a stale caller counter cannot make the unread go wrong.
  uint32_t missing = 0;
  uint32_t value = BitReaderRead(reader, n, &missing);
  BitReaderUnread(reader, n - missing);
  if (missing && shortfall) *shortfall = missing;
  return value;
}

void BitReaderOwe(BitReader* reader, uint32_t n) {
  reader->owed += n;
}

int BitReaderFill(BitReader* reader) {
  if (reader->owed == 0) return 0;
  // Owed bytes that cannot all fit would overwrite unread ones: refuse and touch nothing.
  if (!reader->buffer || !reader->fill || reader->owed > reader->capacity - reader->buffered) {
    return 1;
  }
  while (reader->owed > 0) {
    if (Fetch(reader) == 0) return 1;
  }
  return 0;
}

int BitReaderKeepLast(BitReader* reader, uint32_t k) {
  uint64_t available = uint64_t{reader->cachedBits / 8} + reader->buffered + reader->owed;
  if (available < k) return 1;
  if (k <= reader->owed) {
    reader->cachedBits = 0;
    reader->readIndex = 0;
    reader->buffered = 0;
    uint32_t skip = reader->owed - k;
    while (skip > 0) {
      uint32_t got = reader->fill ? reader->fill(reader->user, nullptr, skip) : 0;
      if (got == 0) return 1;
      skip -= got < skip ? got : skip;
    }
    reader->owed = k;
    return 0;
  }
  uint32_t fromBuffer = k - reader->owed;
  if (fromBuffer <= reader->buffered) {
    reader->cachedBits = 0;
    reader->readIndex = Wrap(reader, reader->readIndex, reader->buffered - fromBuffer);
    reader->buffered = fromBuffer;
    return 0;
  }
  // The rest comes from the whole bytes most recently loaded into the cache.
  reader->cachedBits = 8 * (fromBuffer - reader->buffered);
  return 0;
}

void BitReaderClear(BitReader* reader) {
  reader->buffered = 0;
  reader->readIndex = 0;
  reader->cacheHigh = 0;
  reader->cacheLow = 0;
  reader->cachedBits = 0;
  reader->owed = 0;
}

void BitReaderConsume(BitReader* reader, uint32_t n) {
  if (n <= reader->cachedBits) {
    reader->cachedBits -= n;
    return;
  }
  // Reads would load words (each once the cache is spent) until the cache holds the last of
  // the n bits: only the last two of those words stay in the cache, so the others are skipped.
  const uint32_t beyond = n - reader->cachedBits;
  const uint32_t words = (beyond + 31) / 32;
  reader->cachedBits = 0;
  if (words > 2) {
    reader->readIndex = Wrap(reader, reader->readIndex, 4 * (words - 2));
    reader->buffered -= 4 * (words - 2);
  }
  if (words > 1) LoadWord(reader);
  LoadWord(reader);
  reader->cachedBits = 32 * words - beyond;
}

void BitReaderAlign(BitReader* reader) {
  reader->cachedBits &= ~7u;
}
