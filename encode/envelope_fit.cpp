// The decoder's envelope over a set's span as a quadratic in the glide's fraction.
#include "encode/envelope_fit.h"

#include <algorithm>
#include <cmath>

// Returns power over the span as a u^2 + b u + c by expanding each squared linear gain, so
// EnvelopeError can evaluate a step without visiting the bands again. noiseScale multiplies only
// the noise bands' end gains; start gains and tones stay as given.
GlidePower MakeGlidePower(const EnhancementCalibration& cal, const GlideEnds& ends,
                          double noiseScale) {
  // Gain i at fraction u is s_i + d_i u; band j holds the sum over i of noisePower[i][j] g_i^2
  // and 2 noiseCross[i][j] g_i g_(i+1).
  double s[kNoiseBands], d[kNoiseBands];
  for (int32_t i = 0; i < kNoiseBands; ++i) {
    s[i] = ends.startGain[i];
    // The scaled target is capped at full gain: an end gain of 0.8 with noiseScale 1.5 gives 1.0,
    // not 1.2, so from a start of 0.4 the slope is 0.6.
    d[i] = std::min(ends.endGain[i] * noiseScale, 1.0) - s[i];
  }
  GlidePower p{0.0, 0.0, 0.0};
  for (int32_t i = 0; i < kNoiseBands; ++i) {
    double self = 0.0, cross = 0.0;
    for (int32_t j = 0; j < kNoiseBands; ++j) {
      self += cal.noisePower[i][j];
      // The last band has no upper neighbour, so its cross term is left out.
      if (i + 1 < kNoiseBands) cross += cal.noiseCross[i][j];
    }
    p.a += self * d[i] * d[i];
    p.b += 2.0 * self * s[i] * d[i];
    p.c += self * s[i] * s[i];
    if (i + 1 < kNoiseBands) {
      // 2 x (s_i + d_i u)(s_k + d_k u), k = i + 1.
      const int32_t k = i + 1;
      p.a += 2.0 * cross * d[i] * d[k];
      p.b += 2.0 * cross * (s[i] * d[k] + d[i] * s[k]);
      p.c += 2.0 * cross * s[i] * s[k];
    }
  }
  // A sine of amplitude A and response r holds (A r)^2 / 2.
  for (int32_t k = 0; k < 4; ++k) {
    const double r = cal.toneResponse[std::max(0, std::min(ends.toneIndex[k], kToneIndices - 1))];
    const double t0 = ends.startTone[k] * r, dt = ends.endTone[k] * r - t0;
    // (t0 + dt u)^2 / 2 expands to these three terms, the middle one being t0 dt u.
    p.a += 0.5 * dt * dt;
    p.b += t0 * dt;
    p.c += 0.5 * t0 * t0;
  }
  return p;
}

// A negative transientQuarter ramps over the whole span. Otherwise the fraction stays 0 until that
// quarter, ramps within it and then holds 1: with 288 steps and quarter 2, step 180 is 36 of 72
// steps in, giving 0.5.
double GlideFraction(int32_t step, int32_t steps, int32_t transientQuarter) {
  if (transientQuarter < 0) return static_cast<double>(step) / steps;
  const int32_t quarter = steps / 4;
  const int32_t into = step - transientQuarter * quarter;
  return std::max(0.0, std::min(1.0, static_cast<double>(into) / quarter));
}

bool MakeEnvelopeRegion(const double* squares, int32_t count, int32_t spanStart, int32_t length,
                        double scale, EnvelopeRegion* region) {
  const int32_t blocks = count / kEnvelopeBlock;
  // Whole-block alignment keeps both spans inside the complete blocks counted above, and a length
  // divisible by four blocks makes each quarter a whole number of blocks. On failure the region is
  // left untouched.
  if (blocks > kMostEnvelopeBlocks || spanStart % kEnvelopeBlock != 0 ||
      length % (4 * kEnvelopeBlock) != 0 || spanStart < 0 || spanStart + 2 * length > count) {
    return false;
  }
  region->blocks = blocks;
  for (int32_t b = 0; b < blocks; ++b) {
    double sum = 0.0;
    for (int32_t t = b * kEnvelopeBlock; t < (b + 1) * kEnvelopeBlock; ++t)
      sum += squares[t];
    region->input[b] = sum * scale;
  }
  region->first = spanStart / kEnvelopeBlock;
  region->spanBlocks = length / kEnvelopeBlock;
  region->nextBlocks = region->spanBlocks;
  // The next set's hold: what its span holds after its first quarter.
  double held = 0.0;
  const int32_t from = region->first + region->spanBlocks + region->nextBlocks / 4;
  const int32_t to = region->first + region->spanBlocks + region->nextBlocks;
  for (int32_t b = from; b < to; ++b)
    held += region->input[b];
  // Block sums become a mean per sample here, because EnvelopeError takes its square root as a
  // gain.
  region->nextPower = held / ((to - from) * kEnvelopeBlock);
  return true;
}

