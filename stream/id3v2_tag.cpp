// Walks the ID3 frames of one ID3v2 tag and keeps the text a player shows.
#include "stream/id3v2_tag.h"

#include <cstring>

#include "stream/genre_names.h"
#include "stream/id3v2_header.h"
#include "stream/replay_gain.h"
#include "stream/text_encoding.h"

namespace {

// Text frames are read from here when their bytes must be restored first; longer text is cut
// (the fields hold 511 bytes anyway).
constexpr size_t kScratchBytes = 2048;

// The restored bytes of a stored range: when unsynchronised, the 00 after each FF is dropped
// as it is read, so that an unsynchronised body is never copied whole.
struct Reader {
  const uint8_t* data;
  size_t position; // next stored byte
  size_t end;      // end of the stored bytes
  bool unsync;
};

bool NextByte(Reader* r, uint8_t* byte) {
  if (r->position >= r->end) return false;
  *byte = r->data[r->position++];
  if (r->unsync && *byte == 0xFF && r->position < r->end && r->data[r->position] == 0) {
    ++r->position;
  }
  return true;
}

bool ReadBytes(Reader* r, uint8_t* out, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!NextByte(r, &out[i])) return false;
  }
  return true;
}

// Steps over count restored bytes; false when fewer are there.
bool Skip(Reader* r, uint64_t count) {
  if (!r->unsync) {
    if (count > r->end - r->position) return false;
    r->position += static_cast<size_t>(count);
    return true;
  }
  uint8_t byte;
  for (uint64_t i = 0; i < count; ++i) {
    if (!NextByte(r, &byte)) return false;
  }
  return true;
}

struct Bytes {
  const uint8_t* data;
  size_t size;
};

// The rest of the reader's bytes in one piece: in place when nothing needs restoring.
Bytes Rest(Reader* r, uint8_t (&scratch)[kScratchBytes]) {
  if (!r->unsync) return Bytes{r->data + r->position, r->end - r->position};
  size_t n = 0;
  while (n < kScratchBytes && NextByte(r, &scratch[n]))
    ++n;
  return Bytes{scratch, n};
}

// Steps over one terminated value; false when the terminator is missing. *empty tells whether
// it held no character (a BOM alone is empty).
bool SkipValue(Reader* r, uint8_t encoding, bool* empty) {
  *empty = true;
  uint8_t b[2];
  if (encoding == TEXT_LATIN1 || encoding == TEXT_UTF8) {
    while (NextByte(r, &b[0])) {
      if (b[0] == 0) return true;
      *empty = false;
    }
    return false;
  }
  while (NextByte(r, &b[0]) && NextByte(r, &b[1])) {
    if (b[0] == 0 && b[1] == 0) return true;
    const bool bom = (b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF);
    if (!bom) *empty = false;
  }
  return false;
}

uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

bool IdChar(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool ValidId(const uint8_t* id, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (!IdChar(id[i])) return false;
  }
  return true;
}

enum class Landing { kGood, kBad, kUnknown };

// Whether a 2.4 frame that ends at `at` is followed by what may follow a frame: another frame
// id, padding or the end of the tag. Unknown past the bytes present.
Landing LandingAt(const uint8_t* tag, uint64_t at, size_t present, uint64_t bodyEnd) {
  if (at == bodyEnd) return Landing::kGood;
  if (at > bodyEnd) return Landing::kBad;
  if (at >= present) return Landing::kUnknown;
  if (tag[at] == 0) return Landing::kGood;
  if (at + 4 > present) return Landing::kUnknown;
  return ValidId(tag + at, 4) ? Landing::kGood : Landing::kBad;
}

// A 2.4 frame size: syncsafe, unless the writer stored a plain integer (a size byte with the
// top bit set, or only the plain reading lands on a frame, padding or the end). Once plain
// sizes have been seen, the rest of the tag is read with them.
uint64_t FrameSize24(const uint8_t* tag, const uint8_t size[4], size_t dataStart, size_t present,
                     uint64_t bodyEnd, bool* plainSizes) {
  const uint32_t plain = Be32(size);
  if ((size[0] | size[1] | size[2] | size[3]) & 0x80) *plainSizes = true;
  if (*plainSizes) return plain;
  const uint32_t syncsafe = Id3v2Syncsafe(size);
  if (syncsafe == plain) return syncsafe;
  if (LandingAt(tag, dataStart + uint64_t{syncsafe}, present, bodyEnd) == Landing::kBad &&
      LandingAt(tag, dataStart + uint64_t{plain}, present, bodyEnd) == Landing::kGood) {
    *plainSizes = true;
    return plain;
  }
  return syncsafe;
}

