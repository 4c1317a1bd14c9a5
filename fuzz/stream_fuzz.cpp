// The whole stream layer on the fuzzer's bytes as a file: open over a memory source (seekable
// or read once, in reads of a chosen size, with an allocation that may fail), properties,
// tags, decoding to the end with seeks between. Traps when a result breaks what stream.h
// promises or memory is left after StreamClose.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/stream_checks.h"
#include "stream/stream.h"

namespace {

// The control bytes in front of the file.
constexpr size_t kControlBytes = 8;
constexpr int kSeeks = 3;
// StreamDecode calls one stretch of decoding may take beyond one per input byte: a frame is
// far longer than the one or two deliveries it gives.
constexpr uint64_t kSpareCalls = 64;

// Allocations made and released by the library; the fuzzer runs one input at a time.
long gOutstanding = 0;
long gAllocations = 0;
long gFailAt = -1; // the allocation that fails, -1 for none

void* CountingAlloc(size_t bytes) {
  if (gAllocations++ == gFailAt) return nullptr;
  void* memory = malloc(bytes);
  if (memory != nullptr) ++gOutstanding;
  return memory;
}

void CountingFree(void* memory) {
  if (memory == nullptr) return;
  --gOutstanding;
  free(memory);
}

struct Memory {
  const uint8_t* data;
  int64_t size;
  int64_t position;
  uint32_t chunk; // most bytes one read gives
};

uint32_t ReadMemory(void* user, uint8_t* buffer, uint32_t count) {
  Memory* memory = static_cast<Memory*>(user);
  FUZZ_CHECK(memory->position >= 0 && memory->position <= memory->size);
  int64_t n = memory->size - memory->position;
  if (n > count) n = count;
  if (n > memory->chunk) n = memory->chunk;
  if (buffer != nullptr)
    for (int64_t i = 0; i < n; ++i)
      buffer[i] = memory->data[memory->position + i];
  memory->position += n;
  return static_cast<uint32_t>(n);
}

int64_t SeekMemory(void* user, int64_t offset, int whence) {
  Memory* memory = static_cast<Memory*>(user);
  // stream.h names whence 0 and 2; the byte source also asks for the position with 1.
  FUZZ_CHECK(whence >= 0 && whence <= 2);
  const int64_t base = whence == 2 ? memory->size : whence == 1 ? memory->position : 0;
  if (offset < -base || offset > memory->size - base) return -1;
  memory->position = base + offset;
  return memory->position;
}

bool IsResult(int result) {
  return result >= STREAM_NOT_SEEKABLE && result <= STREAM_END_OF_DATA;
}

void CheckProperties(Stream* stream, bool seekable, int64_t size) {
  StreamProperties p;
  FUZZ_CHECK(StreamGetProperties(stream, &p) == STREAM_OK);
  FUZZ_CHECK(p.version == 10 || p.version == 20 || p.version == 25);
  FUZZ_CHECK(p.channels == 1 || p.channels == 2);
  // The output rate is the frames' own, or twice it with the enhancement (a false header of
  // another format once gave it: tests/fuzz_fixtures/stream/probe_rate_from_later_frame).
  FUZZ_CHECK(p.streamRate > 0 &&
             (p.sampleRate == p.streamRate || p.sampleRate == 2 * p.streamRate));
  FUZZ_CHECK(p.length >= -1);
  FUZZ_CHECK(p.lengthSource >= STREAM_LENGTH_UNKNOWN && p.lengthSource <= STREAM_LENGTH_EXACT);
  FUZZ_CHECK((p.length < 0) == (p.lengthSource == STREAM_LENGTH_UNKNOWN));
  FUZZ_CHECK(p.infoFrame >= STREAM_INFO_NONE && p.infoFrame <= STREAM_INFO_VBRI);
  FUZZ_CHECK(IsTerminatedUtf8(p.encoder, sizeof p.encoder));
  FUZZ_CHECK(p.audioStart >= 0 && p.audioStart < size);
  if (seekable) FUZZ_CHECK(p.audioEnd >= p.audioStart && p.audioEnd <= size);
  if (!seekable) FUZZ_CHECK(p.audioEnd == -1);
  FUZZ_CHECK(p.frames >= -1);
}

struct Decoding {
  Stream* stream;
  uint64_t callBudget;
  bool ended;
};

// Decodes up to calls deliveries (or to the end); every delivery moves the position by its
// sample frames.
void Decode(Decoding* d, uint64_t calls) {
  for (uint64_t call = 0; call < calls && !d->ended; ++call) {
    FUZZ_CHECK(d->callBudget > 0);
    --d->callBudget;
    const int64_t before = StreamPosition(d->stream);
    const int16_t* samples = nullptr;
    uint32_t count = 0;
    const int result = StreamDecode(d->stream, &samples, &count);
    switch (result) {
    case STREAM_OK: {
      StreamInfo info;
      FUZZ_CHECK(StreamGetFrameInfo(d->stream, &info) == STREAM_OK);
      FUZZ_CHECK(info.channels == 1 || info.channels == 2);
      FUZZ_CHECK(samples != nullptr && count > 0 && count <= STREAM_MAX_FRAME_VALUES);
      FUZZ_CHECK(count % info.channels == 0);
      FUZZ_CHECK(StreamPosition(d->stream) == before + count / info.channels);
      // Reads every value, so that the sanitizer sees one past the stream's buffer.
      int32_t sum = 0;
      for (uint32_t i = 0; i < count; ++i)
        sum += samples[i];
      (void)sum;
      break;
    }
    case STREAM_FRAME_LOST:
      FUZZ_CHECK(count == 0);
      FUZZ_CHECK(StreamPosition(d->stream) == before);
      break;
    case STREAM_END_OF_DATA:
    case STREAM_CANNOT_READ:
      FUZZ_CHECK(StreamPosition(d->stream) == before);
      d->ended = true;
      break;
    default:
      FUZZ_CHECK(false);
    }
  }
}

// Most values the seek comparison keeps of a whole decode.
constexpr size_t kMaxKeptValues = 1 << 21;

// A delivery of a decode that may take at most callBudget calls.
struct Delivery {
  int result;
  const int16_t* samples;
  uint32_t count;
};

Delivery NextDelivery(Stream* stream, uint64_t* callBudget) {
  FUZZ_CHECK(*callBudget > 0);
  --*callBudget;
  Delivery d = {STREAM_OK, nullptr, 0};
  d.result = StreamDecode(stream, &d.samples, &d.count);
  return d;
}

// After StreamSeek(target) the samples are those a decode from the start delivers from target
// on, to the same end. Only for a stream that decodes from the start without a lost frame and
// in one channel count: a lost frame may be lost differently after a seek.
void CheckSeekMatches(Stream* stream, uint64_t callBudget, uint32_t at) {
  // With the Kelvo enhancement only the position and the base band are the same after a
  // seek: its noise runs on.
  StreamProperties properties;
  if (StreamGetProperties(stream, &properties) != STREAM_OK || properties.enhanced) return;
  if (StreamSeek(stream, 0) != STREAM_OK) return;
  std::vector<int16_t> all;
  uint32_t channels = 0;
  uint64_t budget = callBudget;
  for (Delivery d; (d = NextDelivery(stream, &budget)).result != STREAM_END_OF_DATA;) {
    if (d.result != STREAM_OK) return;
    StreamInfo info;
    StreamGetFrameInfo(stream, &info);
    if (info.enhancement == 0) return;
    if (channels != 0 && channels != static_cast<uint32_t>(info.channels)) return;
    channels = static_cast<uint32_t>(info.channels);
    if (all.size() + d.count > kMaxKeptValues) return;
    all.insert(all.end(), d.samples, d.samples + d.count);
  }
  if (channels == 0) return;
  const uint64_t target = at % (all.size() / channels + 1);
  if (StreamSeek(stream, static_cast<int64_t>(target)) != STREAM_OK) return;
  size_t next = static_cast<size_t>(target * channels);
  budget = callBudget;
  for (Delivery d; (d = NextDelivery(stream, &budget)).result != STREAM_END_OF_DATA;) {
    FUZZ_CHECK(d.result == STREAM_OK && d.count <= all.size() - next);
    for (uint32_t i = 0; i < d.count; ++i)
      FUZZ_CHECK(d.samples[i] == all[next + i]);
    next += d.count;
  }
  FUZZ_CHECK(next == all.size());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DecoderInitialise(CountingAlloc, CountingFree);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kControlBytes) return 0;
  // Control: seekable, read size, options, the allocation that fails, the seek comparison,
  // the seek targets and how many deliveries come before each seek.
  const uint8_t mode = data[0];
  const bool seekable = (mode & 1) != 0;
  static const uint32_t kChunks[] = {UINT32_MAX, 1, 3, 17, 418, 4096, 65536, UINT32_MAX};
  const uint32_t chunk = kChunks[mode >> 1 & 7];
  const int32_t options =
      ((mode & 0x10) != 0 ? STREAM_KEEP_ALL : 0) | ((mode & 0x80) != 0 ? STREAM_BASE_BAND : 0);
  gFailAt = (mode & 0x20) != 0 ? data[1] & 0x0F : -1;
  const uint8_t* control = data + 2;
  Memory memory = {data + kControlBytes, static_cast<int64_t>(size - kControlBytes), 0, chunk};
  const StreamSource source = {ReadMemory, seekable ? SeekMemory : nullptr, &memory};

