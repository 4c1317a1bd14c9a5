// The host's equaliser as the decoder takes it. The host gives each of its ten bands and its
// preamplifier as a slider value 0..63: 0 is +12 dB, 31 is 0 dB, 63 is -12 dB. The two halves
// have different steps (31 above the middle, 32 below), so each is mapped on its own and both
// ends and the middle come out exact:
//   0..31:  dB = 12 * (31 - v) / 31
//   31..63: dB = -12 * (v - 31) / 32
#ifndef KELVO_PLUGIN_HOST_EQUALISER_H
#define KELVO_PLUGIN_HOST_EQUALISER_H

#include "engine/decoder.h"

constexpr int kHostEqualiserBands = 10;
static_assert(kHostEqualiserBands == DECODER_EQ_BANDS, "the host's bands are the decoder's");

// A value outside 0..63 is taken as the nearer end.
double HostSliderDb(int value);

// What EQSet hands over: on nonzero switches it on; data's bytes are read as 0..255.
DecoderEqualiser HostEqualiser(int on, const char data[kHostEqualiserBands], int preamp);

#endif