// A genre word: an ID3v1 index 0..191, "RX" or "CR"; null for anything else.
const char* GenreWord(const char* word, size_t length) {
  if (length == 2 && word[0] == 'R' && word[1] == 'X') return "Remix";
  if (length == 2 && word[0] == 'C' && word[1] == 'R') return "Cover";
  if (length == 0) return nullptr;
  uint32_t index = 0;
  for (size_t i = 0; i < length; ++i) {
    if (word[i] < '0' || word[i] > '9') return nullptr;
    if (index < 1000) index = index * 10 + static_cast<uint32_t>(word[i] - '0');
  }
  return Id3GenreName(index);
}

void AppendItem(Utf8Text* out, const char* item) {
  if (item[0] == '\0') return;
  if (out->length > 0) AppendUtf8(out, "/");
  AppendUtf8(out, item);
}

// One genre value: "17", "RX", "(17)", "(17)(39)", "(17)Eurorock", "((text" or free text.
// References become names, the text after them follows unless it repeats the last name.
void AppendGenre(Utf8Text* out, const char* value) {
  if (const char* name = GenreWord(value, std::strlen(value))) {
    AppendItem(out, name);
    return;
  }
  const char* p = value;
  const char* lastName = nullptr;
  while (p[0] == '(' && p[1] != '(') {
    const char* close = std::strchr(p + 1, ')');
    if (close == nullptr) break;
    const char* name = GenreWord(p + 1, static_cast<size_t>(close - (p + 1)));
    if (name == nullptr) break;
    AppendItem(out, name);
    lastName = name;
    p = close + 1;
  }
  if (p[0] == '(' && p[1] == '(') ++p;
  if (lastName == nullptr || std::strcmp(p, lastName) != 0) AppendItem(out, p);
}

// A text frame: every value (a 2.4 list, or a stray terminator elsewhere) joined with "/".
void ReadTextFrame(Reader frame, char* field, bool genre) {
  if (field[0] != '\0') return; // an earlier frame or tag gave it
  uint8_t encoding;
  if (!NextByte(&frame, &encoding) || encoding > TEXT_UTF8) return;
  uint8_t scratch[kScratchBytes];
  const Bytes text = Rest(&frame, scratch);
  char joined[STREAM_TAG_TEXT_BYTES];
  Utf8Text out = Utf8TextOver(joined, sizeof joined);
  size_t at = 0;
  while (at < text.size && !out.full) {
    char value[STREAM_TAG_TEXT_BYTES];
    at += ConvertTextValue(text.data + at, text.size - at, static_cast<TextEncoding>(encoding),
                           false, value, sizeof value);
    if (genre) {
      AppendGenre(&out, value);
    } else {
      AppendItem(&out, value);
    }
  }
  StoreTagIfEmpty(field, joined);
}

// The comment a player shows: the first one with an empty description, else the first one.
struct CommentChoice {
  bool open;             // the field was empty when this tag began
  bool stored;           // this tag stored a comment
  bool emptyDescription; // ... and it had no description
};

void ReadComment(Reader frame, char* field, CommentChoice* choice) {
  if (!choice->open || choice->emptyDescription) return;
  uint8_t encoding;
  uint8_t language[3];
  if (!NextByte(&frame, &encoding) || encoding > TEXT_UTF8) return;
  if (!ReadBytes(&frame, language, sizeof language)) return; // any bytes (id3lib writes 00s)
  bool emptyDescription;
  if (!SkipValue(&frame, encoding, &emptyDescription)) return;
  if (choice->stored && !emptyDescription) return;
  uint8_t scratch[kScratchBytes];
  const Bytes text = Rest(&frame, scratch);
  char value[STREAM_TAG_TEXT_BYTES];
  ConvertTextValue(text.data, text.size, static_cast<TextEncoding>(encoding), false, value,
                   sizeof value);
  if (value[0] == '\0') return;
  field[0] = '\0';
  StoreTagIfEmpty(field, value);
  choice->stored = true;
  choice->emptyDescription = emptyDescription;
}

