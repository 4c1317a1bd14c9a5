// The few side-information fields the muxers (the encoder's, kelvo-mux's) read and rewrite, and
// the frame CRC that covers them.
#pragma once

#include <cstdint>

struct SideInfoTotals {
  uint32_t mainDataBegin; // bytes back from the frame's main data area
  uint32_t part23Bits;    // sum of part2_3_length over every granule and channel
};

// header must be an accepted Layer III header; sideInfo holds its side information.
SideInfoTotals ReadSideInfoTotals(uint32_t header, const uint8_t* sideInfo);

// Rewrites main_data_begin (9 bits MPEG-1, 8 bits MPEG-2); value must fit.
void WriteMainDataBegin(uint32_t header, uint8_t* sideInfo, uint32_t value);

// Largest main_data_begin: 511 (MPEG-1), 255 (MPEG-2 and 2.5).
uint32_t MaxMainDataBegin(uint32_t header);

// The frame CRC: polynomial 0x8005 from 0xFFFF, most significant bit first, over the last two
// header bytes and the side information.
uint16_t Layer3FrameCrc(uint32_t header, const uint8_t* sideInfo, uint32_t sideInfoBytes);
