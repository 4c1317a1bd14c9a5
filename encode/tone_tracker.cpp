// Peak-to-slot assignment by predicted frequency.
#include "encode/tone_tracker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int32_t kCoastUpdates = 2; // a peak lost for longer ends its tone
constexpr double kGate = 2.5;        // grid steps a tone may stray from its course per update
constexpr double kVelocityWeight = 0.6;
constexpr double kMergeDistance = 2.0; // grid steps: closer tones show as one peak

struct Pair {
  double distance;
  int32_t slot;
  uint32_t peak;
};

// The peak nearest a frequency within a distance, or -1.
int32_t NearestPeak(const TonePeak* peaks, uint32_t count, double frequency, double within) {
  int32_t best = -1;
  for (uint32_t p = 0; p < count; ++p) {
    const double d = std::fabs(peaks[p].frequency - frequency);
    if (d <= within && (best < 0 || d < std::fabs(peaks[best].frequency - frequency)))
      best = static_cast<int32_t>(p);
  }
  return best;
}

} // namespace

void ToneTrackerReset(ToneTracker* tracker) {
  std::memset(tracker, 0, sizeof *tracker);
  for (int32_t k = 0; k < kToneSlots; ++k)
    tracker->lastFrequency[k] = -1.0;
}

void ToneTrackerSounded(ToneTracker* tracker, int32_t slot, double frequency) {
  if (slot >= 0 && slot < kToneSlots) tracker->lastFrequency[slot] = frequency;
}

