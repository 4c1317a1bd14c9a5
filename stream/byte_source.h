// A buffered view of the stream's source with absolute byte offsets: the one place that calls
// the read and seek callbacks. Random access where the source can seek; a window that only
// moves forward where it cannot.
#pragma once

#include <cstdint>

#include "stream/read_at.h"
#include "stream/stream.h"

struct ByteSource {
  StreamSource source;
  bool seekable;
  int64_t size;    // bytes in the source; -1 until known (never for a pipe)
  uint8_t* buffer; // capacity bytes, from the library's allocator
  uint32_t capacity;
  int64_t bufferStart;    // offset of buffer[0]
  uint32_t bufferCount;   // bytes held from bufferStart on
  int64_t sourcePosition; // where the underlying source stands
  int64_t keepFrom;       // a forward-only source never drops bytes from here on
  int readFailed;         // a read ended before the source's known size
};

// Returns false when the buffer cannot be had.
bool ByteSourceInit(ByteSource* bytes, const StreamSource* source, uint32_t capacity);
void ByteSourceRelease(ByteSource* bytes);

// Makes [offset, offset + count) resident (count at most the capacity) and points *data at
// it. Returns how many of the bytes exist (fewer at the end of the source, 0 when the offset
// cannot be reached). When it must read, it reads at least readAhead bytes past offset, so a
// walk through the file costs few calls.
uint32_t ByteSourcePeek(ByteSource* bytes, int64_t offset, uint32_t count, uint32_t readAhead,
                        const uint8_t** data);

// Copies (or with a null buffer skips) up to count bytes from offset; returns how many.
uint32_t ByteSourceCopy(ByteSource* bytes, int64_t offset, uint8_t* buffer, uint32_t count);

// The source as random access for the parsers (valid while bytes lives; size must be known).
RandomAccess ByteSourceAccess(ByteSource* bytes);
