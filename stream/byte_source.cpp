// Buffered, bounded access to the stream's source.
#include "stream/byte_source.h"

#include <cstring>

#include "engine/allocator.h"

namespace {

// Serves byte ranges of a stream from one buffer that holds a contiguous stretch of it.
// ByteSourcePeek does the work: it answers from the buffer when it can, otherwise slides the bytes
// worth keeping to the front, brings the source to the first missing byte and reads on from there.
// ByteSourceCopy loops over it, and the RandomAccess adapter goes through that copy. They share
// sourcePosition, which must match where the callbacks really stand, since a seek is skipped when
// it already equals the target.
constexpr uint32_t kMinimumRead = 2048;

// Reads into the buffer at index `at` until count bytes or the source's end.
uint32_t ReadInto(ByteSource* bytes, uint32_t at, uint32_t count) {
  uint32_t got = 0;
  while (got < count) {
    uint32_t n = bytes->source.read(bytes->source.user, bytes->buffer + at + got, count - got);
    if (n == 0) break;
    if (n > count - got) n = count - got; // a callback may not deliver more than asked
    got += n;
  }
  bytes->sourcePosition += got;
  // A short read counts as a failure only when the size is known; with size -1 it may simply be
  // the end.
  if (got < count && bytes->size >= 0 && bytes->sourcePosition < bytes->size) bytes->readFailed = 1;
  return got;
}

bool MoveSource(ByteSource* bytes, int64_t offset) {
  if (bytes->sourcePosition == offset) return true;
  if (!bytes->seekable) return false;
  if (bytes->source.seek(bytes->source.user, offset, 0) != offset) return false;
  bytes->sourcePosition = offset;
  return true;
}

// Drops buffered bytes a forward-only source reads past, by reading them.
bool SkipForward(ByteSource* bytes, int64_t offset) {
  // The buffer doubles as scratch space for the discarded bytes, so its old contents are given up
  // first.
  bytes->bufferStart = offset;
  bytes->bufferCount = 0;
  while (bytes->sourcePosition < offset) {
    int64_t left = offset - bytes->sourcePosition;
    uint32_t want = left < bytes->capacity ? static_cast<uint32_t>(left) : bytes->capacity;
    if (ReadInto(bytes, 0, want) < want) return false;
  }
  return true;
}

uint32_t Resident(const ByteSource* bytes, int64_t offset) {
  const int64_t end = bytes->bufferStart + bytes->bufferCount;
  if (offset < bytes->bufferStart || offset > end) return 0;
  return static_cast<uint32_t>(end - offset);
}

uint32_t ReadAtCallback(void* user, uint64_t offset, uint8_t* buffer, uint32_t count) {
  return ByteSourceCopy(static_cast<ByteSource*>(user), static_cast<int64_t>(offset), buffer,
                        count);
}

} // namespace

bool ByteSourceInit(ByteSource* bytes, const StreamSource* source, uint32_t capacity) {
  // Zeroing also sets keepFrom to 0, so a forward-only source holds on to its opening bytes while
  // they fit together with the request.
  std::memset(bytes, 0, sizeof *bytes);
  bytes->source = *source;
  bytes->size = -1;
  bytes->buffer = static_cast<uint8_t*>(LibraryAlloc(capacity));
  if (bytes->buffer == nullptr) return false;
  bytes->capacity = capacity;
  if (source->seek != nullptr) {
    const int64_t start = source->seek(source->user, 0, 1);
    // A source that does not report position 0 at the start is treated as forward-only, because
    // offsets here count from 0.
    const int64_t size = start == 0 ? source->seek(source->user, 0, 2) : -1;
    if (size >= 0 && source->seek(source->user, 0, 0) == 0) {
      bytes->seekable = true;
      bytes->size = size;
    }
  }
  return true;
}

void ByteSourceRelease(ByteSource* bytes) {
  LibraryFree(bytes->buffer);
  bytes->buffer = nullptr;
}