void ToneTrackerUpdate(ToneTracker* tracker, const TonePeak* peaks, uint32_t count) {
  if (count > kMostTonePeaks) count = kMostTonePeaks;
  // Two tones about to meet make one peak, which tells neither's course: both coast on their
  // own until they are apart again, and the peaks near them start no tone.
  // Tones the spectrum still resolves, each nearest its own peak, follow their peaks.
  bool crossing[kToneSlots] = {};
  for (int32_t k = 0; k < kToneSlots; ++k) {
    for (int32_t m = 0; m < kToneSlots; ++m) {
      const ToneSlot& x = tracker->slots[k];
      const ToneSlot& y = tracker->slots[m];
      if (m == k || !x.active || !y.active) continue;
      const double apart = std::fabs((x.frequency + x.velocity) - (y.frequency + y.velocity));
      const bool closing = (y.frequency - x.frequency) * (y.velocity - x.velocity) < 0.0;
      const int32_t own = NearestPeak(peaks, count, x.frequency + x.velocity, kGate);
      const int32_t other = NearestPeak(peaks, count, y.frequency + y.velocity, kGate);
      const bool resolved = own >= 0 && other >= 0 && own != other;
      if (apart < kMergeDistance && (closing || x.crossing) && !resolved) crossing[k] = true;
    }
  }

  // Every slot-peak pair within the gate of the slot's predicted frequency, nearest first.
  Pair pairs[kToneSlots * kMostTonePeaks];
  uint32_t pairCount = 0;
  for (int32_t k = 0; k < kToneSlots; ++k) {
    const ToneSlot& s = tracker->slots[k];
    if (!s.active || crossing[k]) continue;
    const double predicted = s.frequency + s.velocity;
    const double gate = kGate + std::fabs(s.velocity);
    for (uint32_t p = 0; p < count; ++p) {
      const double d = std::fabs(peaks[p].frequency - predicted);
      if (d <= gate) pairs[pairCount++] = Pair{d, k, p};
    }
  }
  std::sort(pairs, pairs + pairCount, [](const Pair& a, const Pair& b) {
    if (a.distance != b.distance) return a.distance < b.distance;
    return a.slot != b.slot ? a.slot < b.slot : a.peak < b.peak;
  });

  bool slotTaken[kToneSlots] = {};
  bool peakTaken[kMostTonePeaks] = {};
  int32_t merged[kToneSlots];
  for (int32_t k = 0; k < kToneSlots; ++k) {
    ToneSlot& s = tracker->slots[k];
    s.crossing = crossing[k] ? 1 : 0;
    merged[k] = -1;
    if (!crossing[k]) continue;
    slotTaken[k] = true;
    s.frequency += s.velocity;
    for (uint32_t p = 0; p < count; ++p)
      if (std::fabs(peaks[p].frequency - s.frequency) < kMergeDistance) peakTaken[p] = true;
    merged[k] = NearestPeak(peaks, count, s.frequency, kMergeDistance);
    // Tones that fade out together leave no peak: they end as a lone tone does.
    if (merged[k] >= 0) {
      s.missed = 0;
    } else if (++s.missed > kCoastUpdates) {
      s.active = 0;
      s.crossing = 0;
    }
  }
  // Coasting tones that share a peak share its power, in the ratio they had, so that their
  // levels follow the sound through the crossing instead of staying where they were.
  for (int32_t k = 0; k < kToneSlots; ++k) {
    if (merged[k] < 0) continue;
    for (int32_t c = 0; c < 2; ++c) {
      double sum = 0.0;
      for (int32_t m = 0; m < kToneSlots; ++m)
        if (merged[m] == merged[k]) sum += tracker->slots[m].power[c];
      const double share = sum > 0.0 ? tracker->slots[k].power[c] / sum : 0.0;
      tracker->slots[k].power[c] = share * peaks[merged[k]].power[c];
    }
  }
  for (uint32_t i = 0; i < pairCount; ++i) {
    const Pair& pair = pairs[i];
    if (slotTaken[pair.slot] || peakTaken[pair.peak]) continue;
    slotTaken[pair.slot] = peakTaken[pair.peak] = true;
    ToneSlot& s = tracker->slots[pair.slot];
    const TonePeak& peak = peaks[pair.peak];
    s.velocity =
        kVelocityWeight * (peak.frequency - s.frequency) + (1.0 - kVelocityWeight) * s.velocity;
    s.frequency = peak.frequency;
    s.power[0] = peak.power[0];
    s.power[1] = peak.power[1];
    s.strength = peak.strength;
    s.missed = 0;
  }

  // A slot without a peak (two tones met in one peak, or a short dip) coasts on its course.
  for (int32_t k = 0; k < kToneSlots; ++k) {
    ToneSlot& s = tracker->slots[k];
    if (!s.active || slotTaken[k]) continue;
    if (++s.missed > kCoastUpdates) {
      s.active = 0;
      continue;
    }
    s.frequency += s.velocity;
  }

  // New peaks, strongest first, into free slots: the one whose last tone was nearest.
  uint32_t order[kMostTonePeaks];
  uint32_t fresh = 0;
  for (uint32_t p = 0; p < count; ++p)
    if (!peakTaken[p]) order[fresh++] = p;
  std::sort(order, order + fresh, [peaks](uint32_t a, uint32_t b) {
    return peaks[a].strength != peaks[b].strength ? peaks[a].strength > peaks[b].strength : a < b;
  });
  for (uint32_t i = 0; i < fresh; ++i) {
    const TonePeak& peak = peaks[order[i]];
    int32_t best = -1;
    double bestCost = 0.0;
    for (int32_t k = 0; k < kToneSlots; ++k) {
      if (tracker->slots[k].active) continue;
      // A slot never used starts its tone at once; another glides from where it last was.
      const double last = tracker->lastFrequency[k];
      const double cost = last < 0.0 ? -1.0 : std::fabs(last - peak.frequency);
      if (best < 0 || cost < bestCost) {
        best = k;
        bestCost = cost;
      }
    }
    if (best < 0) break;
    ToneSlot& s = tracker->slots[best];
    s.active = 1;
    s.missed = 0;
    s.frequency = peak.frequency;
    s.velocity = 0.0;
    s.power[0] = peak.power[0];
    s.power[1] = peak.power[1];
    s.strength = peak.strength;
  }
}
