// Adds the synthetic upper band to a block of decoded audio and converts the sum to 16 bits.
#include "core/pcm16_block.h"
#include "enhance/enhancement.h"
#include "enhance/filters.h"

// Works in blocks: the generator's values do not depend on the filters, so a whole block of
// them is made first, and each filter then runs over the block in one pass.
void MixEnhancement(EnhancementState* state, const double* pcm, int32_t channels, uint32_t steps,
                    int16_t* out, int fullRate, double gain) {
  // The filters hold one or two channels; a frame has no other count.
  if (state == nullptr || state->magic != kEnhancementMagic || steps == 0) return;
  if (channels < 1 || channels > 2) return;

  EnhancementFilters& filters = state->filters;
  const Pcm16BlockFunction convert = ChosenPcm16Block(gain != 1.0);
  constexpr uint32_t kSteps = kEnhancementBlockSteps;
  const double* input = pcm;
  while (steps > 0) {
    const uint32_t count = steps < kSteps ? steps : kSteps;
    steps -= count;

    double e[2 * kSteps];
    GeneratorRunBlock(state, channels, count, e);

    // The sums in output order first, so that the conversion runs over one plain array.
    double mixed[4 * kSteps];
    if (fullRate) {
      // Two decoded frames per step, delayed, in the same order as the high band's values.
      MixFullRateBlock(&filters.highBandInterpolator, &filters.fullRateDelay, channels, count, e,
                       input, mixed);
      input += 2 * count * channels;
    } else {
      InterpolateBothBandsBlock(&filters.lowBandInterpolator, &filters.highBandInterpolator,
                                channels, count, input, e, mixed);
      input += count * channels;
    }
    const uint32_t values = 2 * count * channels;
    convert(mixed, values, gain, out);
    out += values;
  }
}
