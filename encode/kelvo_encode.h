/* The encoder: a Layer III base made by lame, which every MP3 decoder plays, with the
   enhancement frames of each Layer III frame laid into its ancillary data. Feed float PCM at
   32, 44.1 or 48 kHz; the bytes of the stream go to the caller's write function as they are
   ready. Usable from C and C++; Linux only. */
#ifndef KELVO_ENCODE_KELVO_ENCODE_H
#define KELVO_ENCODE_KELVO_ENCODE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KelvoEncoder KelvoEncoder;

/* Bit rate modes of the base. */
enum {
  KELVO_ENCODE_CBR = 0, /* bitrate is the rate of every frame lame makes */
  KELVO_ENCODE_ABR = 1, /* bitrate is the average lame aims at */
  KELVO_ENCODE_VBR = 2  /* vbrQuality decides */
};

/* Channel modes of the base. */
enum {
  KELVO_ENCODE_MODE_DEFAULT = 0, /* joint stereo for a stereo input, mono for a mono one */
  KELVO_ENCODE_MODE_MONO = 1,    /* a stereo input is mixed down */
  KELVO_ENCODE_MODE_STEREO = 2,
  KELVO_ENCODE_MODE_JOINT = 3
};

typedef struct KelvoEncodeSettings {
  int32_t fullRate;    /* 0: half-rate MPEG-2 base (the default); 1: MPEG-1 at the input rate */
  int32_t bitrateMode; /* KELVO_ENCODE_CBR, _ABR or _VBR */
  int32_t bitrate;     /* kbit/s for CBR and ABR; 0: 64 for the half-rate base, 128 full rate */
  int32_t vbrQuality;  /* 0 (best) .. 9, for VBR */
  int32_t channelMode; /* KELVO_ENCODE_MODE_... */
  int32_t quality;     /* lame's algorithm quality 0 (best) .. 9; -1 lame's default */
  int32_t rewrap;      /* 1: a base without bit reservoir, each frame raised to take its
                          enhancement frames (more bytes; for decoders that mishandle the
                          reservoir) */
} KelvoEncodeSettings;

/* Results. */
enum {
  KELVO_ENCODE_OK = 0,
  KELVO_ENCODE_INVALID_ARGUMENT = -1,
  KELVO_ENCODE_OUT_OF_MEMORY = -2,
  KELVO_ENCODE_UNSUPPORTED_RATE = -3,     /* not 32000, 44100 or 48000 Hz */
  KELVO_ENCODE_UNSUPPORTED_CHANNELS = -4, /* not 1 or 2 */
  KELVO_ENCODE_BAD_SETTINGS = -5,         /* the base encoder refused the settings */
  KELVO_ENCODE_BASE_FAILED = -6,          /* the base encoder failed or made bad frames */
  KELVO_ENCODE_NO_ROOM = -7,              /* a frame has no bit rate that takes its data */
  KELVO_ENCODE_ANALYSIS_FAILED = -8,
  KELVO_ENCODE_WRITE_FAILED = -9, /* the write function refused bytes */
  KELVO_ENCODE_FINISHED = -10,    /* fed after KelvoEncoderFinish */
  KELVO_ENCODE_RESAMPLER_FAILED = -11,
  KELVO_ENCODE_NO_HEADROOM = -12 /* CBR at the version's highest bit rate: no room to raise a
                                    frame for its enhancement data */
};

/* Receives the next count bytes of the stream; returns 0 to go on, anything else to stop
   (the encoder then reports KELVO_ENCODE_WRITE_FAILED). */
typedef int32_t (*KelvoEncodeWrite)(void* user, const uint8_t* bytes, uint32_t count);

/* Memory for the encoder's own buffers; both null: malloc and free. (lame, libsoxr, FFTW
   and the analysis take theirs from the C library.) */
typedef void* (*KelvoEncodeAlloc)(size_t bytes);
typedef void (*KelvoEncodeFree)(void* memory);

/* What has been written so far (complete after KelvoEncoderFinish). */
typedef struct KelvoEncodeStats {
  int32_t version;          /* 10 MPEG-1, 20 MPEG-2 */
  int32_t streamRate;       /* Hz, of the Layer III frames */
  int32_t outputRate;       /* Hz, what an enhancement decoder outputs */
  int32_t channels;         /* of the base */
  int64_t inputFrames;      /* sample frames fed, at the input rate */
  int64_t frames;           /* audio frames written (the info frame not counted) */
  int64_t baseBytes;        /* of the audio frames as lame made them */
  int64_t streamBytes;      /* of the audio frames written */
  int64_t enhancementBytes; /* the enhancement frames among them */
  int64_t raisedFrames;     /* frames written at a higher bit rate or with padding */
  int32_t encoderDelay;     /* lame's, in samples at the stream rate */
  int32_t infoFrameBytes;   /* of the info frame in front (0: none) */
} KelvoEncodeStats;

void KelvoEncodeDefaultSettings(KelvoEncodeSettings* settings);

/* Creates an encoder for interleaved float input of channels (1 or 2) at sampleRate. The
   stream starts with the info frame as a placeholder: after KelvoEncoderFinish write
   KelvoEncoderInfoFrame over the first bytes. Each encoder plans its FFTs here, and FFTW's
   planner is not thread-safe: create encoders on one thread at a time. An encoder keeps no
   state outside itself, so different encoders may then run on different threads. */
int32_t KelvoEncoderCreate(const KelvoEncodeSettings* settings, int32_t sampleRate,
                           int32_t channels, KelvoEncodeWrite write, void* writeUser,
                           KelvoEncodeAlloc alloc, KelvoEncodeFree release, KelvoEncoder** out);

/* Encodes frames sample frames (interleaved, full scale +-1.0). After a failure the encoder
   only reports that failure again. */
int32_t KelvoEncoderFeed(KelvoEncoder* encoder, const float* samples, uint32_t frames);

/* Encodes what lame still holds and writes every remaining frame. */
int32_t KelvoEncoderFinish(KelvoEncoder* encoder);

/* The info frame as it must stand at the start of the stream, once finished: its counts,
   seek table and checksums describe the frames written. Returns its length, 0 when there is
   none or it does not fit capacity. */
uint32_t KelvoEncoderInfoFrame(const KelvoEncoder* encoder, uint8_t* buffer, uint32_t capacity);

int32_t KelvoEncoderGetStats(const KelvoEncoder* encoder, KelvoEncodeStats* stats);
void KelvoEncoderDestroy(KelvoEncoder* encoder);

/* A short English text for a result code. */
const char* KelvoEncodeResultText(int32_t result);

#ifdef __cplusplus
}
#endif

#endif
