// The allocator pair given to DecoderInitialise; every allocation of the library goes here.
#pragma once

#include "engine/decoder.h"

extern AllocFunction gAllocHook;
extern FreeFunction gFreeHook;
extern int decoderInitialised;

inline void* LibraryAlloc(size_t bytes) {
  return gAllocHook ? gAllocHook(bytes) : nullptr;
}
inline void LibraryFree(void* memory) {
  if (memory && gFreeHook) gFreeHook(memory);
}
