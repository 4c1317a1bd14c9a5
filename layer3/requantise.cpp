// Requantisation: gains, scale factors and the 4/3 power law; short blocks are written
// interleaved (index 3*f + w holds line f of window w).
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/vector_lanes.h"
#include "engine/cpu_features.h"
#include "layer3/requantise_kernels.h"
#include "layer3/stages.h"
#include "layer3/tables.h"

double Pow43Table[kPow43Count];
double GlobalGainStorage[258];
double SubblockGainTable[8];
double ScalefacGainTable[2][32];
double PretabGainTable[2][32][4];

void BuildRequantiseTables() {
  const double fourThirds = 4.0 / 3.0;
  for (uint32_t n = 0; n < kPow43Count; ++n)
    Pow43Table[n] = std::pow(static_cast<double>(n), fourThirds);
  for (int n = -2; n < 256; ++n)
    GlobalGainStorage[n + 2] = std::pow(2.0, (n - 210) / 4.0);
  for (int n = 0; n < 8; ++n)
    SubblockGainTable[n] = std::pow(2.0, -2.0 * n);
  for (int scale = 0; scale < 2; ++scale) {
    for (int sf = 0; sf < 32; ++sf) {
      ScalefacGainTable[scale][sf] = std::pow(2.0, -0.5 * (1 + scale) * sf);
      for (int p = 0; p < 4; ++p) {
        PretabGainTable[scale][sf][p] = std::pow(2.0, -0.5 * (1 + scale) * (sf + p));
      }
    }
  }
}

namespace {

// gain * |q|^(4/3) with the sign of q, and +0.0 for q = 0, without a branch: signedGain
// holds {gain, -gain}, and (-gain) * p is -(gain * p) exactly, so the sign costs no more than
// picking the factor (the gains are positive, and 0^(4/3) is +0.0). Magnitudes past the table
// cannot come from DecodeSpectrum; the clamp only keeps the index inside it.
inline double Requantised(int32_t q, const double signedGain[2]) {
  const uint32_t negative = static_cast<uint32_t>(q) >> 31;
  uint32_t m = (static_cast<uint32_t>(q) ^ (0u - negative)) + negative;
  m = m < kPow43Count ? m : kPow43Count - 1;
  return signedGain[negative] * Pow43Table[m];
}

typedef int32_t Lines4 __attribute__((vector_size(16)));
typedef uint32_t Magnitudes4 __attribute__((vector_size(16)));
typedef int64_t Signs2 __attribute__((vector_size(16)));
#if KELVO_X86
typedef int64_t Signs4 __attribute__((vector_size(32)));
#endif

// Four lines from q at one gain. The sign goes onto the product as its sign bit: -(gain * p)
// is (-gain) * p exactly, the plain form's product, and a zero line stays gain * +0.0.
template <typename V>
inline __attribute__((always_inline)) void RequantiseFour(const int32_t* q, double* out,
                                                          double gain) {
  Lines4 lines;
  std::memcpy(&lines, q, sizeof lines);
  // The magnitude in unsigned lanes, where the most negative value's wraps to 2^31.
  const Magnitudes4 negative = reinterpret_cast<Magnitudes4>(lines >> 31);
  Magnitudes4 m = (reinterpret_cast<Magnitudes4>(lines) ^ negative) - negative;
  const Magnitudes4 last = {kPow43Count - 1, kPow43Count - 1, kPow43Count - 1, kPow43Count - 1};
  m = m > last ? last : m;
  const double p[4] = {Pow43Table[m[0]], Pow43Table[m[1]], Pow43Table[m[2]], Pow43Table[m[3]]};
  // Each line's 32 bits twice over: the upper copy's top bit is the sign.
  const Lines4 low = __builtin_shufflevector(lines, lines, 0, 0, 1, 1);
  const Lines4 high = __builtin_shufflevector(lines, lines, 2, 2, 3, 3);
  const int64_t signBit = INT64_MIN;
#if KELVO_X86
  if constexpr (sizeof(V) == 32) {
    Quad values;
    std::memcpy(&values, p, sizeof values);
    values *= gain;
    const Signs4 signs =
        Signs4{reinterpret_cast<Signs2>(low)[0], reinterpret_cast<Signs2>(low)[1],
               reinterpret_cast<Signs2>(high)[0], reinterpret_cast<Signs2>(high)[1]} &
        signBit;
    values = reinterpret_cast<Quad>(reinterpret_cast<Signs4>(values) ^ signs);
    std::memcpy(out, &values, sizeof values);
    return;
  }
#endif
  Pair a = LoadPair(p) * gain;
  Pair b = LoadPair(p + 2) * gain;
  a = reinterpret_cast<Pair>(reinterpret_cast<Signs2>(a) ^
                             (reinterpret_cast<Signs2>(low) & signBit));
  b = reinterpret_cast<Pair>(reinterpret_cast<Signs2>(b) ^
                             (reinterpret_cast<Signs2>(high) & signBit));
  StorePair(out, a);
  StorePair(out + 2, b);
}

template <typename V>
inline __attribute__((always_inline)) void RequantiseLongLanes(const int32_t* q, double* out,
                                                               uint32_t end, const uint32_t* bounds,
                                                               const double* bandGains) {
  for (uint32_t band = 0, j = 0; j < end; ++band) {
    const uint32_t bandEnd = bounds[band + 1] < end ? bounds[band + 1] : end;
    const double gain = bandGains[band];
    for (; j + 4 <= bandEnd; j += 4)
      RequantiseFour<V>(q + j, out + j, gain);
    const double signedGain[2] = {gain, -gain};
    for (; j < bandEnd; ++j)
      out[j] = Requantised(q[j], signedGain);
  }
}

} // namespace

