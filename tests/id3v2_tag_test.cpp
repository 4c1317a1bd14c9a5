// The ID3v2 tag reader and the text conversion it shares with the other tag readers: text in
// every encoding, hand-built tags of each version and fault, and tags written at test time
// by independent writers (mutagen's mid3v2 and its Python API, id3lib's id3v2, lame).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "stream/id3v2_header.h"
#include "stream/id3v2_tag.h"
#include "stream/text_encoding.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the string's stored length, so a NUL inside survives only when the std::string was built
// with an explicit length, as in std::string("ab\0cd", 5). A bare literal converts implicitly and
// would stop at the first NUL.
Bytes B(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Callers mix helper results with brace lists. Inside braces the numbers are byte values, so {3,
// 0} is the two bytes 03 00, while Bytes(4, 0) in parentheses is four zero bytes. Swapping the two
// forms changes the tag without a compile error.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    test::Append(out, p);
  return out;
}

// UTF-16 code units as bytes, with a BOM in front when asked.
Bytes U16(const std::u16string& s, bool bigEndian, bool bom) {
  Bytes out;
  // Splits one code unit into two bytes, high half first for big-endian. U+4E2D becomes 4E 2D
  // there and 2D 4E in little-endian.
  auto put = [&](char16_t u) {
    out.push_back(static_cast<uint8_t>(bigEndian ? u >> 8 : u & 0xFF));
    out.push_back(static_cast<uint8_t>(bigEndian ? u & 0xFF : u >> 8));
  };
  // The mark goes through the same byte order as the text, so it comes out as FF FE for
  // little-endian and FE FF for big-endian.
  if (bom) put(0xFEFF);
  for (char16_t u : s)
    put(u);
  return out;
}
// Each call adds its own BOM, so a list built from several calls has one in front of each value.
// The leading FF FE is also what makes most UTF-16 bodies here need a stuffed zero once
// unsynchronised.
Bytes U16le(const std::u16string& s) {
  return U16(s, false, true);
}

// Well-formed UTF-8 (shortest forms, no surrogates, at most U+10FFFF), NUL within capacity.
bool ValidUtf8(const char* text, size_t capacity) {
  const auto* s = reinterpret_cast<const uint8_t*>(text);
  size_t n = 0;
  // The search stops at the capacity, so an unterminated buffer is reported as invalid instead of
  // being read past its end.
  while (n < capacity && s[n] != 0)
    ++n;
  if (n == capacity) return false;
  for (size_t i = 0; i < n;) {
    const uint8_t b = s[i];
    size_t need = 0;
    uint32_t c = 0;
    // The lead byte sets how many continuation bytes must follow and supplies the top bits of the
    // code point. A stray continuation byte (80 to BF) or a lead of F8 and above matches none of
    // the patterns and fails.
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      need = 1, c = b & 0x1Fu;
    } else if ((b & 0xF0) == 0xE0) {
      need = 2, c = b & 0x0Fu;
    } else if ((b & 0xF8) == 0xF0) {
      need = 3, c = b & 0x07u;
    } else {
      return false;
    }
    // The last continuation byte sits at i + need and must lie before the NUL. For E2 82 alone, i
    // is 0, need is 2 and n is 2, so the cut sequence is refused before s[2] is taken as data.
    if (i + need >= n) return false;
    for (size_t k = 1; k <= need; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      c = c << 6 | (s[i + k] & 0x3Fu);
    }
    // Indexed by the number of continuation bytes: the smallest code point that needs that many.
    // C0 80 decodes to 0, below 0x80, and so is overlong; F4 90 80 80 decodes to 0x110000 and
    // fails the upper limit.
    const uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
    if (c < least[need] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += need + 1;
  }
  return true;
}

// --- Text conversion ------------------------------------------------------------------------

const std::string kFffd = "\xEF\xBF\xBD";

// One conversion with its expected text and input use. The capacity default lets most rows leave
// it out; only the rows about cutting set it.
struct TextCase {
  const char* name;
  Bytes bytes;
  TextEncoding encoding;
  std::string expected;
  // Input bytes used, counting a BOM and the terminator: "ab", NUL, "cd" gives 3. Input whose text
  // did not fit still counts, so the row with capacity 3 expects all 4 bytes.
  size_t consumed;
  // Output room including the NUL. With 6, "a" and the two-byte character take 3 bytes; the
  // three-byte one would make 6 and leave no place for the NUL, so it is dropped whole.
  size_t capacity = 64;
};

TEST(Id3v2TagText, ConvertsEachEncodingToValidUtf8) {
  // The odd-offset row is FF FE 41 00 00 42 00 00. Read in pairs it holds U+0041, U+4200 and the
  // terminator; a byte-by-byte search would stop at the zeros in the middle. Some literals are
  // split in two because a hex escape takes every hex digit after it, so an "a" or "b" that
  // follows would be swallowed into the escape.
  const TextCase cases[] = {
      {"latin-1 accents", B("Caf\xE9 \xFF"), TEXT_LATIN1, "Caf\xC3\xA9 \xC3\xBF", 6},
      {"latin-1 stops at 00", B(std::string("ab\0cd", 5)), TEXT_LATIN1, "ab", 3},
      {"utf-16 little-endian BOM", U16le(u"Caf\u00E9"), TEXT_UTF16, "Caf\xC3\xA9", 10},
      {"utf-16 big-endian BOM", U16(u"Caf\u00E9", true, true), TEXT_UTF16, "Caf\xC3\xA9", 10},
      {"utf-16 without BOM is big-endian", U16(u"\u4E2D", true, false), TEXT_UTF16, "\xE4\xB8\xAD",
       2},
      {"utf-16 without BOM, Latin text little-endian", U16(u"Ab", false, false), TEXT_UTF16, "Ab",
       4},
      {"utf-16 terminator", Cat({U16le(u"A"), {0, 0}, U16le(u"B")}), TEXT_UTF16, "A", 6},
      {"utf-16 00 00 at an odd offset is no terminator", Cat({U16le(u"A"), {0, 0x42, 0, 0}}),
       TEXT_UTF16, "A\xE4\x88\x80", 8},
      {"utf-16 surrogate pair", U16le(u"\U0001F600"), TEXT_UTF16, "\xF0\x9F\x98\x80", 6},
      {"utf-16 unpaired high surrogate",
       U16le(u"\xD83D"
             u"a"),
       TEXT_UTF16, kFffd + "a", 6},
      {"utf-16 unpaired low surrogate",
       U16le(u"\xDE00"
             u"a"),
       TEXT_UTF16, kFffd + "a", 6},
      {"utf-16 high surrogate at the end", U16le(u"a\xD83D"), TEXT_UTF16, "a" + kFffd, 6},
      {"utf-16 odd last byte dropped", Cat({U16le(u"a"), {0x62}}), TEXT_UTF16, "a", 5},
      {"utf-16be", U16(u"\u00E9\U0001F600", true, false), TEXT_UTF16BE, "\xC3\xA9\xF0\x9F\x98\x80",
       6},
      {"utf-8 valid", B("\xC3\xA9\xE2\x98\x95\xF0\x9F\x98\x80"), TEXT_UTF8,
       "\xC3\xA9\xE2\x98\x95\xF0\x9F\x98\x80", 9},
      {"utf-8 BOM dropped", B("\xEF\xBB\xBFx"), TEXT_UTF8, "x", 4},
      {"utf-8 cut sequence", B("a\xC3("), TEXT_UTF8, "a" + kFffd + "(", 3},
      {"utf-8 overlong", B("\xC0\x80\xE0\x80\x80"), TEXT_UTF8,
       kFffd + kFffd + kFffd + kFffd + kFffd, 5},
      {"utf-8 surrogate", B("\xED\xA0\x80"), TEXT_UTF8, kFffd + kFffd + kFffd, 3},
      {"utf-8 above U+10FFFF", B("\xF4\x90\x80\x80"), TEXT_UTF8, kFffd + kFffd + kFffd + kFffd, 4},
      {"utf-8 sequence cut by the end", B("\xE2\x82"), TEXT_UTF8, kFffd, 2},
      {"utf-8 sequence cut by the terminator", B(std::string("\xE2\x82\0z", 4)), TEXT_UTF8, kFffd,
       3},
      {"cut at a character boundary", B("a\xC3\xA9\xE2\x82\xAC"), TEXT_UTF8, "a\xC3\xA9", 6, 6},
      {"nothing after the first character that did not fit",
       B("\xE2\x82\xAC"
         "b"),
       TEXT_UTF8, "", 4, 3},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Pre-filled with a non-zero byte, so a NUL found in the buffer was written by the conversion
    // and not left from initialisation.
    std::vector<char> out(c.capacity, 'X');
    const size_t consumed =
        ConvertTextValue(c.bytes.data(), c.bytes.size(), c.encoding, false, out.data(), c.capacity);
    EXPECT_EQ(std::string(out.data()), c.expected);
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_TRUE(ValidUtf8(out.data(), c.capacity));
  }
}

// The same padded input runs with the flag on and then off, into the same buffer, which shows that
// trimming is the caller's choice and that the second call replaces the shorter first result.
TEST(Id3v2TagText, TrimsTrailingSpacesWhenAsked) {
  const Bytes padded = B("Title   ");
  char out[32];
  ConvertTextValue(padded.data(), padded.size(), TEXT_LATIN1, true, out, sizeof out);
  EXPECT_STREQ(out, "Title");
  ConvertTextValue(padded.data(), padded.size(), TEXT_LATIN1, false, out, sizeof out);
  EXPECT_STREQ(out, "Title   ");
}

// The return value tells whether the field was written: false for an empty value, which leaves the
// field open for a later one, and false again once the field is filled.
TEST(Id3v2TagText, FirstStoredValueWins) {
  StreamTags tags{};
  EXPECT_FALSE(StoreTagIfEmpty(tags.title, ""));
  EXPECT_TRUE(StoreTagIfEmpty(tags.title, "First"));
  EXPECT_FALSE(StoreTagIfEmpty(tags.title, "Second"));
  EXPECT_STREQ(tags.title, "First");
  // A value longer than the field is cut on a character boundary.
  std::string longValue(STREAM_TAG_TEXT_BYTES - 2, 'a');
  // The value is now STREAM_TAG_TEXT_BYTES long, one too many with its NUL. Cutting one byte would
  // leave half of the last character, so the whole character goes and one byte of the field stays
  // unused.
  longValue += "\xC3\xA9";
  EXPECT_TRUE(StoreTagIfEmpty(tags.album, longValue.c_str()));
  EXPECT_EQ(std::string(tags.album), std::string(STREAM_TAG_TEXT_BYTES - 2, 'a'));
}

// Checks rules that hold for arbitrary input, not particular results. The seed is fixed, so a
// reported round can be run again with the same bytes.
TEST(Id3v2TagText, RandomBytesGiveValidUtf8InEveryEncodingAndSize) {
  std::mt19937 random(7);
  for (int round = 0; round < 4000; ++round) {
    Bytes bytes(random() % 40);
    // About a quarter of the bytes are forced into D8 to DF. As the high byte of a UTF-16 unit
    // these make surrogates, paired or not, far more often than uniform bytes would.
    for (uint8_t& b : bytes)
      b = static_cast<uint8_t>(random() % 4 == 0 ? 0xD8 + random() % 8 : random());
    // Steps through encoding values 0 to 3. Trimming follows the parity of the same counter, so
    // values 1 and 3 run with it and 0 and 2 without.
    const auto encoding = static_cast<TextEncoding>(round % 4);
    // From 1 to 24 bytes. A capacity of 1 has room for the terminator alone, so the result must be
    // an empty string.
    const size_t capacity = 1 + random() % 24;
    std::vector<char> out(capacity);
    const size_t consumed =
        ConvertTextValue(bytes.data(), bytes.size(), encoding, round % 2, out.data(), capacity);
    // The count must stay within the input and must advance on non-empty input; a caller that
    // steps from value to value by this count would otherwise run past the end or never finish.
    ASSERT_LE(consumed, bytes.size());
    ASSERT_TRUE(bytes.empty() || consumed > 0);
    ASSERT_TRUE(ValidUtf8(out.data(), capacity)) << "round " << round;
  }
}

// --- Hand-built tags ------------------------------------------------------------------------

Bytes BigEndian(uint32_t value, int bytes) {
  Bytes out;
  // Shifts down from the highest requested byte; value bits above the requested width are lost.
  // 301 in four bytes is 00 00 01 2D.
  for (int i = bytes - 1; i >= 0; --i)
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return out;
}

// Seven bits to a byte, top bit clear, 28 bits in all; higher bits of the value are dropped. 301
// is 2 * 128 + 45, so it becomes 00 00 02 2D. Below 128 the result equals the plain big-endian
// form.
Bytes Syncsafe(uint32_t value) {
  return {static_cast<uint8_t>(value >> 21 & 0x7F), static_cast<uint8_t>(value >> 14 & 0x7F),
          static_cast<uint8_t>(value >> 7 & 0x7F), static_cast<uint8_t>(value & 0x7F)};
}

// One ID3 frame with the size field of its version.
Bytes Frame(int version, const std::string& id, const Bytes& body, uint16_t flags = 0) {
  // A 2.2 frame header is six bytes, a three-letter id and a three-byte size, with no flag field,
  // so the flags argument has no effect here.
  if (version == 2) return Cat({B(id), BigEndian(static_cast<uint32_t>(body.size()), 3), body});
  // Counts the body exactly as passed. Callers that set flags must already have put the group
  // byte, data-length indicator or stuffed zeros into the body.
  const uint32_t size = static_cast<uint32_t>(body.size());
  return Cat(
      {B(id), version == 3 ? BigEndian(size, 4) : Syncsafe(size), BigEndian(flags, 2), body});
}

// A 2.4 frame written with a plain size, as some writers do.
Bytes PlainSizeFrame(const std::string& id, const Bytes& body) {
  // Differs from a proper 2.4 frame only for bodies of 128 bytes or more, since smaller sizes have
  // the same bytes in both forms. Tests of the size choice therefore need long text.
  return Cat({B(id), BigEndian(static_cast<uint32_t>(body.size()), 4), {0, 0}, body});
}

// The size leaves out the ten-byte header and is syncsafe in every version. The flags byte is only
// stored: a caller that sets 0x80 or 0x40 must supply a body already unsynchronised or starting
// with an extended header.
Bytes Tag(int version, uint8_t flags, const Bytes& body) {
  return Cat({B("ID3"),
              {static_cast<uint8_t>(version), 0, flags},
              Syncsafe(static_cast<uint32_t>(body.size())),
              body});
}

// Applies the ID3v2 stuffing rule, so FF FE becomes FF 00 FE and FF 00 becomes FF 00 00. The
// second case matters: without it, a reader that drops the zero after FF would remove a genuine
// data byte.
Bytes Unsynchronise(const Bytes& bytes) {
  Bytes out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    out.push_back(bytes[i]);
    // An FF at the very end is stuffed too, because the byte that will follow it is not known
    // here. The length test comes first and keeps the look at the next byte inside the vector.
    if (bytes[i] == 0xFF && (i + 1 == bytes.size() || bytes[i + 1] >= 0xE0 || bytes[i + 1] == 0))
      out.push_back(0);
  }
  return out;
}

