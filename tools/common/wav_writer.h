// 16-bit PCM WAV output on top of an OutputFile.
//
// The 44-byte header is written first with the RIFF and data sizes unknown.
// WavWriterFinish patches them when the output is seekable; on a pipe or a
// device they stay 0xFFFFFFFF, which readers take as "data runs to the end of
// the stream". Streams past 4 GiB keep that placeholder as well.
#ifndef KELVO_TOOLS_COMMON_WAV_WRITER_H
#define KELVO_TOOLS_COMMON_WAV_WRITER_H

#include <stddef.h>
#include <stdint.h>

#include "common/output_file.h"
#include "common/wav_header.h"

struct WavWriter {
  OutputFile* output = nullptr;
  uint32_t sampleRate = 0;
  uint16_t channels = 0;
  uint64_t dataBytes = 0;
};

// Writes the header with unknown sizes. Returns false when the write failed.
bool WavWriterBegin(WavWriter* writer, OutputFile* output, uint32_t sampleRate, uint16_t channels);

// Appends interleaved samples, which must match the header's channel count.
bool WavWriterWrite(WavWriter* writer, const int16_t* samples, size_t count);

// Patches the sizes when the output is seekable; *patched tells whether it was.
// Returns false when a write failed. Does not close the output.
bool WavWriterFinish(WavWriter* writer, bool* patched);

#endif