uint32_t ByteSourcePeek(ByteSource* bytes, int64_t offset, uint32_t count, uint32_t readAhead,
                        const uint8_t** data) {
  if (offset < 0 || count > bytes->capacity) return 0;
  if (bytes->size >= 0 && offset >= bytes->size) return 0;
  uint32_t have = Resident(bytes, offset);
  // At the known end a short answer is final, so no read is tried for the missing bytes.
  const bool allThere = bytes->size >= 0 && offset + have >= bytes->size;
  if (have < count && !allThere) {
    const int64_t end = bytes->bufferStart + bytes->bufferCount;
    int64_t keep = offset;
    if (!bytes->seekable) {
      if (offset < bytes->bufferStart) return 0; // read past for good
      // Keep what lies from keepFrom on, when that still fits with the request.
      if (bytes->keepFrom >= bytes->bufferStart && bytes->keepFrom < offset &&
          offset - bytes->keepFrom + count <= bytes->capacity) {
        keep = bytes->keepFrom;
      }
    }
    // With bytes 1000 to 3999 held, a peek of 200 at 3900 moves the last 100 to the front and
    // reads on from 4000, not from 3900.
    if (keep >= bytes->bufferStart && keep <= end) {
      const uint32_t kept = Resident(bytes, keep);
      std::memmove(bytes->buffer, bytes->buffer + (keep - bytes->bufferStart), kept);
      bytes->bufferCount = kept;
    } else {
      bytes->bufferCount = 0;
    }
    bytes->bufferStart = keep;
    const int64_t fillAt = bytes->bufferStart + bytes->bufferCount;
    if (!bytes->seekable && fillAt > bytes->sourcePosition) {
      if (!SkipForward(bytes, fillAt)) {
        bytes->size = bytes->sourcePosition; // the end of a forward-only source, now known
        bytes->bufferStart = bytes->sourcePosition;
        bytes->bufferCount = 0;
        return 0;
      }
    }
    if (!MoveSource(bytes, fillAt)) {
      bytes->bufferCount = 0;
      return 0;
    }
    const uint32_t into = static_cast<uint32_t>(offset - bytes->bufferStart);
    uint32_t ahead = count;
    if (readAhead > ahead) ahead = readAhead;
    if (kMinimumRead > ahead) ahead = kMinimumRead;
    // Read-ahead counts from offset, so bytes kept before it are added on top; the capacity caps
    // the sum.
    const uint64_t wanted = uint64_t{into} + ahead;
    const uint32_t target =
        wanted < bytes->capacity ? static_cast<uint32_t>(wanted) : bytes->capacity;
    if (target > bytes->bufferCount) {
      const uint32_t want = target - bytes->bufferCount;
      const uint32_t got = ReadInto(bytes, bytes->bufferCount, want);
      bytes->bufferCount += got;
      // Without seeking, a short read is how the end is found; later peeks at or past it return 0
      // at once.
      if (got < want && !bytes->seekable) bytes->size = bytes->sourcePosition;
    }
    have = Resident(bytes, offset);
  }
  *data = bytes->buffer + (offset - bytes->bufferStart);
  return have < count ? have : count;
}

uint32_t ByteSourceCopy(ByteSource* bytes, int64_t offset, uint8_t* buffer, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    // Peek refuses more than the capacity, so larger copies go in pieces, each used before the
    // next peek can move the buffer.
    const uint32_t chunk = count - done < bytes->capacity ? count - done : bytes->capacity;
    const uint8_t* data = nullptr;
    const uint32_t n = ByteSourcePeek(bytes, offset + done, chunk, chunk, &data);
    if (n == 0) break;
    if (buffer != nullptr) std::memcpy(buffer + done, data, n);
    done += n;
  }
  return done;
}

RandomAccess ByteSourceAccess(ByteSource* bytes) {
  RandomAccess access;
  access.readAt = ReadAtCallback;
  access.user = bytes;
  // The size is taken once, here; an unknown one becomes 0.
  access.size = bytes->size >= 0 ? static_cast<uint64_t>(bytes->size) : 0;
  return access;
}
