// The median of a noise band's bins (the value std::nth_element puts at kBandBins / 2) by a
// selection whose partitions do not branch on the data: the same value in about a third of the
// time, since the bins' order is random and nth_element's branches are mispredicted half the time.
#pragma once

#include "encode/band_spectrum.h"

// The (kBandBins / 2)-th smallest (from 0) of bins[0 .. kBandBins - 1], none of them NaN.
double BandMedian(const double* bins);
