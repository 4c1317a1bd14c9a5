// The encoder's time alignment and the base's lowpass.
#include "encode/encoder_alignment.h"

#include "encode/enhancement_analysis.h"

namespace {

// The decoder's synthesis delay beyond lame's delay, and the enhancement path's own delay at
// the output rate, as the stream layer trims them (stream/stream.cpp).
constexpr int64_t kDecoderDelay = 529;
constexpr int64_t kFullRateEnhancementDelay = 68;
constexpr int64_t kDoubledEnhancementDelay = 67;

} // namespace

int64_t OutputLeadSamples(int32_t encoderDelay, int32_t rateFactor) {
  const int64_t path = rateFactor == 2 ? kDoubledEnhancementDelay : kFullRateEnhancementDelay;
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

int32_t BaseLowpassHz(int32_t inputRate, int32_t rateFactor) {
  (void)rateFactor;
  return inputRate / 4;
}

int32_t BaseLowpassWidthHz(int32_t inputRate, int32_t rateFactor) {
  (void)rateFactor;
  return inputRate / 40;
}
