// The eight-band noise splitter: three stages of complementary half-band splits without
// decimation, stretched by 1, 2 and 4 so that each stage halves the bands of the one before.
#include <cstddef>
#include <cstring>

#include "enhance/process_filters.h"

namespace {

// The non-zero taps of a half-band low-pass (centre tap 0.5 apart), symmetric.
template <size_t N> struct Taps { double c[N]; };

// Builds the symmetric table c[N - 1 - k] = c[k] from its first half.
template <size_t N> constexpr Taps<2 * N> Mirror(const double (&half)[N]) {
  Taps<2 * N> taps{};
  for (size_t k = 0; k < N; ++k) {
    taps.c[k] = half[k];
    taps.c[2 * N - 1 - k] = half[k];
  }
  return taps;
}

constexpr double kC1Half[16] = {
    -0.00042326445386, 0.00083466335324, -0.00143110260036, 0.00225842724316,
    -0.00337003887783, 0.00483001305052, -0.00671888784543, 0.00914435458391,
    -0.01226139209936, 0.01631189617987, -0.02170839053713, 0.02923002851475,
    -0.04055492392977, 0.06006971982759, -0.10391549874577, 0.3175751467395};
constexpr double kC2Half[8] = {-0.00128892684993, 0.00373238263074, -0.00823979571574,
                               0.01586471736979,  -0.0284491671052, 0.05038763691571,
                               -0.09765491963105, 0.31540909743952};
constexpr double kC3Half[4] = {-0.00534379863435, 0.02433513835211, -0.07663919461068,
                               0.30730649122714};

constexpr Taps<32> kC1 = Mirror(kC1Half);
constexpr Taps<16> kC2 = Mirror(kC2Half);
constexpr Taps<8> kC3 = Mirror(kC3Half);

// Each high branch mirrors its band in the next stage; this puts the results back in
// ascending order of frequency.
constexpr int kLowBand[4] = {0, 3, 7, 4};
constexpr int kHighBand[4] = {1, 2, 6, 5};

inline void Push(double* ring, uint32_t at, double value) {
  ring[at] = value;
  ring[at + 64] = value;
}

} // namespace

void NoiseFilterBankReset(NoiseFilterBank* bank) {
  bank->position = 0;
  std::memset(bank->stage1, 0, sizeof bank->stage1);
  std::memset(bank->stage2, 0, sizeof bank->stage2);
  std::memset(bank->stage3, 0, sizeof bank->stage3);
}

void NoiseFilterBankRun(NoiseFilterBank* bank, double bands[8]) {
  const uint32_t p0 = bank->position;
  const uint32_t p = (p0 + 1) & 63u;
  bank->position = p;

  // Every window starts at the new position, so w[63] is the value written in this call;
  // no sum reads it, each stage takes its newest input one call late.
  Push(bank->stage1, p0, bands[0]);

  {
    const double* w = bank->stage1 + p;
    double a = 0.0;
    for (int k = 0; k < 32; ++k)
      a += kC1.c[k] * w[2 * k];
    const double m = w[31] * 0.5;
    Push(bank->stage2[0], p0, m + a);
    Push(bank->stage2[1], p0, m - a);
  }

  for (int b = 0; b < 2; ++b) {
    const double* w = bank->stage2[b] + p;
    double a = 0.0;
    for (int k = 0; k < 16; ++k)
      a += kC2.c[k] * w[4 * k];
    const double m = w[30] * 0.5;
    Push(bank->stage3[2 * b], p0, m + a);
    Push(bank->stage3[2 * b + 1], p0, m - a);
  }

  for (int q = 0; q < 4; ++q) {
    const double* w = bank->stage3[q] + p;
    double a = 0.0;
    for (int k = 0; k < 8; ++k)
      a += kC3.c[k] * w[8 * k];
    const double m = w[28] * 0.5;
    bands[kLowBand[q]] = m + a;
    bands[kHighBand[q]] = m - a;
  }
}
