// The encoder's time alignment and the base's lowpass.
#include "encode/encoder_alignment.h"

#include "core/output_delays.h"
#include "encode/enhancement_analysis.h"

int64_t OutputLeadSamples(int32_t encoderDelay, int32_t rateFactor) {
  const int64_t path = rateFactor == 2 ? kInterpolatorDelay : kFullRateDelayLineDelay;
  return (encoderDelay + kDecoderDelay) * rateFactor + path;
}

void EncoderAlignmentInit(EncoderAlignment* alignment, int32_t encoderDelay, int32_t rateFactor) {
  // Output sample t stands for input sample t - lead; frame k's enhancement frames stand for
  // the output from k * 1152 + the analysis's own offset on.
  alignment->blockOffset = EnhancementOutputOffset - OutputLeadSamples(encoderDelay, rateFactor);
}

int64_t AnalysisBlockStart(const EncoderAlignment* alignment, int64_t frame) {
  return frame * kEnhancementBlock + alignment->blockOffset;
}

// Measured with tones through lame and the library's decoder (relative levels):
// - Half-rate base: the decoder's low-band interpolator passes 10.0 kHz at -0.002 dB,
//   10.25 at -0.07, 10.5 at -0.5, 10.75 at -2 and 11.025 at -6 dB, where the enhancement band
//   begins. lame itself codes nothing from 9.99 kHz on at 22.05 kHz, whatever its lowpass (its
//   last scale-factor band, from line 522 of 576, is left empty: 9.95 kHz passes at -0.1 dB,
//   9.98 at -11, 10.0 at -38), and its default lowpass at 22.05 kHz stereo lies lower still:
//   5.5 kHz at 32 kbit/s, 7.6 kHz at 48. So its lowpass is off: the base reaches lame's limit
//   at every bit rate, leaving 9.99 to about 10.7 kHz (at 44.1 kHz; 7.25 to 7.8 at 32,
//   10.9 to 11.7 at 48) to the crossover.
// - MPEG-1 base: the decoder adds the enhancement without filtering the base, so lame's
//   lowpass is the crossover: 11.2 kHz with a 0.4 kHz width at 44.1 kHz gives a transition
//   band of 10.85 to 11.38 kHz, levels flat to 10.75 kHz, -3.9 dB at 11.0 and -65 dB at
//   11.25, meeting the enhancement's -6 dB at 11.025 kHz.
int32_t BaseLowpassHz(int32_t inputRate, int32_t rateFactor) {
  if (rateFactor == 2) return -1;
  return static_cast<int32_t>(static_cast<int64_t>(inputRate) * 11200 / 44100);
}

int32_t BaseLowpassWidthHz(int32_t inputRate, int32_t rateFactor) {
  if (rateFactor == 2) return -1;
  return static_cast<int32_t>(static_cast<int64_t>(inputRate) * 400 / 44100);
}