void RequantiseLongPlain(const int32_t* q, double* out, uint32_t end, const uint32_t* bounds,
                         const double* bandGains) {
  for (uint32_t band = 0, j = 0; j < end; ++band) {
    const uint32_t bandEnd = bounds[band + 1] < end ? bounds[band + 1] : end;
    const double signedGain[2] = {bandGains[band], -bandGains[band]};
    for (; j < bandEnd; ++j)
      out[j] = Requantised(q[j], signedGain);
  }
}

void RequantiseLongSse2(const int32_t* q, double* out, uint32_t end, const uint32_t* bounds,
                        const double* bandGains) {
  RequantiseLongLanes<Pair>(q, out, end, bounds, bandGains);
}

#if KELVO_X86
__attribute__((target("avx2"))) void RequantiseLongAvx2(const int32_t* q, double* out, uint32_t end,
                                                        const uint32_t* bounds,
                                                        const double* bandGains) {
  RequantiseLongLanes<Quad>(q, out, end, bounds, bandGains);
}
#endif

namespace {

// The gain of each long band below line end. Band 21 has no transmitted scale factor: its
// slot holds 0 and pretab is 0 there, so it is requantised with unit gain.
void LongBandGains(const DecoderInstance* instance, uint32_t granule, uint32_t channel,
                   uint32_t end, double gain, double bandGains[22]) {
  const SideInfo& si = instance->sideInfo;
  const uint32_t* bounds = SfbLong[RateRow(instance)];
  const uint32_t scale = si.scalefac_scale[granule][channel] & 1u;
  const bool preflag = si.preflag[granule][channel] == 1;
  const uint32_t* factors = instance->scalefac_l[channel];
  for (uint32_t band = 0; band < 22 && bounds[band] < end; ++band) {
    const uint32_t sf = factors[band] & 31u;
    const double factor = (preflag && pretab[band] != 0) ? PretabGainTable[scale][sf][pretab[band]]
                                                         : ScalefacGainTable[scale][sf];
    bandGains[band] = gain * factor;
  }
}

// Long bands from line 0 up to (not including) line end.
void RequantiseLong(const DecoderInstance* instance, uint32_t granule, uint32_t channel,
                    const int32_t* q, double* out, uint32_t end, double gain) {
  double bandGains[22];
  LongBandGains(instance, granule, channel, end, gain, bandGains);
  const uint32_t* bounds = SfbLong[RateRow(instance)];
#if KELVO_X86
  if (ChosenCpuPath() == kCpuAvx2) {
    RequantiseLongAvx2(q, out, end, bounds, bandGains);
    return;
  }
#endif
  RequantiseLongSse2(q, out, end, bounds, bandGains);
}

// Short bands firstBand..12 in stream order, starting at quantised index start.
void RequantiseShort(const DecoderInstance* instance, uint32_t granule, uint32_t channel,
                     const int32_t* q, double* out, uint32_t firstBand, double gain) {
  const SideInfo& si = instance->sideInfo;
  const uint32_t* bounds = SfbShort[RateRow(instance)];
  const uint32_t scale = si.scalefac_scale[granule][channel] & 1u;
  uint32_t index = 3 * bounds[firstBand];
  for (uint32_t band = firstBand; band < 13; ++band) {
    const uint32_t start = bounds[band];
    const uint32_t width = bounds[band + 1] - start;
    for (uint32_t w = 0; w < 3; ++w) {
      const uint32_t sf = instance->scalefac_s[granule][channel][band][w] & 31u;
      const double factor = ScalefacGainTable[scale][sf] *
                            SubblockGainTable[si.subblock_gain[granule][channel][w] & 7u];
      const double windowGain = factor * gain;
      const double signedGain[2] = {windowGain, -windowGain};
      for (uint32_t k = 0; k < width; ++k, ++index) {
        const int32_t value = q[index];
        out[3 * start + 3 * k + w] = Requantised(value, signedGain);
      }
    }
  }
}

} // namespace

