// The encoder's input: WAV, AIFF or FLAC through libsndfile (16, 24, 32-bit integer and float,
// mono or stereo), read as float and, at a rate other than 32, 44.1 or 48 kHz, resampled with
// libsoxr to the nearest of them by ratio.
#pragma once

#include <cstdint>

#include "encode/encode_memory.h"

struct InputFile;

enum InputResult : int32_t {
  kInputOk = 0,
  kInputEnd = 1,
  kInputCannotOpen = -1,  // no such file, or not a format libsndfile reads
  kInputUnsupported = -2, // a sample format or channel count the encoder does not take
  kInputTruncated = -3,   // fewer frames than the header announces
  kInputReadFailed = -4,
  kInputOutOfMemory = -5,
  kInputResampleFailed = -6
};

struct InputFormat {
  int32_t fileRate; // Hz, as stored
  int32_t rate;     // Hz, as delivered: 32000, 44100 or 48000
  int32_t channels; // 1 or 2
  int64_t frames;   // as the header says (-1 unknown, as from a pipe)
};

// path "-" reads standard input. On failure returns null and a message in message.
InputFile* InputFileOpen(const char* path, const EncodeMemory& memory, InputFormat* format,
                         char* message, uint32_t messageBytes);
void InputFileClose(InputFile* input);

// Reads up to capacity frames (interleaved float) at the delivered rate into samples.
// kInputOk with *frames > 0, kInputEnd once all are delivered, or a failure with a message.
InputResult InputFileRead(InputFile* input, float* samples, uint32_t capacity, uint32_t* frames,
                          char* message, uint32_t messageBytes);

// The delivered rate for a file rate: the nearest of 32, 44.1 and 48 kHz by ratio.
int32_t InputNearestRate(int32_t fileRate);
