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
uint32_t BitReaderRead(BitReader* reader, uint32_t n, uint32_t* shortfall);
uint32_t BitReaderReadBit(BitReader* reader, uint32_t* shortfall);
void BitReaderSkip(BitReader* reader, uint32_t n, uint32_t* shortfall);
int BitReaderUnread(BitReader* reader, uint32_t n);
uint32_t BitReaderPeek(BitReader* reader, uint32_t n, uint32_t* shortfall);
uint32_t BitReaderRemaining(const BitReader* reader);
void BitReaderOwe(BitReader* reader, uint32_t n);
int BitReaderFill(BitReader* reader);
int BitReaderKeepLast(BitReader* reader, uint32_t k);
void BitReaderAlign(BitReader* reader);