// A TXXX frame: encoding, description, value. Only the ReplayGain descriptions are kept.
void ReadUserText(Reader frame, StreamReplayGain* gain) {
  uint8_t encoding;
  if (!NextByte(&frame, &encoding) || encoding > TEXT_UTF8) return;
  uint8_t scratch[kScratchBytes];
  const Bytes text = Rest(&frame, scratch);
  char description[STREAM_TAG_TEXT_BYTES];
  const size_t used = ConvertTextValue(text.data, text.size, static_cast<TextEncoding>(encoding),
                                       false, description, sizeof description);
  char value[STREAM_TAG_TEXT_BYTES];
  ConvertTextValue(text.data + used, text.size - used, static_cast<TextEncoding>(encoding), false,
                   value, sizeof value);
  TakeReplayGainText(reinterpret_cast<const uint8_t*>(description), std::strlen(description), value,
                     gain);
}

// An RVA2 frame, restored into one piece first.
void ReadVolume(Reader frame, StreamReplayGain* gain) {
  uint8_t scratch[kScratchBytes];
  const Bytes body = Rest(&frame, scratch);
  TakeRva2Frame(body.data, body.size, gain);
}

enum class Kind { kText, kGenre, kComment, kUserText, kVolume };

struct FrameUse {
  char id[5];   // 2.3 and 2.4
  char id22[4]; // 2.2; "" when it has none
  Kind kind;
  char (StreamTags::*field)[STREAM_TAG_TEXT_BYTES];
};

// clang-format off
constexpr FrameUse kUses[] = {
    {"TIT2", "TT2", Kind::kText,    &StreamTags::title},
    {"TPE1", "TP1", Kind::kText,    &StreamTags::artist},
    {"TALB", "TAL", Kind::kText,    &StreamTags::album},
    {"TRCK", "TRK", Kind::kText,    &StreamTags::track},
    {"TDRC", "TYE", Kind::kText,    &StreamTags::year},
    {"TYER", "",    Kind::kText,    &StreamTags::year},
    {"TCON", "TCO", Kind::kGenre,   &StreamTags::genre},
    {"COMM", "COM", Kind::kComment, &StreamTags::comment},
    {"TPE2", "TP2", Kind::kText,    &StreamTags::albumArtist},
    {"TPOS", "TPA", Kind::kText,    &StreamTags::disc},
    {"TCOM", "TCM", Kind::kText,    &StreamTags::composer},
    {"TPUB", "TPB", Kind::kText,    &StreamTags::publisher},
    {"TXXX", "TXX", Kind::kUserText, nullptr},
    {"RVA2", "",    Kind::kVolume,  nullptr},
};
// clang-format on

const FrameUse* UseOf(const uint8_t* id, size_t idBytes) {
  for (const FrameUse& use : kUses) {
    const char* name = idBytes == 3 ? use.id22 : use.id;
    if (std::strlen(name) == idBytes && std::memcmp(name, id, idBytes) == 0) return &use;
  }
  return nullptr;
}

struct TagLayout {
  uint8_t version;   // 2, 3, 4
  bool unsyncFrames; // 2.4 header flag: every frame counts as unsynchronised
  size_t present;    // bytes of the tag in memory, at most the declared length
  uint64_t bodyEnd;  // end of the frames and padding as declared (footer excluded)
};