// The encoding byte is not checked against the text, which lets a case pass an unknown value such
// as 9.
Bytes Text(uint8_t encoding, const Bytes& text) {
  return Cat({{encoding}, text});
}
Bytes Text(const std::string& latin1) {
  return Text(0, B(latin1));
}

Bytes Comment(uint8_t encoding, const Bytes& language, const Bytes& description,
              const Bytes& text) {
  // The terminator is one code unit wide: two zero bytes for the UTF-16 encodings 1 and 2, one for
  // the others. The comment text after it is left unterminated and ends with the frame.
  const Bytes terminator = encoding == 1 || encoding == 2 ? Bytes{0, 0} : Bytes{0};
  return Cat({{encoding}, language, description, terminator, text});
}
Bytes Comment(const std::string& description, const std::string& text) {
  return Comment(0, B("eng"), B(description), B(text));
}

// Fields in one line, for readable comparisons.
struct Fields {
  // The defaults let an expected result stop at its last filled field, so {"Title"} also demands
  // that the other six are empty. Order matters: a skipped field in the middle needs its own "".
  Fields(std::string t = "", std::string ar = "", std::string al = "", std::string tr = "",
         std::string y = "", std::string g = "", std::string c = "")
      : title(t), artist(ar), album(al), track(tr), year(y), genre(g), comment(c) {}
  std::string title, artist, album, track, year, genre, comment;
};

