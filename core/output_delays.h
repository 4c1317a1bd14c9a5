// Delays of the decoder's output, in output samples, that gapless trimming (stream/) and the
// encoder's time alignment (encode/) both rest on.
#pragma once

#include <cstdint>

// The frame decoder's output lags the encoder's input by this much beyond the encoder delay.
constexpr int64_t kDecoderDelay = 529;

// The enhancement path: the full-rate delay line that holds back the base band at full rate,
// and the half-band interpolator's centre tap (33 input samples, its odd output), which delays
// the upper band at either rate and the base band at the doubled rate.
constexpr int64_t kFullRateDelayLineDelay = 68;
constexpr int64_t kInterpolatorDelay = 67;
