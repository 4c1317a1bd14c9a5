// The decoder's upper-band envelope over one set's span, and the transient quarter and level
// offset that make it sound the input's energy when it does: a set's mean energy alone, glided
// to or held from the quarter of a release, leaves a sound's end too long, where a window that
// starts at the end weighs it fully.
//
// Every noise gain and tone amplitude glides from where the last set left it (its targets,
// which every set reaches by its end) to the new set's by the same fraction u of the way: per
// generator step (two output samples), linearly over the span, or over the transient quarter
// alone and held after. The output's mean square is then one quadratic in u.
#pragma once

#include <cstdint>

#include "encode/level_calibration.h"

// Samples per block the envelopes are summed in (a quarter of either set length is whole
// blocks), and the windows they are compared under: Hann windows of the quality measure's
// length starting every kEnvelopeHop samples.
constexpr int32_t kEnvelopeBlock = 48;
constexpr int32_t kEnvelopeWindow = 1024;
constexpr int32_t kEnvelopeHop = 48;
constexpr int32_t kMostEnvelopeBlocks = 128;

// power(u) = a u^2 + b u + c, in BandPower's units (the upper band's mean square).
struct GlidePower {
  double a, b, c;
};

// What a set sounds at its start (start*) and end (end*) for one channel: noise gains of the
// eight bands, tone amplitudes (0: silent) and their frequency indices.
struct GlideEnds {
  double startGain[kNoiseBands], endGain[kNoiseBands];
  double startTone[4], endTone[4];
  int32_t toneIndex[4];
};

// The quadratic for the ends, the noise end gains scaled by noiseScale (capped at gain 1).
GlidePower MakeGlidePower(const EnhancementCalibration& cal, const GlideEnds& ends,
                          double noiseScale);

// The fraction of the glide that step n (0 .. steps - 1) of a set of `steps` steps uses (each
// step sounds its gains before it moves them).
double GlideFraction(int32_t step, int32_t steps, int32_t transientQuarter);

// The input around one set's span, in blocks: the span and the next span of the same length
// are the region the decoder's envelope is modelled over (the next set gliding in its first
// quarter from this set's end to what the input holds after it); outside it the decoder is
// taken to sound what the input does.
struct EnvelopeRegion {
  int32_t blocks;                        // blocks of input, from block 0
  double input[kMostEnvelopeBlocks];     // the input's sum of squares per block
  int32_t first, spanBlocks, nextBlocks; // the region: blocks first .. first + span + next
  double nextPower;                      // the mean square the next set is taken to hold
};

// squares: count per-sample upper-band squares, taken times scale; the span starts at sample
// spanStart (a block boundary) and is length long. False when the region does not fit.
bool MakeEnvelopeRegion(const double* squares, int32_t count, int32_t spanStart, int32_t length,
                        double scale, EnvelopeRegion* region);

// How far the decoder's envelope (the glide power, the transient quarter) is from the input's:
// the sum over the windows that reach the region of the squared dB difference of their
// Hann-weighted energies.
double EnvelopeError(const EnvelopeRegion& region, const GlidePower& power,
                     int32_t transientQuarter);

// The best offset (dB, over the noise gains) of offsetCount offsets from firstDb in stepDb
// steps for one channel and transient quarter, and its error.
double BestEnvelopeOffset(const EnhancementCalibration& cal, const GlideEnds& ends,
                          const EnvelopeRegion& region, int32_t transientQuarter, double firstDb,
                          double stepDb, int32_t offsetCount, double* offsetDb);
