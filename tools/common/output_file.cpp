/*
 * Buffers a tool's output to a file or standard output and remembers the first failure.
 * OutputFileOpen fills the OutputFile with what later calls depend on: whether the file is to be
 * closed, removed or patched. Writes and patches then stop at a recorded writeError, which
 * OutputFileClose turns into its result, so a full disk noticed only at the last flush is still
 * reported.
 */
#include "common/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
#include <io.h>
#endif

namespace {

void NoteError(OutputFile* output) {
  if (output->writeError == 0) output->writeError = errno != 0 ? errno : EIO;
}

} // namespace

bool OutputFileOpen(OutputFile* output, const char* path) {
  *output = OutputFile();
  if (strcmp(path, "-") == 0) {
    output->file = stdout;
#ifdef _WIN32
    // The C runtime's standard output is a text stream that would turn 0x0A into 0x0D 0x0A.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
  } else {
    output->file = fopen(path, "wb");
    if (output->file == nullptr) return false;
    output->ownsFile = true;
  }
  // Nothing has been written yet, so the buffer can still be replaced.
  setvbuf(output->file, nullptr, _IOFBF, 1 << 16);
  int fd = fileno(output->file);
  struct stat info;
  // When fstat fails the open still succeeds; the output merely counts as neither removable nor
  // patchable.
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    output->isRegular = true;
#ifdef _WIN32
    const bool appending = false; // the tools open their files for writing from the start
#else
    // In append mode a write lands at the end whatever the seek, so a patch would add bytes there;
    // unreadable flags count as appending.
    const int flags = fcntl(fd, F_GETFL);
    const bool appending = flags == -1 || (flags & O_APPEND) != 0;
#endif
    off_t start = ftello(output->file);
    if (!appending && start >= 0) {
      output->seekable = true;
      // Standard output may already stand past byte 0 when a shell shares the file between
      // commands.
      output->start = start;
    }
  }
  return true;
}

bool OutputFileWrite(OutputFile* output, const void* bytes, size_t count) {
  if (output->writeError != 0) return false;
  if (count == 0) return true;
  if (fwrite(bytes, 1, count, output->file) != count) {
    NoteError(output);
    return false;
  }
  return true;
}

bool OutputFileWriteSamples(OutputFile* output, const int16_t* samples, size_t count) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // The samples' own bytes are already the file's little-endian order.
  return OutputFileWrite(output, samples, count * sizeof *samples);
#else
  uint8_t bytes[4096];
  size_t done = 0;
  while (done < count) {
    size_t n = count - done;
    if (n > sizeof bytes / 2) n = sizeof bytes / 2;
    for (size_t i = 0; i < n; ++i) {
      uint16_t v = static_cast<uint16_t>(samples[done + i]);
      bytes[2 * i] = static_cast<uint8_t>(v & 0xFF);
      bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    if (!OutputFileWrite(output, bytes, 2 * n)) return false;
    done += n;
  }
  return true;
#endif
}

bool OutputFilePatch(OutputFile* output, uint64_t offset, const void* bytes, size_t count) {
  if (output->writeError != 0 || !output->seekable) return false;
  // The second flush brings a failed patch to light here, not at some later write; the last seek
  // lets further samples follow the old ones.
  if (fflush(output->file) != 0 ||
      fseeko(output->file, output->start + static_cast<off_t>(offset), SEEK_SET) != 0 ||
      fwrite(bytes, 1, count, output->file) != count || fflush(output->file) != 0 ||
      fseeko(output->file, 0, SEEK_END) != 0) {
    NoteError(output);
    return false;
  }
  return true;
}

bool OutputFileClose(OutputFile* output) {
  if (output->file == nullptr) return output->writeError == 0;
  if (fflush(output->file) != 0) NoteError(output);
  if (output->ownsFile && fclose(output->file) != 0) NoteError(output);
  output->file = nullptr;
  return output->writeError == 0;
}

void OutputFileDiscard(OutputFile* output, const char* path) {
  bool remove = output->ownsFile && output->isRegular;
  // An error raised by the close itself is dropped, so writeError keeps its earlier value.
  int saved = output->writeError;
  OutputFileClose(output);
  output->writeError = saved;
  if (remove) unlink(path);
}
