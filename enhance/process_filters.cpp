// The one copy of the enhancement layer's filter histories and noise state.
#include "enhance/process_filters.h"

EnhancementProcessState gEnhancementProcess = {{}, {}, {}, {}, 379960547u};

void ClearEnhancementHistories() {
  NoiseFilterBankReset(&gEnhancementProcess.noiseFilterBank);
  InterpolatorReset(&gEnhancementProcess.lowBandInterpolator);
  InterpolatorReset(&gEnhancementProcess.highBandInterpolator);
  FullRateDelayReset(&gEnhancementProcess.fullRateDelay);
}
