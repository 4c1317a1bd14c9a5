// Layer III decoding stages, called by the frame driver in order.
#pragma once

#include <cstdint>

#include "engine/instance.h"

// Returns 0; 1 when a window-switching granule has block_type 0; other nonzero on a short read.
int ReadSideInfo(DecoderInstance* instance, BitReader* reader);
int ReadScaleFactors(DecoderInstance* instance, uint32_t granule, uint32_t channel);
int ReadScaleFactorsLsf(DecoderInstance* instance, uint32_t channel);
int DecodeSpectrum(DecoderInstance* instance, uint32_t granule, uint32_t channel,
                   int32_t quantised[576], uint32_t mark);
int Requantise(DecoderInstance* instance, uint32_t granule, uint32_t channel,
               const int32_t quantised[576], double out[576]);
void MidSideStereo(double left[576], double right[576]);
// Intensity stereo (with mid/side below the boundary when both mode bits are set).
void IntensityStereo(const DecoderInstance* instance, uint32_t granule, double left[576],
                     double right[576]);
void AliasReduce(double* lines, uint32_t count);
void ImdctSubband(double out[18], double store[18], const double in[18], uint32_t blockType);
// ImdctSubband on all 32 subbands of a granule in place (a mixed block's two lowest with the
// normal window), the odd outputs of the odd subbands negated for the polyphase filterbank.
void ImdctGranule(double lines[576], double overlap[32][18], uint32_t blockType, bool mixed);
void Dct32(double* own, double* other, const double* x);
// Writes the granule's 18 slots of 32 sample frames (full scale 1.0, interleaved by channel).
void SynthesiseGranule(DecoderInstance* instance, int32_t channels, double granule[2][576],
                       GranuleSlots& slots);
// The equaliser's curve in dB at a frequency, through the ten gains of the settings.
double EqualiserCurveDb(const DecoderEqualiser& settings, double hz);
// At a granule boundary: takes up new settings, and builds the line gains (and the
// enhancement's factors) when the settings or the stream's rate have changed.
void EqualiserPrepare(DecoderInstance* instance);
// Scales one channel's spectral lines of a granule by the tables, in the order Requantise left
// them (short windows interleaved; a mixed block's lowest 36 lines long).
void Equalise(const EqualiserTables& tables, uint32_t blockType, bool mixed, double lines[576]);
