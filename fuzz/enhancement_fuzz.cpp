// Enhancement frames behind valid Layer III carriers, the frame writer against the parser and
// the two forms of the mixer, all from any bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/decoder_properties.h"
#include "fuzz/enhancement_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::AllocationCount allocations = fuzz::InitialiseCountingLibrary();
  fuzz::TrapIfBroken(fuzz::CheckEnhancementInput(data, size, allocations));
  return 0;
}
