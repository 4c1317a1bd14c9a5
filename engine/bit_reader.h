// MSB-first bit reader over a circular byte buffer with a 64-bit cache. It fetches from its
// callback only as many bytes as it is owed, so the reservoir never runs into the next header.
#pragma once

#include <cstdint>

#include "engine/decoder.h"

struct BitReader {
  ReadCallback fill;
  void* user;
  uint8_t* buffer;
  uint32_t ownsBuffer;
  uint32_t capacity;
  uint32_t buffered;  // bytes in the buffer not yet moved into the cache
  uint32_t readIndex; // buffer index of the oldest of them
  uint32_t cacheHigh;
  uint32_t cacheLow;
  uint32_t cachedBits; // unread bits in the cache, 0..64
  uint32_t owed;       // bytes the reader may still fetch from the source
};

// With a null buffer the reader allocates its own; buffer stays null when that fails.
void BitReaderInit(BitReader* reader, uint32_t capacity, uint8_t* buffer, ReadCallback fill,
                   void* user);
void BitReaderRelease(BitReader* reader);
void BitReaderSkip(BitReader* reader, uint32_t n, uint32_t* shortfall);
int BitReaderUnread(BitReader* reader, uint32_t n);
uint32_t BitReaderPeek(BitReader* reader, uint32_t n, uint32_t* shortfall);
void BitReaderOwe(BitReader* reader, uint32_t n);
int BitReaderFill(BitReader* reader);
int BitReaderKeepLast(BitReader* reader, uint32_t k);
// Forgets every buffered, cached and owed byte without reading: for a source that has moved.
void BitReaderClear(BitReader* reader);
void BitReaderAlign(BitReader* reader);
// Takes n bits that the cache and the buffer's whole words hold (the caller has checked),
// leaving the reader as reads of them would: words are loaded exactly where such reads load
// them. For a decoder that has read those bits in place from the cache and the buffer.
void BitReaderConsume(BitReader* reader, uint32_t n);

// Inline for the Huffman decoder's inner loop, which measures its bits with it.
inline uint32_t BitReaderRemaining(const BitReader* reader) {
  return reader->cachedBits + 8 * (reader->owed + reader->buffered);
}

// The 64-bit cache, cacheHigh above cacheLow.
inline uint64_t BitReaderCache(const BitReader* reader) {
  return (uint64_t{reader->cacheHigh} << 32) | reader->cacheLow;
}

// The unread bits of the cache left-aligned: the next bit in bit 63, zeros below the last.
// Taking n of them (n <= cachedBits) is cachedBits -= n, which is what every read does when
// the cache holds its bits, so a decoder may consume them in place.
inline uint64_t BitReaderCachedWindow(const BitReader* reader) {
  const uint32_t n = reader->cachedBits;
  return n == 0 ? 0 : BitReaderCache(reader) << (64 - n);
}

// Reads of 1..32 bits (n == 0 or n > 32 reads nothing and gives 0). A read the cache holds
// is inline, for the side information's and scale factors' many small reads; the rest
// refills out of line (BitReaderReadRefill, for these two alone). Bits the data lacks read as
// zeros at the low end, and *shortfall is set to their count.
uint32_t BitReaderReadRefill(BitReader* reader, uint32_t n, uint32_t* shortfall);

inline uint32_t BitReaderRead(BitReader* reader, uint32_t n, uint32_t* shortfall) {
  if (n - 1u > 31u) return 0;
  if (reader->cachedBits < n) return BitReaderReadRefill(reader, n, shortfall);
  reader->cachedBits -= n;
  return static_cast<uint32_t>(BitReaderCache(reader) >> reader->cachedBits) &
         (0xFFFFFFFFu >> (32 - n));
}

inline uint32_t BitReaderReadBit(BitReader* reader, uint32_t* shortfall) {
  if (reader->cachedBits == 0) return BitReaderReadRefill(reader, 1, shortfall);
  const uint32_t k = --reader->cachedBits;
  const uint32_t word = k >= 32 ? reader->cacheHigh : reader->cacheLow;
  return (word >> (k & 31u)) & 1u;
}
