// Layer III bit rates by header index, for the frame-header arithmetic alone.
#pragma once

#include <cstdint>

extern const int32_t BitrateKbps[2][15]; // [0] MPEG-1, [1] MPEG-2/2.5; index 0 (free) unused
