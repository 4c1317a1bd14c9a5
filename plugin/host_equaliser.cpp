// The host's equaliser sliders in decibels (see host_equaliser.h for the mapping).
#include "plugin/host_equaliser.h"

double HostSliderDb(int value) {
  if (value <= 0) return 12.0;
  if (value >= 63) return -12.0;
  if (value <= 31) return 12.0 * (31 - value) / 31.0;
  return -12.0 * (value - 31) / 32.0;
}

DecoderEqualiser HostEqualiser(int on, const char data[kHostEqualiserBands], int preamp) {
  DecoderEqualiser equaliser = {};
  equaliser.on = on != 0 ? 1 : 0;
  equaliser.preampDb = HostSliderDb(preamp);
  for (int band = 0; band < kHostEqualiserBands; ++band) {
    // A char is signed on some compilers: the byte as the host wrote it.
    equaliser.bandDb[band] =
        data != nullptr ? HostSliderDb(static_cast<unsigned char>(data[band])) : 0.0;
  }
  return equaliser;
}
