// Side-information fields that muxers read and rewrite, and the frame CRC.
#include "core/layer3_side_info.h"

namespace {

// Reads side information bit by bit, rewrites its main_data_begin in place and computes the CRC
// over it. The header word alone decides the field widths. Since the CRC covers main_data_begin,
// it has to be computed after any rewrite.
bool IsMpeg1(uint32_t header) {
  return (header & 0x180000u) == 0x180000u;
}

bool IsMono(uint32_t header) {
  return ((header >> 6) & 3u) == 3u;
}

struct BitCursor {
  const uint8_t* data;
  uint32_t position;
  // Past 32 bits the earliest ones shift out, so wider reads serve only to move position.
  uint32_t Get(uint32_t n) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < n; ++i, ++position)
      value = value << 1 | ((data[position / 8] >> (7 - position % 8)) & 1u);
    return value;
  }
};

void CrcFeed(uint32_t* crc, uint8_t byte) {
  for (int i = 7; i >= 0; --i) {
    // The data bit meets the register's top bit before the shift, so no trailing zero bits need
    // feeding.
    const uint32_t bit = ((byte >> i) & 1u) ^ ((*crc >> 15) & 1u);
    *crc = (*crc << 1) & 0xFFFFu;
    if (bit) *crc ^= 0x8005u;
  }
}

} // namespace

SideInfoTotals ReadSideInfoTotals(uint32_t header, const uint8_t* sideInfo) {
  BitCursor bits{sideInfo, 0};
  const bool mpeg1 = IsMpeg1(header);
  const uint32_t channels = IsMono(header) ? 1 : 2;
  SideInfoTotals totals{};
  totals.mainDataBegin = bits.Get(mpeg1 ? 9 : 8);
  // Read only to advance the cursor. In MPEG-1 stereo the fields add up to 9 + 3 + 8 + 4 * (12 +
  // 47) = 256 bits, or 32 bytes.
  bits.Get(mpeg1 ? (channels == 1 ? 5 : 3) : channels); // private bits
  if (mpeg1) bits.Get(4 * channels);                    // scfsi
  for (int g = 0; g < (mpeg1 ? 2 : 1); ++g) {
    for (uint32_t c = 0; c < channels; ++c) {
      totals.part23Bits += bits.Get(12);
      // big_values .. count1table_select: the same width in both window-switching branches.
      bits.Get(mpeg1 ? 47 : 51);
    }
  }
  return totals;
}

void WriteMainDataBegin(uint32_t header, uint8_t* sideInfo, uint32_t value) {
  if (IsMpeg1(header)) {
    sideInfo[0] = static_cast<uint8_t>(value >> 1);
    // The ninth bit shares its byte with later fields, which are kept: 301 stores 150, then a top
    // bit of 1.
    sideInfo[1] = static_cast<uint8_t>((sideInfo[1] & 0x7Fu) | (value & 1u) << 7);
  } else {
    sideInfo[0] = static_cast<uint8_t>(value);
  }
}

uint32_t MaxMainDataBegin(uint32_t header) {
  return IsMpeg1(header) ? 511 : 255;
}

uint16_t Layer3FrameCrc(uint32_t header, const uint8_t* sideInfo, uint32_t sideInfoBytes) {
  uint32_t crc = 0xFFFF;
  CrcFeed(&crc, static_cast<uint8_t>(header >> 8));
  CrcFeed(&crc, static_cast<uint8_t>(header));
  for (uint32_t i = 0; i < sideInfoBytes; ++i)
    CrcFeed(&crc, sideInfo[i]);
  return static_cast<uint16_t>(crc);
}
