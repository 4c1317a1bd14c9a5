// The two spectrum decoders. DecodeSpectrum (layer3/stages.h) looks code words up in the
// tables of huffman_lookup.h; DecodeSpectrumWalk walks the trees bit by bit. Both consume the
// same bits, fail at the same places and leave the reader in the same state: the walk is the
// reference the trace test holds the lookup to, and what the lookup falls back on where the
// bits of a pair or quadruple might not all be buffered.
#pragma once

#include <cstdint>

#include "engine/instance.h"

int DecodeSpectrumWalk(DecoderInstance* instance, uint32_t granule, uint32_t channel,
                       int32_t quantised[576], uint32_t mark);
