// Property checks of the stream layer's fuzz targets (see stream_checks.h).
#include "fuzz/stream_checks.h"

#include <cstdint>

bool IsTerminatedUtf8(const char* text, size_t capacity) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  size_t i = 0;
  while (i < capacity && bytes[i] != 0) {
    const uint8_t lead = bytes[i];
    size_t length;
    uint32_t value;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      value = lead & 0x07;
    } else {
      return false; // a continuation byte, an overlong lead or beyond U+10FFFF
    }
    // The continuation bytes lie before the NUL, which is no continuation byte.
    if (capacity - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      value = value << 6 | (bytes[i + k] & 0x3F);
    }
    if (length == 3 && value < 0x800) return false;
    if (length == 4 && (value < 0x10000 || value > 0x10FFFF)) return false;
    if (value >= 0xD800 && value <= 0xDFFF) return false;
    i += length;
  }
  return i < capacity;
}

bool TagsAreTerminatedUtf8(const StreamTags* tags) {
  const char* fields[] = {tags->title, tags->artist, tags->album,  tags->track,
                          tags->year,  tags->genre,  tags->comment};
  for (const char* field : fields) {
    if (!IsTerminatedUtf8(field, STREAM_TAG_TEXT_BYTES)) return false;
  }
  return true;
}
