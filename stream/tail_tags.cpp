// Walks back from the end of the file over the trailing tags. Every tag is checked at both
// ends (magic at the end, the start its size gives) before the audio is cut there, so that
// bytes of the audio that happen to look like a tag's end do not shorten it.
#include "stream/tail_tags.h"

#include <cstring>

#include "stream/id3v2_header.h"

namespace {

constexpr uint32_t kLyricsBeginBytes = 11; // "LYRICSBEGIN"
constexpr uint32_t kLyricsEndBytes = 15;   // six digits of size and "LYRICS200"
constexpr uint32_t kId3v2FooterBytes = 10;
constexpr uint32_t kApeHasHeader = 0x80000000u;
// A file carries each kind of tag once, rarely twice: enough rounds for that, and a bound
// on a file made of nothing but tag ends.
constexpr int kMaxRounds = 8;

bool ReadExact(const RandomAccess* access, uint64_t offset, uint8_t* buffer, uint32_t count) {
  return ReadAt(access, offset, buffer, count) == count;
}

bool Is(const uint8_t* bytes, const char* magic) {
  return std::memcmp(bytes, magic, std::strlen(magic)) == 0;
}

void Keep(TagSpan* span, uint64_t offset, uint64_t bytes) {
  if (span->offset >= 0) return; // one nearer the end was found first
  span->offset = static_cast<int64_t>(offset);
  span->bytes = bytes;
}

// Each Find... looks for a tag that ends at end and starts at or after floor; on success it
// records the tag and gives its first byte in *start (always below end).

bool FindApe(const RandomAccess* access, uint64_t floor, uint64_t end, TailTags* out,
             uint64_t* start) {
  uint8_t footer[kApeFooterBytes];
  if (end - floor < kApeFooterBytes) return false;
  if (!ReadExact(access, end - kApeFooterBytes, footer, kApeFooterBytes)) return false;
  if (!Is(footer, "APETAGEX")) return false;
  const uint32_t version = ApeWord(footer + 8);
  if (version != 1000 && version != 2000) return false;
  const uint64_t tagBytes = ApeWord(footer + 12); // items and footer
  if (tagBytes < kApeFooterBytes || tagBytes > end - floor) return false;
  const uint64_t items = end - tagBytes;
  uint64_t first = items;
  // A header is taken only where the flag says so and its magic is there: a wrong flag must
  // not cut 32 bytes off the audio.
  const bool flagged = version == 2000 && (ApeWord(footer + 20) & kApeHasHeader) != 0;
  uint8_t header[8];
  if (flagged && items - floor >= kApeFooterBytes &&
      ReadExact(access, items - kApeFooterBytes, header, sizeof header) && Is(header, "APETAGEX")) {
    first = items - kApeFooterBytes;
  }
  if (out->ape.offset < 0) {
    Keep(&out->ape, first, end - first);
    Keep(&out->apeItems, items, tagBytes - kApeFooterBytes);
    out->apeVersion = version;
    out->apeItemCount = ApeWord(footer + 16);
  }
  *start = first;
  return true;
}

bool FindLyrics3(const RandomAccess* access, uint64_t floor, uint64_t end, TailTags* out,
                 uint64_t* start) {
  uint8_t marker[kLyricsEndBytes];
  if (end - floor < kLyricsBeginBytes + kLyricsEndBytes) return false;
  if (!ReadExact(access, end - kLyricsEndBytes, marker, kLyricsEndBytes)) return false;
  if (!Is(marker + 6, "LYRICS200")) return false;
  uint64_t size = 0; // "LYRICSBEGIN" through the last field
  for (int i = 0; i < 6; ++i) {
    if (marker[i] < '0' || marker[i] > '9') return false;
    size = size * 10 + (marker[i] - '0');
  }
  const uint64_t markerAt = end - kLyricsEndBytes;
  if (size < kLyricsBeginBytes || size > markerAt - floor) return false;
  uint8_t begin[kLyricsBeginBytes];
  if (!ReadExact(access, markerAt - size, begin, kLyricsBeginBytes)) return false;
  if (!Is(begin, "LYRICSBEGIN")) return false;
  *start = markerAt - size;
  Keep(&out->lyrics3, *start, size + kLyricsEndBytes);
  return true;
}

bool FindAppendedId3v2(const RandomAccess* access, uint64_t floor, uint64_t end, TailTags* out,
                       uint64_t* start) {
  uint8_t footer[kId3v2FooterBytes];
  uint8_t header[kId3v2FooterBytes];
  if (end - floor < 2 * kId3v2FooterBytes) return false;
  if (!ReadExact(access, end - kId3v2FooterBytes, footer, kId3v2FooterBytes)) return false;
  const uint64_t bytes = Id3v2FooterTagBytes(footer);
  if (bytes < 2 * kId3v2FooterBytes || bytes > end - floor) return false;
  if (!ReadExact(access, end - bytes, header, kId3v2FooterBytes)) return false;
  if (Id3v2TagBytes(header) != bytes) return false;
  *start = end - bytes;
  Keep(&out->id3v2, *start, bytes);
  return true;
}

} // namespace

void LocateTailTags(const RandomAccess* access, uint64_t audioStart, TailTags* out) {
  const TagSpan absent = {-1, 0};
  *out = TailTags{};
  out->id3v1 = out->tagPlus = out->ape = out->apeItems = out->lyrics3 = out->id3v2 = absent;
  if (audioStart >= access->size) {
    out->audioEnd = audioStart;
    return;
  }
  uint64_t end = access->size;
  uint8_t magic[4];
  if (end - audioStart >= kId3v1Bytes && ReadExact(access, end - kId3v1Bytes, magic, 3) &&
      Is(magic, "TAG")) {
    end -= kId3v1Bytes;
    Keep(&out->id3v1, end, kId3v1Bytes);
    if (end - audioStart >= kTagPlusBytes && ReadExact(access, end - kTagPlusBytes, magic, 4) &&
        Is(magic, "TAG+")) {
      end -= kTagPlusBytes;
      Keep(&out->tagPlus, end, kTagPlusBytes);
    }
  }
  // APEv2 and Lyrics3 v2 come in either order; an appended ID3v2 tag sits before both.
  for (int round = 0; round < kMaxRounds; ++round) {
    uint64_t start = end;
    if (!FindApe(access, audioStart, end, out, &start) &&
        !FindLyrics3(access, audioStart, end, out, &start) &&
        !FindAppendedId3v2(access, audioStart, end, out, &start)) {
      break;
    }
    end = start;
  }
  out->audioEnd = end;
}
