// Shared helpers of the tests: memory-backed sources, collecting sinks, whole-stream decoding
// and the location of the conformance vectors.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/bit_reader.h"
#include "engine/cpu_features.h"
#include "engine/decoder.h"

namespace test {

// Whether this CPU runs the AVX2 builds of the kernels, whatever KELVO_CPU says.
inline bool CpuHasAvx2() {
#if KELVO_X86
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::string ReadText(const std::string& path) {
  std::vector<uint8_t> bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A path or argument in single quotes, for the shell commands the tool tests run.
inline std::string Quote(const std::string& s) {
  return "'" + s + "'";
}

inline uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

inline bool FileExists(const std::string& path) {
  return std::ifstream(path).good();
}

// Directory of the conformance vectors: $KELVO_VECTORS, else ../shared/vectors beside the
// project. Empty when neither holds the vectors.
inline std::string VectorsDir() {
  const char* fromEnv = std::getenv("KELVO_VECTORS");
  std::string dir = fromEnv && *fromEnv ? fromEnv : KELVO_DEFAULT_VECTORS;
  return FileExists(dir + "/l3-compl.bit") ? dir : std::string();
}

// A byte source over memory; counts the callback's calls and can end early.
struct MemorySource {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t position = 0;
  size_t calls = 0;
  size_t maxChunk = SIZE_MAX; // hand out at most this many bytes per call
  // When not empty, call k also hands out at most chunkCycle[k % size()] bytes (sizes > 0).
  std::vector<size_t> chunkCycle;

  static uint32_t Read(void* user, uint8_t* buffer, uint32_t count) {
    auto* self = static_cast<MemorySource*>(user);
    const size_t call = self->calls++;
    size_t n = count;
    if (n > self->size - self->position) n = self->size - self->position;
    if (n > self->maxChunk) n = self->maxChunk;
    if (!self->chunkCycle.empty()) {
      const size_t limit = self->chunkCycle[call % self->chunkCycle.size()];
      if (n > limit) n = limit;
    }
    if (buffer && n) std::memcpy(buffer, self->data + self->position, n);
    self->position += n;
    return static_cast<uint32_t>(n);
  }
};

struct PcmCollector {
  std::vector<int16_t> samples;
  std::vector<uint32_t> callCounts;

  static int Sink(DecoderInstance*, void* user, const int16_t* samples, uint32_t count) {
    auto* self = static_cast<PcmCollector*>(user);
    self->samples.insert(self->samples.end(), samples, samples + count);
    self->callCounts.push_back(count);
    return 0;
  }
};

struct AllocationCounter {
  static inline long allocations = 0;
  static inline long releases = 0;
  static inline long failAfter = -1; // fail the allocation with this index (0-based)
};

inline void* CountingAlloc(size_t bytes) {
  if (AllocationCounter::failAfter >= 0 &&
      AllocationCounter::allocations >= AllocationCounter::failAfter) {
    return nullptr;
  }
  ++AllocationCounter::allocations;
  return std::malloc(bytes);
}

inline void CountingFree(void* memory) {
  ++AllocationCounter::releases;
  std::free(memory);
}

// The library is initialised once per process with the counting pair.
inline void InitialiseLibrary() {
  static bool done = false;
  if (!done) {
    DecoderInitialise(CountingAlloc, CountingFree);
    done = true;
  }
}

struct DecodeResult {
  std::vector<int16_t> pcm;
  std::vector<int> results; // every result of DecoderDecodeFrame and DecoderResync
  long framesDecoded = 0;
  long framesLost = 0;
  StreamInfo firstInfo{};
};

// Decodes a whole stream in the library's calling order, resynchronising after each lost
// frame, until the stream ends. The call budget stops a decoder that never ends.
inline DecodeResult DecodeAll(const std::vector<uint8_t>& bytes, size_t maxChunk = SIZE_MAX) {
  InitialiseLibrary();
  DecodeResult result;
  MemorySource source;
  source.data = bytes.data();
  source.size = bytes.size();
  source.maxChunk = maxChunk;
  PcmCollector collector;
  DecoderInstance* decoder =
      DecoderCreate(MemorySource::Read, &source, PcmCollector::Sink, &collector);
  if (!decoder) return result;
  const long budget = static_cast<long>(bytes.size()) + 16;
  for (long step = 0; step < budget; ++step) {
    int r = DecoderDecodeFrame(decoder);
    result.results.push_back(r);
    if (r == DECODER_OK) {
      if (result.framesDecoded++ == 0) DecoderGetInfo(decoder, &result.firstInfo);
      continue;
    }
    if (r == DECODER_END_OF_DATA) break;
    if (r != DECODER_FRAME_LOST) break;
    ++result.framesLost;
    r = DecoderResync(decoder);
    result.results.push_back(r);
    if (r != DECODER_OK) break;
  }
  DecoderDestroy(decoder);
  result.pcm = std::move(collector.samples);
  return result;
}

inline std::vector<int16_t> ReadPcm(const std::string& path) {
  std::vector<uint8_t> bytes = ReadFile(path);
  std::vector<int16_t> pcm(bytes.size() / 2);
  for (size_t i = 0; i < pcm.size(); ++i) {
    pcm[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return pcm;
}

} // namespace test

namespace test {

// Length in bytes of the frame that a Layer III header announces; 0 for one the decoder rejects.
uint32_t FrameLength(uint32_t header);

// A frame whose side information codes nothing: it decodes to silence. mainDataBegin is
// written into the first side-information bits.
inline std::vector<uint8_t> SilentFrame(uint32_t header, uint32_t mainDataBegin = 0) {
  std::vector<uint8_t> frame(FrameLength(header), 0);
  for (int i = 0; i < 4; ++i)
    frame[i] = static_cast<uint8_t>(header >> (24 - 8 * i));
  const size_t sideInfo = ((header >> 16) & 1u) ? 4 : 6;
  const bool mpeg1 = (header & 0x180000u) == 0x180000u;
  if (mpeg1) {
    frame[sideInfo] = static_cast<uint8_t>(mainDataBegin >> 1);
    frame[sideInfo + 1] = static_cast<uint8_t>((mainDataBegin & 1u) << 7);
  } else {
    frame[sideInfo] = static_cast<uint8_t>(mainDataBegin);
  }
  return frame;
}

inline void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

inline std::vector<uint8_t> Repeat(const std::vector<uint8_t>& bytes, int times) {
  std::vector<uint8_t> out;
  for (int i = 0; i < times; ++i)
    Append(out, bytes);
  return out;
}

} // namespace test

namespace test {

// MSB-first bit writer over a byte vector, for crafting side information and main data.
struct BitWriter {
  std::vector<uint8_t>* bytes;
  size_t bitPosition;

  BitWriter(std::vector<uint8_t>* target, size_t startByte)
      : bytes(target), bitPosition(startByte * 8) {}

  void Put(uint32_t value, uint32_t width) {
    for (uint32_t i = width; i-- > 0;) {
      const size_t byte = bitPosition / 8;
      const uint8_t mask = static_cast<uint8_t>(0x80u >> (bitPosition % 8));
      if (byte < bytes->size()) {
        if ((value >> i) & 1u) {
          (*bytes)[byte] |= mask;
        } else {
          (*bytes)[byte] &= static_cast<uint8_t>(~mask);
        }
      }
      ++bitPosition;
    }
  }
};

// Runs lame on a generated WAV and returns the encoded stream; empty when lame is missing
// or fails. The signal is a chord with some stereo difference.
std::vector<uint8_t> EncodeWithLame(const std::string& lameOptions, int sampleRate, int channels,
                                    double seconds);

} // namespace test

namespace test {

// A reader over one frame's main data: it may fetch exactly these bytes, and runs short
// after them as the reservoir does at the end of a frame.
struct OwedReader {
  MemorySource source;
  std::vector<uint8_t> data;
  uint8_t buffer[512];
  BitReader reader{};

  explicit OwedReader(std::vector<uint8_t> bytes) : data(std::move(bytes)) {
    source.data = data.data();
    source.size = data.size();
    BitReaderInit(&reader, sizeof buffer, buffer, MemorySource::Read, &source);
    BitReaderOwe(&reader, static_cast<uint32_t>(data.size()));
  }
  OwedReader(const OwedReader&) = delete;
  OwedReader& operator=(const OwedReader&) = delete;

  uint32_t Remaining() const { return BitReaderRemaining(&reader); }
};

} // namespace test
