/* Decodes a file to a 16-bit PCM WAV file through the stream layer: gapless, with the tags
   and info frame left out. The WAV takes the rate and channel count of the first samples
   (a stream that changes them later is written as it comes).
   Usage: decode_to_wav INPUT OUTPUT.wav */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "engine/version.h"
#include "stream/stream.h"

static void Put16(unsigned char* at, uint32_t value) {
  at[0] = (unsigned char)(value & 0xFF);
  at[1] = (unsigned char)(value >> 8 & 0xFF);
}

static void Put32(unsigned char* at, uint32_t value) {
  Put16(at, value & 0xFFFF);
  Put16(at + 2, value >> 16);
}

/* The canonical 44-byte header; the sizes are known once the data is written. */
static void WavHeader(unsigned char header[44], uint32_t rate, uint32_t channels,
                      uint32_t dataBytes) {
  memcpy(header, "RIFF", 4);
  Put32(header + 4, 36 + dataBytes);
  memcpy(header + 8, "WAVEfmt ", 8);
  Put32(header + 16, 16);
  Put16(header + 20, 1);
  Put16(header + 22, channels);
  Put32(header + 24, rate);
  Put32(header + 28, rate * 2 * channels);
  Put16(header + 32, 2 * channels);
  Put16(header + 34, 16);
  memcpy(header + 36, "data", 4);
  Put32(header + 40, dataBytes);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s INPUT OUTPUT.wav (library %s)\n", argv[0], KelvoVersion());
    return 2;
  }
  DecoderInitialise(malloc, free);
  int32_t error;
  Stream* stream = StreamOpenFile(argv[1], 0, &error);
  if (stream == NULL) {
    fprintf(stderr, "%s: %s\n", argv[1], StreamResultText(error));
    return 1;
  }
  FILE* out = fopen(argv[2], "wb");
  if (out == NULL) {
    perror(argv[2]);
    StreamClose(stream);
    return 1;
  }
  unsigned char header[44] = {0};
  fwrite(header, 1, sizeof header, out);

  StreamInfo format = {0};
  uint32_t dataBytes = 0;
  const int16_t* samples;
  uint32_t count;
  int result;
  while ((result = StreamDecode(stream, &samples, &count)) == STREAM_OK ||
         result == STREAM_FRAME_LOST) {
    unsigned char bytes[2 * STREAM_MAX_FRAME_VALUES];
    uint32_t i;
    if (count == 0) continue;
    if (dataBytes == 0) StreamGetFrameInfo(stream, &format);
    for (i = 0; i < count; ++i)
      Put16(bytes + 2 * i, (uint16_t)samples[i]);
    fwrite(bytes, 2, count, out);
    dataBytes += 2 * count;
  }
  StreamClose(stream);
  if (format.channels == 0) {
    fprintf(stderr, "%s: no samples decoded\n", argv[1]);
    fclose(out);
    return 1;
  }
  WavHeader(header, (uint32_t)format.sampleRate, (uint32_t)format.channels, dataBytes);
  if (fseek(out, 0, SEEK_SET) != 0 || fwrite(header, 1, sizeof header, out) != sizeof header ||
      fclose(out) != 0) {
    perror(argv[2]);
    return 1;
  }
  return result == STREAM_END_OF_DATA ? 0 : 1;
}
