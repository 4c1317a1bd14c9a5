// ID3v1 fields are fixed-width ISO-8859-1, padded with 00 or spaces; TAG+ continues the
// title, artist and album and gives the genre as text.
#include "stream/id3v1_tag.h"

#include <cstring>

#include "stream/genre_names.h"
#include "stream/text_encoding.h"

namespace {

// Offsets in the ID3v1 tag.
constexpr uint32_t kTitle = 3, kArtist = 33, kAlbum = 63, kYear = 93, kComment = 97;
constexpr uint32_t kNameBytes = 30, kYearBytes = 4, kCommentBytes = 30, kCommentV11Bytes = 28;
constexpr uint32_t kV11Zero = 125, kTrack = 126, kGenre = 127;
// Offsets in the TAG+ tag.
constexpr uint32_t kPlusTitle = 4, kPlusArtist = 64, kPlusAlbum = 124, kPlusGenre = 185;
constexpr uint32_t kPlusNameBytes = 60, kPlusGenreBytes = 30;

// Cut at the first 00, trailing spaces trimmed, ISO-8859-1 to UTF-8.
void Store(char field[STREAM_TAG_TEXT_BYTES], const uint8_t* bytes, size_t size) {
  char value[STREAM_TAG_TEXT_BYTES];
  ConvertTextValue(bytes, size, TEXT_LATIN1, true, value, sizeof value);
  StoreTagIfEmpty(field, value);
}

// A name of ID3v1 and its TAG+ continuation (null when there is none) read as one field.
void StoreName(char field[STREAM_TAG_TEXT_BYTES], const uint8_t* name, const uint8_t* more) {
  uint8_t joined[kNameBytes + kPlusNameBytes];
  std::memcpy(joined, name, kNameBytes);
  if (more) std::memcpy(joined + kNameBytes, more, kPlusNameBytes);
  Store(field, joined, more ? sizeof joined : kNameBytes);
}

} // namespace

bool ReadId3v1Tag(const RandomAccess* access, const TailTags* where, StreamTags* tags) {
  uint8_t tag[kId3v1Bytes];
  uint8_t plus[kTagPlusBytes];
  if (where->id3v1.offset < 0) return false;
  if (ReadAt(access, static_cast<uint64_t>(where->id3v1.offset), tag, kId3v1Bytes) != kId3v1Bytes ||
      std::memcmp(tag, "TAG", 3) != 0) {
    return false;
  }
  const bool hasPlus = where->tagPlus.offset >= 0 &&
                       ReadAt(access, static_cast<uint64_t>(where->tagPlus.offset), plus,
                              kTagPlusBytes) == kTagPlusBytes &&
                       std::memcmp(plus, "TAG+", 4) == 0;

  StoreName(tags->title, tag + kTitle, hasPlus ? plus + kPlusTitle : nullptr);
  StoreName(tags->artist, tag + kArtist, hasPlus ? plus + kPlusArtist : nullptr);
  StoreName(tags->album, tag + kAlbum, hasPlus ? plus + kPlusAlbum : nullptr);
  Store(tags->year, tag + kYear, kYearBytes);
  // v1.1: a 00 before a non-zero last comment byte makes that byte the track number.
  const bool v11 = tag[kV11Zero] == 0 && tag[kTrack] != 0;
  Store(tags->comment, tag + kComment, v11 ? kCommentV11Bytes : kCommentBytes);
  if (v11) {
    char track[4];
    const uint8_t n = tag[kTrack];
    size_t length = 0;
    if (n >= 100) track[length++] = static_cast<char>('0' + n / 100);
    if (n >= 10) track[length++] = static_cast<char>('0' + n / 10 % 10);
    track[length++] = static_cast<char>('0' + n % 10);
    track[length] = '\0';
    StoreTagIfEmpty(tags->track, track);
  }
  // The free-text genre of TAG+ says more than an index; 255 (none) and unknown indices have
  // no name.
  if (hasPlus) Store(tags->genre, plus + kPlusGenre, kPlusGenreBytes);
  if (const char* name = Id3GenreName(tag[kGenre])) StoreTagIfEmpty(tags->genre, name);
  return true;
}
