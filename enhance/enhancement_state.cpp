// The per-instance enhancement record: creation, release, repositioning and the indicator.
#include <cstring>

#include "engine/allocator.h"
#include "enhance/enhancement.h"
#include "enhance/filters.h"

const EnhancementParams DefaultEnhancementParams = {
    0,  // noiseBandCount
    0,  // levelResolution
    2,  // channelCount
    0,  // frameMode
    -1, // transientQuarter: glides span the whole frame
    {}, {}, {}, {}};

namespace {

bool Valid(const EnhancementState* state) {
  return state != nullptr && state->magic == kEnhancementMagic;
}

} // namespace

EnhancementState* EnhancementCreate() {
  auto* state = static_cast<EnhancementState*>(LibraryAlloc(sizeof(EnhancementState)));
  if (!state) return nullptr;
  // Zero first: `current` and the ring need no particular value, but a defined one is cheap.
  std::memset(state, 0, sizeof *state);
  state->magic = kEnhancementMagic;
  state->indicator = -1;
  state->sequence = 0;
  state->resync = 1;
  state->active = nullptr;
  ClearEnhancementHistories(&state->filters);
  state->filters.noiseRandomState = kNoiseSeed;
  return state;
}

void EnhancementDestroy(EnhancementState* state) {
  if (!Valid(state)) return;
  state->magic = 0;
  LibraryFree(state);
}

void ClearEnhancementHistories(EnhancementFilters* filters) {
  NoiseFilterBankReset(&filters->noiseFilterBank);
  InterpolatorReset(&filters->lowBandInterpolator);
  InterpolatorReset(&filters->highBandInterpolator);
  FullRateDelayReset(&filters->fullRateDelay);
}

void EnhancementReset(EnhancementState* state) {
  if (!Valid(state)) return;
  // Only the queue and the sync go: the generator, its filters and its noise glide on from
  // where they were.
  state->resync = 1;
  state->ringCount = 0;
  state->ringRead = 0;
  state->ringWrite = 0;
}

int32_t EnhancementIndicator(const EnhancementState* state) {
  if (!Valid(state) || state->resync != 0) return -1;
  return state->indicator;
}
