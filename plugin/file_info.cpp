// Playlist titles, file lengths and the information box, from the stream layer.
#include "plugin/file_info.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Text appended into a caller's buffer. Once something had to be cut, nothing more goes in,
// so that the text never goes on after a hole.
struct BoundedText {
  char* text;
  size_t size;
  size_t used;
  bool full;
  const char* newline;
};

BoundedText StartText(char* text, size_t size, const char* newline = kHostNewline) {
  BoundedText out = {text, size, 0, text == nullptr || size == 0, newline};
  if (!out.full) text[0] = '\0';
  return out;
}

size_t Room(const BoundedText& out) {
  return out.full ? 0 : out.size - 1 - out.used;
}

// Bytes as they are: text already in the host's encoding, or ASCII.
void PutBytes(BoundedText* out, const char* bytes, size_t count) {
  if (out->full) return;
  if (count > Room(*out)) {
    count = Room(*out);
    out->full = true;
  }
  memcpy(out->text + out->used, bytes, count);
  out->used += count;
  out->text[out->used] = '\0';
}

void Put(BoundedText* out, const char* text) {
  PutBytes(out, text, strlen(text));
}

// Tag text (UTF-8, shorter than STREAM_TAG_TEXT_BYTES), converted. Its host form is never
// longer than the UTF-8, so the whole of it fits the local buffer; what does not fit the rest
// of the output is cut at a character boundary by the conversion itself.
void PutTagText(BoundedText* out, const char* utf8) {
  if (out->full) return;
  char converted[STREAM_TAG_TEXT_BYTES];
  Utf8ToHostText(utf8, converted, sizeof converted);
  const size_t length = strlen(converted);
  if (length <= Room(*out)) {
    PutBytes(out, converted, length);
    return;
  }
  Utf8ToHostText(utf8, out->text + out->used, out->size - out->used);
  out->used += strlen(out->text + out->used);
  out->full = true;
}

// A decimal number, at least minDigits long (zeros in front). By hand: the C runtimes differ
// in printf's 64-bit conversions.
void PutNumber(BoundedText* out, int64_t value, int minDigits = 1) {
  char digits[24];
  size_t count = 0;
  const bool negative = value < 0;
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[sizeof digits - 1 - count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0 || static_cast<int>(count) < minDigits);
  if (negative) digits[sizeof digits - 1 - count++] = '-';
  PutBytes(out, digits + sizeof digits - count, count);
}

void EndLine(BoundedText* out) {
  Put(out, out->newline);
}

// A non-negative value with `decimals` digits after the point, rounded, by hand like the
// numbers above (and free of the host's locale).
void PutFixed(BoundedText* out, double value, int decimals) {
  int64_t unit = 1;
  for (int i = 0; i < decimals; ++i)
    unit *= 10;
  const int64_t scaled = static_cast<int64_t>(std::floor(value * static_cast<double>(unit) + 0.5));
  PutNumber(out, scaled / unit);
  Put(out, ".");
  PutNumber(out, scaled % unit, decimals);
}

// The values come from StreamGetReplayGain, which keeps them within +-51 dB and a peak of 64.
void PutGainDb(BoundedText* out, double db) {
  Put(out, db < 0 ? "-" : "+");
  PutFixed(out, std::fabs(db), 2);
  Put(out, " dB");
}

// The last path component: after the last '\' or '/'.
const char* BaseName(const char* path) {
  const char* name = path;
  for (const char* c = path; *c != '\0'; ++c) {
    if (*c == '\\' || *c == '/') name = c + 1;
  }
  return name;
}

// The file name without folder and extension; the extension starts at the name's last '.'
// unless that is its first character (".hidden" has none).
void PutFileTitle(BoundedText* out, const char* path) {
  const char* name = BaseName(path);
  size_t length = strlen(name);
  for (size_t i = length; i-- > 1;) {
    if (name[i] == '.') {
      length = i;
      break;
    }
  }
  PutBytes(out, name, length);
}

// Length in ms, truncated; -1 when unknown.
int64_t LengthMs(const StreamProperties& properties) {
  if (properties.length < 0 || properties.sampleRate <= 0) return -1;
  // A length read from a damaged info frame may be absurd: no overflow for it either.
  if (properties.length > INT64_MAX / 1000) return properties.length / properties.sampleRate * 1000;
  return properties.length * 1000 / properties.sampleRate;
}

