// Stereo processing of a granule: mid/side, and intensity stereo with mid/side below the
// intensity boundary.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/vector_lanes.h"
#include "engine/cpu_features.h"
#include "layer3/stages.h"
#include "layer3/stereo_kernels.h"
#include "layer3/tables.h"

namespace {

constexpr double kInvSqrt2 = 0.70710678118654752440;

// Channel gains of an intensity position: [position][0 left, 1 right].
double IntensityGainsMpeg1[7][2];
// [intensity_scale][position][0 left, 1 right]
double IntensityGainsLsf[2][32][2];

inline void MidSideLine(double* left, double* right, uint32_t i) {
  const double mid = left[i];
  const double side = right[i];
  left[i] = (mid + side) * kInvSqrt2;
  right[i] = (mid - side) * kInvSqrt2;
}

inline void IntensityLine(double* left, double* right, uint32_t i, const double gains[2]) {
  const double value = left[i];
  left[i] = value * gains[0];
  right[i] = value * gains[1];
}

// Gains for an intensity position, or null when the position marks "not intensity coded".
const double* PositionGains(const DecoderInstance* instance, uint32_t position, bool illegal) {
  if (instance->version == 10) {
    return position < 7 ? IntensityGainsMpeg1[position] : nullptr;
  }
  if (illegal) return nullptr;
  const uint32_t scale = instance->sideInfo.scalefac_compress[0][1] & 1u;
  return IntensityGainsLsf[scale][position & 31u];
}

// The last band carries no position of its own: it follows the band before it when that
// band is intensity coded. Otherwise MPEG-2/2.5 streams put it at the centre (position 0,
// both channels at full gain), as the reference decodings of those streams show, and MPEG-1
// streams leave it stereo.
const double* LastBandGains(const DecoderInstance* instance, const double* previousGains,
                            bool previousInRegion) {
  if (previousInRegion) return previousGains;
  if (instance->version == 10) return nullptr;
  return IntensityGainsLsf[0][0];
}

bool AnyNonzero(const double* values, uint32_t first, uint32_t end, uint32_t step) {
  for (uint32_t i = first; i < end; i += step) {
    if (values[i] != 0.0) return true;
  }
  return false;
}

// One band's lines (index first, first + step, ... below end) in intensity or m/s mode.
void ProcessBand(double* left, double* right, uint32_t first, uint32_t end, uint32_t step,
                 const double* gains, bool midSide) {
  for (uint32_t i = first; i < end; i += step) {
    if (gains) {
      IntensityLine(left, right, i, gains);
    } else if (midSide) {
      MidSideLine(left, right, i);
    }
  }
}

// Long bands [0, bandCount): intensity from the band after the right channel's last nonzero
// band (when allowed), mid/side or nothing below it.
void ProcessLongBands(const DecoderInstance* instance, double* left, double* right,
                      uint32_t bandCount, bool intensityAllowed, bool midSide) {
  const uint32_t* bounds = SfbLong[RateRow(instance)];
  uint32_t intensityStart = 0;
  for (uint32_t b = bandCount; b-- > 0;) {
    if (AnyNonzero(right, bounds[b], bounds[b + 1], 1)) {
      intensityStart = b + 1;
      break;
    }
  }
  const double* gains = nullptr;
  for (uint32_t b = 0; b < bandCount; ++b) {
    if (b == 21) {
      gains = LastBandGains(instance, gains, intensityAllowed && b > intensityStart);
    } else {
      gains = nullptr;
      if (intensityAllowed && b >= intensityStart) {
        gains =
            PositionGains(instance, instance->scalefac_l[1][b], instance->intensityIllegal_l[b]);
      }
    }
    ProcessBand(left, right, bounds[b], bounds[b + 1], 1, gains, midSide);
  }
}

// Short bands [firstBand, 13), each window with its own intensity boundary. Returns true
// when the right channel has a nonzero value in any of these bands.
bool ProcessShortBands(const DecoderInstance* instance, uint32_t granule, double* left,
                       double* right, uint32_t firstBand, bool midSide) {
  const uint32_t* bounds = SfbShort[RateRow(instance)];
  bool anyNonzero = false;
  for (uint32_t w = 0; w < 3; ++w) {
    uint32_t intensityStart = firstBand;
    for (uint32_t b = 13; b-- > firstBand;) {
      if (AnyNonzero(right, 3 * bounds[b] + w, 3 * bounds[b + 1], 3)) {
        intensityStart = b + 1;
        anyNonzero = true;
        break;
      }
    }
    const double* gains = nullptr;
    for (uint32_t b = firstBand; b < 13; ++b) {
      if (b == 12) {
        gains = LastBandGains(instance, gains, b > intensityStart);
      } else {
        gains = nullptr;
        if (b >= intensityStart) {
          gains = PositionGains(instance, instance->scalefac_s[granule][1][b][w],
                                instance->intensityIllegal_s[b][w]);
        }
      }
      ProcessBand(left, right, 3 * bounds[b] + w, 3 * bounds[b + 1], 3, gains, midSide);
    }
  }
  return anyNonzero;
}

} // namespace

