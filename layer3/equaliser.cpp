// The equaliser on the spectral lines, before the inverse transform: each line is scaled by the
// curve's gain at its centre frequency. Gains change only at granule boundaries, where the
// window's overlap-add crossfades the old and the new; the synthetic upper band of a Kelvo
// stream follows the same curve through the generator's targets.
#include <cmath>

#include "enhance/enhancement.h"
#include "layer3/stages.h"

namespace {

constexpr double kCentreHz[DECODER_EQ_BANDS] = {60,   170,  310,   600,   1000,
                                                3000, 6000, 12000, 14000, 16000};

// A line's gain: the curve and the preamp in dB, as a factor; 0 dB is exactly 1.
double LineGain(const DecoderEqualiser& settings, double hz) {
  return std::pow(10.0, (EqualiserCurveDb(settings, hz) + settings.preampDb) / 20.0);
}

void BuildLineGains(EqualiserTables* tables, double rate) {
  const DecoderEqualiser& settings = tables->settings;
  // A long block's 576 lines split half the rate evenly; a short window's 192 likewise.
  for (uint32_t k = 0; k < 576; ++k)
    tables->longGain[k] = LineGain(settings, (k + 0.5) * rate / 1152.0);
  for (uint32_t f = 0; f < 192; ++f)
    tables->shortGain[f] = LineGain(settings, (f + 0.5) * rate / 384.0);
}

// The generator plays at the output rate: noise gain j governs (8 + j) / 32 to (9 + j) / 32
// of it.
void BuildEnhancementGains(const DecoderEqualiser& settings, bool active, double outputRate,
                           EnhancementEqualiser* out) {
  out->on = active ? 1 : 0;
  for (int j = 0; j < 8; ++j)
    out->noise[j] = LineGain(settings, (8.5 + j) / 32.0 * outputRate);
  for (int f = 0; f < 128; ++f)
    out->tone[f] = LineGain(settings, EnhancementToneHz(f, outputRate));
}

bool Flat(const DecoderEqualiser& settings) {
  if (settings.preampDb != 0.0) return false;
  for (double db : settings.bandDb)
    if (db != 0.0) return false;
  return true;
}

} // namespace

// A monotone cubic through the ten gains over the logarithm of the frequency (slopes by
// Fritsch and Carlson, flat at the outer centres and beyond), so that the curve never
// overshoots a slider and a lone slider's neighbours stay where they are.
double EqualiserCurveDb(const DecoderEqualiser& settings, double hz) {
  constexpr int kBands = DECODER_EQ_BANDS;
  const double* db = settings.bandDb;
  if (!(hz > kCentreHz[0])) return db[0];
  if (hz >= kCentreHz[kBands - 1]) return db[kBands - 1];
  int i = 0;
  while (i < kBands - 2 && hz >= kCentreHz[i + 1])
    ++i;
  double x[kBands], d[kBands - 1];
  for (int k = 0; k < kBands; ++k)
    x[k] = std::log(kCentreHz[k]);
  for (int k = 0; k < kBands - 1; ++k)
    d[k] = (db[k + 1] - db[k]) / (x[k + 1] - x[k]);
  auto slope = [&](int k) {
    if (k == 0 || k == kBands - 1) return 0.0;
    if (d[k - 1] * d[k] <= 0.0) return 0.0;
    const double h0 = x[k] - x[k - 1], h1 = x[k + 1] - x[k];
    const double w0 = 2 * h1 + h0, w1 = h1 + 2 * h0;
    return (w0 + w1) / (w0 / d[k - 1] + w1 / d[k]);
  };
  const double h = x[i + 1] - x[i];
  const double t = (std::log(hz) - x[i]) / h;
  const double t2 = t * t, t3 = t2 * t;
  return (2 * t3 - 3 * t2 + 1) * db[i] + (t3 - 2 * t2 + t) * h * slope(i) +
         (-2 * t3 + 3 * t2) * db[i + 1] + (t3 - t2) * h * slope(i + 1);
}

void EqualiserPrepare(DecoderInstance* instance) {
  EqualiserTables* tables = &instance->equaliser;
  const bool taken = EqualiserCollect(instance, &tables->settings, &tables->taken);
  if (taken) tables->active = tables->settings.on != 0 && !Flat(tables->settings);
  const int32_t rate = instance->frame.sampleRate;
  if (!taken && (!tables->active || (tables->rate == rate && tables->version == instance->version)))
    return;
  tables->rate = rate;
  tables->version = instance->version;
  if (tables->active) BuildLineGains(tables, rate);
  // A half-rate base plays at twice its rate once enhanced; only then does the generator run.
  const double outputRate = instance->version == 10 ? rate : 2.0 * rate;
  if (instance->enhancementState != nullptr)
    BuildEnhancementGains(tables->settings, tables->active != 0, outputRate,
                          &instance->enhancementState->equaliser);
}

void Equalise(const EqualiserTables& tables, uint32_t blockType, bool mixed, double lines[576]) {
  if (!tables.active) return;
  if (blockType != 2) {
    for (uint32_t k = 0; k < 576; ++k)
      lines[k] *= tables.longGain[k];
    return;
  }
  // Short order: index 3f + w holds line f of window w. A mixed block's two lowest subbands
  // are long lines.
  uint32_t first = 0;
  if (mixed) {
    for (uint32_t k = 0; k < 36; ++k)
      lines[k] *= tables.longGain[k];
    first = 12;
  }
  for (uint32_t f = first; f < 192; ++f) {
    const double gain = tables.shortGain[f];
    lines[3 * f] *= gain;
    lines[3 * f + 1] *= gain;
    lines[3 * f + 2] *= gain;
  }
}