// "MPEG-1 Layer III, 44100 Hz, stereo, 128 kbit/s CBR"; a half-rate enhanced stream gives
// the rate its frames carry and the rate it plays at.
void PutFormat(BoundedText* out, const StreamProperties& p) {
  // The version code is the name's digits: 10, 20, 25 for MPEG-1, MPEG-2, MPEG-2.5.
  Put(out, "Format: MPEG-");
  PutNumber(out, p.version / 10);
  if (p.version % 10 != 0) {
    Put(out, ".");
    PutNumber(out, p.version % 10);
  }
  Put(out, " Layer III, ");
  PutNumber(out, p.streamRate);
  Put(out, " Hz");
  if (p.sampleRate != p.streamRate) {
    Put(out, " (");
    PutNumber(out, p.sampleRate);
    Put(out, " Hz out with the Kelvo enhancement)");
  }
  if (p.channels == 1) {
    Put(out, ", mono, ");
  } else if (p.channels == 2) {
    Put(out, ", stereo, ");
  } else {
    Put(out, ", ");
    PutNumber(out, p.channels);
    Put(out, " channels, ");
  }
  PutNumber(out, p.bitrate);
  const bool variable = p.infoFrame == STREAM_INFO_XING || p.infoFrame == STREAM_INFO_VBRI;
  Put(out, variable ? " kbit/s VBR" : " kbit/s CBR");
  EndLine(out);
}

// "Length: 3:25.417 (9063886 samples)".
void PutLength(BoundedText* out, const StreamProperties& p) {
  Put(out, "Length: ");
  const int64_t ms = LengthMs(p);
  if (ms < 0) {
    Put(out, "unknown");
  } else {
    PutNumber(out, ms / 60000);
    Put(out, ":");
    PutNumber(out, ms / 1000 % 60, 2);
    Put(out, ".");
    PutNumber(out, ms % 1000, 3);
    Put(out, " (");
    PutNumber(out, p.length);
    Put(out, " samples)");
  }
  EndLine(out);
}

void PutGapless(BoundedText* out, const StreamProperties& p) {
  if (p.gapless) {
    Put(out, "Gapless: yes (encoder delay ");
    PutNumber(out, p.encoderDelay);
    Put(out, " and padding ");
    PutNumber(out, p.encoderPadding);
    Put(out, " samples trimmed)");
  } else {
    Put(out, "Gapless: no");
  }
  EndLine(out);
}

// The LAME tag's encoder string comes from the file: anything but printable ASCII shows as '?'.
void PutEncoder(BoundedText* out, const StreamProperties& p) {
  if (p.encoder[0] == '\0') return;
  char encoder[sizeof p.encoder];
  size_t length = 0;
  while (length + 1 < sizeof encoder && p.encoder[length] != '\0') {
    const char c = p.encoder[length];
    encoder[length++] = c >= 0x20 && c < 0x7F ? c : '?';
  }
  Put(out, "Encoder: ");
  PutBytes(out, encoder, length);
  EndLine(out);
}

// "ReplayGain (track): -6.20 dB, peak 0.988000", for each of track and album that is there.
void PutReplayGain(BoundedText* out, const StreamReplayGain& g) {
  const struct {
    const char* label;
    int32_t hasGain, hasPeak;
    double gain, peak;
  } kinds[] = {{"ReplayGain (track): ", g.hasTrackGain, g.hasTrackPeak, g.trackGain, g.trackPeak},
               {"ReplayGain (album): ", g.hasAlbumGain, g.hasAlbumPeak, g.albumGain, g.albumPeak}};
  for (const auto& kind : kinds) {
    if (!kind.hasGain && !kind.hasPeak) continue;
    Put(out, kind.label);
    if (kind.hasGain) PutGainDb(out, kind.gain);
    if (kind.hasGain && kind.hasPeak) Put(out, ", ");
    if (kind.hasPeak) {
      Put(out, "peak ");
      PutFixed(out, kind.peak, 6);
    }
    EndLine(out);
  }
}

// The lines about the audio itself.
void PutStreamLines(BoundedText* out, const StreamProperties& p) {
  PutFormat(out, p);
  PutLength(out, p);
  PutGapless(out, p);
  PutEncoder(out, p);
  Put(out, p.enhanced ? "Kelvo enhancement: yes" : "Kelvo enhancement: no");
  EndLine(out);
}

void PutTagLine(BoundedText* out, const char* label, const char* utf8) {
  if (utf8[0] == '\0') return;
  Put(out, label);
  Put(out, ": ");
  PutTagText(out, utf8);
  EndLine(out);
}

} // namespace