  gOutstanding = 0;
  gAllocations = 0;
  int32_t error = STREAM_OK;
  Stream* stream = StreamOpen(&source, options, &error);
  if (stream == nullptr) {
    FUZZ_CHECK(error == STREAM_NO_AUDIO || error == STREAM_CANNOT_READ ||
               error == STREAM_OUT_OF_MEMORY);
    FUZZ_CHECK(gOutstanding == 0);
    return 0;
  }
  CheckProperties(stream, seekable, memory.size);
  StreamTags tags;
  FUZZ_CHECK(StreamGetTags(stream, &tags) == STREAM_OK);
  FUZZ_CHECK(TagsAreTerminatedUtf8(&tags));
  StreamProperties properties;
  StreamGetProperties(stream, &properties);

  const uint64_t perStretch = static_cast<uint64_t>(memory.size) + kSpareCalls;
  Decoding d = {stream, perStretch, false};
  for (int k = 0; k < kSeeks; ++k) {
    // Some deliveries (all of them for a zero), then a seek somewhere in the file or past it.
    const uint64_t before = control[2 * k] >> 4;
    Decode(&d, before == 0 ? UINT64_MAX : before);
    const uint32_t at = (control[2 * k] & 0x0F) | control[2 * k + 1] << 4;
    const int64_t span = properties.length > 0 ? properties.length + 2000 : 40000;
    const int64_t target = static_cast<int64_t>(at) * span / 4095;
    const int result = StreamSeek(stream, target);
    FUZZ_CHECK(IsResult(result));
    if (!seekable) {
      FUZZ_CHECK(result == STREAM_NOT_SEEKABLE);
      continue;
    }
    FUZZ_CHECK(result == STREAM_OK || result == STREAM_OUT_OF_MEMORY);
    if (result != STREAM_OK) continue;
    FUZZ_CHECK(StreamPosition(stream) == target);
    d.callBudget = perStretch;
    d.ended = false;
    // A sample past a length known from the frames themselves is past the end.
    const bool lengthKnown = properties.lengthSource == STREAM_LENGTH_SCANNED ||
                             properties.lengthSource == STREAM_LENGTH_EXACT;
    if (lengthKnown && target >= properties.length) {
      const int16_t* samples = nullptr;
      uint32_t count = 0;
      FUZZ_CHECK(StreamDecode(stream, &samples, &count) == STREAM_END_OF_DATA);
      d.ended = true;
    }
  }
  Decode(&d, UINT64_MAX);
  if (seekable && (mode & 0x40) != 0)
    CheckSeekMatches(stream, perStretch, control[0] | control[1] << 8 | control[2] << 16);
  FUZZ_CHECK(StreamGetTags(stream, &tags) == STREAM_OK);
  FUZZ_CHECK(TagsAreTerminatedUtf8(&tags));
  StreamClose(stream);
  FUZZ_CHECK(gOutstanding == 0);
  return 0;
}
