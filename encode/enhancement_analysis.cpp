// The analysis of one stream: per enhancement frame, the input's upper-band spectrum becomes
// up to four tones and seven noise levels, written as full or short frames.
//
// What the frames cannot carry: noise band 7 (the top 1/32 of the rate) has no level field
// (noiseBandCount is at most 7), so after every full frame its level is 0 and the generator
// plays it at gain 2^(-188/12), about -94 dB: silence. The analysis leaves that band out and
// does not fold its energy into band 6, whose own energy would then be wrong. Levels of 192 and
// more cannot be reached by short frames (their deltas work modulo 192), so levels stop at 188
// (gain 1), far above any input band.
#include "encode/enhancement_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "encode/band_median.h"
#include "encode/band_spectrum.h"
#include "encode/envelope_fit.h"
#include "encode/level_calibration.h"
#include "encode/level_decibels.h"
#include "encode/tone_tracker.h"
#include "encode/transient_detector.h"
#include "encode/upper_band_energies_fast.h"
#include "enhance/enhancement.h"
#include "enhance/frame_writer.h"

namespace {

constexpr int32_t kCodedBands = 7;
constexpr int32_t kResolution = 0; // 2 dB steps: the cheapest deltas, well inside the targets
// Levels move in steps of 1 << EnhancementLevelShift; the highest a short frame reaches is the
// last step below kCodedLevels.
inline int32_t LevelStep() {
  return 1 << EnhancementLevelShift(kResolution);
}
inline int32_t TopLevel() {
  return (kCodedLevels - 1) / LevelStep() * LevelStep();
}
// A level stays while it is this near the target; in debt, up to kWideHysteresisDb more, and
// a level kept to save a byte may be kFitMarginDb further off than that. The nearest of the
// 2 dB steps is at most 1 dB off: a wider hold kept slowly moving levels further off than any
// nearest level, set after set, for a few bits (FitBytes still drops a change that costs a
// byte and gains little).
constexpr double kHysteresisDb = 0.625;
constexpr double kWideHysteresisDb = 1.5;
constexpr double kFitMarginDb = 0.75;
constexpr double kQuietBandDb = 40.0; // a band this far below the loudest holds its level
constexpr double kQuietHysteresisDb = 6.0;
constexpr double kLevelCarryDb = 1.5; // a tone level's rounding carried on, at most
// A tone index's rounding carried on, at most (grid steps): more makes the indices of a steady
// tone average nearer its frequency, but lets a frame stray further from it.
constexpr double kFrequencyCarry = 0.3;

// The input kept: span-relative samples -kLead .. kLookEnd of the current Layer III frame.
constexpr int32_t kLead = 576;
constexpr int32_t kLookEnd = static_cast<int32_t>(kEnhancementBlockFrames) + kEnhancementLookahead;
constexpr uint32_t kHistory = static_cast<uint32_t>(kLead + kLookEnd);
constexpr uint32_t kBlocks = kHistory / kTransientBlock;
constexpr uint32_t kShortestWindow = 192;
constexpr double kLargest = 16.0; // input samples are clamped to +-this
constexpr double kSlopeDb = 6.0;  // halves of a window this far apart: the level is moving

// Tone detection: a peak must stand this far above the mean noise of its band.
constexpr double kToneRatio = 20.0;
constexpr double kSilence = 1e-9;   // a bin below this (about 1 LSB of 16 bits) holds no tone
constexpr double kToneFloor = 3e-5; // nor one 45 dB below the loudest band

// Bit budget, at 44.1 kHz output: the frames stay below these rates with some margin.
constexpr double kMonoBitRate = 3400.0;
constexpr double kStereoBitRate = 5800.0;
constexpr double kCreditFrames = 16.0; // unused budget saved up for at most this many frames
// What a set costs about without tones, and a full frame more than a short one.
constexpr double kMonoSetBits = 40.0;
constexpr double kStereoSetBits = 64.0;
constexpr double kMonoFullExtraBits = 72.0;
constexpr double kStereoFullExtraBits = 112.0;
// The same in silence (IsSilent): a short frame of 3 bytes, a full frame of 7.
constexpr double kSilentSetBits = 24.0;
constexpr double kSilentFullExtraBits = 32.0;
constexpr double kStartCreditFrames = 4.0;
constexpr uint32_t kShortModeHangover = 2; // Layer III frames
// Sounding tones go on until the debt reaches this many frames of budget, and a tone starts
// while it is below the smaller figure: a tone is worth more than noise levels' accuracy, which
// the debt lowers.
constexpr double kDebtFrames = 4.0;
constexpr double kStartDebtFrames = 2.0;
constexpr int32_t kNoAttack = -100000;
// Bounds of HeldFactor: 40 dB up (a click at the very start of its window) or 20 down.
constexpr double kMostHeldFactor = 1e4;
constexpr double kLeastHeldFactor = 1e-2;
// A sound that lasts keeps its window's level unless what is held after its attack is this
// far from it: a block or two of noise can be that far off by chance, and would move onsets.
constexpr double kHeldDb = 2.0;
// The envelope fit's offsets: from -kEnvelopeReachDb to half as far up.
constexpr double kEnvelopeReachDb = 6.0;
// The least share of the squares' window mean square that the band powers must hold.
constexpr double kLeastUpperShare = 0.5;
// The decoder's 16-bit output adds its rounding noise (a twelfth of a step squared, flat) to
// every band, a sixteenth of it each: the noise levels make up the rest of the input's power
// (which holds the input's own rounding already where it is 16-bit; without this, bands a few
// dB above it came out loud by the rounding, 0.6 dB at 8 dB above).
constexpr double kOutputRounding = 1.0 / (12.0 * 1073741824.0) / 16.0;

// An attack or a release, span-relative.
struct Event {
  int32_t at;
  bool attack;
};

} // namespace

