// Properties of the kelvo-mux script reader and carriers for any input bytes, checked by the
// mux_script fuzz target and by the regression test over its saved findings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz/decoder_properties.h"

namespace fuzz {

// The target's input. Byte 0 picks the carrier: bits 0..4 the version, rate and channels of
// the silent frames, bit 7 a re-wrap of a silent base instead; the rest is the script text,
// read with a limit of kMuxFuzzFrames frames. Properties: the reader ends; a complaint names a
// line of the text and holds no control byte; an accepted script asks for no more frames than
// the limit; a carrier that takes it gives whole frames, one per entry of the layout (the
// silent one) or the base's own count, which decode under CheckDecoding's properties; and a
// script without fault or gap lines keeps the decoder's enhancement in step on every frame but
// the last (which may announce more frames than the script has left). nullptr when all hold.
const char* CheckMuxScriptInput(const uint8_t* data, size_t size, AllocationCount allocations);

constexpr long kMuxFuzzFrames = 200; // decoding dominates the time of a run

} // namespace fuzz
