// --eq's list of gains, and the host's sliders they become in kelvo-play.
#include "common/equaliser_list.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

// *list is written only after the whole text has passed, so a complaint leaves it as it was.
std::string ParseEqualiserList(const char* text, double limitDb, EqualiserList* list) {
  char usageText[160];
  std::snprintf(usageText, sizeof usageText,
                "--eq takes %d gains in dB and an optional preamp, each from %g to %g, "
                "separated by commas (G1,...,G%d[,PRE])",
                kEqualiserListBands, -limitDb, limitDb, kEqualiserListBands);
  const std::string usage = usageText;
  double values[kEqualiserListBands + 1];
  int count = 0;
  const char* at = text;
  for (;;) {
    char* end = nullptr;
    const double value = std::strtod(at, &end);
    // strtod skips leading blanks and takes "nan" and "inf": a number or nothing.
    if (end == at || *at == ' ' || *at == '\t' || !std::isfinite(value))
      return usage + ", not '" + text + "'.";
    // values has eleven slots, so a twelfth number is turned away here before it can be stored
    // past the end.
    if (count == kEqualiserListBands + 1) return usage + "; '" + text + "' has more.";
    if (!(value >= -limitDb && value <= limitDb))
      return usage + "; " + std::string(at, static_cast<size_t>(end - at)) + " is out of range.";
    values[count++] = value;
    if (*end == '\0') break;
    if (*end != ',') return usage + ", not '" + text + "'.";
    // After a trailing comma strtod finds no number at the terminator, so "1," gets a complaint,
    // not a shorter list.
    at = end + 1;
  }
  if (count < kEqualiserListBands)
    return usage + "; '" + text + "' has " + std::to_string(count) + ".";
  for (int b = 0; b < kEqualiserListBands; ++b)
    list->bandDb[b] = values[b];
  list->preampDb = count > kEqualiserListBands ? values[kEqualiserListBands] : 0.0;
  return std::string();
}

int HostSliderPosition(double db) {
  // Both range tests are negated, so NaN fails this one and gives 0.
  if (!(db < 12.0)) return 0;
  if (!(db > -12.0)) return 63;
  // The halves differ in scale: 6 dB gives 15.5, which lround takes to 16, and -6 dB gives 47.
  const double position = db >= 0 ? 31.0 - db * 31.0 / 12.0 : 31.0 - db * 32.0 / 12.0;
  return static_cast<int>(std::lround(position));
}
