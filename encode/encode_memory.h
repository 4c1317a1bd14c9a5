// The allocator pair every buffer of the encoder comes from (malloc and free unless the
// caller gave its own).
#pragma once

#include <cstddef>
#include <cstdlib>

#include "encode/kelvo_encode.h"

struct EncodeMemory {
  KelvoEncodeAlloc alloc;
  KelvoEncodeFree release;
};

inline EncodeMemory MakeEncodeMemory(KelvoEncodeAlloc alloc, KelvoEncodeFree release) {
  if (!alloc || !release) return EncodeMemory{std::malloc, std::free};
  return EncodeMemory{alloc, release};
}

template <typename T> T* EncodeAllocate(const EncodeMemory& memory, size_t count) {
  return static_cast<T*>(memory.alloc(count * sizeof(T)));
}

inline void EncodeRelease(const EncodeMemory& memory, void* block) {
  if (block) memory.release(block);
}