// Both sides of a comparison pass through this, so one failure message shows all the fields,
// including a value that landed in the wrong one.
std::string Describe(const Fields& f) {
  return "title=" + f.title + " | artist=" + f.artist + " | album=" + f.album +
         " | track=" + f.track + " | year=" + f.year + " | genre=" + f.genre +
         " | comment=" + f.comment;
}

Fields FieldsOf(const StreamTags& t) {
  return {t.title, t.artist, t.album, t.track, t.year, t.genre, t.comment};
}

bool AllFieldsValid(const StreamTags& t) {
  // An empty field passes, since it is just a NUL; a field without a NUL inside its array fails.
  for (const char* field : {t.title, t.artist, t.album, t.track, t.year, t.genre, t.comment}) {
    if (!ValidUtf8(field, STREAM_TAG_TEXT_BYTES)) return false;
  }
  return true;
}

// Parses a copy in a buffer of exactly the given bytes, so that any read past them is caught
// by the address sanitizer.
bool Parse(const Bytes& tag, size_t size, StreamTags* tags) {
  // Size 0 still gets a one-byte allocation, while the parser is told 0, so the empty prefix is
  // tested with a real pointer. The size must not exceed the tag, as the copy takes that many
  // bytes from it.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  std::copy(tag.begin(), tag.begin() + static_cast<std::ptrdiff_t>(size), copy.get());
  return ParseId3v2Tag(copy.get(), size, tags);
}

struct TagCase {
  const char* name;
  Bytes tag;
  // The expected return value. It can be true with no field filled, as for the comment whose
  // description never ends; false goes with tags refused at their header, which must leave the
  // fields empty.
  bool parsed;
  Fields expected;
  bool prefixesAgree = true; // a prefix gives a subset of the fields of the whole tag
};

// The UTF-8 form of the title that several builders store as UTF-16.
const std::string kUtf8Title = "T\xC3\xAFtle \xE2\x98\x95";

// In 2.3 the flag covers everything after the tag header, so the frames are built first and
// stuffed together. Their size fields therefore count the restored bytes, while the tag size
// counts the stored ones. A reader must restore before it walks the frames, or each inserted zero
// shifts the next header.
Bytes Id3v23Unsynchronised() {
  const Bytes frames = Cat({
      Frame(3, "TIT2", Text(1, U16le(u"T\u00EFtle \u2615"))), // BOM FF FE: 00 inserted
      Frame(3, "TPE1", Text("Art\xFF")),                      // FF before the next id: none
      Frame(3, "TALB", Text("\xFF\xE9t\xE9")),                // FF E9
      Frame(3, "TRCK", Text("3\xFF")),                        // FF before the padding
      Bytes(4, 0),
  });
  return Tag(3, 0x80, Unsynchronise(frames));
}

