// Byte source for the command-line tools: a file or standard input behind the
// decoder's ReadCallback, with a leading ID3v2 tag skipped before the decoder
// sees any byte (a tag's embedded pictures are full of false frame headers).
#ifndef KELVO_TOOLS_COMMON_INPUT_FILE_H
#define KELVO_TOOLS_COMMON_INPUT_FILE_H

#include <stdint.h>
#include <stdio.h>

struct InputFile {
  FILE* file = nullptr;
  bool ownsFile = false;
  bool isRegular = false; // a regular file: size known, seekable
  uint64_t size = 0;      // whole file in bytes when isRegular
  uint64_t consumed = 0;  // bytes taken from the file so far, tag included
  // The first bytes, read to look for a tag, wait here when they are audio.
  uint8_t pending[10] = {};
  uint32_t pendingCount = 0;
  uint32_t pendingOffset = 0;
  uint64_t tagBytes = 0;     // ID3v2 tag skipped at the start
  bool tagIgnored = false;   // a tag header whose size runs past the end of the file
  bool tagTruncated = false; // the stream ended inside the tag
  int readError = 0;         // errno of a failed read, 0 when none failed
};

// Opens path ("-" for standard input) and skips a leading ID3v2 tag. On failure
// returns false with errno set and nothing left open.
bool InputFileOpen(InputFile* input, const char* path);
void InputFileClose(InputFile* input);

// Copies up to count bytes into buffer, or skips them when buffer is null.
// Returns the number of bytes copied or skipped; 0 at the end or after an error.
uint32_t InputFileRead(InputFile* input, uint8_t* buffer, uint32_t count);

// InputFileRead in the shape of the decoder's ReadCallback; user is the InputFile.
uint32_t InputFileReadCallback(void* user, uint8_t* buffer, uint32_t count);

#endif
