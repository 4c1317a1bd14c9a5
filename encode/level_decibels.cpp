// Level laws in dB and the nearest-level search over them.
#include "encode/level_decibels.h"

#include <cmath>

// Squares linear gains into a decibel table once, so that the search for a wanted power only
// subtracts and compares.
double PowerDb(double power) {
  return 10.0 * std::log10(power > 1e-30 ? power : 1e-30);
}

void LevelDecibelsInit(const double* law, LevelDecibels* out) {
  for (int32_t v = 0; v < kCodedLevels; ++v)
    out->db[v] = PowerDb(law[v] * law[v]);
}

int32_t NearestLevelDb(const LevelDecibels& law, int32_t step, int32_t top, double wantedDb) {
  int32_t best = 0;
  double bestError = LevelErrorDb(law, 0, wantedDb);
  // step must be above zero for the scan to end; step 2 with top 5 compares levels 0, 2 and 4.
  for (int32_t v = step; v <= top; v += step) {
    const double error = LevelErrorDb(law, v, wantedDb);
    if (error < bestError) {
      best = v;
      bestError = error;
    }
  }
  return best;
}