Bytes Id3v23UnsynchronisedExtendedHeader() {
  // Extended header of 10 bytes with a CRC of FF FF FF FF: unsynchronised like the frames.
  const Bytes extended =
      Cat({BigEndian(10, 4), {0x80, 0}, BigEndian(0, 4), {0xFF, 0xFF, 0xFF, 0xFF}});
  // Sets 0x80 and 0x40 together. Of the four CRC bytes, three are followed by FF and gain a zero
  // and the last is followed by "T", so the 14 bytes of extended header, size field included, take
  // 17 in the tag. Skipping 14 stored bytes would land inside the CRC.
  return Tag(3, 0xC0,
             Unsynchronise(Cat({extended, Frame(3, "TIT2", Text(1, U16le(u"\u00FF\u00FF"))),
                                Frame(3, "TPE1", Text("Artist"))})));
}

Bytes Id3v24FrameUnsynchronised() {
  // Data-length indicator, then the unsynchronised data; the size counts the stored bytes.
  const Bytes title = Text(1, U16le(u"T\u00EFtle \u2615"));
  // The indicator gives the restored length, 17 here: the encoding byte, the BOM and seven code
  // units. The BOM gains one zero, so with the four indicator bytes the frame stores 22.
  const Bytes stored = Unsynchronise(Cat({Syncsafe(static_cast<uint32_t>(title.size())), title}));
  return Tag(4, 0, Cat({Frame(4, "TIT2", stored, 0x0003), Frame(4, "TPE1", Text(3, B("Artist")))}));
}

// Each body is stuffed before Frame measures it, so the sizes count stored bytes, the reverse of
// the 2.3 builders. The frames can be walked in place and restored one at a time.
Bytes Id3v24HeaderUnsynchronised() {
  // Only the header flag, no frame flags (mp3gain writes this): every frame counts.
  return Tag(4, 0x80,
             Cat({Frame(4, "TIT2", Unsynchronise(Text(1, U16le(u"T\u00EFtle \u2615")))),
                  Frame(4, "TALB", Unsynchronise(Text("\xFF\xFF")))}));
}

Bytes Id3v24WithFooter() {
  Bytes tag = Tag(
      4, 0x10,
      Cat({Frame(4, "TIT2", Text(3, B(kUtf8Title))), Frame(4, "TDRC", Text(3, B("2021-05-03")))}));
  // A footer repeats the ten header bytes with the id reversed. The tag size does not count it,
  // and the bytes added after it start like a tag of another kind, which must not reach any field.
  Bytes footer(tag.begin(), tag.begin() + 10);
  footer[0] = '3', footer[1] = 'D', footer[2] = 'I';
  return Cat({tag, footer, B("TAG junk after the tag")});
}

// The picture stands before the comment, so the comment is found only if the three-byte size is
// used correctly: 306 bytes, stored as 00 01 32. The zero language bytes must not be taken for the
// end of the description.
Bytes Id3v22() {
  return Tag(2, 0,
             Cat({Frame(2, "TT2", Text(1, U16le(u"T\u00EFtle"))), Frame(2, "TP1", Text("Artist")),
                  Frame(2, "TAL", Text("Alb\xFCm")), Frame(2, "TRK", Text("3/12")),
                  Frame(2, "TYE", Text("1999")), Frame(2, "TCO", Text("(17)")),
                  Frame(2, "PIC", Cat({{0}, B("PNG"), {3, 0}, Bytes(300, 0xFF)})),
                  Frame(2, "COM", Comment(0, {0, 0, 0}, {}, B("Nice"))), Bytes(20, 0)}));
}

// A 2.4 tag whose long title carries a plain size: 201 = 00 00 00 C9 cannot be syncsafe;
// 301 = 00 00 01 2D reads 173 syncsafe, which lands inside the title.
Bytes PlainSizes(size_t titleBytes) {
  // titleBytes counts the encoding byte, so the text is one shorter: 201 gives the 200 letters the
  // case expects. The second frame shows whether the reader stepped over the title by the right
  // amount.
  return Tag(4, 0,
             Cat({PlainSizeFrame("TIT2", Text(std::string(titleBytes - 1, 'a'))),
                  PlainSizeFrame("TPE1", Text("Artist")), Bytes(10, 0)}));
}