struct EnhancementAnalyser {
  int32_t rate;
  int32_t channels;
  EnhancementCalibration calibration;
  LevelDecibels noiseDb; // the calibration's noise gains and tone amplitudes in dB
  LevelDecibels toneDb;
  BandSpectrum spectrum;
  TransientDetector detector;
  ToneTracker tracker;
  double history[2][kHistory];
  double mix[kHistory];
  double energies[kBlocks];
  double squares[kHistory]; // the mix's upper band, squared, per sample
  // The current set's window: its spectra, their band noise, and the bins of a tone's lobe.
  double power[2][kSpectrumBins];
  double mixPower[kSpectrumBins];
  double cleaned[kSpectrumBins];
  uint32_t windowLength;
  // Each slot's tone as the window sees it (a unit sine's spectrum at its frequency), made once
  // per set when first needed, and its share in the lobe.
  double kernel[kToneSlots][kSpectrumBins];
  double kernelLobe[kToneSlots];
  bool kernelMade[kToneSlots];
  double sine[kSpectrumSize];
  double noise[2][kNoiseBands];
  double slopeFactor[2][kNoiseBands]; // see AnalyseWindow and HeldFactor
  uint32_t lobe;
  // Per channel and band, the level nearest the wanted power, for FitBytes.
  int32_t nearest[2][kNoiseBands];
  double nearestError[2][kNoiseBands];
  double heldError[2][kNoiseBands];
  double heldLimit[2][kNoiseBands]; // how far off FitBytes may leave a band's level
  // Each slot's rounding of its frequency carried to the next set, so that the grid indices
  // average to the frequency itself.
  double frequencyCarry[kToneSlots];
  // The same for each tone's level (dB), per channel: a steady tone's levels average to its own.
  double levelCarry[2][kToneSlots];
  double wantedToneDb[2][kToneSlots]; // of the set being built
  // The parser's reference set as the decoder holds it after the frames written so far.
  EnhancementParams current;
  uint32_t sequence;
  bool started;
  uint32_t framesSinceFull;
  Event previousEvent; // the last frame's last event, span-relative (far away: none)
  bool endedOnRelease; // the last set's last event was a release
  uint32_t framesSinceAttack;
  double budget;          // bits per Layer III frame
  double credit;          // bits saved up
  bool coded[kToneSlots]; // tone slots the last set sounded
  bool calibrated;        // the level laws are measured (with the first frame)
  uint32_t silentSets;    // sets in a row that sounded nothing (IsSilent)
  bool lastSetClick;      // the last set was a click: the next set's release is its own
  bool lastSetRelease;    // the last set had a release in its span
  // Each channel's upper band, squared, per sample, for the envelope fit; made once per frame
  // when a set first needs it.
  double channelSquares[2][kHistory];
  bool channelSquaresMade;
};

namespace {

double Db(double power) {
  return PowerDb(power);
}

// How far in dB the measured value of level v (a gain or an amplitude) is from the wanted power.
double LevelError(const LevelDecibels& law, int32_t v, double wanted) {
  return LevelErrorDb(law, v, Db(wanted));
}

// The coded level whose measured value is nearest the wanted power in dB.
int32_t NearestLevel(const LevelDecibels& law, double wanted) {
  return NearestLevelDb(law, LevelStep(), TopLevel(), Db(wanted));
}

// The nearest level, unless the previous one (-1: none) is within the hysteresis.
int32_t ChooseLevel(const LevelDecibels& law, double wanted, int32_t previous, double hysteresis) {
  if (previous >= 0 && previous <= TopLevel() && previous % LevelStep() == 0 &&
      LevelError(law, previous, wanted) <= hysteresis) {
    return previous;
  }
  return NearestLevel(law, wanted);
}

// The power band j of the decoder's output holds for the gains g.
double ModelPower(const EnhancementCalibration& cal, const double g[kNoiseBands], int32_t j) {
  double sum = 0.0;
  for (int32_t i = 0; i < kNoiseBands; ++i)
    sum += cal.noisePower[i][j] * g[i] * g[i];
  for (int32_t i = 0; i + 1 < kNoiseBands; ++i)
    sum += 2.0 * cal.noiseCross[i][j] * g[i] * g[i + 1];
  return sum;
}

// Noise gains whose output, each band's leakage and its coherent overlap with its neighbours
// included, gives the wanted band powers: band by band, the gain that solves its band's
// quadratic with the others held, none below level 0's gain.
void SolveNoiseGains(const EnhancementCalibration& cal, const double wanted[kNoiseBands],
                     double g[kNoiseBands]) {
  const double least = cal.noiseGain[0];
  for (int32_t i = 0; i < kNoiseBands; ++i)
    g[i] = least;
  for (int32_t i = 0; i < kCodedBands; ++i)
    g[i] = std::max(std::sqrt(wanted[i] / cal.noisePower[i][i]), least);
  for (int32_t pass = 0; pass < 12; ++pass) {
    for (int32_t j = 0; j < kCodedBands; ++j) {
      // a g^2 + b g + c = wanted, with c the power of everything that does not involve g_j.
      const double a = cal.noisePower[j][j];
      const double b = 2.0 * ((j > 0 ? cal.noiseCross[j - 1][j] * g[j - 1] : 0.0) +
                              cal.noiseCross[j][j] * g[j + 1]);
      const double saved = g[j];
      g[j] = 0.0;
      const double c = ModelPower(cal, g, j) - wanted[j];
      g[j] = saved;
      const double discriminant = b * b - 4.0 * a * c;
      const double root = discriminant > 0.0 ? (-b + std::sqrt(discriminant)) / (2.0 * a) : 0.0;
      g[j] = std::max(root, least);
    }
  }
}

// Mean noise of a band of the spectrum: the median of its bins over ln 2, the median of an
// exponential distribution, so that a tone in the band hardly moves it.
double BandNoise(const double* power, int32_t band) {
  return BandMedian(power + BandFirstBin(band)) / 0.6931471805599453;
}

// The noise band a bin of the upper half lies in, 0..7.
int32_t BandOfBin(int32_t bin) {
  const int32_t band =
      (bin - static_cast<int32_t>(BandFirstBin(0))) / static_cast<int32_t>(kBandBins);
  return std::max(0, std::min(band, kNoiseBands - 1));
}

struct Peak {
  uint32_t bin;
  double frequency; // tone-grid steps
  double strength;
};

// Tonal peaks of the summed spectrum on the tone grid (indices 0.5 .. 127.5), strongest first,
// with the side lobes of stronger peaks left out.
uint32_t FindPeaks(const double* power, const double noise[kNoiseBands], uint32_t lobe,
                   Peak* peaks) {
  Peak found[64];
  uint32_t count = 0;
  const uint32_t first = BandFirstBin(0) + 2;
  const uint32_t last = kSpectrumBins - 3;
  for (uint32_t k = first; k < last && count < 64; ++k) {
    const double p = power[k];
    if (!(p > power[k - 1] && p > power[k + 1] && p >= power[k - 2] && p >= power[k + 2])) continue;
    const double floor = noise[BandOfBin(static_cast<int32_t>(k))];
    if (p < kSilence || p < kToneRatio * floor) continue;
    // Parabola through the log powers: the peak between bins.
    const double a = std::log(power[k - 1] + 1e-300);
    const double b = std::log(p);
    const double c = std::log(power[k + 1] + 1e-300);
    const double denominator = a - 2.0 * b + c;
    const double delta = denominator < 0.0 ? 0.5 * (a - c) / denominator : 0.0;
    const double frequency = ToneIndexOfBin(k + delta);
    if (frequency < 0.5 || frequency > 127.5) continue;
    found[count++] = Peak{k, frequency, p / floor};
  }
  std::sort(found, found + count, [](const Peak& x, const Peak& y) {
    return x.strength != y.strength ? x.strength > y.strength : x.bin < y.bin;
  });
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count && kept < kMostTonePeaks; ++i) {
    bool sideLobe = false;
    for (uint32_t j = 0; j < kept; ++j) {
      const uint32_t distance =
          found[i].bin > peaks[j].bin ? found[i].bin - peaks[j].bin : peaks[j].bin - found[i].bin;
      if (distance <= 3 * lobe && power[found[i].bin] * 30.0 < power[peaks[j].bin]) sideLobe = true;
    }
    if (!sideLobe) peaks[kept++] = found[i];
  }
  return kept;
}

