// The media library's query: one field of any file, asked from any thread while another file
// may play. Each answer opens the file through the stream layer without decoding it (the
// leading tags, the info frame or a header walk, the trailing tags) and shares nothing with
// the playback record.
#include <cstring>

#include "plugin/file_info.h"
#include "plugin/host_interface.h"

namespace {

const char kMp3Family[] = "MPEG Layer 3 Audio File";
const char kKelvoFamily[] = "Kelvo Enhanced MPEG Audio File";
// The host shows the format information as is; its lines end so whatever the platform.
const char kFormatNewline[] = "\r\n";

struct TagKey {
  const char* key;
  char (StreamTags::*field)[STREAM_TAG_TEXT_BYTES];
};

const TagKey kTagKeys[] = {
    {"artist", &StreamTags::artist},       {"title", &StreamTags::title},
    {"album", &StreamTags::album},         {"albumartist", &StreamTags::albumArtist},
    {"year", &StreamTags::year},           {"genre", &StreamTags::genre},
    {"comment", &StreamTags::comment},     {"track", &StreamTags::track},
    {"disc", &StreamTags::disc},           {"composer", &StreamTags::composer},
    {"publisher", &StreamTags::publisher},
};

bool SameText(const char* a, const char* lowerB) {
  for (; *a != '\0' && *lowerB != '\0'; ++a, ++lowerB) {
    const char c = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
    if (c != *lowerB) return false;
  }
  return *a == *lowerB;
}

// The extension after the last '.' of the last path component, "" when none.
const char* Extension(const char* path) {
  const char* name = path;
  for (const char* c = path; *c != '\0'; ++c) {
    if (*c == '\\' || *c == '/') name = c + 1;
  }
  const char* dot = std::strrchr(name, '.');
  return dot != nullptr ? dot + 1 : "";
}

// ASCII into the host's buffer, cut to size.
void CopyAscii(const char* text, char* value, int valueSize) {
  if (valueSize <= 0) return;
  size_t length = std::strlen(text);
  if (length > static_cast<size_t>(valueSize) - 1) length = static_cast<size_t>(valueSize) - 1;
  std::memcpy(value, text, length);
  value[length] = '\0';
}

// A decimal number without the C runtime's formatting.
void CopyNumber(int64_t number, char* value, int valueSize) {
  char digits[24];
  size_t at = sizeof digits - 1;
  digits[at] = '\0';
  const bool negative = number < 0;
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
  do {
    digits[--at] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) digits[--at] = '-';
  CopyAscii(digits + at, value, valueSize);
}

const TagKey* TagKeyOf(const char* key) {
  for (const TagKey& tagKey : kTagKeys) {
    if (SameText(key, tagKey.key)) return &tagKey;
  }
  return nullptr;
}

bool IsReplayGainKey(const char* key) {
  return SameText(key, "replaygain_track_gain") || SameText(key, "replaygain_track_peak") ||
         SameText(key, "replaygain_album_gain") || SameText(key, "replaygain_album_peak");
}

bool NeedsFile(const char* key) {
  return TagKeyOf(key) != nullptr || IsReplayGainKey(key) || SameText(key, "length") ||
         SameText(key, "bitrate") || SameText(key, "formatinformation") || SameText(key, "type");
}

void AnswerReplayGain(Stream* stream, const char* key, char* value, int valueSize) {
  StreamReplayGain g;
  if (StreamGetReplayGain(stream, &g) != STREAM_OK) std::memset(&g, 0, sizeof g);
  const bool track =
      SameText(key, "replaygain_track_gain") || SameText(key, "replaygain_track_peak");
  const bool peak =
      SameText(key, "replaygain_track_peak") || SameText(key, "replaygain_album_peak");
  const bool has =
      track ? (peak ? g.hasTrackPeak : g.hasTrackGain) : (peak ? g.hasAlbumPeak : g.hasAlbumGain);
  const double number =
      track ? (peak ? g.trackPeak : g.trackGain) : (peak ? g.albumPeak : g.albumGain);
  char text[32] = "";
  if (has && peak) FormatReplayGainPeak(number, text, sizeof text);
  if (has && !peak) FormatReplayGainDb(number, text, sizeof text);
  CopyAscii(text, value, valueSize);
}

// Answers a key that needs the file's contents from the open stream.
void AnswerFromStream(Stream* stream, const char* key, char* value, int valueSize) {
  if (const TagKey* tagKey = TagKeyOf(key)) {
    StreamTags tags;
    const bool tagged = StreamGetTags(stream, &tags) == STREAM_OK;
    const char* utf8 = tagged ? tags.*tagKey->field : "";
    if (valueSize > 0) Utf8ToHostText(utf8, value, static_cast<size_t>(valueSize));
    return;
  }
  if (IsReplayGainKey(key)) {
    AnswerReplayGain(stream, key, value, valueSize);
    return;
  }
  if (SameText(key, "type")) {
    CopyAscii("0", value, valueSize); // audio
    return;
  }
  if (SameText(key, "formatinformation")) {
    if (valueSize > 0)
      FormatStreamText(stream, kFormatNewline, value, static_cast<size_t>(valueSize));
    return;
  }
  StreamProperties p;
  if (StreamGetProperties(stream, &p) != STREAM_OK) {
    CopyAscii("", value, valueSize);
    return;
  }
  if (SameText(key, "length")) {
    if (p.length < 0) {
      CopyAscii("", value, valueSize);
    } else {
      CopyNumber(HostLengthMs(p), value, valueSize);
    }
    return;
  }
  CopyNumber(p.bitrate, value, valueSize); // "bitrate", the last key NeedsFile lets through
}

} // namespace

KELVO_EXPORT int __cdecl winampGetExtendedFileInfo(const char* file, const char* key, char* value,
                                                   int valueSize) {
  if (file == nullptr || key == nullptr || value == nullptr) return 0;
  if (SameText(key, "family")) {
    // Asked for a file type, by its extension; the file need not exist.
    const char* extension = Extension(file);
    if (SameText(extension, "kel")) {
      CopyAscii(kKelvoFamily, value, valueSize);
    } else if (SameText(extension, "mp3")) {
      CopyAscii(kMp3Family, value, valueSize);
    } else {
      return 0;
    }
    return 1;
  }
  if (!NeedsFile(key) || file[0] == '\0') return 0;
  int32_t error = STREAM_OK;
  Stream* stream = StreamOpenFile(file, 0, &error);
  if (stream == nullptr) return 0;
  AnswerFromStream(stream, key, value, valueSize);
  StreamClose(stream);
  return 1;
}
