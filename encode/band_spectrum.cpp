// Windowed power spectra and band powers.
#include "encode/band_spectrum.h"

#include <cmath>
#include <cstring>

bool BandSpectrumInit(BandSpectrum* spectrum) {
  spectrum->input = static_cast<double*>(fftw_malloc(sizeof(double) * kSpectrumSize));
  spectrum->bins = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * kSpectrumBins));
  spectrum->windows =
      static_cast<double*>(fftw_malloc(sizeof(double) * kKeptWindows * kSpectrumSize));
  spectrum->plan = nullptr;
  for (uint32_t i = 0; i < kKeptWindows; ++i) {
    spectrum->windowLength[i] = 0;
    spectrum->windowEnergy[i] = 0.0;
  }
  spectrum->nextWindow = 0;
  if (spectrum->input && spectrum->bins && spectrum->windows) {
    // FFTW_ESTIMATE leaves the buffers alone and makes the plan the same on every run.
    spectrum->plan = fftw_plan_dft_r2c_1d(static_cast<int>(kSpectrumSize), spectrum->input,
                                          spectrum->bins, FFTW_ESTIMATE);
  }
  if (!spectrum->plan) {
    BandSpectrumFree(spectrum);
    return false;
  }
  return true;
}

void BandSpectrumFree(BandSpectrum* spectrum) {
  if (spectrum->plan) fftw_destroy_plan(spectrum->plan);
  fftw_free(spectrum->input);
  fftw_free(spectrum->bins);
  fftw_free(spectrum->windows);
  spectrum->plan = nullptr;
  spectrum->input = nullptr;
  spectrum->bins = nullptr;
  spectrum->windows = nullptr;
}

namespace {

// The kept window of count samples (1..kSpectrumSize), made in place of the oldest if new.
uint32_t WindowSlot(BandSpectrum* spectrum, uint32_t count) {
  for (uint32_t i = 0; i < kKeptWindows; ++i)
    if (spectrum->windowLength[i] == count) return i;
  const uint32_t slot = spectrum->nextWindow;
  spectrum->nextWindow = (slot + 1) % kKeptWindows;
  constexpr double kTwoPi = 6.283185307179586;
  double* window = spectrum->windows + slot * kSpectrumSize;
  double energy = 0.0;
  for (uint32_t n = 0; n < count; ++n) {
    // The periodic Hann window: its overlapped copies at half its length add to a constant.
    const double w = 0.5 - 0.5 * std::cos(kTwoPi * (n + 0.5) / count);
    window[n] = w;
    energy += w * w;
  }
  spectrum->windowLength[slot] = count;
  spectrum->windowEnergy[slot] = energy;
  return slot;
}

} // namespace

void BandSpectrumPower(BandSpectrum* spectrum, const double* samples, uint32_t stride,
                       uint32_t count, double power[kSpectrumBins]) {
  if (count > kSpectrumSize) count = kSpectrumSize;
  double windowEnergy = 0.0;
  if (count > 0) {
    const uint32_t slot = WindowSlot(spectrum, count);
    const double* window = spectrum->windows + slot * kSpectrumSize;
    for (uint32_t n = 0; n < count; ++n)
      spectrum->input[n] = samples[n * stride] * window[n];
    windowEnergy = spectrum->windowEnergy[slot];
  }
  std::memset(spectrum->input + count, 0, sizeof(double) * (kSpectrumSize - count));
  fftw_execute(spectrum->plan);
  // Parseval: the mean square of the windowed signal is the sum of |X|^2 over all bins / N; the
  // upper half mirrors the lower, hence the 2.
  const double scale = windowEnergy > 0.0 ? 2.0 / (kSpectrumSize * windowEnergy) : 0.0;
  for (uint32_t k = 0; k < kSpectrumBins; ++k) {
    const double re = spectrum->bins[k][0];
    const double im = spectrum->bins[k][1];
    power[k] = (re * re + im * im) * scale;
  }
}

double BandPower(const double power[kSpectrumBins], int32_t band) {
  const uint32_t first = BandFirstBin(band);
  double sum = 0.0;
  for (uint32_t k = first; k < first + kBandBins; ++k)
    sum += power[k];
  return sum;
}