void BuildIntensityTables() {
  const double pi = 3.14159265358979323846;
  for (int position = 0; position < 7; ++position) {
    const double s = std::sin(position * pi / 12.0);
    const double c = std::cos(position * pi / 12.0);
    IntensityGainsMpeg1[position][0] = s / (s + c);
    IntensityGainsMpeg1[position][1] = c / (s + c);
  }
  for (int scale = 0; scale < 2; ++scale) {
    const double base = scale ? std::pow(2.0, -0.5) : std::pow(2.0, -0.25);
    for (int position = 0; position < 32; ++position) {
      double* gains = IntensityGainsLsf[scale][position];
      gains[0] = gains[1] = 1.0;
      if (position & 1) {
        gains[0] = std::pow(base, (position + 1) / 2);
      } else if (position > 0) {
        gains[1] = std::pow(base, position / 2);
      }
    }
  }
}

void MidSideStereoPlain(double left[576], double right[576]) {
  for (uint32_t k = 0; k < 576; ++k) {
    const double mid = left[k];
    const double side = right[k];
    left[k] = mid + side;
    right[k] = mid - side;
  }
}

namespace {

template <typename V>
inline __attribute__((always_inline)) void MidSideLanes(double* __restrict left,
                                                        double* __restrict right) {
  for (uint32_t k = 0; k < 576; k += sizeof(V) / sizeof(double)) {
    V mid, side;
    std::memcpy(&mid, left + k, sizeof mid);
    std::memcpy(&side, right + k, sizeof side);
    const V sum = mid + side;
    const V difference = mid - side;
    std::memcpy(left + k, &sum, sizeof sum);
    std::memcpy(right + k, &difference, sizeof difference);
  }
}

} // namespace

void MidSideStereoSse2(double left[576], double right[576]) {
  MidSideLanes<Pair>(left, right);
}

#if KELVO_X86
__attribute__((target("avx2"))) void MidSideStereoAvx2(double left[576], double right[576]) {
  MidSideLanes<Quad>(left, right);
}
#endif

void MidSideStereo(double left[576], double right[576]) {
#if KELVO_X86
  if (ChosenCpuPath() == kCpuAvx2) {
    MidSideStereoAvx2(left, right);
    return;
  }
#endif
  MidSideStereoSse2(left, right);
}

void IntensityStereo(const DecoderInstance* instance, uint32_t granule, double left[576],
                     double right[576]) {
  const SideInfo& si = instance->sideInfo;
  const bool midSide = HeaderMidSide(instance->header);
  // The right channel's block layout decides where its intensity positions apply.
  const uint32_t blockType = si.block_type[granule][1];
  if (blockType != 2) {
    ProcessLongBands(instance, left, right, 22, true, midSide);
    return;
  }
  if (si.mixed_block_flag[granule][1] != 1) {
    ProcessShortBands(instance, granule, left, right, 0, midSide);
    return;
  }
  // Mixed: the long part is intensity coded only when the short part of the right channel
  // is silent throughout.
  const bool shortNonzero = ProcessShortBands(instance, granule, left, right, 3, midSide);
  const uint32_t longBands = instance->version == 10 ? 8 : 6;
  ProcessLongBands(instance, left, right, longBands, !shortNonzero, midSide);
}
