/* The stream layer: an MPEG audio file as a player or a tool sees it. Finds the audio behind
   any leading tags and junk, leaves out the info frame and the trailing tags, trims the
   encoder delay and padding (gapless output), knows the length, seeks to any sample and reads
   the tags. Built on the frame decoder's public interface. Usable from C and C++. */
#ifndef KELVO_STREAM_STREAM_H
#define KELVO_STREAM_STREAM_H

#include <stdint.h>

#include "engine/decoder.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Stream Stream;

/* Moves the source to offset bytes from its start (whence 0), from where it stands (whence 1)
   or from its end (whence 2) and returns the new position, or -1 when it cannot; as lseek.
   The stream asks (0, 1) for where the source stands when it opens: a source that answers
   -1 there, or stands elsewhere than 0, is read once from where it stands. */
typedef int64_t (*SeekCallback)(void* user, int64_t offset, int whence);

/* Where the bytes come from. Without a seek callback the source is read once from start to
   end: no trailing tags are recognised, the length is unknown and StreamSeek fails. */
typedef struct StreamSource {
  ReadCallback read;
  SeekCallback seek; /* may be null */
  void* user;
} StreamSource;

/* Options of StreamOpen. */
enum {
  STREAM_KEEP_ALL = 1,  /* no gapless trimming: every sample of every audio frame */
  STREAM_BASE_BAND = 2 /* the Kelvo enhancement ignored: the base band at the base's rate */
};

/* Results. The first four are those of the decoder. */
enum {
  STREAM_OK = 0,
  STREAM_END_OF_DATA = 1,
  STREAM_INVALID_HANDLE = -1,
  STREAM_FRAME_LOST = -2, /* a damaged frame was skipped; decoding goes on */
  STREAM_NO_AUDIO = -3,   /* no MPEG audio stream found */
  STREAM_CANNOT_READ = -4,
  STREAM_OUT_OF_MEMORY = -5,
  STREAM_NOT_SEEKABLE = -6
};

/* How the length was found. */
enum {
  STREAM_LENGTH_UNKNOWN = 0,     /* a source without a seek callback and without an info frame */
  STREAM_LENGTH_FRAME_COUNT = 1, /* the frame count of a Xing/Info or VBRI frame */
  STREAM_LENGTH_SCANNED = 2,     /* every frame header walked */
  STREAM_LENGTH_EXACT = 3        /* the frame count and the LAME tag's delay and padding */
};

/* The info frame in front of the audio. */
enum {
  STREAM_INFO_NONE = 0,
  STREAM_INFO_XING = 1, /* "Xing": variable bit rate */
  STREAM_INFO_INFO = 2, /* "Info": constant bit rate */
  STREAM_INFO_VBRI = 3
};

#define STREAM_MAX_FRAME_VALUES 2304 /* 16-bit values one StreamDecode call delivers at most */

typedef struct StreamProperties {
  int32_t version;      /* 10, 20, 25 */
  int32_t sampleRate;   /* output rate in Hz (doubled for a half-rate enhanced stream) */
  int32_t streamRate;   /* the rate the frames carry, Hz */
  int32_t channels;     /* of the first frame */
  int32_t bitrate;      /* average kbit/s over the audio bytes, or the first frame's */
  int32_t enhanced;     /* 1 when the first frames carry the Kelvo enhancement */
  int32_t gapless;      /* 1 when the delay and padding are trimmed */
  int64_t length;       /* samples per channel at the output rate, -1 when unknown */
  int32_t lengthSource; /* STREAM_LENGTH_... */
  int32_t infoFrame;    /* STREAM_INFO_... */
  int32_t encoderDelay; /* samples, from the LAME tag; -1 when there is none */
  int32_t encoderPadding;
  char encoder[10];   /* encoder string of the LAME tag, NUL-terminated; "" when none */
  int64_t audioStart; /* byte offset of the first frame (the info frame, if any) */
  int64_t audioEnd;   /* byte offset where the trailing tags start, -1 when unknown */
  int64_t frames;     /* audio frames (info frame excluded), -1 when unknown */
} StreamProperties;

/* Tags as NUL-terminated UTF-8, "" when absent: ID3v2 first, then APEv2, then ID3v1 (which
   has no album artist, disc, composer or publisher). */
