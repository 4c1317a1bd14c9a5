/* Decodes a file to raw interleaved 16-bit PCM on standard output through the stream layer,
   optionally from a point in seconds: gapless, tags and info frame left out.
   Usage: stream_to_raw FILE [SECONDS] > out.pcm */
#include <stdio.h>
#include <stdlib.h>

#include "stream/stream.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s FILE [SECONDS] > out.pcm\n", argv[0]);
    return 2;
  }
  DecoderInitialise(malloc, free);
  int32_t error;
  Stream* stream = StreamOpenFile(argv[1], 0, &error);
  if (stream == NULL) {
    fprintf(stderr, "%s: %s\n", argv[1], StreamResultText(error));
    return 1;
  }
  StreamProperties properties;
  StreamTags tags;
  StreamGetProperties(stream, &properties);
  StreamGetTags(stream, &tags);
  fprintf(stderr, "%s: \"%s\" by \"%s\", %lld samples at %d Hz, %d channel(s)\n", argv[1],
          tags.title, tags.artist, (long long)properties.length, properties.sampleRate,
          properties.channels);
  if (argc > 2) StreamSeek(stream, (int64_t)(atof(argv[2]) * properties.sampleRate));

  const int16_t* samples;
  uint32_t count;
  int result;
  while ((result = StreamDecode(stream, &samples, &count)) != STREAM_END_OF_DATA) {
    if (result == STREAM_OK) fwrite(samples, sizeof *samples, count, stdout);
  }
  StreamClose(stream);
  return 0;
}
