// Block energies of the high-passed signal, the filter's taps in the same order for every
// output sample as the plain loop, so that each output and each block sum is the same.
#include "encode/upper_band_energies_fast.h"

#include <cstring>

namespace {

constexpr int32_t kTaps = static_cast<int32_t>(kHighPassTaps);
constexpr int32_t kCentre = kTaps / 2;

typedef double Pair __attribute__((vector_size(16)));

// Output n near either end: taps past the samples are left out, as the plain loop does.
double FilterAtEdge(const double* h, const double* samples, int32_t count, int32_t n) {
  double y = 0.0;
  for (int32_t m = 0; m < kTaps; ++m) {
    const int32_t at = n + kCentre - m;
    if (at >= 0 && at < count) y += h[m] * samples[at];
  }
  return y;
}

// Outputs n .. n + kGroup - 1, all of whose taps lie inside the samples: pairs of lanes, each
// lane adding its taps from m = 0 up as the plain loop does; enough pairs that the additions'
// latency overlaps.
constexpr int32_t kGroup = 16;
constexpr int32_t kPairs = kGroup / 2;

void FilterGroup(const double* h, const double* samples, int32_t n, double* y) {
  Pair sums[kPairs];
  for (int32_t p = 0; p < kPairs; ++p)
    sums[p] = Pair{0.0, 0.0};
  const double* from = samples + n + kCentre;
  for (int32_t m = 0; m < kTaps; ++m) {
    const Pair tap = {h[m], h[m]};
    for (int32_t p = 0; p < kPairs; ++p) {
      Pair x;
      std::memcpy(&x, from - m + 2 * p, sizeof x);
      sums[p] += tap * x;
    }
  }
  for (int32_t p = 0; p < kPairs; ++p) {
    y[2 * p] = sums[p][0];
    y[2 * p + 1] = sums[p][1];
  }
}

} // namespace

void UpperBandBlockEnergiesFast(const TransientDetector* detector, const double* samples,
                                uint32_t count, uint32_t blocks, double* energies,
                                double* squares) {
  const double* h = detector->highPass;
  const int32_t total = static_cast<int32_t>(count);
  constexpr int32_t kBlock = static_cast<int32_t>(kTransientBlock);
  static_assert(kBlock % kGroup == 0, "blocks are whole groups of outputs");
  for (uint32_t b = 0; b < blocks; ++b) {
    const int32_t first = static_cast<int32_t>(b) * kBlock;
    double y[kBlock];
    for (int32_t i = 0; i < kBlock; i += kGroup) {
      const int32_t n = first + i;
      if (n - kCentre >= 0 && n + kGroup - 1 + kCentre < total) {
        FilterGroup(h, samples, n, y + i);
      } else {
        for (int32_t k = 0; k < kGroup; ++k)
          y[i + k] = FilterAtEdge(h, samples, total, n + k);
      }
    }
    double sum = 0.0;
    for (int32_t i = 0; i < kBlock; ++i)
      sum += y[i] * y[i];
    energies[b] = sum / kTransientBlock;
    if (squares) {
      for (int32_t i = 0; i < kBlock && first + i < total; ++i)
        squares[first + i] = y[i] * y[i];
    }
  }
}