std::vector<TagCase> HandBuiltCases() {
  // a299 makes a 300-byte body whose correct syncsafe size is 00 00 02 2C. Read as a plain number
  // that is 556, past the end of the tag, so a reader that always preferred plain sizes would lose
  // both fields.
  const std::string a200(200, 'a'), a300(300, 'a'), a299(299, 'a');
  // Several rows put a frame that must be skipped ahead of a good one with the same id, which
  // shows that a skipped frame does not claim the field. In the list row the final terminator adds
  // no trailing slash. In the comment row a plain but empty comment does not win either: the first
  // plain one with text does, even after a described one.
  return {
      {"2.3 plain",
       Tag(3, 0,
           Cat({Frame(3, "TIT2", Text("Title")), Frame(3, "TPE1", Text("Artist")),
                Frame(3, "TALB", Text("Album")), Frame(3, "TRCK", Text("3/12")),
                Frame(3, "TYER", Text("2021")), Frame(3, "TCON", Text("Rock")),
                Frame(3, "COMM", Comment("", "Nice")), Bytes(100, 0)})),
       true,
       {"Title", "Artist", "Album", "3/12", "2021", "Rock", "Nice"}},
      {"2.2",
       Id3v22(),
       true,
       {"T\xC3\xAFtle", "Artist", "Alb\xC3\xBCm", "3/12", "1999", "Rock", "Nice"}},
      {"2.2 compressed", Tag(2, 0x40, Frame(2, "TT2", Text("Title"))), false, {}},
      {"version 5", Tag(5, 0, Frame(4, "TIT2", Text("Title"))), false, {}},
      {"no header",
       [] {
         Bytes t = Tag(3, 0, Frame(3, "TIT2", Text("Title")));
         // Turns the "ID3" mark into "ID4" and leaves the rest well formed, so only the check of
         // the mark can refuse this tag.
         t[2] = '4';
         return t;
       }(),
       false,
       {}},
      {"2.3 unsynchronised",
       Id3v23Unsynchronised(),
       true,
       {"T\xC3\xAFtle \xE2\x98\x95", "Art\xC3\xBF", "\xC3\xBF\xC3\xA9t\xC3\xA9", "3\xC3\xBF"}},
      {"2.3 unsynchronised with an extended header",
       Id3v23UnsynchronisedExtendedHeader(),
       true,
       {"\xC3\xBF\xC3\xBF", "Artist"}},
      {"2.4 frame unsynchronised with a data-length indicator",
       Id3v24FrameUnsynchronised(),
       true,
       {kUtf8Title, "Artist"}},
      {"2.4 header unsynchronisation flag alone",
       Id3v24HeaderUnsynchronised(),
       true,
       {kUtf8Title, "", "\xC3\xBF\xC3\xBF"}},
      {"2.4 footer", Id3v24WithFooter(), true, {kUtf8Title, "", "", "", "2021-05-03"}},
      {"2.4 extended header",
       Tag(4, 0x40, Cat({Syncsafe(6), {1, 0}, Frame(4, "TIT2", Text(3, B("Title")))})),
       true,
       {"Title"}},
      {"2.3 extended header",
       Tag(3, 0x40, Cat({BigEndian(6, 4), {0, 0}, BigEndian(0, 4), Frame(3, "TIT2", Text("T"))})),
       true,
       {"T"}},
      {"2.4 lists joined",
       Tag(4, 0,
           Cat({Frame(4, "TPE1", Text(3, B(std::string("A\0B\0", 4)))),
                Frame(4, "TALB",
                      Text(1, Cat({U16le(u"X"), {0, 0}, U16(u"Y", true, true), {0, 0}}))),
                Frame(4, "TRCK", Text(2, U16(u"3", true, false)))})),
       true,
       {"", "A/B", "X/Y", "3"}},
      {"first of two frames wins; unknown encoding skipped",
       Tag(3, 0,
           Cat({Frame(3, "TIT2", Text(9, B("Bad"))), Frame(3, "TIT2", Text("First")),
                Frame(3, "TIT2", Text("Second")), Frame(3, "TYER", Text("1999")),
                Frame(3, "TDRC", Text("2000"))})),
       true,
       {"First", "", "", "", "1999"}},
      {"compressed and encrypted frames skipped",
       Tag(3, 0,
           Cat({Frame(3, "TIT2", Cat({BigEndian(5, 4), Text("Zlib")}), 0x0080),
                Frame(3, "TPE1", Cat({{1}, Text("Secret")}), 0x0040),
                Frame(3, "TIT2", Text("Title")), Frame(3, "TPE1", Text("Artist"))})),
       true,
       {"Title", "Artist"}},
      {"2.4 compressed and encrypted frames skipped",
       Tag(4, 0,
           Cat({Frame(4, "TIT2", Cat({Syncsafe(20), Text("Zlib")}), 0x0009),
                Frame(4, "TPE1", Cat({{1}, Text("Secret")}), 0x0004),
                Frame(4, "TIT2", Text("Title")), Frame(4, "TPE1", Text("Artist"))})),
       true,
       {"Title", "Artist"}},
      {"group bytes",
       Tag(3, 0, Cat({Frame(3, "TIT2", Cat({{7}, Text("Grouped")}), 0x0020)})),
       true,
       {"Grouped"}},
      {"2.4 group byte and data-length indicator",
       Tag(4, 0, Cat({Frame(4, "TIT2", Cat({{7}, Syncsafe(8), Text("Grouped")}), 0x0041)})),
       true,
       {"Grouped"}},
      {"frame size past the end",
       Tag(3, 0,
           Cat({Frame(3, "TIT2", Text("Title")),
                B("TPE1"),
                BigEndian(1000, 4),
                {0, 0},
                Text("Artist")})),
       true,
       {"Title"}},
      {"declared tag size past the bytes",
       Cat({B("ID3"),
            {3, 0, 0},
            Syncsafe(0x0FFFFFFF),
            Frame(3, "TIT2", Text("Title")),
            Frame(3, "TPE1", Text("Artist"))}),
       true,
       {"Title", "Artist"}},
      {"zero-size frames",
       Tag(3, 0, Cat({Frame(3, "TIT2", {}), Frame(3, "TPE1", {}), Frame(3, "TIT2", Text("T"))})),
       true,
       {"T"}},
      {"padding ends the frames",
       Tag(3, 0,
           Cat({Frame(3, "TIT2", Text("Title")), Bytes(4, 0), Frame(3, "TPE1", Text("Artist"))})),
       true,
       {"Title"}},
      {"invalid id ends the frames",
       Tag(3, 0,
           Cat({Frame(3, "TIT2", Text("Title")), Frame(3, "tpe1", Text("Artist")),
                Frame(3, "TALB", Text("Album"))})),
       true,
       {"Title"}},
      {"2.4 plain size with a top bit", PlainSizes(201), true, {a200, "Artist"}, false},
      {"2.4 plain size read as syncsafe lands in text",
       PlainSizes(301),
       true,
       {a300, "Artist"},
       false},
      {"2.4 syncsafe size kept when it lands",
       Tag(4, 0, Cat({Frame(4, "TIT2", Text(a299)), Frame(4, "TPE1", Text("Artist"))})),
       true,
       {a299, "Artist"}},
      {"comment with an empty description preferred",
       Tag(3, 0,
           Cat({Frame(3, "COMM", Comment("iTunNORM", " 0000")), Frame(3, "COMM", Comment("", "")),
                Frame(3, "COMM", Comment("", "Plain")), Frame(3, "COMM", Comment("", "Later"))})),
       true,
       {"", "", "", "", "", "", "Plain"}},
      {"first described comment when none is plain",
       Tag(3, 0,
           Cat({Frame(3, "COMM", Comment("one", "First")),
                Frame(3, "COMM", Comment("two", "Second"))})),
       true,
       {"", "", "", "", "", "", "First"}},
      {"utf-16 comment with a BOM-only description and any language",
       Tag(3, 0, Frame(3, "COMM", Comment(1, {0xFF, 0xFF, 0}, U16le(u""), U16le(u"K\u00F6mment")))),
       true,
       {"", "", "", "", "", "", "K\xC3\xB6mment"}},
      {"comment without a terminated description",
       Tag(3, 0, Frame(3, "COMM", Cat({{0}, B("engNo terminator")}))),
       true,
       {}},
  };
}

// Compares all the fields as well as the return value, so a refused tag that left text behind, or
// a field filled from a frame meant to be skipped, fails here.
TEST(Id3v2Tag, ReadsHandBuiltTags) {
  for (const TagCase& c : HandBuiltCases()) {
    SCOPED_TRACE(c.name);
    StreamTags tags{};
    EXPECT_EQ(Parse(c.tag, c.tag.size(), &tags), c.parsed);
    EXPECT_EQ(Describe(FieldsOf(tags)), Describe(c.expected));
  }
}

