#include "common/input_file.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "stream/id3v2_header.h"

namespace {

// fread until count bytes or the end; records a read error in the input.
size_t ReadFully(InputFile* input, uint8_t* buffer, size_t count) {
  size_t got = 0;
  while (got < count) {
    size_t n = fread(buffer + got, 1, count - got, input->file);
    got += n;
    if (n == 0) {
      if (ferror(input->file)) input->readError = errno != 0 ? errno : EIO;
      break;
    }
  }
  input->consumed += got;
  return got;
}

// Discards count bytes by reading them, which works on pipes as well and never
// reports bytes past the end as skipped. Returns the number discarded.
uint64_t Discard(InputFile* input, uint64_t count) {
  uint8_t scratch[4096];
  uint64_t done = 0;
  while (done < count) {
    uint64_t left = count - done;
    size_t want = left < sizeof scratch ? static_cast<size_t>(left) : sizeof scratch;
    size_t n = ReadFully(input, scratch, want);
    done += n;
    if (n < want) break;
  }
  return done;
}

void SkipTag(InputFile* input) {
  uint64_t tag = Id3v2TagBytes(input->pending);
  if (tag == 0) return;
  uint64_t rest = tag - input->pendingCount;
  if (input->isRegular) {
    // A size that runs past the end cannot be a real tag header; hand the
    // bytes to the decoder, whose resynchronisation copes with them.
    if (tag > input->size) {
      input->tagIgnored = true;
      return;
    }
    if (fseeko(input->file, static_cast<off_t>(rest), SEEK_CUR) == 0) {
      input->consumed += rest;
      input->pendingCount = 0;
      input->tagBytes = tag;
      return;
    }
    clearerr(input->file);
  }
  uint64_t skipped = Discard(input, rest);
  input->pendingCount = 0;
  input->tagBytes = tag;
  if (skipped < rest && input->readError == 0) input->tagTruncated = true;
}

} // namespace

bool InputFileOpen(InputFile* input, const char* path) {
  *input = InputFile();
  if (strcmp(path, "-") == 0) {
    input->file = stdin;
  } else {
    input->file = fopen(path, "rb");
    if (input->file == nullptr) return false;
    input->ownsFile = true;
  }
  struct stat info;
  if (fstat(fileno(input->file), &info) != 0) {
    int saved = errno;
    InputFileClose(input);
    errno = saved;
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    InputFileClose(input);
    errno = EISDIR;
    return false;
  }
  if (S_ISREG(info.st_mode)) {
    off_t start = ftello(input->file);
    if (start >= 0 && start <= info.st_size) {
      input->isRegular = true;
      input->size = static_cast<uint64_t>(info.st_size - start);
    }
  }
  input->pendingCount = static_cast<uint32_t>(ReadFully(input, input->pending, 10));
  if (input->readError == 0 && input->pendingCount == 10) SkipTag(input);
  if (input->readError != 0) {
    int saved = input->readError;
    InputFileClose(input);
    errno = saved;
    return false;
  }
  return true;
}

void InputFileClose(InputFile* input) {
  if (input->ownsFile && input->file != nullptr) fclose(input->file);
  input->file = nullptr;
  input->ownsFile = false;
}

uint32_t InputFileRead(InputFile* input, uint8_t* buffer, uint32_t count) {
  if (count == 0 || input->file == nullptr) return 0;
  if (input->pendingOffset < input->pendingCount) {
    uint32_t n = input->pendingCount - input->pendingOffset;
    if (n > count) n = count;
    if (buffer != nullptr) memcpy(buffer, input->pending + input->pendingOffset, n);
    input->pendingOffset += n;
    return n; // a short count is fine: the caller asks again for the rest
  }
  if (input->readError != 0) return 0;
  if (buffer == nullptr) return static_cast<uint32_t>(Discard(input, count));
  return static_cast<uint32_t>(ReadFully(input, buffer, count));
}

uint32_t InputFileReadCallback(void* user, uint8_t* buffer, uint32_t count) {
  return InputFileRead(static_cast<InputFile*>(user), buffer, count);
}
