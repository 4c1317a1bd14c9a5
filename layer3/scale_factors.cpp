// Scale factors: MPEG-1 with scfsi reuse, and the partitioned MPEG-2/2.5 layout.
#include "layer3/stages.h"
#include "layer3/tables.h"

namespace {

// Long bands of each scfsi group; groups 0 and 1 use slen1, groups 2 and 3 slen2.
constexpr uint32_t kGroupStart[5] = {0, 6, 11, 16, 21};

// Reads bands first up to but not including last, all three windows of a band before the next
// band. The order has to match the stream, because each read takes up where the one before it
// ended.
void ReadShortBands(BitReader* reader, uint32_t (*bands)[3], uint32_t first, uint32_t last,
                    uint32_t bits, uint32_t* error) {
  for (uint32_t b = first; b < last; ++b) {
    for (uint32_t w = 0; w < 3; ++w)
      bands[b][w] = BitReaderRead(reader, bits, error);
  }
}

} // namespace

// Granule 0 has to be read before granule 1: the long factors are kept per channel with no granule
// index, so a group skipped in granule 1 still holds granule 0's values. The result is 1 if error
// was set, but reading carries on and the factors are stored regardless.
int ReadScaleFactors(DecoderInstance* instance, uint32_t granule, uint32_t channel) {
  const SideInfo& si = instance->sideInfo;
  BitReader* reader = &instance->reservoir;
  const uint32_t compress = si.scalefac_compress[granule][channel] & 15u;
  const uint32_t bits1 = slen1[compress];
  const uint32_t bits2 = slen2[compress];
  uint32_t* longFactors = instance->scalefac_l[channel];
  uint32_t(*shortFactors)[3] = instance->scalefac_s[granule][channel];
  uint32_t error = 0;

  if (si.block_type[granule][channel] == 2) {
    uint32_t firstShort = 0;
    // A mixed block sends eight long bands and then resumes at short band 3, leaving short bands 0
    // to 2 unwritten.
    if (si.mixed_block_flag[granule][channel] == 1) {
      for (uint32_t b = 0; b < 8; ++b)
        longFactors[b] = BitReaderRead(reader, bits1, &error);
      firstShort = 3;
    }
    ReadShortBands(reader, shortFactors, firstShort, 6, bits1, &error);
    ReadShortBands(reader, shortFactors, 6, 12, bits2, &error);
    // Band 12 has no bits in the stream, yet RequantiseShort reads its slot, so it is zeroed to
    // give a scale factor gain of 1.
    for (uint32_t w = 0; w < 3; ++w)
      shortFactors[12][w] = 0;
    return error != 0;
  }

  for (uint32_t group = 0; group < 4; ++group) {
    if (granule == 1 && si.scfsi[channel][group] == 1) continue;
    const uint32_t bits = group < 2 ? bits1 : bits2;
    for (uint32_t b = kGroupStart[group]; b < kGroupStart[group + 1]; ++b) {
      longFactors[b] = BitReaderRead(reader, bits, &error);
    }
  }
  longFactors[21] = 0;
  longFactors[22] = 0;
  return error != 0;
}

// One compress value yields both the four field widths and the row of nr_of_sfb that says how many
// values use each width. It may also set preflag, so it has to run before Requantise.
int ReadScaleFactorsLsf(DecoderInstance* instance, uint32_t channel) {
  SideInfo& si = instance->sideInfo;
  BitReader* reader = &instance->reservoir;
  const uint32_t compress = si.scalefac_compress[0][channel];
  const bool intensityChannel =
      channel == 1 && instance->channels == 2 && HeaderIntensity(instance->header);
  uint32_t slen[4];
  uint32_t row;
  if (intensityChannel) {
    // For example, compress 301 gives isc 150 and widths 4, 1, 0, 0.
    const uint32_t isc = compress >> 1;
    if (isc < 180) {
      slen[0] = isc / 36, slen[1] = (isc % 36) / 6, slen[2] = isc % 6, slen[3] = 0;
      row = 3;
    } else if (isc < 244) {
      const uint32_t x = isc - 180;
      slen[0] = x / 16, slen[1] = (x / 4) % 4, slen[2] = x % 4, slen[3] = 0;
      row = 4;
    } else {
      const uint32_t x = isc - 244;
      slen[0] = x / 3, slen[1] = x % 3, slen[2] = 0, slen[3] = 0;
      row = 5;
    }
  } else if (compress < 400) {
    // The widths are packed as mixed-radix digits: 399 unpacks to 4, 4, 3, 3.
    slen[0] = compress / 80, slen[1] = (compress / 16) % 5, slen[2] = (compress / 4) % 4,
    slen[3] = compress % 4;
    row = 0;
  } else if (compress < 500) {
    const uint32_t x = compress - 400;
    slen[0] = x / 20, slen[1] = (x / 4) % 5, slen[2] = x % 4, slen[3] = 0;
    row = 1;
  } else {
    const uint32_t x = compress - 500;
    slen[0] = x / 3, slen[1] = x % 3, slen[2] = 0, slen[3] = 0;
    row = 2;
    si.preflag[0][channel] = 1;
  }

  const uint32_t blockType = si.block_type[0][channel];
  const uint32_t kind = blockType != 2 ? 0 : (si.mixed_block_flag[0][channel] == 1 ? 2 : 1);
  const uint32_t* counts = nr_of_sfb[row][kind];

  // Values run through the long slots first (mixed: six of them), then the short bands
  // window by window. The same order gives each value's intensity partition.
  uint32_t* longFactors = instance->scalefac_l[channel];
  uint32_t(*shortFactors)[3] = instance->scalefac_s[0][channel];
  // In a mixed block index 6 is the first short value (band 3, window 0), and index 10 gives s =
  // 4, which is band 4, window 1.
  const uint32_t longCount = kind == 0 ? 21 : (kind == 2 ? 6 : 0);
  const uint32_t shortStart = kind == 2 ? 3 : 0;
  uint32_t error = 0;
  uint32_t index = 0;
  for (uint32_t part = 0; part < 4; ++part) {
    const uint32_t bits = slen[part];
    const uint32_t maxPosition = (1u << bits) - 1u;
    for (uint32_t i = 0; i < counts[part]; ++i, ++index) {
      const uint32_t value = BitReaderRead(reader, bits, &error);
      // The marks have no channel index, so channel 1 must be read last for its marks to survive.
      // Outside intensity a 0 is stored, which clears an older mark.
      const uint8_t illegal = intensityChannel && value == maxPosition;
      if (index < longCount) {
        longFactors[index] = value;
        instance->intensityIllegal_l[index] = illegal;
      } else {
        const uint32_t s = index - longCount;
        const uint32_t band = shortStart + s / 3;
        // A value past band 11 is still read, to keep the bit position right, but is not stored.
        if (band < 12) {
          shortFactors[band][s % 3] = value;
          instance->intensityIllegal_s[band][s % 3] = illegal;
        }
      }
    }
  }
  if (kind == 0) {
    longFactors[21] = longFactors[22] = 0;
  } else {
    for (uint32_t w = 0; w < 3; ++w)
      shortFactors[12][w] = 0;
  }
  return error != 0;
}
