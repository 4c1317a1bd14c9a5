// ReplayGain values from tag text, RVA2 and the LAME tag, and the gain a mode applies.
#include "stream/replay_gain.h"

#include <cmath>
#include <cstring>

namespace {

// Digits kept of a number: more could not be held exactly; later fraction digits are dropped.
constexpr int kMostDigits = 15;

bool IsSpace(char c) {
  return c == ' ' || c == '\t';
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A decimal number at *p: digits, an optional '.' and digits, at least one digit in all.
// By hand, as strtod depends on the locale's decimal point.
bool ParseDecimal(const char** p, double* value) {
  const char* c = *p;
  double mantissa = 0;
  int digits = 0;
  int fraction = 0;
  bool any = false;
  while (*c >= '0' && *c <= '9') {
    // Only digits from the first nonzero one on are counted, so leading zeros cost nothing; a
    // sixteenth counted digit before the point fails the whole number.
    if (digits >= kMostDigits) return false; // far outside any range taken
    mantissa = mantissa * 10 + (*c - '0');
    if (mantissa != 0) ++digits;
    any = true;
    ++c;
  }
  if (*c == '.') {
    ++c;
    while (*c >= '0' && *c <= '9') {
      if (digits < kMostDigits) {
        mantissa = mantissa * 10 + (*c - '0');
        if (mantissa != 0) ++digits;
        // Counts just the digits that entered the mantissa, so the scale matches it: "0.050" gives
        // mantissa 50 and fraction 3, hence 50 / 1000 = 0.05. Digits beyond the limit are consumed
        // but change neither.
        ++fraction;
      }
      any = true;
      ++c;
    }
  }
  // An empty text or a lone "." ends here, with *value and *p untouched.
  if (!any) return false;
  double scale = 1;
  for (int i = 0; i < fraction; ++i)
    scale *= 10;
  *value = mantissa / scale;
  *p = c;
  return true;
}

const char* SkipSpaces(const char* c) {
  while (IsSpace(*c))
    ++c;
  return c;
}

// The values index kItemNames, and TakeReplayGainText loops from the first to the last, so both
// lists must keep the same order.
enum Item { kTrackGain, kTrackPeak, kAlbumGain, kAlbumPeak };

const char* const kItemNames[] = {"replaygain_track_gain", "replaygain_track_peak",
                                  "replaygain_album_gain", "replaygain_album_peak"};

// The name carries its length and needs no NUL. Only its side is folded, so the word compared with
// must already be lower case.
bool SameName(const uint8_t* name, size_t bytes, const char* lower) {
  if (std::strlen(lower) != bytes) return false;
  for (size_t i = 0; i < bytes; ++i) {
    if (Lower(static_cast<char>(name[i])) != lower[i]) return false;
  }
  return true;
}

// The first value stored for an item stays; later ones are dropped. The order in which sources are
// taken therefore sets their priority.
void Store(Item item, double value, StreamReplayGain* out) {
  int32_t* has = item == kTrackGain   ? &out->hasTrackGain
                 : item == kTrackPeak ? &out->hasTrackPeak
                 : item == kAlbumGain ? &out->hasAlbumGain
                                      : &out->hasAlbumPeak;
  double* field = item == kTrackGain   ? &out->trackGain
                  : item == kTrackPeak ? &out->trackPeak
                  : item == kAlbumGain ? &out->albumGain
                                       : &out->albumPeak;
  if (*has) return;
  *has = 1;
  *field = value;
}

bool GainInRange(double db) {
  return db >= -kLargestReplayGainDb && db <= kLargestReplayGainDb;
}

bool PeakInRange(double peak) {
  return peak >= 0 && peak <= kLargestReplayGainPeak;
}

// Whether text (length bytes) holds word, without case.
bool Contains(const uint8_t* text, size_t length, const char* word) {
  const size_t n = std::strlen(word);
  // Written as a sum because length - n would wrap around for a text shorter than the word.
  for (size_t at = 0; at + n <= length; ++at) {
    if (SameName(text + at, n, word)) return true;
  }
  return false;
}

} // namespace

// Takes "-6.48 dB", "+3" or "1.5db": sign, number, optional unit, with blanks allowed around the
// number and unit but not after the sign. Anything left over fails, and *db is written only on
// success.
bool ParseReplayGainDb(const char* text, double* db) {
  if (text == nullptr) return false;
  const char* c = SkipSpaces(text);
  const bool negative = *c == '-';
  if (*c == '-' || *c == '+') ++c;
  double value;
  if (!ParseDecimal(&c, &value)) return false;
  c = SkipSpaces(c);
  // c[1] is read only after c[0] matched, so the check never passes the terminating NUL.
  if (Lower(c[0]) == 'd' && Lower(c[1]) == 'b') c += 2;
  c = SkipSpaces(c);
  if (*c != '\0') return false;
  if (negative) value = -value;
  if (!GainInRange(value)) return false;
  *db = value;
  return true;
}

// A minus sign is not skipped, so a negative peak fails in ParseDecimal.
bool ParseReplayGainPeak(const char* text, double* peak) {
  if (text == nullptr) return false;
  const char* c = SkipSpaces(text);
  if (*c == '+') ++c;
  double value;
  if (!ParseDecimal(&c, &value)) return false;
  c = SkipSpaces(c);
  if (*c != '\0' || !PeakInRange(value)) return false;
  *peak = value;
  return true;
}

bool IsReplayGainName(const uint8_t* name, size_t nameBytes) {
  for (const char* known : kItemNames) {
    if (SameName(name, nameBytes, known)) return true;
  }
  return false;
}

// The result tells whether the name is a ReplayGain one, not whether a value was stored: a known
// name with an unreadable value returns true and leaves the field open for a later source.
bool TakeReplayGainText(const uint8_t* name, size_t nameBytes, const char* value,
                        StreamReplayGain* out) {
  for (int item = kTrackGain; item <= kAlbumPeak; ++item) {
    if (!SameName(name, nameBytes, kItemNames[item])) continue;
    double number;
    const bool gain = item == kTrackGain || item == kAlbumGain;
    if (gain ? ParseReplayGainDb(value, &number) : ParseReplayGainPeak(value, &number)) {
      Store(static_cast<Item>(item), number, out);
    }
    return true;
  }
  return false;
}

void TakeRva2Frame(const uint8_t* body, size_t size, StreamReplayGain* out) {
  size_t at = 0;
  while (at < size && body[at] != 0)
    ++at;
  if (at == size) return; // no terminated identification
  // Album is tested first and wins when the identification holds both words.
  const bool album = Contains(body, at, "album");
  if (!album && !Contains(body, at, "track")) return;
  ++at;
  // Channels: type, adjustment (signed, dB x 512), bits of peak, the peak's bytes.
  while (size - at >= 4) {
    const uint8_t type = body[at];
    // The cast restores the sign: bytes F9 80 are 63872 unsigned, -1664 signed, and so -3.25 dB
    // after the division by 512.
    const int16_t adjustment = static_cast<int16_t>(body[at + 1] << 8 | body[at + 2]);
    const uint32_t bits = body[at + 3];
    const size_t peakBytes = (bits + 7) / 8;
    at += 4;
    // at never exceeds size, so the subtraction cannot wrap. A block whose peak is cut off ends
    // the frame before its gain is stored.
    if (peakBytes > size - at) return;
    // Blocks of other channel types are stepped over; the first of type 1 settles the frame.
    if (type == 1) {
      const double db = adjustment / 512.0;
      if (GainInRange(db)) Store(album ? kAlbumGain : kTrackGain, db, out);
      // Full scale is 2^(bits-1), as mp3gain writes its 16-bit peaks; wider ones are not read.
      if (bits > 0 && bits <= 32) {
        uint64_t peak = 0;
        for (size_t i = 0; i < peakBytes; ++i)
          peak = peak << 8 | body[at + i];
        // With 16 bits, a stored 16384 gives 16384 / 32768 = 0.5.
        const double value = static_cast<double>(peak) / static_cast<double>(1ull << (bits - 1));
        if (PeakInRange(value)) Store(album ? kAlbumPeak : kTrackPeak, value, out);
      }
      return;
    }
    at += peakBytes;
  }
}

void TakeLameReplayGain(const InfoFrame& info, StreamReplayGain* out) {
  if (!info.hasLame) return;
  // The field holds tenths of a dB: -65 becomes -6.5.
  const double track = info.trackGain / 10.0;
  const double album = info.albumGain / 10.0;
  if (info.hasTrackGain && GainInRange(track)) Store(kTrackGain, track, out);
  if (info.hasAlbumGain && GainInRange(album)) Store(kAlbumGain, album, out);
  // 0 means the encoder did not compute it; the one peak goes with both gains.
  if (info.peak != 0) {
    const double peak = static_cast<double>(info.peak) / kLamePeakUnity;
    if (PeakInRange(peak)) {
      Store(kTrackPeak, peak, out);
      if (info.hasAlbumGain) Store(kAlbumPeak, peak, out);
    }
  }
}

// Fills only the gaps in *out, item by item, so a gain and its peak may come from different
// sources.
void MergeReplayGain(const StreamReplayGain& more, StreamReplayGain* out) {
  if (more.hasTrackGain) Store(kTrackGain, more.trackGain, out);
  if (more.hasTrackPeak) Store(kTrackPeak, more.trackPeak, out);
  if (more.hasAlbumGain) Store(kAlbumGain, more.albumGain, out);
  if (more.hasAlbumPeak) Store(kAlbumPeak, more.albumPeak, out);
}

// The mode's own gain comes first, then the other kind; preampDb is the result only when neither
// exists and is not added to a gain.
double ReplayGainAppliedDb(const StreamReplayGain& gain, int32_t mode, double preampDb,
                           bool clipPrevention) {
  if (mode != STREAM_REPLAY_GAIN_TRACK && mode != STREAM_REPLAY_GAIN_ALBUM) return 0;
  const bool album = mode == STREAM_REPLAY_GAIN_ALBUM;
  const bool first = album ? gain.hasAlbumGain : gain.hasTrackGain;
  const bool second = album ? gain.hasTrackGain : gain.hasAlbumGain;
  double db = preampDb;
  bool takeAlbum = album;
  if (first) {
    db = album ? gain.albumGain : gain.trackGain;
  } else if (second) {
    db = album ? gain.trackGain : gain.albumGain;
    // Keeps the peak lookup below on the same kind as the gain actually used.
    takeAlbum = !album;
  }
  if (!clipPrevention) return db;
  bool hasPeak = takeAlbum ? gain.hasAlbumPeak : gain.hasTrackPeak;
  double peak = takeAlbum ? gain.albumPeak : gain.trackPeak;
  if (!hasPeak) {
    hasPeak = takeAlbum ? gain.hasTrackPeak : gain.hasAlbumPeak;
    peak = takeAlbum ? gain.trackPeak : gain.albumPeak;
  }
  // A peak of 0 (silence) sets no limit.
  if (hasPeak && peak > 0) {
    // The largest gain that keeps the peak at full scale: a peak of 0.5 allows about +6.02 dB, a
    // peak of 2 demands -6.02 dB or less.
    const double most = -20 * std::log10(peak);
    if (db > most) db = most;
  }
  return db;
}

// Amplitude factor, hence 20 and not 10: 0 dB gives 1, -20 dB gives 0.1.
double ReplayGainScale(double db) {
  return std::pow(10.0, db / 20);
}