// Returns the summed squared dB difference between modelled and input energy over overlapping
// windows; 0 is a perfect match.
double EnvelopeError(const EnvelopeRegion& r, const GlidePower& power, int32_t transientQuarter) {
  // The model's sum of squares per block over the region: the span by the glide, then the next
  // set's quarter-0 glide in gain from this set's end to its hold.
  double model[kMostEnvelopeBlocks];
  // One glide step stands for two samples, hence the doubling of both model sums below.
  const int32_t stepsPerBlock = kEnvelopeBlock / 2;
  const int32_t steps = r.spanBlocks * stepsPerBlock;
  for (int32_t b = 0; b < r.spanBlocks; ++b) {
    double sum = 0.0;
    for (int32_t n = b * stepsPerBlock; n < (b + 1) * stepsPerBlock; ++n) {
      const double u = GlideFraction(n, steps, transientQuarter);
      sum += (power.a * u + power.b) * u + power.c;
    }
    model[b] = std::max(sum, 0.0) * 2.0;
  }
  // At u = 1 the quadratic is a + b + c, the power this set ends on.
  const double endGain = std::sqrt(std::max(power.a + power.b + power.c, 0.0));
  const double nextGain = std::sqrt(r.nextPower);
  for (int32_t b = 0; b < r.nextBlocks; ++b) {
    double sum = 0.0;
    for (int32_t n = b * stepsPerBlock; n < (b + 1) * stepsPerBlock; ++n) {
      const double v = GlideFraction(n, steps, 0);
      const double g = endGain + (nextGain - endGain) * v;
      sum += g * g;
    }
    model[r.spanBlocks + b] = sum * 2.0;
  }
  const int32_t regionBlocks = r.spanBlocks + r.nextBlocks;
  const int32_t regionStart = r.first * kEnvelopeBlock;
  const int32_t regionEnd = regionStart + regionBlocks * kEnvelopeBlock;
  double error = 0.0;
  // The first window reaches just one hop into the region, and the last starts before its end, so
  // both edges are judged together with their surroundings.
  for (int32_t start = regionStart - kEnvelopeWindow + kEnvelopeHop; start < regionEnd;
       start += kEnvelopeHop) {
    double outside = 0.0, inside = 0.0, modelled = 0.0;
    const int32_t firstBlock = std::max(start / kEnvelopeBlock, 0);
    const int32_t lastBlock = std::min((start + kEnvelopeWindow) / kEnvelopeBlock, r.blocks);
    for (int32_t b = firstBlock; b < lastBlock; ++b) {
      const double centre = (b + 0.5) * kEnvelopeBlock - start;
      // Hann weight taken at the block's centre and applied to the whole block.
      const double w = 0.5 - 0.5 * std::cos(6.283185307179586 * centre / kEnvelopeWindow);
      const int32_t k = b - r.first;
      if (k >= 0 && k < regionBlocks) {
        inside += w * r.input[b];
        modelled += w * model[k];
      } else {
        // Input outside the region counts equally in both totals, so it softens a mismatch nearby
        // as loud surroundings would.
        outside += w * r.input[b];
      }
    }
    const double total = outside + inside;
    if (!(total > 1e-20)) continue;
    const double floor = 1e-5 * total;
    // The floor limits a window's shortfall to -50 dB, so one nearly empty model window adds at
    // most 2500 to the error.
    const double e = 10.0 * std::log10(std::max(outside + modelled, floor) / total);
    error += e * e;
  }
  return error;
}

// Tries every offset on the grid and returns the smallest error, with its offset in offsetDb. With
// offsetCount 0 it returns 0 and leaves offsetDb unwritten.
double BestEnvelopeOffset(const EnhancementCalibration& cal, const GlideEnds& ends,
                          const EnvelopeRegion& region, int32_t transientQuarter, double firstDb,
                          double stepDb, int32_t offsetCount, double* offsetDb) {
  double best = 0.0;
  for (int32_t o = 0; o < offsetCount; ++o) {
    const double db = firstDb + o * stepDb;
    const GlidePower p = MakeGlidePower(cal, ends, std::pow(10.0, db / 20.0));
    const double e = EnvelopeError(region, p, transientQuarter);
    // Ties go to the offset nearest 0: the set's own level.
    if (o == 0 || e < best || (e == best && std::fabs(db) < std::fabs(*offsetDb))) {
      // The first candidate is always taken, so offsetDb is set before a tie compares against it.
      best = e;
      *offsetDb = db;
    }
  }
  return best;
}
