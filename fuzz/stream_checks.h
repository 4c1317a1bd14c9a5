// Property checks the stream layer's fuzz targets share: what every result of the stream
// layer must satisfy whatever bytes it read.
#pragma once

#include <cstddef>

#include "stream/stream.h"

// A broken property ends the run where the fuzzer sees it.
#define FUZZ_CHECK(condition)                                                                      \
  do {                                                                                             \
    if (!(condition)) __builtin_trap();                                                            \
  } while (0)

// True when text[0..capacity) holds a NUL and the bytes before it are valid UTF-8: shortest
// forms only, no surrogates, nothing above U+10FFFF.
bool IsTerminatedUtf8(const char* text, size_t capacity);

// Every field of the record passes IsTerminatedUtf8.
bool TagsAreTerminatedUtf8(const StreamTags* tags);