#define STREAM_TAG_TEXT_BYTES 512
typedef struct StreamTags {
  char title[STREAM_TAG_TEXT_BYTES];
  char artist[STREAM_TAG_TEXT_BYTES];
  char album[STREAM_TAG_TEXT_BYTES];
  char track[STREAM_TAG_TEXT_BYTES];
  char year[STREAM_TAG_TEXT_BYTES];
  char genre[STREAM_TAG_TEXT_BYTES];
  char comment[STREAM_TAG_TEXT_BYTES];
  char albumArtist[STREAM_TAG_TEXT_BYTES];
  char disc[STREAM_TAG_TEXT_BYTES];
  char composer[STREAM_TAG_TEXT_BYTES];
  char publisher[STREAM_TAG_TEXT_BYTES];
} StreamTags;

/* ReplayGain as the file carries it: gains in dB, peaks with full scale 1.0; a value is
   there when its has... flag is 1. Taken from ID3v2 TXXX frames, then ID3v2 RVA2 frames,
   then APEv2 items, then the LAME tag, the first carrier with a value giving it. */
typedef struct StreamReplayGain {
  int32_t hasTrackGain;
  int32_t hasTrackPeak;
  int32_t hasAlbumGain;
  int32_t hasAlbumPeak;
  double trackGain;
  double trackPeak;
  double albumGain;
  double albumPeak;
} StreamReplayGain;

/* Modes of StreamSetReplayGain. */
enum {
  STREAM_REPLAY_GAIN_OFF = 0,
  STREAM_REPLAY_GAIN_TRACK = 1, /* the track gain, else the album gain */
  STREAM_REPLAY_GAIN_ALBUM = 2  /* the album gain, else the track gain */
};

/* Opens a stream. The decoder library must be initialised (DecoderInitialise). On failure
   returns null and, when error is not null, stores a result code there. */
Stream* StreamOpen(const StreamSource* source, int32_t options, int32_t* error);
/* The same on a file path. */
Stream* StreamOpenFile(const char* path, int32_t options, int32_t* error);
/* The same on an open stdio stream (standard input, say), which stays open: seekable when
   the stream can seek, else read once. The FILE's type is passed as void* to keep <stdio.h>
   out of this header. */
Stream* StreamOpenStdio(void* file, int32_t options, int32_t* error);
void StreamClose(Stream* stream);

/* Decodes until samples are ready: *samples points to *count 16-bit values, interleaved by
   channel, valid until the next call. Returns STREAM_OK, STREAM_END_OF_DATA,
   STREAM_FRAME_LOST (with *count 0) when a damaged frame was skipped, or STREAM_CANNOT_READ
   when the source failed before its end (the stream is over). */
int StreamDecode(Stream* stream, const int16_t** samples, uint32_t* count);

/* The format of the samples last delivered (channels and rate may change inside a stream). */
int StreamGetFrameInfo(Stream* stream, StreamInfo* info);

int StreamGetProperties(Stream* stream, StreamProperties* properties);
/* Reads the tags on the first call. */
int StreamGetTags(Stream* stream, StreamTags* tags);

/* Reads the tags on the first call, as StreamGetTags. */
int StreamGetReplayGain(Stream* stream, StreamReplayGain* gain);
/* Scales the samples delivered from now on by the file's ReplayGain in the given mode; a
   file without ReplayGain gets preampDb (-51 to 51) instead. With clipPrevention (the usual choice)
   the gain is held at or below -20 log10(peak) when the peak is known. STREAM_REPLAY_GAIN_OFF
   restores the unscaled output. Stores the gain applied, in dB, when appliedDb is not null.
   Best called right after the open, so that every sample gets the same gain. */
int StreamSetReplayGain(Stream* stream, int32_t mode, double preampDb, int32_t clipPrevention,
                        double* appliedDb);

/* The equaliser of DecoderSetEqualiser on the stream's decoder; it stays across StreamSeek
   and multiplies with the ReplayGain. May be called from another thread while the stream
   decodes. Returns STREAM_OK, or STREAM_INVALID_HANDLE for an invalid stream or settings. */
int StreamSetEqualiser(Stream* stream, const DecoderEqualiser* settings);

/* Moves to sample (per channel, at the output rate); the next samples delivered are those
   that an uninterrupted decode delivers from there on. A sample at or past the end gives
   STREAM_END_OF_DATA from the next StreamDecode. */
int StreamSeek(Stream* stream, int64_t sample);
/* The sample that the next StreamDecode delivers first. */
int64_t StreamPosition(Stream* stream);

/* A short English text for a result code ("no MPEG audio stream found"). */
const char* StreamResultText(int32_t result);

#ifdef __cplusplus
}
#endif

#endif
