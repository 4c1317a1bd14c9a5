// The kelvo-mux script reader and its carriers, from any script text.
#include <cstddef>
#include <cstdint>

#include "fuzz/decoder_properties.h"
#include "fuzz/mux_script_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::AllocationCount allocations = fuzz::InitialiseCountingLibrary();
  fuzz::TrapIfBroken(fuzz::CheckMuxScriptInput(data, size, allocations));
  return 0;
}