int Requantise(DecoderInstance* instance, uint32_t granule, uint32_t channel,
               const int32_t quantised[576], double out[576]) {
  const SideInfo& si = instance->sideInfo;
  // Mid/side frames fold the 1/sqrt(2) of the matrix into the gain. Intensity frames do the
  // whole stereo step afterwards, so the intensity region keeps its full gain.
  const bool foldMidSide = MidSideFrame(instance) && !HeaderIntensity(instance->header);
  const int32_t gainIndex =
      static_cast<int32_t>(si.global_gain[granule][channel]) - (foldMidSide ? 2 : 0);
  const double gain = GlobalGainTable[gainIndex];

  if (si.block_type[granule][channel] != 2) {
    // Lines past the last nonzero one requantise to +0.0, whose bits are all zero; most
    // granules end in a run of them.
    // The scan takes eight lines as four 64-bit words, and the end is rounded up to whole
    // vectors of four: the zero lines it takes in requantise to +0.0 all the same.
    uint32_t end = 576;
    while (end >= 8) {
      uint64_t words[4];
      std::memcpy(words, quantised + end - 8, sizeof words);
      if ((words[0] | words[1] | words[2] | words[3]) != 0) break;
      end -= 8;
    }
    while (end > 0 && quantised[end - 1] == 0)
      --end;
    end = (end + 3) & ~3u;
    RequantiseLong(instance, granule, channel, quantised, out, end, gain);
    std::memset(out + end, 0, (576 - end) * sizeof out[0]);
  } else if (si.mixed_block_flag[granule][channel] == 1) {
    const uint32_t split = 3 * SfbShort[RateRow(instance)][3];
    RequantiseLong(instance, granule, channel, quantised, out, split, gain);
    RequantiseShort(instance, granule, channel, quantised, out, 3, gain);
  } else {
    RequantiseShort(instance, granule, channel, quantised, out, 0, gain);
  }
  return 0;
}
