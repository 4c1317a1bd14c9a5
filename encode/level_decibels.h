// A level law in decibels: each coded level's measured power in dB, worked out once per
// calibration, so that finding the level nearest a wanted power takes one logarithm instead of
// two for every level compared.
#pragma once

#include <cmath>
#include <cstdint>

#include "encode/level_calibration.h"

// Power in dB, floored at -300 dB: the one rule the analysis measures levels by.
double PowerDb(double power);

struct LevelDecibels {
  double db[kCodedLevels]; // PowerDb(law[v] * law[v])
};

// law: a measured value (a gain or an amplitude) for each of the kCodedLevels levels.
void LevelDecibelsInit(const double* law, LevelDecibels* out);

// How far in dB level v's power is from a wanted power given in dB.
inline double LevelErrorDb(const LevelDecibels& law, int32_t v, double wantedDb) {
  return std::fabs(law.db[v] - wantedDb);
}

// Of the levels 0, step, 2 step, .. top, the first whose power is nearest wantedDb.
int32_t NearestLevelDb(const LevelDecibels& law, int32_t step, int32_t top, double wantedDb);