// The set's window: centred on the end of its span, cut short before the first event that
// follows and started inside the span at its first attack, or else at its last release, so that
// no event's energy spills into the gains before it: after an attack (a click, whose release
// follows within the span) the set holds the energy from the attack on; after a release alone,
// what is left.
void SetWindow(int32_t spanStart, int32_t length, const Event* events, uint32_t count, bool click,
               int32_t* start, int32_t* end) {
  const int32_t centre = spanStart + length;
  *start = centre - length;
  *end = centre + length;
  bool attackSeen = false;
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t a = events[i].at;
    // An event at the span's end belongs to the next set.
    if (a >= centre && a < *end) *end = a;
    if (a >= *start && a < centre && !attackSeen) {
      *start = a;
      attackSeen = events[i].attack;
    }
  }
  // A click's window ends with its span: a longer one would put the click at the far edge of
  // a Hann window twice the span long, where what follows it gives the shape.
  if (click) *end = std::min(*end, centre);
  if (*end - *start < static_cast<int32_t>(kShortestWindow)) {
    *end = std::min(*start + static_cast<int32_t>(kShortestWindow), kLookEnd);
    *start = *end - static_cast<int32_t>(kShortestWindow);
  }
}

// A click: the set's first event is an attack at `attack` that a release follows (after any
// attacks of the same span, the onset rising further) which the decoder can follow: by the
// next set's end, and, within this span, as its last event. nextLength: the next set's length.
// The decoder plays it as a burst: the gains ramp over the attack's quarter, hold, and ramp
// down over the quarter of the next set that its first event names (the first quarter when it
// has none). Gives the burst's span-relative start and end and its length at full gain (a
// linear ramp of the gain carries a third of its length's energy).
bool ClickBurst(const Event* events, uint32_t count, int32_t spanStart, int32_t length,
                int32_t nextLength, int32_t attack, int32_t* from, int32_t* to, double* played) {
  const int32_t quarter = length / 4, nextQuarter = nextLength / 4;
  const int32_t spanEnd = spanStart + length;
  int32_t release = -1, after = -1; // the first release; the next set's first event
  bool endsOnRelease = false;       // the span's last event
  for (uint32_t e = 0; e < count; ++e) {
    const int32_t at = events[e].at;
    if (at <= attack) continue;
    if (at < spanEnd) endsOnRelease = !events[e].attack;
    if (after < 0 && at >= spanEnd && at < spanEnd + nextLength) after = at;
    if (release >= 0) continue;
    // Attacks that follow within the span are the same onset rising further.
    if (events[e].attack && at < spanEnd) continue;
    if (events[e].attack || at >= spanEnd + nextLength) return false;
    release = at;
  }
  if (release < 0 || (release < spanEnd && !endsOnRelease)) return false;
  const int32_t rampUp = spanStart + (attack - spanStart) / quarter * quarter;
  const int32_t rampDown =
      after < 0 ? spanEnd : spanEnd + (after - spanEnd) / nextQuarter * nextQuarter;
  *from = rampUp;
  *to = rampDown + nextQuarter;
  *played = (rampDown - rampUp - quarter) + quarter / 3.0 + nextQuarter / 3.0;
  return true;
}

// The level the decoder holds after an attack: the input's upper-band energy over from .. to,
// spread over the samples the decoder plays at full gain there, over the window's Hann-weighted
// mean square (span-relative window start .. end), from the per-sample squares: a factor on the
// window's band powers.
// The Hann-weighted mean square of the per-sample squares over span-relative start .. end,
// weighted as BandSpectrumPower weighs the window's samples.
double WindowMeanSquare(const double* squares, int32_t start, int32_t end) {
  const int32_t count = end - start;
  double weighted = 0.0, weights = 0.0;
  for (int32_t n = 0; n < count; ++n) {
    const double w = 0.5 - 0.5 * std::cos(6.283185307179586 * (n + 0.5) / count);
    weighted += w * w * squares[start + n + kLead];
    weights += w * w;
  }
  return weights > 0.0 ? weighted / weights : 0.0;
}

// The mean square of the eight noise bands of a spectrum.
double UpperBandPower(const double power[kSpectrumBins]) {
  double sum = 0.0;
  for (int32_t j = 0; j < kNoiseBands; ++j)
    sum += BandPower(power, j);
  return sum;
}

double HeldFactor(const double* squares, int32_t from, int32_t to, double played, int32_t start,
                  int32_t end) {
  double energy = 0.0;
  for (int32_t n = std::max(from, -kLead); n < std::min(to, kLookEnd); ++n)
    energy += squares[n + kLead];
  const double window = WindowMeanSquare(squares, start, end);
  if (!(played > 0.0) || !(window > 1e-30)) return 1.0;
  return std::max(kLeastHeldFactor, std::min(energy / played / window, kMostHeldFactor));
}

bool IsAttack(const Event* events, uint32_t count, int32_t at) {
  for (uint32_t e = 0; e < count; ++e)
    if (events[e].at == at) return events[e].attack;
  return false;
}

