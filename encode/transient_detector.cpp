// Block energies of a high-passed signal and the attack rule.
#include "encode/transient_detector.h"

#include <cmath>

namespace {

constexpr double kRise = 10.0;  // 10 dB
constexpr double kFall = 6.3;   // 8 dB
constexpr double kFloor = 1e-7; // -70 dB mean square: quieter blocks start no attack
constexpr uint32_t kBefore = 4; // blocks the rise is measured against
// What came before an attack counts as no quieter than 10 dB under the floor: out of silence,
// the first block past the floor is an attack. Counted as the floor itself, such a block had to
// stand 10 dB over it at once, and swells into quiet sounds (speech's fricatives) went
// unmarked: their level glided in over the whole set, from its start.
constexpr double kQuietBefore = kFloor / kRise;
// A rise may take two blocks (a hit whose top partials come a block after its lower ones): a
// block 3 dB up that the next block takes 10 dB over what came before starts it. Missed, the
// decoder glided over the whole set, up before the hit and short after it.
constexpr double kStartRise = 2.0;

} // namespace

void TransientDetectorInit(TransientDetector* detector) {
  // Windowed sinc low-pass at a quarter of the rate, subtracted from the centre tap.
  constexpr double kPi = 3.141592653589793;
  constexpr int32_t kCentre = static_cast<int32_t>(kHighPassTaps / 2);
  for (int32_t m = 0; m < static_cast<int32_t>(kHighPassTaps); ++m) {
    const int32_t n = m - kCentre;
    const double sinc = n == 0 ? 0.5 : std::sin(0.5 * kPi * n) / (kPi * n);
    const double window = 0.54 + 0.46 * std::cos(kPi * n / (kCentre + 1));
    detector->highPass[m] = (n == 0 ? 1.0 : 0.0) - sinc * window;
  }
}

void UpperBandBlockEnergies(const TransientDetector* detector, const double* samples,
                            uint32_t count, uint32_t blocks, double* energies, double* squares) {
  constexpr int32_t kCentre = static_cast<int32_t>(kHighPassTaps / 2);
  for (uint32_t b = 0; b < blocks; ++b) {
    double sum = 0.0;
    for (uint32_t i = 0; i < kTransientBlock; ++i) {
      const int32_t n = static_cast<int32_t>(b * kTransientBlock + i);
      double y = 0.0;
      for (int32_t m = 0; m < static_cast<int32_t>(kHighPassTaps); ++m) {
        const int32_t at = n + kCentre - m;
        if (at >= 0 && at < static_cast<int32_t>(count)) y += detector->highPass[m] * samples[at];
      }
      sum += y * y;
      if (n < static_cast<int32_t>(count)) squares[n] = y * y;
    }
    energies[b] = sum / kTransientBlock;
  }
}

namespace {

// What block b's rise is measured against: the mean of the four blocks before it, taken as no
// quieter than kQuietBefore.
double AttackReference(const double* energies, uint32_t b) {
  double before = 0.0;
  for (uint32_t i = 1; i <= kBefore; ++i)
    before += energies[b - i];
  before /= kBefore;
  return before > kQuietBefore ? before : kQuietBefore;
}

} // namespace

int32_t FindAttack(const double* energies, uint32_t first, uint32_t last) {
  for (uint32_t b = first < kBefore ? kBefore : first; b < last; ++b) {
    if (energies[b] <= kFloor) continue;
    const double reference = AttackReference(energies, b);
    if (energies[b] > kRise * reference) return static_cast<int32_t>(b);
    // Where the next block is an attack by itself, that block is the onset.
    if (energies[b] > kStartRise * reference && energies[b + 1] > kRise * reference &&
        energies[b + 1] <= kRise * AttackReference(energies, b + 1))
      return static_cast<int32_t>(b);
  }
  return -1;
}

int32_t FindRelease(const double* energies, uint32_t first, uint32_t last) {
  for (uint32_t b = first < 2 ? 2 : first; b < last; ++b) {
    const double before = 0.5 * (energies[b - 2] + energies[b - 1]);
    const double after = 0.5 * (energies[b] + energies[b + 1]);
    if (before > kFloor && kFall * after < before) return static_cast<int32_t>(b);
  }
  return -1;
}
