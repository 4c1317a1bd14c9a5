// CRC-16/ARC (polynomial 0x8005 taken least-significant bit first, initial value 0, no final
// XOR): the checksum of the LAME tag and of the music it describes. Not the frame CRC.
#pragma once

#include <cstddef>
#include <cstdint>

// Continues crc over count bytes; start with 0. Chaining calls over consecutive pieces gives
// the CRC of the whole.
uint16_t Crc16Arc(const uint8_t* bytes, size_t count, uint16_t crc = 0);
