/* The arithmetic of an MPEG audio Layer III frame header word: which words are accepted,
   and what an accepted word says about its frame. The one home of these facts for the
   decoder, the stream layer, the plug-in and the tools. Usable from C and C++. */
#ifndef KELVO_CORE_FRAME_HEADER_H
#define KELVO_CORE_FRAME_HEADER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What a header word says, all derived from the word alone. */
typedef struct FrameHeaderFields {
  int32_t version;          /* 10 MPEG-1, 20 MPEG-2, 25 MPEG-2.5 (also for the pair 01) */
  int32_t bitrate;          /* kbit/s */
  int32_t sampleRate;       /* Hz, the stream's own rate */
  int32_t channels;         /* 1 or 2 */
  uint32_t frameBytes;      /* whole frame, header and CRC included */
  uint32_t sideInfoBytes;   /* 17 or 32 (MPEG-1), 9 or 17 (MPEG-2, 2.5) */
  uint32_t samplesPerFrame; /* per channel: 1152 (MPEG-1) or 576 */
  uint32_t crcBytes;        /* 2 when the protection bit announces a CRC word, else 0 */
} FrameHeaderFields;

/* Sync, Layer III, bit rate neither free nor 15, sampling-rate index not 3. Nothing else
   is tested (the version pair 01 is decoded as MPEG-2.5). */
int FrameHeaderAccepted(uint32_t header);

/* Fills fields for an accepted header and returns 1; returns 0 (fields untouched) else. */
int FrameHeaderParse(uint32_t header, FrameHeaderFields* fields);

/* Frame length in bytes, header included; the same truncating arithmetic for every user. */
uint32_t FrameHeaderFrameBytes(int32_t version, int32_t bitrate, int32_t sampleRate,
                               uint32_t padding);

/* Whether two accepted headers can belong to one stream: same version, layer and
   sampling rate. The channel mode and bit rate may change from frame to frame. */
int FrameHeadersCompatible(uint32_t a, uint32_t b);

/* The four bytes at p as a header word, first byte most significant. */
static inline uint32_t FrameHeaderWord(const uint8_t* p) {
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

#ifdef __cplusplus
}
#endif

#endif
