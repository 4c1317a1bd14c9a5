// The one conversion of a decoded sample (full scale 1.0) to a 16-bit output sample.
#pragma once

#include <cstdint>

// Truncation toward zero with saturation, written as two clamps so that conversion loops
// vectorise (clamping first also keeps the integer conversion in range); NaN goes to the
// positive limit.
inline int16_t ToPcm16(double v) {
  double q = v * 32768.0;
  q = q < 32767.0 ? q : 32767.0;
  q = q > -32768.0 ? q : -32768.0;
  return static_cast<int16_t>(static_cast<int32_t>(q));
}
