// Time alignment of the encoder: which input samples the analysis hears for each Layer III
// frame, so that the enhancement comes out of the decoder at the time of the input it stands
// for; and the base's lowpass, which meets the enhancement band without a hole.
#pragma once

#include <cstdint>

// Samples per channel of one Layer III frame at the output rate (576 doubled, or 1152).
constexpr uint32_t kEnhancementBlock = 1152;

struct EncoderAlignment {
  int64_t blockOffset; // input index of frame 0's analysis block
};

// encoderDelay: lame's, in samples at the stream rate; rateFactor 2 for the half-rate base.
void EncoderAlignmentInit(EncoderAlignment* alignment, int32_t encoderDelay, int32_t rateFactor);

// Input sample index (at the input rate, which is the output rate) of samples[0] of the
// analysis block of audio frame `frame` (0 = the first after the info frame). Negative for
// the first frames: input before the start counts as silence.
int64_t AnalysisBlockStart(const EncoderAlignment* alignment, int64_t frame);

// The output sample (untrimmed, counted from the first audio frame) at which input sample 0
// comes out of an enhancement decoder: what the gapless trim removes.
int64_t OutputLeadSamples(int32_t encoderDelay, int32_t rateFactor);

// lame's lowpass for the base, and its width, in Hz.
int32_t BaseLowpassHz(int32_t inputRate, int32_t rateFactor);
int32_t BaseLowpassWidthHz(int32_t inputRate, int32_t rateFactor);
