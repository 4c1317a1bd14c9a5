// Byte sink for the command-line tools: a file or standard output, with the
// samples written little-endian whatever the host's byte order.
#ifndef KELVO_TOOLS_COMMON_OUTPUT_FILE_H
#define KELVO_TOOLS_COMMON_OUTPUT_FILE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

struct OutputFile {
  FILE* file = nullptr;
  bool ownsFile = false;
  bool isRegular = false; // removable on failure: never a device or a pipe
  bool seekable = false;  // positioned writes work: a regular file not opened for appending
  off_t start = 0;        // offset of the first byte written, for patching a header
  int writeError = 0;     // errno of the first failed write, 0 when none failed
};

// Opens path for writing ("-" for standard output). On failure returns false
// with errno set.
bool OutputFileOpen(OutputFile* output, const char* path);

// Writes bytes; after the first failure it writes nothing more. Returns false
// once a write has failed.
bool OutputFileWrite(OutputFile* output, const void* bytes, size_t count);

// Writes 16-bit samples as little-endian byte pairs.
bool OutputFileWriteSamples(OutputFile* output, const int16_t* samples, size_t count);

// Overwrites bytes at offset from start, then goes back to the end. Only for
// seekable outputs.
bool OutputFilePatch(OutputFile* output, uint64_t offset, const void* bytes, size_t count);

// Flushes and closes. Returns false when anything written was lost.
bool OutputFileClose(OutputFile* output);

// Closes and, for a regular file that this tool opened, removes path: a
// half-written output is worse than none.
void OutputFileDiscard(OutputFile* output, const char* path);

#endif
