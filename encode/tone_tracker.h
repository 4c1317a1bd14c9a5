// Keeps up to four tonal peaks on the four tone slots of the enhancement frames: a tone keeps
// its slot while it glides, and where two tones cross each follows its own course.
#pragma once

#include <cstdint>

constexpr int32_t kToneSlots = 4;
constexpr uint32_t kMostTonePeaks = 16; // peaks one update takes

struct TonePeak {
  double frequency; // in tone-grid steps above a quarter of the rate (index f, not rounded)
  double power[2];  // mean square of the tone in each channel
  double strength;  // how far it stands above the noise around it (ratio)
};

struct ToneSlot {
  int32_t active;
  int32_t missed;   // updates in a row without a peak, while the slot coasts on its course
  int32_t crossing; // meeting another tone: coasting until they part
  double frequency;
  double velocity; // grid steps per update
  double power[2];
  double strength;
};

struct ToneTracker {
  ToneSlot slots[kToneSlots];
  // The frequency each slot last sounded at (-1 for a slot never used): a new tone goes to the
  // slot it glides to from the least.
  double lastFrequency[kToneSlots];
};

void ToneTrackerReset(ToneTracker* tracker);
// One update with this analysis frame's peaks (any order; past kMostTonePeaks ignored).
void ToneTrackerUpdate(ToneTracker* tracker, const TonePeak* peaks, uint32_t count);
// Records that slot k sounded at frequency f in the frame written (see lastFrequency).
void ToneTrackerSounded(ToneTracker* tracker, int32_t slot, double frequency);
