// Random access to the bytes of a file for the stream layer's parsers: tags at either end,
// the info frame. Tests give it a byte array; the stream gives it its source.
#pragma once

#include <cstdint>

// Copies up to count bytes from offset into buffer; returns how many were copied (fewer only
// at the end of the data or on a read error).
typedef uint32_t (*ReadAtFunction)(void* user, uint64_t offset, uint8_t* buffer, uint32_t count);

struct RandomAccess {
  ReadAtFunction readAt;
  void* user;
  uint64_t size; // bytes in all
};

inline uint32_t ReadAt(const RandomAccess* access, uint64_t offset, uint8_t* buffer,
                       uint32_t count) {
  if (offset >= access->size) return 0;
  if (count > access->size - offset) count = static_cast<uint32_t>(access->size - offset);
  return access->readAt(access->user, offset, buffer, count);
}