void FormatTitle(const StreamTags* tags, const char* path, char* title, size_t titleSize) {
  BoundedText out = StartText(title, titleSize);
  if (tags != nullptr && tags->title[0] != '\0') {
    if (tags->artist[0] != '\0') {
      PutTagText(&out, tags->artist);
      Put(&out, " - ");
    }
    PutTagText(&out, tags->title);
    return;
  }
  PutFileTitle(&out, path != nullptr ? path : "");
}

int HostLengthMs(const StreamProperties& properties) {
  const int64_t ms = LengthMs(properties);
  return ms < 0 ? 0 : ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

bool ReadFileInfo(const char* path, char* title, size_t titleSize, int* lengthMs) {
  if (lengthMs != nullptr) *lengthMs = 0;
  int32_t error = STREAM_OK;
  Stream* stream = path != nullptr ? StreamOpenFile(path, 0, &error) : nullptr;
  if (stream == nullptr) {
    if (title != nullptr) FormatTitle(nullptr, path, title, titleSize);
    return false;
  }
  if (title != nullptr) {
    StreamTags tags;
    const bool tagged = StreamGetTags(stream, &tags) == STREAM_OK;
    FormatTitle(tagged ? &tags : nullptr, path, title, titleSize);
  }
  StreamProperties properties;
  if (lengthMs != nullptr && StreamGetProperties(stream, &properties) == STREAM_OK) {
    *lengthMs = HostLengthMs(properties);
  }
  StreamClose(stream);
  return true;
}

void FormatInfoText(Stream* stream, const char* path, char* text, size_t textSize) {
  BoundedText out = StartText(text, textSize);
  Put(&out, "File: ");
  Put(&out, path != nullptr ? path : "");
  EndLine(&out);
  StreamProperties p;
  if (stream == nullptr || StreamGetProperties(stream, &p) != STREAM_OK) return;
  PutStreamLines(&out, p);
  StreamReplayGain gain;
  if (StreamGetReplayGain(stream, &gain) == STREAM_OK) PutReplayGain(&out, gain);
  StreamTags tags;
  if (StreamGetTags(stream, &tags) != STREAM_OK) return;
  PutTagLine(&out, "Title", tags.title);
  PutTagLine(&out, "Artist", tags.artist);
  PutTagLine(&out, "Album", tags.album);
  PutTagLine(&out, "Track", tags.track);
  PutTagLine(&out, "Year", tags.year);
  PutTagLine(&out, "Genre", tags.genre);
  PutTagLine(&out, "Comment", tags.comment);
  PutTagLine(&out, "Album artist", tags.albumArtist);
  PutTagLine(&out, "Disc", tags.disc);
  PutTagLine(&out, "Composer", tags.composer);
  PutTagLine(&out, "Publisher", tags.publisher);
}

void FormatStreamText(Stream* stream, const char* newline, char* text, size_t textSize) {
  BoundedText out = StartText(text, textSize, newline);
  StreamProperties p;
  if (stream != nullptr && StreamGetProperties(stream, &p) == STREAM_OK) PutStreamLines(&out, p);
}

void FormatReplayGainDb(double db, char* text, size_t textSize) {
  BoundedText out = StartText(text, textSize);
  PutGainDb(&out, db);
}

void FormatReplayGainPeak(double peak, char* text, size_t textSize) {
  BoundedText out = StartText(text, textSize);
  PutFixed(&out, peak, 6);
}

int ShowInfoBox(const char* path, HWND parent) {
  const char* caption = "Kelvo file information";
  // Eleven tags of up to 511 bytes each and the lines above them.
  char text[8192];
  int32_t error = STREAM_OK;
  Stream* stream = path != nullptr ? StreamOpenFile(path, 0, &error) : nullptr;
  if (stream == nullptr) {
    BoundedText out = StartText(text, sizeof text);
    Put(&out, "Cannot open ");
    Put(&out, path != nullptr ? path : "(no file)");
    Put(&out, ": ");
    Put(&out, StreamResultText(error != STREAM_OK ? error : STREAM_CANNOT_READ));
    Put(&out, ".");
    MessageBoxA(parent, text, caption, MB_ICONERROR);
    return 0;
  }
  FormatInfoText(stream, path, text, sizeof text);
  StreamClose(stream);
  MessageBoxA(parent, text, caption, MB_ICONINFORMATION);
  return 0;
}
