// The enhancement layer's filter histories and the noise generator's state.
//
// These exist once per process, not per decoder instance: the layer was designed for a
// player that decodes one stream at a time. EnhancementCreate clears the histories (never the
// noise state), so only one decoder instance may be in enhancement mode at any time; a second
// one would share, and disturb, the first one's filters.
#pragma once

#include <cstdint>

// Histories are doubled rings: each value is stored at i and i + N, so that every FIR sum
// reads one contiguous window.
struct NoiseFilterBank {
  uint32_t position; // P, 0..63
  double stage1[128];
  double stage2[2][128];
  double stage3[4][128];
};

struct HalfBandInterpolator {
  uint32_t position; // I, 0..67, shared by both channels
  double history[2][136];
};

struct FullRateDelay {
  uint32_t position; // 0..67
  double frames[68][2];
};

struct EnhancementProcessState {
  NoiseFilterBank noiseFilterBank;
  HalfBandInterpolator lowBandInterpolator;
  HalfBandInterpolator highBandInterpolator;
  FullRateDelay fullRateDelay;
  uint32_t noiseRandomState; // 379960547 at program start, never reseeded
};

extern EnhancementProcessState gEnhancementProcess;

// Clears every history and position index; the noise state runs on.
void ClearEnhancementHistories();

void NoiseFilterBankReset(NoiseFilterBank* bank);
// bands[0] holds one noise sample on entry; on return bands[m] holds band m.
void NoiseFilterBankRun(NoiseFilterBank* bank, double bands[8]);

void InterpolatorReset(HalfBandInterpolator* interpolator);
// Phase 0 pushes v and replaces it by the filtered value (negated for the high band); phase 1
// replaces v by the value written 33 pushes before the newest.
void LowBandInterpolate(HalfBandInterpolator* interpolator, int phase, int32_t channels, double* v);
void HighBandInterpolate(HalfBandInterpolator* interpolator, int phase, int32_t channels,
                         double* v);

void FullRateDelayReset(FullRateDelay* delay);
// Replaces frame by the one given 68 exchanges earlier (zeros while the ring fills).
void FullRateDelayExchange(FullRateDelay* delay, double frame[2]);
