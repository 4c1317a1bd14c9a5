// Conversion of tag text to UTF-8 with replacement of whatever cannot be decoded.
#include "stream/text_encoding.h"

#include <cstring>

namespace {

// Decodes tag bytes in Latin-1, UTF-8 or UTF-16 into code points and writes each as UTF-8 to a
// caller's fixed buffer. AppendTextValue picks the decoder for the encoding, and the decoders pass
// what they decode to AppendCodePoint, which alone checks the space left and keeps the NUL in
// place. The decoders go on to the value's end even after the text is full, so the byte count they
// return does not depend on the buffer's capacity.
constexpr uint32_t kReplacement = 0xFFFD;

void AppendCodePoint(Utf8Text* out, uint32_t c) {
  if (out->full) return;
  uint8_t bytes[4];
  size_t n;
  if (c < 0x80) {
    bytes[0] = static_cast<uint8_t>(c);
    n = 1;
  } else if (c < 0x800) {
    bytes[0] = static_cast<uint8_t>(0xC0 | c >> 6);
    bytes[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    n = 2;
  } else if (c < 0x10000) {
    bytes[0] = static_cast<uint8_t>(0xE0 | c >> 12);
    bytes[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    bytes[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    n = 3;
  } else {
    bytes[0] = static_cast<uint8_t>(0xF0 | c >> 18);
    bytes[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
    bytes[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    bytes[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    n = 4;
  }
  // Equality is refused because the NUL needs a byte too: with capacity 8 and length 5, two more
  // bytes fit but three do not.
  if (out->length + n >= out->capacity) {
    out->full = true;
    return;
  }
  std::memcpy(out->text + out->length, bytes, n);
  out->length += n;
  out->text[out->length] = '\0';
}

size_t AppendLatin1(Utf8Text* out, const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] == 0) return i + 1;
    // Latin-1 bytes equal their code points, so 0xE9 comes out as C3 A9.
    AppendCodePoint(out, bytes[i]);
  }
  return size;
}

// Well-formed UTF-8 as the Unicode tables give it; each maximal invalid prefix is one U+FFFD.
size_t AppendUtf8Bytes(Utf8Text* out, const uint8_t* bytes, size_t size) {
  size_t i = 0;
  if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) i = 3;
  while (i < size) {
    const uint8_t b = bytes[i];
    if (b == 0) return i + 1;
    if (b < 0x80) {
      AppendCodePoint(out, b);
      ++i;
      continue;
    }
    size_t need;
    uint8_t low = 0x80, high = 0xBF; // range of the second byte
    uint32_t c;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      c = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      c = b & 0x0Fu;
      // A second byte below A0 would make an overlong form, for a character that fits in two
      // bytes.
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F; // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      c = b & 0x07u;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F; // nothing above U+10FFFF
    } else {
      AppendCodePoint(out, kReplacement);
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k <= need && i + k < size; ++k) {
      const uint8_t next = bytes[i + k];
      if (next < low || next > high) break;
      c = c << 6 | (next & 0x3Fu);
      low = 0x80;
      high = 0xBF;
    }
    // k exceeds need only when every continuation byte was accepted. In E2 82 41 the loop stops at
    // 41 with k at 2, so E2 82 becomes one U+FFFD and 41 is decoded next.
    AppendCodePoint(out, k > need ? c : kReplacement);
    i += k;
  }
  return size;
}

size_t AppendUtf16(Utf8Text* out, const uint8_t* bytes, size_t size, bool bigEndian) {
  size_t i = 0;
  auto unitAt = [&](size_t at) -> uint32_t {
    return bigEndian ? (uint32_t{bytes[at]} << 8 | bytes[at + 1])
                     : (uint32_t{bytes[at + 1]} << 8 | bytes[at]);
  };
  if (size >= 2 && unitAt(0) == 0xFEFF) i = 2;
  while (i + 1 < size) {
    const uint32_t unit = unitAt(i);
    if (unit == 0) return i + 2;
    i += 2;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < size) {
      // The next unit is only peeked at: unless it is a low surrogate, i stays on it and it is
      // decoded by itself in the next round.
      const uint32_t next = unitAt(i);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // For D83D DE00 this gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        AppendCodePoint(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        i += 2;
        continue;
      }
    }
    AppendCodePoint(out, unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : unit);
  }
  return size;
}

} // namespace

Utf8Text Utf8TextOver(char* buffer, size_t capacity) {
  buffer[0] = '\0';
  return Utf8Text{buffer, capacity, 0, false};
}

size_t AppendTextValue(Utf8Text* out, const uint8_t* bytes, size_t size, TextEncoding encoding) {
  switch (encoding) {
  case TEXT_LATIN1:
    return AppendLatin1(out, bytes, size);
  case TEXT_UTF8:
    return AppendUtf8Bytes(out, bytes, size);
  case TEXT_UTF16BE:
    return AppendUtf16(out, bytes, size, true);
  case TEXT_UTF16: {
    // The BOM decides; without one, big-endian unless the first unit reads as Latin text.
    bool bigEndian = true;
    if (size >= 2) {
      if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
        bigEndian = false;
      } else if (!(bytes[0] == 0xFE && bytes[1] == 0xFF)) {
        // 41 00 is taken as little-endian, 00 41 as big-endian.
        bigEndian = !(bytes[0] != 0 && bytes[1] == 0);
      }
    }
    return AppendUtf16(out, bytes, size, bigEndian);
  }
  }
  return size;
}

void AppendUtf8(Utf8Text* out, const char* utf8) {
  AppendUtf8Bytes(out, reinterpret_cast<const uint8_t*>(utf8), std::strlen(utf8));
}

void TrimTrailingSpaces(Utf8Text* out) {
  while (out->length > 0 && out->text[out->length - 1] == ' ')
    --out->length;
  out->text[out->length] = '\0';
}

size_t ConvertTextValue(const uint8_t* bytes, size_t size, TextEncoding encoding, bool trimSpaces,
                        char* out, size_t capacity) {
  Utf8Text text = Utf8TextOver(out, capacity);
  const size_t consumed = AppendTextValue(&text, bytes, size, encoding);
  // Trimming shortens only the output; consumed still counts source bytes, trailing spaces and
  // terminator included.
  if (trimSpaces) TrimTrailingSpaces(&text);
  return consumed;
}

bool StoreTagIfEmpty(char field[STREAM_TAG_TEXT_BYTES], const char* utf8) {
  if (field[0] != '\0' || utf8 == nullptr || utf8[0] == '\0') return false;
  Utf8Text text = Utf8TextOver(field, STREAM_TAG_TEXT_BYTES);
  AppendUtf8(&text, utf8);
  // A value holding just a BOM passes the check above but yields no text, so the field stays empty
  // for a later tag.
  return text.length > 0;
}