TEST(Id3v2Tag, UnsynchronisationFlagsMatter) {
  // Guards the unsynchronised cases: with the flag cleared, the stored bytes read otherwise.
  struct Flag {
    const char* name;
    Bytes tag;
    size_t at; // byte holding the flag
    uint8_t mask;
  };
  // Offset 5 is the flags byte after "ID3" and two version bytes. Offset 19 is the second flag
  // byte of the first frame: 10 for the tag header, 4 for the id, 4 for the size and 1 for the
  // first flag byte. Changing the layout of these builders moves it.
  const Flag flags[] = {
      {"2.3 header", Id3v23Unsynchronised(), 5, 0x80},
      {"2.4 header", Id3v24HeaderUnsynchronised(), 5, 0x80},
      {"2.4 frame", Id3v24FrameUnsynchronised(), 19, 0x02},
  };
  for (const Flag& f : flags) {
    SCOPED_TRACE(f.name);
    StreamTags set{}, cleared{};
    Bytes tag = f.tag;
    ASSERT_TRUE(ParseId3v2Tag(tag.data(), tag.size(), &set));
    // Makes sure the offset still points at a set flag. If the bit were already clear, the next
    // line would change nothing and the comparison would say nothing about the flag.
    ASSERT_NE(tag[f.at] & f.mask, 0);
    // Clears only the one bit. In the frame case 0x0003 becomes 0x0001, so the data-length
    // indicator stays announced and the difference comes from the stuffed zero alone.
    tag[f.at] = static_cast<uint8_t>(tag[f.at] & ~f.mask);
    ASSERT_TRUE(ParseId3v2Tag(tag.data(), tag.size(), &cleared));
    EXPECT_NE(Describe(FieldsOf(set)), Describe(FieldsOf(cleared)));
  }
}

struct GenreCase {
  // Also selects the frame id and size form when the tag is built: TCO for 2, TCON for 3 and 4.
  int version;
  Bytes text; // the frame body after the encoding byte
  std::string expected;
};

TEST(Id3v2Tag, ReadsGenreForms) {
  // A number becomes a name only if it is in the genre list: 191 does, while 192, 255 and a number
  // too long for 64 bits stay as written. Text that repeats the name is not added twice, and "(("
  // stands for a literal parenthesis. The slash in the result for 62 belongs to the name itself.
  // The last literal is split because \0 followed by 3 would be read as one octal escape.
  const GenreCase cases[] = {
      {3, B("(17)"), "Rock"},
      {3, B("(17)Eurorock"), "Rock/Eurorock"},
      {3, B("(17)Rock"), "Rock"},
      {3, B("(17)(39)"), "Rock/Noise"},
      {3, B("((text"), "(text"},
      {3, B("(RX)"), "Remix"},
      {3, B("(CR)"), "Cover"},
      {3, B("(62)"), "Pop/Funk"},
      {3, B("(255)"), "(255)"},
      {3, B("(abc)"), "(abc)"},
      {3, B("(17"), "(17"},
      {3, B("Rock"), "Rock"},
      {2, B("(0)"), "Blues"},
      {4, B("17"), "Rock"},
      {4, B("191"), "Psybient"},
      {4, B("192"), "192"},
      {4, B("0017"), "Rock"},
      {4, B("99999999999999999999"), "99999999999999999999"},
      {4, B("RX"), "Remix"},
      {4, B(std::string("17\0Eurorock", 11)), "Rock/Eurorock"},
      {4,
       B(std::string("17\0"
                     "39\0",
                     6)),
       "Rock/Noise"},
  };
  for (const GenreCase& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    const Bytes tag =
        Tag(c.version, 0, Frame(c.version, c.version == 2 ? "TCO" : "TCON", Cat({{0}, c.text})));
    StreamTags tags{};
    ASSERT_TRUE(ParseId3v2Tag(tag.data(), tag.size(), &tags));
    EXPECT_EQ(std::string(tags.genre), c.expected);
  }
}

// The comment is filled beforehand as well as the title because it is chosen among several frames:
// even a plain comment, the preferred kind, must not replace what is there. The empty artist is
// still filled from the same tag.
TEST(Id3v2Tag, EarlierSourcesWin) {
  StreamTags tags{};
  std::snprintf(tags.title, sizeof tags.title, "Earlier");
  std::snprintf(tags.comment, sizeof tags.comment, "Earlier comment");
  const Bytes tag = Tag(3, 0,
                        Cat({Frame(3, "TIT2", Text("Title")), Frame(3, "TPE1", Text("Artist")),
                             Frame(3, "COMM", Comment("", "Comment"))}));
  ASSERT_TRUE(ParseId3v2Tag(tag.data(), tag.size(), &tags));
  EXPECT_STREQ(tags.title, "Earlier");
  EXPECT_STREQ(tags.artist, "Artist");
  EXPECT_STREQ(tags.comment, "Earlier comment");
}

TEST(Id3v2Tag, LongTextIsCutToValidUtf8) {
  std::u16string longTitle;
  // Each round adds three UTF-16 units, which are also six bytes in UTF-8: two for the first
  // character and four for the second. Mixed widths let the cut fall inside a character.
  for (int i = 0; i < 3000; ++i)
    longTitle += u"\u00E9\U0001F600";
  const Bytes title = Text(1, U16le(longTitle));
  for (uint8_t flags : {0x00, 0x80}) { // read in place, and restored through the scratch
    SCOPED_TRACE(flags);
    const Bytes frames = Frame(3, "TIT2", title);
    // The BOM alone is enough to make the two tags differ, so the second one must be restored
    // before its text can be read.
    const Bytes tag = Tag(3, flags, flags ? Unsynchronise(frames) : frames);
    StreamTags tags{};
    ASSERT_TRUE(ParseId3v2Tag(tag.data(), tag.size(), &tags));
    EXPECT_TRUE(ValidUtf8(tags.title, STREAM_TAG_TEXT_BYTES));
    // At most STREAM_TAG_TEXT_BYTES - 1 bytes fit before the NUL, and dropping a partial four-byte
    // character loses up to three more. The bound allows for that and still fails if the text is
    // cut much too early.
    EXPECT_GT(std::string(tags.title).size(), STREAM_TAG_TEXT_BYTES - 7);
    EXPECT_EQ(std::string(tags.title).substr(0, 6), "\xC3\xA9\xF0\x9F\x98\x80");
  }
}