// The window's spectra, their band noise and peaks, and the tone tracks updated with them.
void AnalyseWindow(EnhancementAnalyser* a, uint32_t offset, uint32_t count, bool eventFree) {
  const int32_t nc = a->channels;
  // A level that moves across the window (a fade, a fricative's end) is heard at the span's
  // end, between what the two halves hold, not at the louder half's: the geometric mean of the
  // halves where they differ clearly, as a factor on the whole window's band powers. A window
  // an event bounds keeps its energy: there the gains jump.
  for (int32_t c = 0; c < nc; ++c) {
    for (int32_t j = 0; j < kNoiseBands; ++j)
      a->slopeFactor[c][j] = 1.0;
    if (!eventFree || count < 2 * kShortestWindow) continue;
    double halves[2][kNoiseBands];
    for (uint32_t h = 0; h < 2; ++h) {
      BandSpectrumPower(&a->spectrum, a->history[c] + offset + h * (count / 2), 1, count / 2,
                        a->power[c]);
      for (int32_t j = 0; j < kNoiseBands; ++j)
        halves[h][j] = BandPower(a->power[c], j);
    }
    for (int32_t j = 0; j < kNoiseBands; ++j) {
      const double before = halves[0][j], after = halves[1][j];
      if (std::fabs(Db(before) - Db(after)) < kSlopeDb) continue;
      a->slopeFactor[c][j] = std::sqrt(before * after) / (0.5 * (before + after));
    }
  }
  for (int32_t c = 0; c < nc; ++c)
    BandSpectrumPower(&a->spectrum, a->history[c] + offset, 1, count, a->power[c]);
  for (uint32_t k = 0; k < kSpectrumBins; ++k)
    a->mixPower[k] = nc == 1 ? a->power[0][k] : a->power[0][k] + a->power[1][k];
  double mixNoise[kNoiseBands];
  for (int32_t j = 0; j < kNoiseBands; ++j) {
    mixNoise[j] = BandNoise(a->mixPower, j);
    for (int32_t c = 0; c < nc; ++c)
      a->noise[c][j] = BandNoise(a->power[c], j);
  }
  a->windowLength = count;
  for (int32_t k = 0; k < kToneSlots; ++k)
    a->kernelMade[k] = false;
  // Bins of the window's main lobe on either side of a peak.
  a->lobe = (2 * kSpectrumSize + count - 1) / count + 1;
  Peak peaks[kMostTonePeaks];
  const uint32_t peakCount = FindPeaks(a->mixPower, mixNoise, a->lobe, peaks);
  // Peaks far below the loudest band (side products of strong tones, or the grain of 16-bit
  // samples in a silent band) are not worth their bits.
  double loudest = 0.0;
  for (int32_t j = 0; j < kCodedBands; ++j)
    loudest = std::max(loudest, BandPower(a->mixPower, j));
  TonePeak tonePeaks[kMostTonePeaks];
  uint32_t toneCount = 0;
  for (uint32_t p = 0; p < peakCount; ++p) {
    TonePeak& tone = tonePeaks[toneCount];
    tone.frequency = peaks[p].frequency;
    tone.strength = peaks[p].strength;
    const int32_t band = BandOfBin(static_cast<int32_t>(peaks[p].bin));
    for (int32_t c = 0; c < 2; ++c) {
      double sum = 0.0;
      if (c < nc) {
        for (uint32_t k = peaks[p].bin - a->lobe; k <= peaks[p].bin + a->lobe && k < kSpectrumBins;
             ++k)
          sum += a->power[c][k];
        sum -= (2 * a->lobe + 1) * a->noise[c][band];
      }
      tone.power[c] = std::max(sum, 0.0);
    }
    if (tone.power[0] + tone.power[1] >= kToneFloor * loudest) ++toneCount;
  }
  ToneTrackerUpdate(&a->tracker, tonePeaks, toneCount);
}

// The grid index a slot's tone is sent at: its frequency plus the carried rounding, rounded,
// never 0 (index 0 sounds nothing).
int32_t ToneIndex(const EnhancementAnalyser* a, int32_t slot) {
  const double f =
      a->tracker.slots[slot].frequency + (a->coded[slot] ? a->frequencyCarry[slot] : 0.0);
  const int32_t index = static_cast<int32_t>(std::lround(f));
  return std::max(1, std::min(index, kToneIndices - 1));
}

// The lobe bins around a slot's frequency.
void LobeOf(const EnhancementAnalyser* a, int32_t slot, int32_t* first, int32_t* last) {
  const double bin = ToneBin(a->tracker.slots[slot].frequency);
  const int32_t centre = static_cast<int32_t>(std::lround(bin));
  const int32_t lobe = static_cast<int32_t>(a->lobe);
  *first = std::max(centre - lobe, 0);
  *last = std::min(centre + lobe, static_cast<int32_t>(kSpectrumBins) - 1);
}

// The spectrum a unit sine at the slot's frequency gives under this set's window.
void MakeKernel(EnhancementAnalyser* a, int32_t slot) {
  if (a->kernelMade[slot]) return;
  const double cycles = ToneCycles(a->tracker.slots[slot].frequency);
  for (uint32_t n = 0; n < a->windowLength; ++n)
    a->sine[n] = std::sin(6.283185307179586 * cycles * n);
  BandSpectrumPower(&a->spectrum, a->sine, 1, a->windowLength, a->kernel[slot]);
  int32_t first = 0, last = 0;
  LobeOf(a, slot, &first, &last);
  double lobe = 0.0;
  for (int32_t b = first; b <= last; ++b)
    lobe += a->kernel[slot][b];
  a->kernelLobe[slot] = lobe > 0.0 ? lobe : 1.0;
  a->kernelMade[slot] = true;
}

