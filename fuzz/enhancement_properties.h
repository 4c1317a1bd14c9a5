// Properties of the enhancement layer for any input bytes, checked by the enhancement fuzz
// target and by the regression test over its saved findings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz/decoder_properties.h"

namespace fuzz {

// The enhancement target's input. Byte 0 picks the carrier (version, rate and channels of
// silent Layer III frames), byte 1 the ancillary bytes per frame (1..256), byte 2 the read
// pattern; the rest is the frames' ancillary data, decoded under CheckDecoding's properties.
// The same bytes then build parameter sets, which the frame writer must write so that the
// parser gives them back (or refuse), and the input of the enhancement mixer, whose block
// form must agree bit for bit with its one-step operations. nullptr when all hold.
const char* CheckEnhancementInput(const uint8_t* data, size_t size, AllocationCount allocations);

} // namespace fuzz
