// Frame decoding of any bytes: the plan of reads and reset in the first bytes, then the stream.
#include <cstddef>
#include <cstdint>

#include "fuzz/decoder_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::AllocationCount allocations = fuzz::InitialiseCountingLibrary();
  fuzz::TrapIfBroken(fuzz::CheckDecoderInput(data, size, allocations));
  return 0;
}