// Every prefix of a tag: no read past the bytes, valid fields, and each field either empty or
// as the whole tag gives it (a frame cut short is never read).
void CheckEveryPrefix(const Bytes& tag, bool prefixesAgree) {
  // The return value is not checked, because some hand-built tags are meant to be refused; their
  // fields are then empty for the whole tag and must be empty for each prefix too.
  StreamTags whole{};
  Parse(tag, tag.size(), &whole);
  // Starts at no bytes and includes the full length. Each step copies and parses the prefix anew,
  // so the cost grows with the square of the tag size.
  for (size_t n = 0; n <= tag.size(); ++n) {
    StreamTags tags{};
    Parse(tag, n, &tags);
    ASSERT_TRUE(AllFieldsValid(tags)) << "prefix " << n;
    // Cases that opt out are still checked for valid text at every length; only the comparison
    // with the whole tag is skipped.
    if (!prefixesAgree) continue;
    const Fields got = FieldsOf(tags), all = FieldsOf(whole);
    // The comment is left out on purpose. A prefix may hold only a described comment and rightly
    // give it, while the whole tag gives a plain one that comes later, so the two can differ
    // without a fault.
    const std::pair<const std::string*, const std::string*> pairs[] = {
        {&got.title, &all.title}, {&got.artist, &all.artist}, {&got.album, &all.album},
        {&got.track, &all.track}, {&got.year, &all.year},     {&got.genre, &all.genre}};
    for (const auto& p : pairs) {
      ASSERT_TRUE(p.first->empty() || *p.first == *p.second)
          << "prefix " << n << ": " << *p.first << " vs " << *p.second;
    }
  }
}

TEST(Id3v2Tag, EveryPrefixOfTheHandBuiltTags) {
  for (const TagCase& c : HandBuiltCases()) {
    SCOPED_TRACE(c.name);
    CheckEveryPrefix(c.tag, c.prefixesAgree);
  }
}

// Damage may turn a tag into one that is refused or read differently, so neither the return value
// nor the text is compared. What must hold is that each field stays terminated, valid UTF-8.
TEST(Id3v2Tag, DamagedBytesNeverGiveInvalidText) {
  std::mt19937 random(11);
  const std::vector<TagCase> cases = HandBuiltCases();
  for (int round = 0; round < 6000; ++round) {
    Bytes tag = cases[round % cases.size()].tag;
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < flips; ++i) {
      const size_t at = random() % tag.size();
      // A third of the changes write FF, which is significant to unsynchronisation, to BOMs and to
      // sizes; the rest are arbitrary and may leave the byte as it was.
      tag[at] = static_cast<uint8_t>(random() % 3 == 0 ? 0xFF : random());
    }
    StreamTags tags{};
    Parse(tag, tag.size(), &tags);
    ASSERT_TRUE(AllFieldsValid(tags)) << "round " << round;
  }
}

// --- Tags written by independent writers ----------------------------------------------------

bool HaveCommand(const std::string& name) {
  // Asks the shell, whose exit status is 0 when the name is found. The name goes in unquoted, so
  // it must be a plain word.
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Writes tags through mutagen's Python API: MODE FILE PICTURE.
const char* const kMutagenScript = R"(import sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TRCK, TYER, TDRC, TCON, COMM, APIC
mode, path, picture = sys.argv[1:4]
tags = ID3()
if mode == "picture-2.3":
    tags.add(APIC(encoding=0, mime="image/jpeg", type=3, desc="", data=open(picture, "rb").read()))
    tags.save(path, v2_version=3)
    sys.exit(0)
version, encoding = {"utf16-2.3": (3, 1), "utf16-2.4": (4, 1), "utf16be-2.4": (4, 2),
                     "utf8-2.4": (4, 3)}[mode]
tags.add(TIT2(encoding=encoding, text=["T\u00eftle \u2615 \U0001F600"]))
tags.add(TPE1(encoding=encoding, text=["\u00c4rtist One", "Artist Two"]))
tags.add(TALB(encoding=encoding, text=["Alb\u00fcm"]))
tags.add(TRCK(encoding=encoding, text=["3/12"]))
if version == 3:
    tags.add(TYER(encoding=encoding, text=["2021"]))
    tags.add(TCON(encoding=encoding, text=["(17)Eurorock"]))
else:
    tags.add(TDRC(encoding=encoding, text=["2021-05-03"]))
    tags.add(TCON(encoding=encoding, text=["17", "Eurorock"]))
tags.add(COMM(encoding=encoding, lang="eng", desc="note", text=["Described"]))
tags.add(COMM(encoding=encoding, lang="eng", desc="", text=["K\u00f6mment"]))
tags.save(path, v2_version=version)
)";

