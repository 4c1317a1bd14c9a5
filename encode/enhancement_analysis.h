// The encoder's analysis: from the input's upper band to the enhancement frames that the
// decoder reads after each Layer III frame's main data.
#pragma once

#include <cstdint>

#include "core/output_delays.h"

// Alignment. The enhancement frames written for Layer III frame k drive the decoder's output
// samples k * 1152 .. k * 1152 + 1151 of the generator (k counts the Layer III frames the
// decoder mixes, from the first); the decoder's output carries the generator's value for sample
// t at output sample t + 67 (the high-band interpolator's delay, on both the full-rate and the
// doubled path). Each set's gains reach their targets at the end of the set's span, so the
// analysis looks 576 samples past the span: samples[0] of frame k's block is the input sample
// that the decoder's output sample k * 1152 + EnhancementOutputOffset stands for. Input before
// the first block counts as silence.
constexpr int32_t kEnhancementLookahead = 576;
constexpr int32_t kEnhancementPathDelay = static_cast<int32_t>(kInterpolatorDelay);
constexpr int32_t EnhancementOutputOffset = kEnhancementLookahead + kEnhancementPathDelay;

// Samples per channel of one Layer III frame at the output rate.
constexpr uint32_t kEnhancementBlockFrames = 1152;

// Every how many Layer III frames a full frame is written at the latest (about 0.5 s at 44.1
// kHz), so that a decoder that starts or seeks mid-stream locks soon.
constexpr uint32_t kFullFrameInterval = 19;

struct EnhancementAnalyser; // opaque, one per stream

// outputRate: the rate the decoder outputs (44100 for a half-rate 22050 base); channels 1 or 2.
// Makes the FFTW plan, which is not thread-safe: create analysers on one thread at a time. Null
// on bad arguments or no memory. The decoder's level laws (a fraction of a second) are measured
// with the first frame, on whichever thread analyses it (FFTW's execution is thread-safe).
EnhancementAnalyser* EnhancementAnalyserCreate(int32_t outputRate, int32_t channels);
void EnhancementAnalyserDestroy(EnhancementAnalyser* analyser);

// One Layer III frame: kEnhancementBlockFrames sample frames (interleaved float, full scale
// +-1.0) aligned as above. Writes the two or three enhancement frames the decoder reads after
// that Layer III frame's main data into out; returns the bytes written (0: an internal error,
// or capacity too small: 3 * 63 bytes always suffice).
uint32_t EnhancementAnalyseFrame(EnhancementAnalyser* analyser, const float* samples, uint8_t* out,
                                 uint32_t capacity);