// The set for the current window with the tones in sound[]: their levels, and the noise levels
// for what is left once their lobes are taken out of the spectrum.
void BuildSet(EnhancementAnalyser* a, const bool sound[kToneSlots], bool full, int32_t mode,
              int32_t transientQuarter, double hysteresis, EnhancementParams* set) {
  const int32_t nc = a->channels;
  const EnhancementCalibration& cal = a->calibration;
  *set = EnhancementParams{};
  set->noiseBandCount = kCodedBands;
  set->levelResolution = kResolution;
  set->channelCount = nc;
  set->frameMode = mode;
  set->transientQuarter = transientQuarter;
  for (int32_t k = 0; k < kToneSlots; ++k) {
    if (sound[k]) {
      set->toneEnabled[k] = 1;
      set->toneFrequency[k] = ToneIndex(a, k);
    } else {
      // What the parser leaves in a disabled tone's fields.
      set->toneFrequency[k] = full ? 0 : a->current.toneFrequency[k];
    }
  }
  for (int32_t c = 0; c < nc; ++c) {
    std::memcpy(a->cleaned, a->power[c], sizeof a->cleaned);
    for (int32_t k = 0; k < kToneSlots; ++k) {
      if (!sound[k]) continue;
      MakeKernel(a, k);
      const ToneSlot& slot = a->tracker.slots[k];
      const int32_t f = set->toneFrequency[k];
      // The lobe holds slot.power; the whole sine, power / kernelLobe times a unit sine's.
      const double scale = slot.power[c] / a->kernelLobe[k];
      const double amplitude = std::sqrt(scale) / cal.toneResponse[f];
      const double carry = a->coded[k] ? a->levelCarry[c][k] : 0.0;
      a->wantedToneDb[c][k] = Db(amplitude * amplitude) + carry;
      set->toneLevel[c][k] =
          slot.power[c] > 0.0
              ? NearestLevel(a->toneDb, std::pow(10.0, a->wantedToneDb[c][k] / 10.0))
              : 0;
      // The tone's energy leaves the noise bands: its side lobes as the unit sine's scaled, its
      // main lobe (where the smallest error in frequency leaves much) down to the noise there.
      int32_t first = 0, last = 0;
      LobeOf(a, k, &first, &last);
      const int32_t band = BandOfBin((first + last) / 2);
      for (int32_t b = static_cast<int32_t>(BandFirstBin(0));
           b < static_cast<int32_t>(kSpectrumBins); ++b) {
        a->cleaned[b] = b >= first && b <= last
                            ? std::min(a->cleaned[b], a->noise[c][band])
                            : std::max(a->cleaned[b] - scale * a->kernel[k][b], 0.0);
      }
    }
    double wanted[kNoiseBands], gains[kNoiseBands];
    for (int32_t j = 0; j < kNoiseBands; ++j)
      wanted[j] = std::max(BandPower(a->cleaned, j) * a->slopeFactor[c][j] - kOutputRounding, 0.0);
    SolveNoiseGains(cal, wanted, gains);
    double loudest = 0.0; // tones included
    for (int32_t j = 0; j < kCodedBands; ++j)
      loudest = std::max(loudest, BandPower(a->power[c], j));
    for (int32_t j = 0; j < kCodedBands; ++j) {
      const double power = gains[j] * gains[j];
      const int32_t previous = a->started ? a->current.noiseLevel[c][j] : -1;
      // A band far below the loudest is heard (and measured) hardly at all: its level need
      // only be near.
      const double held =
          Db(wanted[j]) < Db(loudest) - kQuietBandDb ? kQuietHysteresisDb : hysteresis;
      set->noiseLevel[c][j] = ChooseLevel(a->noiseDb, power, previous, held);
      a->heldLimit[c][j] = held + kFitMarginDb;
      a->nearest[c][j] = NearestLevel(a->noiseDb, power);
      a->nearestError[c][j] = LevelError(a->noiseDb, a->nearest[c][j], power);
      a->heldError[c][j] = previous >= 0 ? LevelError(a->noiseDb, previous, power) : 1e9;
    }
  }
}

// A set that sounds nothing: no tone, every noise level 0.
bool IsSilent(const EnhancementAnalyser* a, const EnhancementParams* set) {
  for (int32_t k = 0; k < kToneSlots; ++k)
    if (set->toneEnabled[k]) return false;
  for (int32_t c = 0; c < a->channels; ++c)
    for (int32_t j = 0; j < kNoiseBands; ++j)
      if (set->noiseLevel[c][j] != 0) return false;
  return true;
}

// The decoder's reference set has no noise bands: its short frames carry no levels.
bool InSilence(const EnhancementAnalyser* a) {
  return a->started && a->current.noiseBandCount == 0;
}

// Around a release the level the set's energy asks for may sound at the wrong time: the
// sound's level gliding down over the whole span, or held after it. The transient
// quarter and a level offset per channel (over its noise gains) are chosen so that the
// decoder's envelope from where the last set left the gains gives the input's energy under
// windows of the measure's length at every position (envelope_fit.h); the set built for the
// candidate tones gives the levels offset.
void FitEnvelope(EnhancementAnalyser* a, const bool sound[kToneSlots], bool full, int32_t mode,
                 int32_t spanStart, int32_t length, int32_t start, int32_t end, double hysteresis,
                 int32_t* transientQuarter) {
  const int32_t nc = a->channels;
  const EnhancementCalibration& cal = a->calibration;
  if (!a->channelSquaresMade) {
    double energies[kBlocks];
    for (int32_t c = 0; c < nc; ++c)
      UpperBandBlockEnergies(&a->detector, a->history[c], kHistory, kBlocks, energies,
                             a->channelSquares[c]);
    a->channelSquaresMade = true;
  }
  EnhancementParams set{};
  BuildSet(a, sound, full, mode, *transientQuarter, hysteresis, &set);
  // Silence is cheapest as it is (IsSilent).
  if (IsSilent(a, &set)) return;
  GlideEnds ends[2];
  EnvelopeRegion regions[2];
  bool fits = true;
  for (int32_t c = 0; c < nc; ++c) {
    GlideEnds& e = ends[c];
    for (int32_t j = 0; j < kNoiseBands; ++j) {
      e.startGain[j] = cal.noiseGain[a->current.noiseLevel[c][j]];
      e.endGain[j] = cal.noiseGain[set.noiseLevel[c][j]];
    }
    for (int32_t k = 0; k < kToneSlots; ++k) {
      e.startTone[k] =
          a->current.toneEnabled[k] ? cal.toneAmplitude[a->current.toneLevel[c][k]] : 0.0;
      e.endTone[k] = set.toneEnabled[k] ? cal.toneAmplitude[set.toneLevel[c][k]] : 0.0;
      e.toneIndex[k] = set.toneEnabled[k] ? set.toneFrequency[k] : a->current.toneFrequency[k];
    }
    // The squares' high-pass lets the top of the lower band through: they are scaled to the
    // band powers of the set's window, and where they are mostly that leak, left alone.
    const double bands = UpperBandPower(a->power[c]);
    const double squares = WindowMeanSquare(a->channelSquares[c], start, end);
    fits = fits && bands >= kLeastUpperShare * squares && squares > 0.0 &&
           MakeEnvelopeRegion(a->channelSquares[c], kHistory, spanStart + kLead, length,
                              bands / squares, &regions[c]);
  }
  if (!fits) return;
  double best = 0.0, bestOffset[2] = {0.0, 0.0};
  int32_t bestQuarter = *transientQuarter;
  for (int32_t q = -1; q < 4; ++q) {
    double error = 0.0, offset[2] = {0.0, 0.0};
    for (int32_t c = 0; c < nc; ++c) {
      error += BestEnvelopeOffset(cal, ends[c], regions[c], q, -kEnvelopeReachDb, 1.0,
                                  static_cast<int32_t>(1.5 * kEnvelopeReachDb) + 1, &offset[c]);
    }
    // The quarter the events gave wins ties.
    if (q == -1 || error < best || (error == best && q == *transientQuarter)) {
      best = error;
      bestQuarter = q;
      bestOffset[0] = offset[0];
      bestOffset[1] = offset[1];
    }
  }
  *transientQuarter = bestQuarter;
  for (int32_t c = 0; c < nc; ++c)
    for (int32_t j = 0; j < kNoiseBands; ++j)
      a->slopeFactor[c][j] *= std::pow(10.0, bestOffset[c] / 10.0);
}

