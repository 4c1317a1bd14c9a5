/* Public interface of the Layer III decoding library. Usable from C and C++. */
#ifndef KELVO_ENGINE_DECODER_H
#define KELVO_ENGINE_DECODER_H

#include <stddef.h>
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

/* The allocator pair DecoderInitialise takes: malloc and free fit as they are. */
typedef void* (*AllocFunction)(size_t bytes);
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

/* The output window, counted in sample frames (samples per channel) of the output. position
   numbers the first sample of the next synthesis slot and advances by each slot's sample
   frames; only samples numbered in [start, end) reach the PcmSink: a slot cut by either edge
   is delivered in part, one wholly outside is not delivered. end < 0 means no end. A new
   instance and DecoderReset give position 0, start 0, end -1 (everything). Returns 0, or -1
   for an invalid handle. */
int DecoderSetOutputWindow(DecoderInstance* instance, int64_t position, int64_t start, int64_t end);

/* A linear factor on the decoded samples before their 16-bit conversion, which saturates as
   always (ReplayGain, a volume). Exactly 1.0, as a new instance has, leaves the output
   untouched bit for bit. It stays across DecoderReset. Returns 0, or -1 for an invalid
   handle or a gain that is negative or not finite. */
int DecoderSetOutputGain(DecoderInstance* instance, double gain);

/* on 0: the ancillary data is not read as enhancement frames, so that a Kelvo stream plays as
   any plain decoder plays it, the base band at the base's own rate. Set it before the first
   frame: a stream in enhancement mode stays in it. A new instance has it on (1); it stays
   across DecoderReset. Returns 0, or -1 for an invalid handle. */
int DecoderSetEnhancement(DecoderInstance* instance, int32_t on);

#define DECODER_EQ_BANDS 10
/* The equaliser: on 0 or 1; gains in dB at 60, 170, 310, 600, 1000, 3000, 6000, 12000, 14000
   and 16000 Hz, and a preamplifier in dB. The response is the smooth curve through the ten
   gains (flat below the first and above the last), applied to the spectrum, so that a move
   crossfades over one granule instead of clicking. Off, or with every gain and the preamp at
   0 dB, the output is untouched bit for bit. */
typedef struct DecoderEqualiser {
  int32_t on;
  double preampDb;
  double bandDb[DECODER_EQ_BANDS];
} DecoderEqualiser;
/* May be called from another thread while a frame decodes; the decoder takes the settings up at
   a granule boundary. Stays across DecoderReset. Gains and the preamp are clamped to -24..24
   dB; the preamp multiplies with DecoderSetOutputGain's factor. Returns 0, or -1 for an invalid
   handle or settings (null, a gain not finite). A new instance has the equaliser off. */
int DecoderSetEqualiser(DecoderInstance* instance, const DecoderEqualiser* settings);

#ifdef __cplusplus
}
#endif

#endif
