// The tools' --eq G1,...,G10[,PRE]: the equaliser's ten gains in dB (60 Hz to 16 kHz) and an
// optional preamplifier, comma-separated.
#ifndef KELVO_TOOLS_COMMON_EQUALISER_LIST_H
#define KELVO_TOOLS_COMMON_EQUALISER_LIST_H

#include <string>

constexpr int kEqualiserListBands = 10;

struct EqualiserList {
  double bandDb[kEqualiserListBands];
  double preampDb; // 0 when the list has no eleventh value
};

// Reads text into *list, each value within -limitDb..limitDb. Returns an empty string, or the
// complaint (naming the option as --eq).
std::string ParseEqualiserList(const char* text, double limitDb, EqualiserList* list);

// The host's slider position 0..63 for a gain of -12..12 dB: 0 is +12 dB, 31 is 0 dB and 63
// is -12 dB, 31 steps above the middle and 32 below (the nearest step; outside, the end).
int HostSliderPosition(double db);

#endif
