// StreamOpenFile: a stream over a file opened by path.
#include <cstdio>

#include "stream/stream.h"
#include "stream/stream_source.h"

namespace {

// Opens a stream over a C FILE, either from a path or from a FILE the caller already holds. Both
// openers put the read and seek callbacks in a StreamSource whose user pointer is the FILE, and
// pass it to StreamOpen. They differ in ownership: the path opener registers the close callback
// once the stream exists, while the other leaves the FILE with its caller.
uint32_t FileRead(void* user, uint8_t* buffer, uint32_t count) {
  FILE* file = static_cast<FILE*>(user);
  if (buffer == nullptr) {
    // Skips are served by reading, so that they never pass the end of the file.
    uint8_t scratch[4096];
    uint32_t done = 0;
    while (done < count) {
      // The last pass asks only for the remainder: a skip of 10000 reads 4096, 4096 and 1808
      // bytes.
      const uint32_t want = count - done < sizeof scratch ? count - done : sizeof scratch;
      const size_t n = std::fread(scratch, 1, want, file);
      done += static_cast<uint32_t>(n);
      if (n < want) break;
    }
    return done;
  }
  return static_cast<uint32_t>(std::fread(buffer, 1, count, file));
}

int64_t FileSeek(void* user, int64_t offset, int whence) {
  FILE* file = static_cast<FILE*>(user);
  // A whence other than 1 or 2 counts from the start.
  const int origin = whence == 2 ? SEEK_END : whence == 1 ? SEEK_CUR : SEEK_SET;
#ifdef _WIN32
  if (_fseeki64(file, offset, origin) != 0) return -1;
  return _ftelli64(file);
#else
  if (fseeko(file, static_cast<off_t>(offset), origin) != 0) return -1;
  return static_cast<int64_t>(ftello(file));
#endif
}

void FileClose(void* user) {
  std::fclose(static_cast<FILE*>(user));
}

} // namespace

extern "C" Stream* StreamOpenFile(const char* path, int32_t options, int32_t* error) {
  int32_t scratch;
  if (error == nullptr) error = &scratch;
  if (path == nullptr) {
    *error = STREAM_INVALID_HANDLE;
    return nullptr;
  }
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    *error = STREAM_CANNOT_READ;
    return nullptr;
  }
  StreamSource source = {FileRead, FileSeek, file};
  Stream* stream = StreamOpen(&source, options, error);
  if (stream == nullptr) {
    // The close callback is not registered yet, so the file has to be closed here or it would
    // leak.
    std::fclose(file);
    return nullptr;
  }
  StreamOwnSource(stream, FileClose);
  return stream;
}

extern "C" Stream* StreamOpenStdio(void* file, int32_t options, int32_t* error) {
  int32_t scratch;
  if (error == nullptr) error = &scratch;
  if (file == nullptr) {
    *error = STREAM_INVALID_HANDLE;
    return nullptr;
  }
  // A pipe fails the seeks and is read once.
  StreamSource source = {FileRead, FileSeek, file};
  return StreamOpen(&source, options, error);
}