uint32_t WriteSet(const EnhancementAnalyser* a, const EnhancementParams* set, bool full,
                  uint8_t frame[64]) {
  return full ? EnhancementWriteFullFrame(set, frame, 64, nullptr)
              : EnhancementWriteShortFrame(&a->current, set, a->sequence, frame, 64, nullptr);
}

// A short frame is whole bytes: a level change that costs a byte and gains little is left out
// (the level stays where it was, within the band's heldLimit), and one the hysteresis held back
// is made when it fits in the bits that would be padding. Returns the frame's length.
uint32_t FitBytes(const EnhancementAnalyser* a, EnhancementParams* set, uint8_t frame[64],
                  uint32_t length) {
  const int32_t nc = a->channels;
  for (bool shrinking = true; shrinking;) {
    shrinking = false;
    // The change whose undoing costs the least accuracy.
    int32_t bestC = -1, bestJ = -1;
    double bestLoss = 0.0;
    for (int32_t c = 0; c < nc; ++c) {
      for (int32_t j = 0; j < kCodedBands; ++j) {
        if (set->noiseLevel[c][j] == a->current.noiseLevel[c][j]) continue;
        if (a->heldError[c][j] > a->heldLimit[c][j]) continue;
        const double loss = a->heldError[c][j] - a->nearestError[c][j];
        if (bestC < 0 || loss < bestLoss) {
          bestC = c;
          bestJ = j;
          bestLoss = loss;
        }
      }
    }
    if (bestC < 0) break;
    EnhancementParams trial = *set;
    trial.noiseLevel[bestC][bestJ] = a->current.noiseLevel[bestC][bestJ];
    uint8_t shorter[64];
    const uint32_t n = WriteSet(a, &trial, false, shorter);
    if (n > 0 && n < length) {
      *set = trial;
      std::memcpy(frame, shorter, n);
      length = n;
      shrinking = true;
    }
  }
  // Then the levels the hysteresis held, most wrong first, each as far as it fits.
  struct Held {
    double gain;
    int32_t c, j;
  } held[2 * kNoiseBands];
  uint32_t count = 0;
  for (int32_t c = 0; c < nc; ++c) {
    for (int32_t j = 0; j < kCodedBands; ++j) {
      const double gain = a->heldError[c][j] - a->nearestError[c][j];
      if (set->noiseLevel[c][j] == a->current.noiseLevel[c][j] &&
          set->noiseLevel[c][j] != a->nearest[c][j] && gain > 0.0) {
        held[count++] = Held{gain, c, j};
      }
    }
  }
  std::sort(held, held + count, [](const Held& x, const Held& y) {
    return x.gain != y.gain ? x.gain > y.gain : (x.c != y.c ? x.c < y.c : x.j < y.j);
  });
  for (uint32_t i = 0; i < count; ++i) {
    EnhancementParams trial = *set;
    trial.noiseLevel[held[i].c][held[i].j] = a->nearest[held[i].c][held[i].j];
    uint8_t longer[64];
    const uint32_t n = WriteSet(a, &trial, false, longer);
    if (n == 0 || n > length) continue;
    *set = trial;
    std::memcpy(frame, longer, n);
    length = n;
  }
  return length;
}

// The set is written: the decoder's reference set and sequence follow, and the tones' state.
void Commit(EnhancementAnalyser* a, const EnhancementParams* set, bool full,
            const bool sound[kToneSlots]) {
  if (full) {
    a->current = *set;
    a->sequence = 1;
    a->framesSinceFull = 0;
  } else {
    EnhancementApplyShortFrame(&a->current, set);
    a->sequence = (a->sequence + 1) % 3;
  }
  a->started = true;
  for (int32_t k = 0; k < kToneSlots; ++k) {
    if (sound[k]) {
      const double f = a->tracker.slots[k].frequency + (a->coded[k] ? a->frequencyCarry[k] : 0.0);
      a->frequencyCarry[k] =
          std::max(-kFrequencyCarry, std::min(kFrequencyCarry, f - set->toneFrequency[k]));
      for (int32_t c = 0; c < a->channels; ++c) {
        const double sent = a->calibration.toneAmplitude[set->toneLevel[c][k]];
        const double missed = a->wantedToneDb[c][k] - Db(sent * sent);
        a->levelCarry[c][k] = std::max(-kLevelCarryDb, std::min(kLevelCarryDb, missed));
      }
      ToneTrackerSounded(&a->tracker, k, set->toneFrequency[k]);
    }
    a->coded[k] = sound[k];
  }
}

} // namespace

EnhancementAnalyser* EnhancementAnalyserCreate(int32_t outputRate, int32_t channels) {
  if (channels < 1 || channels > 2 || outputRate < 8000 || outputRate > 96000) return nullptr;
  auto* a = new (std::nothrow) EnhancementAnalyser;
  if (!a) return nullptr;
  std::memset(a, 0, sizeof *a);
  if (!BandSpectrumInit(&a->spectrum)) {
    delete a;
    return nullptr;
  }
  a->rate = outputRate;
  a->channels = channels;
  TransientDetectorInit(&a->detector);
  ToneTrackerReset(&a->tracker);
  a->previousEvent = Event{kNoAttack, false};
  const double bitRate = channels == 1 ? kMonoBitRate : kStereoBitRate;
  a->budget = bitRate * kEnhancementBlockFrames / outputRate;
  // A little to start on, so that the first tones need not wait: the rates above leave room.
  a->credit = kStartCreditFrames * a->budget;
  return a;
}

void EnhancementAnalyserDestroy(EnhancementAnalyser* analyser) {
  if (!analyser) return;
  BandSpectrumFree(&analyser->spectrum);
  delete analyser;
}

