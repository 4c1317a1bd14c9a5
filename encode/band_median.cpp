// Selection by three-way partitions: values below the pivot, above it, and the pivot's count,
// each value written to both sides and only the counts moved by the comparisons.
#include "encode/band_median.h"

#include <cstdint>
#include <cstring>

double BandMedian(const double* bins) {
  double values[kBandBins], below[kBandBins], above[kBandBins];
  std::memcpy(values, bins, sizeof values);
  uint32_t count = kBandBins;
  uint32_t rank = kBandBins / 2;
  // Each round drops at least the pivot's copies, so there are at most kBandBins rounds.
  for (;;) {
    const double a = values[0], b = values[count / 2], c = values[count - 1];
    // The median of the three as pivot.
    const double pivot = a < b ? (b < c ? b : (a < c ? c : a)) : (a < c ? a : (b < c ? c : b));
    uint32_t less = 0, more = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const double v = values[i];
      below[less] = v;
      above[more] = v;
      less += v < pivot;
      more += v > pivot;
    }
    if (rank < less) {
      std::memcpy(values, below, less * sizeof(double));
      count = less;
    } else if (rank >= count - more) {
      rank -= count - more;
      std::memcpy(values, above, more * sizeof(double));
      count = more;
    } else {
      return pivot;
    }
  }
}