struct WriterCase {
  const char* name;
  const char* tool;    // needed on the path
  std::string command; // %f the MP3 file, %p a 100 KB picture, %s the mutagen script
  Fields expected;
  // Tells the test which file to read back: this writer makes a new file, while the others change
  // the tag of %f in place.
  bool lameInput = false; // %f is lame's input (an MP3 to re-encode) and %o its output
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WriterCase. It makes failures and test listings show the name instead of a dump of the struct.
void PrintTo(const WriterCase& c, std::ostream* os) {
  *os << c.name;
}

// Must match the text in the script, where the same characters are written as Python escapes. The
// raw string keeps the C++ compiler from touching them.
const std::string kApiTitle = "T\xC3\xAFtle \xE2\x98\x95 \xF0\x9F\x98\x80";
// The script stores the artist as a list of two values; the reader joins them with a slash.
const std::string kApiArtist = "\xC3\x84rtist One/Artist Two";
const std::string kAlbum = "Alb\xC3\xBCm";
const std::string kComment = "K\xC3\xB6mment";

std::vector<WriterCase> WriterCases() {
  // The UTF-8 locale lets lame interpret the accented arguments below, and --mp3input is needed
  // because the file it is given is already an MP3.
  const std::string lame = "LC_ALL=C.UTF-8 lame --quiet --mp3input -b 64 --id3v2-only ";
  const std::string lameFields = " --tt 'Caf\xC3\xA9 Title' --ta '\xC3\x84rtist' --tl '" + kAlbum +
                                 "' --ty 2021 --tn 3/12 --tg Rock --tc '" + kComment + "' %f %o";
  // Through the API: the same fields in each encoding; the year frame differs by version.
  auto mutagen = [](const char* name, const char* mode, const char* year) {
    // The script unpacks exactly three arguments, so the picture path is passed even though only
    // the picture mode opens it. The genre is the same for all versions because "(17)Eurorock" in
    // 2.3 and the list "17", "Eurorock" in 2.4 read alike.
    return WriterCase{name,
                      "/usr/bin/python3",
                      std::string("/usr/bin/python3 %s ") + mode + " %f %p",
                      {kApiTitle, kApiArtist, kAlbum, "3/12", year, "Rock/Eurorock", kComment}};
  };
  return {
      mutagen("MutagenUtf16V23", "utf16-2.3", "2021"),
      mutagen("MutagenUtf16V24", "utf16-2.4", "2021-05-03"),
      mutagen("MutagenUtf16BeV24", "utf16be-2.4", "2021-05-03"),
      mutagen("MutagenUtf8V24", "utf8-2.4", "2021-05-03"),
      {"Mid3v2Utf8",
       "mid3v2",
       "mid3v2 -t 'Caf\xC3\xA9 \xE2\x98\x95' -a '\xC3\x84rtist' -A '" + kAlbum +
           "' -T 3/12 -y 2021-05-03 -g '(17)Eurorock' -c ':" + kComment + ":eng' %f",
       {"Caf\xC3\xA9 \xE2\x98\x95", "\xC3\x84rtist", kAlbum, "3/12", "2021-05-03", "Rock/Eurorock",
        kComment}},
      {"Mid3v2PictureAfterText",
       "mid3v2",
       "mid3v2 -t Title -a Artist -g Rock -p %p:cover:3:image/jpeg %f",
       {"Title", "Artist", "", "", "", "Rock"}},
      {"Id3libLatin1",
       "id3v2",
       "id3v2 -t \"$(printf 'Caf\\351')\" -a \"$(printf '\\304rtist')\" -A Album -y 2021 "
       "-T 3/12 -g 17 -c '':'Komment':'eng' %f",
       {"Caf\xC3\xA9", "\xC3\x84rtist", "Album", "3/12", "2021", "Rock", "Komment"}},
      {"PictureBeforeText",
       "id3v2",
       "/usr/bin/python3 %s picture-2.3 %f %p && id3v2 -t Title -a Artist -g 39 %f",
       {"Title", "Artist", "", "", "", "Noise"}},
      {"LameLatin1",
       "lame",
       lame + "--id3v2-latin1" + lameFields,
       {"Caf\xC3\xA9 Title", "\xC3\x84rtist", kAlbum, "3/12", "2021", "Rock", kComment},
       true},
      {"LameUtf16",
       "lame",
       lame + "--id3v2-utf16" + lameFields,
       {"Caf\xC3\xA9 Title", "\xC3\x84rtist", kAlbum, "3/12", "2021", "Rock", kComment},
       true},
  };
}

void Replace(std::string& s, const std::string& what, const std::string& with) {
  // The next search begins after the inserted text, so a replacement that contains the marker is
  // not expanded again and the loop ends.
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

// Has no state of its own; it only names the suite and carries the WriterCase parameter.
class Id3v2TagWriters : public ::testing::TestWithParam<WriterCase> {};

TEST_P(Id3v2TagWriters, ReadsWhatTheWriterWrote) {
  const WriterCase& c = GetParam();
  // Needed for every case, whatever its tool, because the MP3 that gets tagged is encoded with
  // lame first.
  if (!HaveCommand("lame")) GTEST_SKIP() << "lame is not installed";
  if (!HaveCommand(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
  // Only commands that run the script need the Python module, so the import is tried just for
  // those and the other writers run without it.
  if (std::string(c.command).find("%s") != std::string::npos &&
      std::system("/usr/bin/python3 -c 'import mutagen' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3-mutagen is not installed";
  }
  const Bytes mp3 = test::EncodeWithLame("-b 64", 44100, 1, 0.2);
  ASSERT_FALSE(mp3.empty());

  // mkdtemp writes the generated name over the X characters, so this must be a writable array and
  // not a pointer to a literal.
  char dir[] = "/tmp/kelvo-id3v2-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/tagged.mp3";
  const std::string output = std::string(dir) + "/lame.mp3";
  const std::string script = std::string(dir) + "/write.py";
  const std::string picture = std::string(dir) + "/cover.jpg";
  test::WriteBytes(file, mp3);
  test::WriteBytes(script, B(kMutagenScript));
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0};
  std::mt19937 random(3);
  // Pads the picture to 100 KB from a fixed seed. That takes a tag holding it past the 4096-byte
  // limit below, and the random filler contains FF bytes.
  while (jpeg.size() < 100 * 1024)
    jpeg.push_back(static_cast<uint8_t>(random()));
  test::WriteBytes(picture, jpeg);

  std::string command = c.command;
  Replace(command, "%f", test::Quote(file));
  Replace(command, "%o", test::Quote(output));
  Replace(command, "%p", test::Quote(picture));
  Replace(command, "%s", test::Quote(script));
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  // Read before the clean-up that follows. The status is checked only after it, so a failing
  // writer does not leave the directory behind.
  const Bytes written = test::ReadFile(c.lameInput ? output : file);
  // Removes all four paths without looking at the result, since the output file exists only for
  // the lame cases. rmdir needs the directory to be empty.
  for (const std::string& path : {file, output, script, picture})
    std::remove(path.c_str());
  rmdir(dir);
  ASSERT_EQ(status, 0) << command;

  // An ID3v2 header is ten bytes long, so the file must hold at least that much before its tag
  // size is worked out.
  ASSERT_GE(written.size(), 10u);
  const uint64_t tagBytes = Id3v2TagBytes(written.data());
  ASSERT_GT(tagBytes, 0u) << "no ID3v2 tag written";
  ASSERT_LE(tagBytes, written.size());
  // Keeps the tag and drops the audio after it, so the parser sees exactly the bytes that the
  // header declares.
  const Bytes tag(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(tagBytes));
  StreamTags tags{};
  ASSERT_TRUE(Parse(tag, tag.size(), &tags));
  EXPECT_EQ(Describe(FieldsOf(tags)), Describe(c.expected));
  // Trying every prefix costs quadratic time, so it is kept for small tags; those with the 100 KB
  // picture get a single prefix instead.
  if (tag.size() <= 4096) {
    CheckEveryPrefix(tag, true);
  } else {
    // A reader that holds only the first 4 KB of a tag with a big picture.
    StreamTags prefix{};
    // The fields are not compared, since a picture stored ahead of the text can fill the whole
    // prefix. The parser must still accept the tag and leave valid fields.
    ASSERT_TRUE(Parse(tag, 4096, &prefix));
    EXPECT_TRUE(AllFieldsValid(prefix));
  }
}

INSTANTIATE_TEST_SUITE_P(, Id3v2TagWriters, ::testing::ValuesIn(WriterCases()),
                         [](const ::testing::TestParamInfo<WriterCase>& info) {
                           // The name becomes part of the test name, where GoogleTest does not
                           // accept spaces or punctuation, so the names in WriterCases must be
                           // unique and made of letters and digits.
                           return std::string(info.param.name);
                         });

} // namespace
