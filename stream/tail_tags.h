// Finds the tags after the audio (ID3v1, TAG+, APEv2/APEv1, Lyrics3 v2, an appended ID3v2.4
// tag with a footer) by walking back from the end of the file, and so where the audio ends.
#pragma once

#include <cstdint>

#include "stream/read_at.h"

constexpr uint32_t kId3v1Bytes = 128;    // "TAG" and the fields, the last bytes of the file
constexpr uint32_t kTagPlusBytes = 227;  // "TAG+", directly before the ID3v1 tag
constexpr uint32_t kApeFooterBytes = 32; // an APE header has the same size

// APE numbers (footer, header and item words) are 32-bit little-endian.
inline uint32_t ApeWord(const uint8_t* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Where one tag sits: offset -1 and bytes 0 when it is absent.
struct TagSpan {
  int64_t offset;
  uint64_t bytes;
};

struct TailTags {
  uint64_t audioEnd;     // first byte of the earliest trailing tag; never below audioStart
  TagSpan id3v1;         // kId3v1Bytes
  TagSpan tagPlus;       // kTagPlusBytes
  TagSpan ape;           // the whole tag: header (when flagged and present), items, footer
  TagSpan apeItems;      // the items alone, up to the footer
  uint32_t apeVersion;   // 1000 or 2000 (0 without a tag)
  uint32_t apeItemCount; // as the footer says; the reader checks it against apeItems
  TagSpan lyrics3;       // "LYRICSBEGIN" through "LYRICS200"
  TagSpan id3v2;         // appended tag, header through footer
};

// Fills out from the end of the file down to audioStart (the first byte of the audio). Of a
// kind found twice, the one nearer the end is kept in out; the audio ends before both.
void LocateTailTags(const RandomAccess* access, uint64_t audioStart, TailTags* out);
