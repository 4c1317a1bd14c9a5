// Tag text to UTF-8 in fixed buffers, for the ID3v2, APE and ID3v1 readers: whatever the
// bytes hold, the result is valid, NUL-terminated UTF-8 that fits its buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stream/stream.h"

// Character sets of tag text; the values are those of the ID3v2 encoding byte.
enum TextEncoding : uint8_t {
  TEXT_LATIN1 = 0,  // ISO-8859-1
  TEXT_UTF16 = 1,   // UTF-16, byte order from a BOM in front of each value
  TEXT_UTF16BE = 2, // UTF-16 big-endian, no BOM
  TEXT_UTF8 = 3
};

// UTF-8 text being built in a fixed buffer. The first character that does not fit ends the
// text (full), so a cut falls on a character boundary.
struct Utf8Text {
  char* text;
  size_t capacity; // bytes, the NUL included; at least 1
  size_t length;   // bytes before the NUL
  bool full;
};

// An empty text over buffer.
Utf8Text Utf8TextOver(char* buffer, size_t capacity);

// Appends one value: the bytes up to the encoding's terminator (00; for UTF-16 00 00 at an
// even offset) or to size. Invalid UTF-8 sequences and unpaired surrogates become U+FFFD; an
// odd last byte of UTF-16 is dropped. A UTF-16 value without a BOM is read big-endian unless
// its first unit looks like little-endian Latin text (second byte 00). A leading BOM is
// dropped in every Unicode encoding. Returns the bytes consumed, the terminator included.
size_t AppendTextValue(Utf8Text* out, const uint8_t* bytes, size_t size, TextEncoding encoding);

// Appends text that should already be UTF-8 (checked all the same).
void AppendUtf8(Utf8Text* out, const char* utf8);

void TrimTrailingSpaces(Utf8Text* out);

// One value into out (capacity bytes, NUL included), trailing spaces removed when asked.
// Returns the bytes consumed as AppendTextValue does.
size_t ConvertTextValue(const uint8_t* bytes, size_t size, TextEncoding encoding, bool trimSpaces,
                        char* out, size_t capacity);

// Stores a UTF-8 value in a StreamTags field only while the field is empty, so that the
// first tag read wins. An empty value stores nothing. Returns true when it stored.
bool StoreTagIfEmpty(char field[STREAM_TAG_TEXT_BYTES], const char* utf8);
