// The tone tracker on hand-made peaks: neighbouring tones that the spectrum resolves follow
// their own peaks, and tones end when their peaks are gone, however close they lie.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "encode/tone_tracker.h"

namespace {

TonePeak Peak(double frequency, double power) {
  return TonePeak{frequency, {power, power}, 100.0};
}

int ActiveSlots(const ToneTracker& tracker) {
  int active = 0;
  for (const ToneSlot& s : tracker.slots)
    active += s.active != 0;
  return active;
}

const ToneSlot* SlotNear(const ToneTracker& tracker, double frequency) {
  for (const ToneSlot& s : tracker.slots)
    if (s.active && std::fabs(s.frequency - frequency) < 0.5) return &s;
  return nullptr;
}

// Pairs of steady tones closer than two grid steps but resolved as two peaks (a plucked
// string's upper partials), fading 6 dB an update, then gone.
TEST(EncodeToneTracker, CloseSteadyTonesFollowTheirPeaksAndEnd) {
  struct Case {
    double low, high;
    double drift; // grid steps an update, opposite for the two (they approach slightly)
  };
  for (const Case& c : {Case{113.2, 114.6, 0.0}, Case{113.2, 114.6, 0.01}, Case{40.0, 41.5, 0.02},
                        Case{90.0, 91.2, -0.01}}) {
    SCOPED_TRACE(testing::Message() << c.low << " and " << c.high << ", drift " << c.drift);
    ToneTracker tracker;
    ToneTrackerReset(&tracker);
    double power = 1e-4;
    for (int update = 0; update < 12; ++update, power *= 0.25) {
      const TonePeak peaks[2] = {Peak(c.low + c.drift * update, power),
                                 Peak(c.high - c.drift * update, 3 * power)};
      ToneTrackerUpdate(&tracker, peaks, 2);
      const ToneSlot* low = SlotNear(tracker, peaks[0].frequency);
      const ToneSlot* high = SlotNear(tracker, peaks[1].frequency);
      ASSERT_NE(low, nullptr) << update;
      ASSERT_NE(high, nullptr) << update;
      EXPECT_EQ(low->power[0], power) << update;
      EXPECT_EQ(high->power[0], 3 * power) << update;
    }
    for (int update = 0; update < 3; ++update)
      ToneTrackerUpdate(&tracker, nullptr, 0);
    EXPECT_EQ(ActiveSlots(tracker), 0);
  }
}

// The peaks of two glides: one where they are too close to resolve.
std::vector<TonePeak> GlidePeaks(double rising, double falling) {
  if (std::fabs(rising - falling) < 2.0) return {Peak(0.5 * (rising + falling), 2e-5)};
  return {Peak(rising, 1e-5), Peak(falling, 1e-5)};
}

// Two glides that meet show one peak for a while; each coasts through and takes its own peak
// again on the far side. If the merged peak then fades out, both tones end.
TEST(EncodeToneTracker, CrossingTonesCoastThroughTheMergedPeakAndEndWithIt) {
  ToneTracker tracker;
  ToneTrackerReset(&tracker);
  std::vector<int> slotOfRising;
  for (int update = 0; update < 30; ++update) {
    const double rising = 30.0 + 0.5 * update;
    const double falling = 44.0 - 0.5 * update;
    const std::vector<TonePeak> peaks = GlidePeaks(rising, falling);
    ToneTrackerUpdate(&tracker, peaks.data(), static_cast<uint32_t>(peaks.size()));
    if (std::fabs(rising - falling) >= 4.0) {
      for (int k = 0; k < kToneSlots; ++k)
        if (tracker.slots[k].active && std::fabs(tracker.slots[k].frequency - rising) < 0.5)
          slotOfRising.push_back(k);
    }
  }
  ASSERT_FALSE(slotOfRising.empty());
  for (int k : slotOfRising)
    EXPECT_EQ(k, slotOfRising.front());
  EXPECT_EQ(ActiveSlots(tracker), 2);

  // Meeting again, then nothing: a merged peak that fades takes both tones with it.
  ToneTrackerReset(&tracker);
  for (int update = 0; update < 14; ++update) {
    const double rising = 30.0 + 0.5 * update;
    const double falling = 44.0 - 0.5 * update;
    const std::vector<TonePeak> peaks = GlidePeaks(rising, falling);
    ToneTrackerUpdate(&tracker, peaks.data(), static_cast<uint32_t>(peaks.size()));
  }
  for (int update = 0; update < 3; ++update)
    ToneTrackerUpdate(&tracker, nullptr, 0);
  EXPECT_EQ(ActiveSlots(tracker), 0);
}

} // namespace
