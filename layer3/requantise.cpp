// Requantisation: gains, scale factors and the 4/3 power law; short blocks are written
// interleaved (index 3*f + w holds line f of window w).
#include <cmath>
#include <cstring>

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

// Long bands from line 0 up to (not including) line end. Band 21 has no transmitted scale
// factor: its slot holds 0 and pretab is 0 there, so it is requantised with unit gain.
void RequantiseLong(const DecoderInstance* instance, uint32_t granule, uint32_t channel,
                    const int32_t* q, double* out, uint32_t end, double gain) {
  const SideInfo& si = instance->sideInfo;
  const uint32_t* bounds = SfbLong[RateRow(instance)];
  const uint32_t scale = si.scalefac_scale[granule][channel] & 1u;
  const bool preflag = si.preflag[granule][channel] == 1;
  const uint32_t* factors = instance->scalefac_l[channel];
  uint32_t band = 0;
  for (uint32_t j = 0; j < end;) {
    const uint32_t bandEnd = bounds[band + 1] < end ? bounds[band + 1] : end;
    const uint32_t sf = factors[band] & 31u;
    const double factor = (preflag && pretab[band] != 0) ? PretabGainTable[scale][sf][pretab[band]]
                                                         : ScalefacGainTable[scale][sf];
    const double bandGain = gain * factor;
    const double signedGain[2] = {bandGain, -bandGain};
    for (; j < bandEnd; ++j)
      out[j] = Requantised(q[j], signedGain);
    ++band;
  }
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
    uint32_t end = 576;
    while (end >= 8) {
      uint32_t any = 0;
      for (uint32_t i = end - 8; i < end; ++i)
        any |= static_cast<uint32_t>(quantised[i]);
      if (any != 0) break;
      end -= 8;
    }
    while (end > 0 && quantised[end - 1] == 0)
      --end;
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
