// The vector types of the kernels' lane-wise builds in layer3/ and enhance/ (GCC vector
// extensions: no intrinsics headers) and their unaligned loads and stores. Lane-wise arithmetic
// rounds each lane as the scalar operation does.
#pragma once

#include <cstring>

#include "engine/cpu_features.h"

typedef double Pair __attribute__((vector_size(16)));
#if KELVO_X86
// Only inside functions built for AVX2.
typedef double Quad __attribute__((vector_size(32)));
#endif

inline Pair LoadPair(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void StorePair(double* p, Pair v) {
  std::memcpy(p, &v, sizeof v);
}