uint32_t EnhancementAnalyseFrame(EnhancementAnalyser* a, const float* samples, uint8_t* out,
                                 uint32_t capacity) {
  if (!a || !samples || !out) return 0;
  // The level laws are measured with the first frame, on the thread that analyses (the
  // encoder's worker, beside lame's start), not in EnhancementAnalyserCreate on the caller's.
  if (!a->calibrated) {
    if (!MeasureEnhancementCalibration(&a->spectrum, &a->calibration)) return 0;
    LevelDecibelsInit(a->calibration.noiseGain, &a->noiseDb);
    LevelDecibelsInit(a->calibration.toneAmplitude, &a->toneDb);
    a->calibrated = true;
  }
  const int32_t nc = a->channels;

  // The history moves on by one frame; the block fills its end.
  const uint32_t keep = kHistory - kEnhancementBlockFrames;
  for (int32_t c = 0; c < nc; ++c) {
    std::memmove(a->history[c], a->history[c] + kEnhancementBlockFrames, keep * sizeof(double));
    for (uint32_t n = 0; n < kEnhancementBlockFrames; ++n) {
      // A sample that is no number, or far past full scale, would poison every sum after it.
      const double v = samples[n * nc + c];
      a->history[c][keep + n] = std::isfinite(v) ? std::max(-kLargest, std::min(v, kLargest)) : 0.0;
    }
  }
  for (uint32_t n = 0; n < kHistory; ++n)
    a->mix[n] = nc == 1 ? a->history[0][n] : 0.5 * (a->history[0][n] + a->history[1][n]);

  // Attacks and releases anywhere in the history, span-relative, in order; the span's first
  // attack asks for 384-sample frames.
  UpperBandBlockEnergiesFast(&a->detector, a->mix, kHistory, kBlocks, a->energies, a->squares);
  a->channelSquaresMade = false;
  Event events[kBlocks + 1];
  uint32_t eventCount = 0;
  if (a->previousEvent.at > -kLead) events[eventCount++] = a->previousEvent;
  int32_t spanAttack = -1;
  const int32_t spanEnd = static_cast<int32_t>(kEnhancementBlockFrames);
  for (uint32_t b = 4; b + 1 < kBlocks; ++b) {
    const bool attack = FindAttack(a->energies, b, b + 1) >= 0;
    if (!attack && FindRelease(a->energies, b, b + 1) < 0) continue;
    const int32_t at = static_cast<int32_t>(b * kTransientBlock) - kLead;
    if (at < 0) continue; // the previous frame's
    events[eventCount++] = Event{at, attack};
    if (attack && spanAttack < 0 && at < spanEnd) spanAttack = at;
  }
  // The budget decides between the 384-sample frames an attack wants and the cheaper 576:
  // three sets and two full frames (this one and the return to 576) instead of two sets.
  a->credit = std::min(a->credit + a->budget, kCreditFrames * a->budget);
  // Out of silence (full frames without bands, short frames without levels) the switch is
  // cheaper.
  const bool silence = InSilence(a);
  const double setBits = silence ? kSilentSetBits : nc == 1 ? kMonoSetBits : kStereoSetBits;
  const double switchBits = setBits + 2 * (silence   ? kSilentFullExtraBits
                                           : nc == 1 ? kMonoFullExtraBits
                                                     : kStereoFullExtraBits);
  // Once in 384-sample frames, a stream stays there while attacks keep coming (another set
  // costs less than the full frame back to 576 and the one to come again). The switch may go
  // into debt as far as a tone may start in: an attack is worth more than the levels' accuracy
  // the debt lowers after it.
  const bool inShortMode = a->started && a->current.frameMode == 1;
  a->framesSinceAttack = spanAttack >= 0 ? 0 : a->framesSinceAttack + 1;
  const bool shortMode =
      (spanAttack >= 0 &&
       (inShortMode || a->credit >= switchBits - kStartDebtFrames * a->budget)) ||
      (inShortMode && a->framesSinceAttack <= kShortModeHangover && a->credit >= setBits);
  const int32_t mode = shortMode ? 1 : 0;
  const int32_t sets = mode ? 3 : 2;
  const int32_t length = mode ? 384 : 576;
  const bool fullFirst =
      !a->started || a->current.frameMode != mode || a->framesSinceFull + 1 >= kFullFrameInterval;
  // In debt, levels move less readily.
  const double debt = std::max(0.0, std::min(1.0, -a->credit / (kDebtFrames * a->budget)));
  const double hysteresis = kHysteresisDb + kWideHysteresisDb * debt;

  // The next frame's set length, as far as can be told now (for a click whose burst ramps down
  // in it): 384 after 384 while an attack comes in its span or the bits keep it there (the
  // hangover's test, with the last set, a click, taken to cost about two).
  bool attackNext = false;
  for (uint32_t e = 0; e < eventCount; ++e)
    attackNext = attackNext || (events[e].attack && events[e].at >= spanEnd);
  int32_t nextLength = 576;
  uint32_t written = 0;
  for (int32_t i = 0; i < sets; ++i) {
    if (i + 1 == sets && mode == 1 &&
        (attackNext || a->credit - 8.0 * written - 2.0 * setBits + a->budget >= setBits)) {
      nextLength = 384;
    }
    const int32_t spanStart = i * length;
    // The set's first event (an attack before a release) sets its quarter. After a set that
    // ended on a release, a set without events falls in its first quarter.
    int32_t event = spanAttack >= spanStart && spanAttack < spanStart + length ? spanAttack : -1;
    bool endsOnRelease = a->endedOnRelease, anyEvent = false;
    for (uint32_t e = 0; e < eventCount; ++e) {
      if (events[e].at < spanStart || events[e].at >= spanStart + length) continue;
      if (event < 0) event = events[e].at;
      endsOnRelease = !events[e].attack;
      anyEvent = true;
    }
    int32_t transientQuarter = event >= 0 ? (event - spanStart) / (length / 4) : -1;
    if (!anyEvent && a->endedOnRelease) transientQuarter = 0;
    a->endedOnRelease = anyEvent && endsOnRelease;
    int32_t burstFrom = 0, burstTo = 0;
    double played = 0.0;
    const bool click =
        event >= 0 && IsAttack(events, eventCount, event) &&
        ClickBurst(events, eventCount, spanStart, length, i + 1 < sets ? length : nextLength, event,
                   &burstFrom, &burstTo, &played);
    int32_t start = 0, end = 0;
    SetWindow(spanStart, length, events, eventCount, click, &start, &end);
    AnalyseWindow(a, static_cast<uint32_t>(start + kLead), static_cast<uint32_t>(end - start),
                  start == spanStart && end == spanStart + 2 * length);
    // The window that an attack starts measures what follows far past the span, and weighs the
    // attack's first samples at almost nothing. A click's level is the energy it has, put into
    // the burst the decoder plays; a sound that lasts is held from the end of the attack's
    // quarter to the span's end at its mean square there (the ramp, over the attack's first
    // block, left out: a half-filled block would make the level late), where that differs
    // clearly from the window's (kHeldDb).
    const int32_t quarter = length / 4;
    const int32_t holdFrom = spanStart + (transientQuarter + 1) * quarter;
    double factor = 1.0;
    if (click) {
      factor = HeldFactor(a->squares, burstFrom, burstTo, played, start, end);
    } else if (event >= 0 && holdFrom < spanStart + length &&
               (IsAttack(events, eventCount, event) || !a->lastSetClick)) {
      factor = HeldFactor(a->squares, holdFrom, spanStart + length, spanStart + length - holdFrom,
                          start, end);
      if (std::fabs(Db(factor)) < kHeldDb) factor = 1.0;
      // After a release (not a click's own, which its burst measured) the window starts at
      // the span's last release and leaves out a fade that a chain of releases spans: what the
      // span holds after the first release's quarter counts, heard between the two levels.
      if (!IsAttack(events, eventCount, event)) factor = std::sqrt(factor);
    }
    for (int32_t c = 0; c < nc; ++c)
      for (int32_t j = 0; j < kNoiseBands; ++j)
        a->slopeFactor[c][j] *= factor;
    a->lastSetClick = click;

    // The tones worth sounding: those sounding already first, then the strongest.
    int32_t order[kToneSlots];
    int32_t candidates = 0;
    for (int32_t k = 0; k < kToneSlots; ++k)
      if (a->tracker.slots[k].active) order[candidates++] = k;
    const auto before = [a](int32_t x, int32_t y) {
      if (a->coded[x] != a->coded[y]) return a->coded[x];
      const double sx = a->tracker.slots[x].strength, sy = a->tracker.slots[y].strength;
      return sx != sy ? sx > sy : x < y;
    };
    // Insertion sort of at most four slots (std::sort's unrolled insertion step makes GCC warn
    // of bounds it never reaches under the sanitizer builds).
    for (int32_t i = 1; i < candidates; ++i) {
      const int32_t slot = order[i];
      int32_t j = i;
      for (; j > 0 && before(slot, order[j - 1]); --j)
        order[j] = order[j - 1];
      order[j] = slot;
    }
    {
      bool allTones[kToneSlots] = {};
      for (int32_t t = 0; t < candidates; ++t)
        allTones[order[t]] = true;
      // An attack's set keeps its quarter and the click's energy (the decoder's burst, see
      // ClickBurst), and a sound that lasts after it, its level: a release's set and the set
      // after it are fitted.
      bool release = false;
      for (uint32_t e = 0; e < eventCount; ++e) {
        release = release || (!events[e].attack && events[e].at >= spanStart &&
                              events[e].at < spanStart + length);
      }
      const bool attackSet = event >= 0 && IsAttack(events, eventCount, event);
      const bool fit = a->started && !attackSet && (release || a->lastSetRelease);
      a->lastSetRelease = release;
      if (fit) {
        FitEnvelope(a, allTones, (i == 0 && fullFirst) || InSilence(a), mode, spanStart, length,
                    start, end, hysteresis, &transientQuarter);
      }
    }

    // Tones that sound go on while the debt allows; a tone starts only where the bits are there
    // to keep it going a while (what is left after this frame's other sets, and a margin).
    // Short frames keep the reference set's band count: out of silence, a full frame.
    const bool inSilence = InSilence(a);
    bool full = (i == 0 && fullFirst) || inSilence;
    const double available = a->credit - 8.0 * written - (sets - 1 - i) * setBits;
    EnhancementParams set{};
    uint8_t frame[64];
    uint32_t n = 0;
    bool sound[kToneSlots] = {};
    for (int32_t tones = candidates; tones >= 0; --tones) {
      bool starts = false;
      for (int32_t k = 0; k < kToneSlots; ++k)
        sound[k] = false;
      for (int32_t t = 0; t < tones; ++t) {
        sound[order[t]] = true;
        starts = starts || !a->coded[order[t]];
      }
      BuildSet(a, sound, full, mode, transientQuarter, hysteresis, &set);
      n = WriteSet(a, &set, full, frame);
      if (n == 0) return 0;
      const double floor = (starts ? -kStartDebtFrames : -kDebtFrames) * a->budget;
      if (tones == 0 || available - 8.0 * n >= floor) break;
    }
    if (!full) {
      n = FitBytes(a, &set, frame, n);
      // Large deltas (a click out of silence) can cost more than the set's full frame.
      EnhancementParams whole{};
      uint8_t wholeFrame[64];
      BuildSet(a, sound, true, mode, transientQuarter, hysteresis, &whole);
      const uint32_t m = WriteSet(a, &whole, true, wholeFrame);
      if (m > 0 && m < n) {
        full = true;
        set = whole;
        n = m;
        std::memcpy(frame, wholeFrame, m);
      }
    }
    const bool silent = IsSilent(a, &set);
    if (silent) {
      // Silence is sent without noise levels (a short frame of 3 bytes, not 4): one full frame
      // with no bands, then short frames that carry none, once the silence has lasted a set
      // or where that full frame is the shorter (the fall to silence after a click).
      const bool whole = (i == 0 && fullFirst) || !inSilence;
      EnhancementParams quiet{};
      uint8_t quietFrame[64];
      BuildSet(a, sound, whole, mode, transientQuarter, hysteresis, &quiet);
      quiet.noiseBandCount = 0;
      const uint32_t m = IsSilent(a, &quiet) ? WriteSet(a, &quiet, whole, quietFrame) : 0;
      if (m > 0 && (inSilence || a->silentSets > 0 || m < n)) {
        full = whole;
        set = quiet;
        n = m;
        std::memcpy(frame, quietFrame, m);
      }
    }
    a->silentSets = silent ? a->silentSets + 1 : 0;
    if (n == 0 || n > capacity - written) return 0;
    std::memcpy(out + written, frame, n);
    written += n;
    Commit(a, &set, full, sound);
  }
  a->framesSinceFull += 1;
  a->credit -= 8.0 * written;
  // The span's last event bounds the next frame's first window.
  a->previousEvent = Event{kNoAttack, false};
  for (uint32_t e = 0; e < eventCount; ++e) {
    if (events[e].at >= 0 && events[e].at < spanEnd) {
      a->previousEvent = Event{events[e].at - spanEnd, events[e].attack};
    }
  }
  return written;
}
