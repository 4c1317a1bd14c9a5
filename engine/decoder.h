/* Public interface of the Layer III decoding library. Usable from C and C++. */
#ifndef KELVO_ENGINE_DECODER_H
#define KELVO_ENGINE_DECODER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DecoderInstance DecoderInstance;

/* Stream parameters of the last decoded frame. */
typedef struct StreamInfo {
  int32_t version;     /* 10 MPEG-1, 20 MPEG-2, 25 MPEG-2.5 */
  int32_t layer;       /* always 3 */
  int32_t bitrate;     /* kbit/s, from the last header */
  int32_t sampleRate;  /* output rate in Hz */
  int32_t channels;    /* 1 or 2 */
  int32_t enhancement; /* 0 while enhancement frames are in step, -1 otherwise */
} StreamInfo;

/* Copies up to count bytes into buffer, or skips count bytes when buffer is null.
   Returns the number of bytes copied or skipped; 0 means the stream has ended. */
typedef uint32_t (*ReadCallback)(void* user, uint8_t* buffer, uint32_t count);

/* Receives one synthesis slot of signed 16-bit samples interleaved by channel;
   count is the number of 16-bit values. The samples are valid only during the call. */
typedef int (*PcmSink)(DecoderInstance* instance, void* user, const int16_t* samples,
                       uint32_t count);

typedef void* (*AllocFunction)(uint32_t bytes);
typedef void (*FreeFunction)(void* memory);

/* Results of the library operations. */
enum {
  DECODER_OK = 0,
  DECODER_END_OF_DATA = 1,
  DECODER_INVALID_HANDLE = -1,
  DECODER_FRAME_LOST = -2
};

void DecoderInitialise(AllocFunction alloc, FreeFunction release);
DecoderInstance* DecoderCreate(ReadCallback readCallback, void* readUser, PcmSink pcmSink,
                               void* sinkUser);
void DecoderDestroy(DecoderInstance* instance);
int DecoderDecodeFrame(DecoderInstance* instance);
int DecoderResync(DecoderInstance* instance);
int DecoderGetInfo(DecoderInstance* instance, StreamInfo* out);
void DecoderReset(DecoderInstance* instance);

#ifdef __cplusplus
}
#endif

#endif
