// APE items: 4-byte value length, 4-byte flags, a key ended by 00, the value. Only the items
// a record field takes are read past their key.
#include "stream/ape_tag.h"

#include <cstring>

#include "stream/replay_gain.h"
#include "stream/text_encoding.h"

namespace {

constexpr uint32_t kItemHeaderBytes = 8;
constexpr uint32_t kMaxKeyBytes = 255;
constexpr uint32_t kSmallestItem = kItemHeaderBytes + 2; // a 1-byte key, its 00, no value
constexpr uint32_t kKindBits = 6;                        // bits 2-1: 0 is UTF-8 text

struct Field {
  const char* key;
  char (StreamTags::*field)[STREAM_TAG_TEXT_BYTES];
};

const Field kFields[] = {
    {"title", &StreamTags::title},
    {"artist", &StreamTags::artist},
    {"album", &StreamTags::album},
    {"year", &StreamTags::year},
    {"track", &StreamTags::track},
    {"genre", &StreamTags::genre},
    {"comment", &StreamTags::comment},
    {"album artist", &StreamTags::albumArtist},
    {"albumartist", &StreamTags::albumArtist},
    {"disc", &StreamTags::disc},
    {"composer", &StreamTags::composer},
    {"publisher", &StreamTags::publisher},
};

// key (length bytes of printable ASCII) against a lower-case name.
bool SameKey(const uint8_t* key, size_t length, const char* name) {
  if (std::strlen(name) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t c = key[i] >= 'A' && key[i] <= 'Z' ? key[i] - 'A' + 'a' : key[i];
    if (c != static_cast<uint8_t>(name[i])) return false;
  }
  return true;
}

// The bytes of a read cut short of its value, less a character the cut split.
size_t WithoutSplitCharacter(const uint8_t* bytes, size_t size) {
  for (size_t back = 1; back <= 4 && back <= size; ++back) {
    const uint8_t b = bytes[size - back];
    if ((b & 0xC0) == 0x80) continue; // continuation byte
    const size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return back < need ? size - back : size;
  }
  return size;
}

// The value at offset into field: a list separated by 00 is joined with "/". Only as many
// bytes are read as the field can take; a character the read cuts in two is left out.
void StoreValue(const RandomAccess* access, uint64_t offset, uint32_t valueBytes,
                char field[STREAM_TAG_TEXT_BYTES]) {
  uint8_t value[STREAM_TAG_TEXT_BYTES];
  const uint32_t want = valueBytes < sizeof value ? valueBytes : sizeof value;
  size_t got = ReadAt(access, offset, value, want);
  if (got < valueBytes) got = WithoutSplitCharacter(value, got);
  char text[STREAM_TAG_TEXT_BYTES];
  Utf8Text out = Utf8TextOver(text, sizeof text);
  size_t used = 0;
  while (used < got && !out.full) {
    used += AppendTextValue(&out, value + used, got - used, TEXT_UTF8);
    if (used < got) AppendUtf8(&out, "/");
  }
  StoreTagIfEmpty(field, text);
}

} // namespace

bool ReadApeTag(const RandomAccess* access, const TailTags* where, StreamTags* tags,
                StreamReplayGain* gain) {
  if (where->apeItems.offset < 0) return false;
  uint64_t at = static_cast<uint64_t>(where->apeItems.offset);
  const uint64_t itemsEnd = at + where->apeItems.bytes;
  uint8_t head[kItemHeaderBytes + kMaxKeyBytes + 1] = {};
  // The count is the footer's word; the items' span bounds the walk whatever it says.
  for (uint32_t item = 0; item < where->apeItemCount && itemsEnd - at >= kSmallestItem; ++item) {
    const uint32_t want = itemsEnd - at < sizeof head ? static_cast<uint32_t>(itemsEnd - at)
                                                      : static_cast<uint32_t>(sizeof head);
    if (ReadAt(access, at, head, want) != want) break;
    const uint32_t valueBytes = ApeWord(head);
    const uint32_t flags = ApeWord(head + 4);
    const uint8_t* key = head + kItemHeaderBytes;
    const size_t keyRoom = want - kItemHeaderBytes;
    size_t keyLength = 0;
    while (keyLength < keyRoom && key[keyLength] >= 0x20 && key[keyLength] <= 0x7E)
      ++keyLength;
    // A key that is empty, not ended by 00 in its room, or not ASCII: the items are damaged.
    if (keyLength == 0 || keyLength == keyRoom || key[keyLength] != 0) break;
    const uint64_t valueAt = at + kItemHeaderBytes + keyLength + 1;
    if (valueBytes > itemsEnd - valueAt) break;
    if ((flags & kKindBits) == 0) {
      if (gain != nullptr) {
        char value[STREAM_TAG_TEXT_BYTES];
        value[0] = '\0';
        if (IsReplayGainName(key, keyLength)) {
          StoreValue(access, valueAt, valueBytes, value);
          TakeReplayGainText(key, keyLength, value, gain);
        }
      }
      for (const Field& f : kFields) {
        char* field = tags->*f.field;
        if (field[0] == '\0' && SameKey(key, keyLength, f.key)) {
          StoreValue(access, valueAt, valueBytes, field);
        }
      }
    }
    at = valueAt + valueBytes;
  }
  return true;
}