// Reads one frame whose stored bytes the reader covers; skips what cannot be decoded.
void ReadFrame(const TagLayout& layout, const uint8_t* id, uint16_t flags, Reader frame,
               StreamTags* tags, CommentChoice* comment, ReplayGainSources* gain) {
  const FrameUse* use = UseOf(id, layout.version == 2 ? 3 : 4);
  if (use == nullptr) return;
  const bool gainFrame = use->kind == Kind::kUserText || use->kind == Kind::kVolume;
  if (gainFrame && gain == nullptr) return;
  if (layout.version == 3) {
    if (flags & 0x00C0) return;                       // compressed or encrypted
    if ((flags & 0x0020) && !Skip(&frame, 1)) return; // group byte
  } else if (layout.version == 4) {
    if (flags & 0x000C) return; // compressed or encrypted
    if (layout.unsyncFrames || (flags & 0x0002)) frame.unsync = true;
    if ((flags & 0x0040) && !Skip(&frame, 1)) return; // group byte
    if ((flags & 0x0001) && !Skip(&frame, 4)) return; // data-length indicator
  }
  if (use->kind == Kind::kUserText) {
    ReadUserText(frame, &gain->userText);
    return;
  }
  if (use->kind == Kind::kVolume) {
    ReadVolume(frame, &gain->volume);
    return;
  }
  char* field = tags->*use->field;
  if (use->kind == Kind::kComment) {
    ReadComment(frame, field, comment);
  } else {
    ReadTextFrame(frame, field, use->kind == Kind::kGenre);
  }
}

// Steps over an extended header; false when it does not fit.
bool SkipExtendedHeader(const TagLayout& layout, Reader* body) {
  uint8_t size[4];
  if (layout.version == 3) {
    // Plain size without itself, inside the unsynchronised body.
    return ReadBytes(body, size, 4) && Skip(body, Be32(size));
  }
  // 2.4: syncsafe size with itself.
  if (body->end - body->position < 4) return false;
  const uint8_t* at = body->data + body->position;
  if ((at[0] | at[1] | at[2] | at[3]) & 0x80) return false;
  const uint32_t bytes = Id3v2Syncsafe(at);
  return bytes >= 6 && Skip(body, bytes);
}

} // namespace

bool ParseId3v2Tag(const uint8_t* tag, size_t size, StreamTags* tags, ReplayGainSources* gain) {
  if (tag == nullptr || tags == nullptr || size < 10) return false;
  const uint64_t declared = Id3v2TagBytes(tag);
  if (declared == 0) return false;
  const uint8_t version = tag[3];
  const uint8_t flags = tag[5];
  if (version < 2 || version > 4) return false;
  if (version == 2 && (flags & 0x40)) return false; // compression without a defined scheme

  TagLayout layout;
  layout.version = version;
  layout.unsyncFrames = version == 4 && (flags & 0x80);
  const bool footer = version == 4 && (flags & 0x10);
  layout.bodyEnd = declared - (footer ? 10 : 0);
  layout.present = static_cast<size_t>(size < layout.bodyEnd ? size : layout.bodyEnd);

  // Before 2.4 the whole body is unsynchronised, and frame sizes count restored bytes.
  Reader body{tag, 10, layout.present, version < 4 && (flags & 0x80)};
  if (version > 2 && (flags & 0x40) && !SkipExtendedHeader(layout, &body)) return true;

  const size_t idBytes = version == 2 ? 3 : 4;
  const size_t headerBytes = version == 2 ? 6 : 10;
  bool plainSizes = false;
  CommentChoice comment{tags->comment[0] == '\0', false, false};
  for (;;) {
    uint8_t header[10];
    if (!ReadBytes(&body, header, headerBytes)) break;
    if (header[0] == 0) break; // padding
    if (!ValidId(header, idBytes)) break;
    uint64_t frameBytes;
    uint16_t frameFlags = 0;
    if (version == 2) {
      frameBytes = uint32_t{header[3]} << 16 | uint32_t{header[4]} << 8 | header[5];
    } else if (version == 3) {
      frameBytes = Be32(header + 4);
      frameFlags = static_cast<uint16_t>(header[8] << 8 | header[9]);
    } else {
      frameBytes =
          FrameSize24(tag, header + 4, body.position, layout.present, layout.bodyEnd, &plainSizes);
      frameFlags = static_cast<uint16_t>(header[8] << 8 | header[9]);
    }
    Reader frame = body;
    if (!Skip(&body, frameBytes)) break; // runs past the bytes present: keep what came before
    frame.end = body.position;
    ReadFrame(layout, header, frameFlags, frame, tags, &comment, gain);
  }
  return true;
}
