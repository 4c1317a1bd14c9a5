// Properties of frame decoding that hold for any input bytes: checked by the fuzz targets and,
// over the saved findings in tests/fuzz_fixtures/, by the regression test (no libFuzzer here).
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// How the decoder is fed: the size of each read and where one DecoderReset falls.
enum class ReadPattern { kWhole, kOneByte, kCycling };
struct DecodePlan {
  ReadPattern pattern = ReadPattern::kWhole;
  uint32_t cycleStart = 0;   // kCycling: the first of the read sizes 1..kCycleLength
  size_t resetAt = SIZE_MAX; // reset once this many bytes are read; SIZE_MAX for none
};
constexpr uint32_t kCycleLength = 13;
constexpr size_t kPlanBytes = 3;

// A byte source over memory that hands out the bytes by the plan's read sizes.
struct PlannedSource {
  const uint8_t* data;
  size_t size;
  size_t position;
  DecodePlan plan;
  uint32_t reads; // made so far, for the cycling sizes
  static uint32_t Read(void* user, uint8_t* buffer, uint32_t count);
};

// The plan from an input's first kPlanBytes bytes (byte 0: pattern and cycle start, bytes 1-2:
// the reset position, 0xFFFF for none); missing bytes read as 0xFF.
DecodePlan PlanFromBytes(const uint8_t* data, size_t size);

// Allocations made so far through the pair the process gave DecoderInitialise.
using AllocationCount = long (*)();

// Decodes stream in the library's calling order (DecoderDecodeFrame, DecoderResync after
// each lost frame, until the end). Returns nullptr when every property holds, else which broke:
// results only 0, 1 or -2 (DecoderResync 0 or 1); every DecoderDecodeFrame reads input or ends, the
// end comes only when the input is used up, within size + a constant calls; each decoded
// frame delivers granules x 18 x 32 (x 2 at a doubled rate) x channels values, with stream
// information a header can give; no allocation between DecoderCreate and DecoderDestroy.
const char* CheckDecoding(const uint8_t* stream, size_t size, const DecodePlan& plan,
                          AllocationCount allocations);

// The decoder target's input: a plan, then the stream.
const char* CheckDecoderInput(const uint8_t* data, size_t size, AllocationCount allocations);

// For the fuzz targets: initialises the library once with a counting pair, returns its count.
AllocationCount InitialiseCountingLibrary();

// Reports a broken property so that libFuzzer keeps the input: the reason, then a trap.
void TrapIfBroken(const char* broken);

} // namespace fuzz
