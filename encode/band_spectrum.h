// Power spectra of the encoder's analysis: one FFTW plan of kSpectrumSize points, Hann windows
// of any length up to it, and the eight noise bands of the upper half read off the bins.
#pragma once

#include <cstdint>

#include <fftw3.h>

constexpr uint32_t kSpectrumSize = 2048;
constexpr uint32_t kSpectrumBins = kSpectrumSize / 2 + 1;
// Noise band j covers (8 + j) / 32 to (9 + j) / 32 of the rate: bins kBandBins * (8 + j) on.
constexpr uint32_t kBandBins = kSpectrumSize / 32;
constexpr int32_t kNoiseBands = 8;

inline uint32_t BandFirstBin(int32_t band) {
  return kBandBins * static_cast<uint32_t>(8 + band);
}

// The tone grid: index f sounds at (128 + f) / 512 of the rate.
inline double ToneCycles(double index) {
  return (128.0 + index) / 512.0;
}
inline double ToneBin(double index) {
  return ToneCycles(index) * kSpectrumSize;
}
inline double ToneIndexOfBin(double bin) {
  return bin * 512.0 / kSpectrumSize - 128.0;
}

// Hann windows kept by length: the analysis asks for a window, its halves and the window
// again for each set, so a few lengths cover it, and each is computed once, not per spectrum.
constexpr uint32_t kKeptWindows = 4;

struct BandSpectrum {
  double* input;      // kSpectrumSize samples, fftw_malloc'd
  fftw_complex* bins; // kSpectrumBins
  fftw_plan plan;
  double* windows;                     // kKeptWindows * kSpectrumSize, fftw_malloc'd
  uint32_t windowLength[kKeptWindows]; // 0: not made yet
  double windowEnergy[kKeptWindows];   // the sum of w^2 over the window
  uint32_t nextWindow;                 // the slot a new length replaces
};

// FFTW's planner keeps global state and is not thread-safe: the plan is made here, once per
// spectrum, and the caller keeps creation on one thread at a time. False when out of memory.
bool BandSpectrumInit(BandSpectrum* spectrum);
void BandSpectrumFree(BandSpectrum* spectrum);

// The power spectrum of count samples (1..kSpectrumSize, read at stride) under a Hann window
// of that length, scaled so that the sum over the bins of a band is the band's mean square.
void BandSpectrumPower(BandSpectrum* spectrum, const double* samples, uint32_t stride,
                       uint32_t count, double power[kSpectrumBins]);

// Mean square of noise band j (0..7): the sum of its bins.
double BandPower(const double power[kSpectrumBins], int32_t band);
