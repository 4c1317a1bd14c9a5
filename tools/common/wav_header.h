// The canonical 44-byte header of a 16-bit PCM WAV file. Depends on nothing
// but the C library, so that every tool can use it on every platform.
#ifndef KELVO_TOOLS_COMMON_WAV_HEADER_H
#define KELVO_TOOLS_COMMON_WAV_HEADER_H

#include <stdint.h>

constexpr uint32_t kWavHeaderBytes = 44;
constexpr uint32_t kWavUnknownSize = 0xFFFFFFFFu;
// The RIFF size counts everything after its own field: 36 header bytes and the data.
constexpr uint64_t kWavLargestData = 0xFFFFFFFFull - 36;

// Fills a canonical PCM WAV header. A dataBytes that does not fit the format
// gives kWavUnknownSize in both size fields.
void WavHeaderBuild(uint8_t header[kWavHeaderBytes], uint32_t sampleRate, uint16_t channels,
                    uint64_t dataBytes);

// Stores value as two little-endian bytes.
void WavPut16(uint8_t* at, uint32_t value);

#endif
