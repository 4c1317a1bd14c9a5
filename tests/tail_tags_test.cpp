// The trailing tags: where they are (LocateTailTags) and what the ID3v1/TAG+ and APE readers
// make of them. Hand-built layouts for every order and for damaged sizes; real files from
// lame, id3v2 and mutagen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "stream/ape_tag.h"
#include "stream/genre_names.h"
#include "stream/id3v1_tag.h"
#include "stream/id3v2_header.h"
#include "stream/tail_tags.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Random access over a byte vector; counts the bytes handed out.
struct Memory {
  // Borrowed, not owned: the vector has to outlive this object and every RandomAccess made from
  // it.
  const Bytes* bytes;
  // Grows over the object's whole life, so a test that measures one reader sets it back to 0 after
  // locating the tags.
  uint64_t bytesRead = 0;

  // Matches the callback that RandomAccess takes, with user being the Memory itself. It reports
  // the full count each time, so short reads do not occur in these tests.
  static uint32_t Read(void* user, uint64_t offset, uint8_t* buffer, uint32_t count) {
    auto* self = static_cast<Memory*>(user);
    // Every test that goes through Memory thereby also checks that the code under test keeps its
    // offsets and counts inside the file.
    EXPECT_LE(offset + count, self->bytes->size()) << "ReadAt passed the end";
    std::memcpy(buffer, self->bytes->data() + offset, count);
    self->bytesRead += count;
    return count;
  }
  // The result holds a pointer to this object, so callers keep the Memory in a named local for as
  // long as they use the access.
  RandomAccess Access() { return RandomAccess{Read, this, bytes->size()}; }
};

// audioStart is where the audio begins, for files with a tag in front of it. The result holds
// offsets and sizes only, so it stays valid after the local Memory is gone.
TailTags Locate(const Bytes& file, uint64_t audioStart = 0) {
  Memory memory{&file};
  const RandomAccess access = memory.Access();
  TailTags tags;
  LocateTailTags(&access, audioStart, &tags);
  return tags;
}

// Overwrites in place and copies no terminator, so what follows the text keeps the padding already
// there. The caller must leave room: the vector does not grow.
void Put(Bytes& to, size_t at, const std::string& text) {
  std::memcpy(to.data() + at, text.data(), text.size());
}
// Lowest byte first: 2000 (0x7D0) is stored as D0 07 00 00.
void PutLe32(Bytes& to, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    to[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
// Takes the string's own length, so 00 bytes inside it are kept.
Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts)
    test::Append(out, part);
  return out;
}

// ---- Builders of each tag ----

struct V1Fields {
  // The builder does not check widths: at most 30 characters for title, artist, album and comment
  // and 4 for the year. With a track the comment has only 28.
  std::string title, artist, album, year, comment;
  int track = -1; // v1.1 when 0..255
  // The genre table has no name for 255, so a tag built with the default reads back with an empty
  // genre.
  uint8_t genre = 255;
  char pad = 0;
};

// The fields lie back to back at fixed offsets (3 + 30 = 33, 33 + 30 = 63, and so on), so a text
// of full width touches the next field with no 00 between them.
Bytes Id3v1(const V1Fields& v) {
  Bytes tag(kId3v1Bytes, static_cast<uint8_t>(v.pad));
  Put(tag, 0, "TAG");
  Put(tag, 3, v.title);
  Put(tag, 33, v.artist);
  Put(tag, 63, v.album);
  Put(tag, 93, v.year);
  Put(tag, 97, v.comment);
  // Has to come after the comment is written. The comment starts at 97, so its last two bytes are
  // 125 and 126: a 00 in the first tells a reader that the second is a track number.
  if (v.track >= 0) {
    tag[125] = 0;
    tag[126] = static_cast<uint8_t>(v.track);
  }
  tag[127] = v.genre;
  return tag;
}

// The names get 60 bytes each (4, 64, 124), which would end at 184. That byte is left 0 and the
// genre text starts at 185.
Bytes TagPlus(const std::string& title, const std::string& artist, const std::string& album,
              const std::string& genre) {
  Bytes tag(kTagPlusBytes, 0);
  Put(tag, 0, "TAG+");
  Put(tag, 4, title);
  Put(tag, 64, artist);
  Put(tag, 124, album);
  Put(tag, 185, genre);
  return tag;
}

struct ApeItem {
  std::string key;
  std::string value;
  // The value's kind sits above the lowest bit: 0 is text, 2 is binary and 4 is a locator to
  // something outside.
  uint32_t flags = 0;
};

// Serves as header and as footer, which share one layout and differ only in flags. The last 8 of
// the 32 bytes stay 0.
Bytes ApeBlock(uint32_t version, uint32_t tagBytes, uint32_t count, uint32_t flags) {
  Bytes block(kApeFooterBytes, 0);
  Put(block, 0, "APETAGEX");
  PutLe32(block, 8, version);
  PutLe32(block, 12, tagBytes);
  PutLe32(block, 16, count);
  PutLe32(block, 20, flags);
  return block;
}

// Each item is the value's length, the flags, the key, a 00 and the value. The length counts
// neither key nor terminator: Title with the value T stores 1 and takes 8 + 5 + 1 + 1 = 15 bytes.
Bytes ApeItems(const std::vector<ApeItem>& items) {
  Bytes out;
  for (const ApeItem& item : items) {
    Bytes head(8, 0);
    PutLe32(head, 0, static_cast<uint32_t>(item.value.size()));
    PutLe32(head, 4, item.flags);
    test::Append(out, head);
    test::Append(out, Text(item.key));
    out.push_back(0);
    test::Append(out, Text(item.value));
  }
  return out;
}

Bytes Ape(const std::vector<ApeItem>& items, bool header = true, uint32_t version = 2000) {
  const Bytes body = ApeItems(items);
  // The stored size covers the items and the footer but never the header. Title=T and Artist=A
  // give 15 + 16 = 31 bytes of items and a size of 63, while the whole tag with its header takes
  // 95.
  const uint32_t tagBytes = static_cast<uint32_t>(body.size() + kApeFooterBytes);
  const uint32_t count = static_cast<uint32_t>(items.size());
  Bytes out;
  // Bit 31 says that the tag has a header, and bit 29 that this block is the header. The footer
  // below sets bit 31 alone, or nothing when there is no header.
  if (header) test::Append(out, ApeBlock(version, tagBytes, count, 0xA0000000u));
  test::Append(out, body);
  test::Append(out, ApeBlock(version, tagBytes, count, header ? 0x80000000u : 0));
  return out;
}

// Offsets in the last 32 bytes (the footer) of an APE tag.
constexpr size_t kFooterSize = 12, kFooterCount = 16;

// Zero-padded to the fixed width of the size before LYRICS200: 40 becomes 000040.
std::string SixDigits(size_t n) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%06zu", n);
  return digits;
}

// The size counts from LYRICSBEGIN up to the digits, leaving out the 15 bytes of digits and end
// marker. With the default text the body is 11 + 11 + 8 + 10 = 40 bytes and the whole tag 55.
Bytes Lyrics3(const std::string& lyrics = "Some words") {
  char size[8];
  std::snprintf(size, sizeof size, "%05zu", lyrics.size());
  // Each field is a three-letter name, five digits of length and the content, so IND00003110 is
  // the field IND holding the three characters 110.
  const std::string body = "LYRICSBEGIN" + std::string("IND00003110") + "LYR" + size + lyrics;
  return Text(body + SixDigits(body.size()) + "LYRICS200");
}

// Builds the header or the footer, which differ only in the magic. The size is syncsafe, seven
// bits to a byte with the highest first: 200 would be stored as 0, 0, 1, 72.
Bytes SyncsafeHeader(const char* magic, uint32_t size) {
  Bytes header = Text(magic);
  const uint8_t rest[] = {4,
                          0,
                          0x10, // footer present
                          static_cast<uint8_t>(size >> 21 & 0x7F),
                          static_cast<uint8_t>(size >> 14 & 0x7F),
                          static_cast<uint8_t>(size >> 7 & 0x7F),
                          static_cast<uint8_t>(size & 0x7F)};
  header.insert(header.end(), rest, rest + sizeof rest);
  return header;
}

// An ID3v2.4 tag with a footer, as appended after the audio.
Bytes AppendedId3v2() {
  Bytes frame = Text("TIT2");
  // Four bytes of frame size, two of flags, then the encoding byte, 3 for UTF-8. The size of 6 is
  // that encoding byte plus the five letters of the text.
  const uint8_t frameHead[] = {0, 0, 0, 6, 0, 0, 3};
  frame.insert(frame.end(), frameHead, frameHead + sizeof frameHead);
  test::Append(frame, Text("Later"));
  // Counts neither the header nor the footer, 10 bytes each: the frame is 4 + 7 + 5 = 16 bytes and
  // the whole tag 36.
  const uint32_t size = static_cast<uint32_t>(frame.size());
  return Cat({SyncsafeHeader("ID3", size), frame, SyncsafeHeader("3DI", size)});
}

// ---- Locating ----

enum Kind { kV1, kPlus, kApe, kApeNoHeader, kApeV1, kLyrics, kId3v2 };

// The order inside V1Fields is title, artist, album, year, comment, track, genre, pad, which is
// how the positional values here are read.
Bytes Block(Kind kind) {
  const std::vector<ApeItem> items = {{"Title", "T"}, {"Artist", "A"}};
  switch (kind) {
  case kV1:
    return Id3v1({"Title", "Artist", "", "", "", -1, 255, 0});
  case kPlus:
    return TagPlus("More title", "", "", "");
  case kApe:
    return Ape(items);
  case kApeNoHeader:
    return Ape(items, false);
  case kApeV1:
    return Ape(items, false, 1000);
  case kLyrics:
    return Lyrics3();
  case kId3v2:
    return AppendedId3v2();
  }
  return {};
}

struct LayoutCase {
  const char* name;
  std::vector<Kind> blocks; // after the audio, in file order
};

// Builds each file block by block, noting where each tag went, then compares that record with what
// LocateTailTags reports.
TEST(TailTagsLocate, FindsEveryLayoutAndEndsTheAudioBeforeIt) {
  const LayoutCase cases[] = {
      {"nothing", {}},
      {"id3v1", {kV1}},
      {"tag+ and id3v1", {kPlus, kV1}},
      {"ape with header", {kApe}},
      {"ape without header and id3v1", {kApeNoHeader, kV1}},
      {"apev1 and id3v1", {kApeV1, kV1}},
      {"ape, lyrics3, id3v1", {kApe, kLyrics, kV1}},
      {"lyrics3, ape, id3v1", {kLyrics, kApe, kV1}},
      {"lyrics3 alone", {kLyrics}},
      {"appended id3v2 alone", {kId3v2}},
      {"appended id3v2, ape, id3v1", {kId3v2, kApe, kV1}},
      {"all of them", {kId3v2, kLyrics, kApeNoHeader, kPlus, kV1}},
      {"two ape tags: the later is kept", {kApeNoHeader, kApe, kV1}},
  };
  // The audio is all zeros, so it cannot hold any tag's marker by chance.
  const size_t audioBytes = 300;
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file(audioBytes, 0);
    // Indexed by Kind. The three APE kinds share the kApe slot, because TailTags has one span for
    // them.
    TagSpan want[7];
    // An offset of -1 with 0 bytes is how a tag that was not found is reported.
    for (TagSpan& span : want)
      span = {-1, 0};
    Kind apeKind = kApe; // of the APE tag nearest the end
    for (Kind kind : c.blocks) {
      const Bytes block = Block(kind);
      const bool ape = kind == kApe || kind == kApeNoHeader || kind == kApeV1;
      if (ape) apeKind = kind;
      // The file's size before the append is the block's offset. A second APE tag overwrites the
      // first here, which is why the later one is expected.
      want[ape ? kApe : kind] = {static_cast<int64_t>(file.size()), block.size()};
      test::Append(file, block);
    }
    const TailTags found = Locate(file);
    // Holds for two APE tags as well: the earlier one is not reported, yet the audio has to end
    // before it.
    EXPECT_EQ(found.audioEnd, audioBytes);
    // Same order as Kind. The null entries stand for kApeNoHeader and kApeV1, and the loop below
    // must leave those two out because it dereferences what it picks.
    const TagSpan* got[] = {&found.id3v1, &found.tagPlus, &found.ape,  nullptr,
                            nullptr,      &found.lyrics3, &found.id3v2};
    for (int kind : {kV1, kPlus, kApe, kLyrics, kId3v2}) {
      EXPECT_EQ(got[kind]->offset, want[kind].offset) << "kind " << kind;
      EXPECT_EQ(got[kind]->bytes, want[kind].bytes) << "kind " << kind;
    }
    if (want[kApe].offset >= 0) {
      // The item span leaves out both blocks. For the 95-byte tag with a header it starts 32 bytes
      // in and has 95 - 32 - 32 = 31 bytes.
      const uint64_t header = apeKind == kApe ? kApeFooterBytes : 0;
      EXPECT_EQ(found.apeItems.offset, want[kApe].offset + static_cast<int64_t>(header));
      EXPECT_EQ(found.apeItems.bytes, want[kApe].bytes - header - kApeFooterBytes);
      EXPECT_EQ(found.apeVersion, apeKind == kApeV1 ? 1000u : 2000u);
      EXPECT_EQ(found.apeItemCount, 2u);
    } else {
      EXPECT_EQ(found.apeItems.offset, -1);
      EXPECT_EQ(found.apeVersion, 0u);
    }
  }
}

// Every span found lies between the audio's end and the file's.
void ExpectInside(const TailTags& found, uint64_t audioStart, uint64_t size) {
  EXPECT_GE(found.audioEnd, audioStart);
  // The larger of the two covers an audio start past the end of the file: with 100 bytes and a
  // start of 200, audioEnd is 200.
  EXPECT_LE(found.audioEnd, std::max(size, audioStart));
  for (const TagSpan* span :
       {&found.id3v1, &found.tagPlus, &found.ape, &found.apeItems, &found.lyrics3, &found.id3v2}) {
    if (span->offset < 0) {
      EXPECT_EQ(span->bytes, 0u);
      continue;
    }
    EXPECT_GE(static_cast<uint64_t>(span->offset), found.audioEnd);
    EXPECT_LE(span->offset + span->bytes, size);
  }
}

// The size may cut the pattern short, and that decides what the file's tail looks like. 386 bytes
// of TAG put a T at 386 - 128 = 258, so one ID3v1 tag is found there, while 130 falls on an A and
// ends the search.
Bytes Repeated(const std::string& pattern, size_t size) {
  Bytes out;
  while (out.size() < size)
    out.push_back(static_cast<uint8_t>(pattern[out.size() % pattern.size()]));
  return out;
}

// audioEnd is the expected result. When the damaged tag is refused it equals the file's size, or
// audioStart if that is larger.
struct BadCase {
  const char* name;
  Bytes file;
  uint64_t audioStart;
  uint64_t audioEnd;
};

// Each file has one thing wrong, and the locator has to leave the damaged tag in the audio instead
// of trusting its size. ExpectInside then checks that no span leaves the file.
TEST(TailTagsLocate, SizesThatDoNotFitMeanNoTag) {
  const Bytes audio(300, 0);
  const Bytes ape = Ape({{"Title", "T"}});
  // Changes only the footer's size, since a tag at the end is found from its footer. In the first
  // case the file has 379 bytes and the size is 79 + 250 = 329, so the tag would start at 50:
  // inside the file, but before the audio start of 100.
  auto apeWithSize = [&](uint32_t tagBytes) {
    Bytes tag = ape;
    PutLe32(tag, tag.size() - kApeFooterBytes + kFooterSize, tagBytes);
    return Cat({audio, tag});
  };
  auto apeWithVersion = [&](uint32_t version) {
    Bytes tag = ape;
    PutLe32(tag, tag.size() - kApeFooterBytes + 8, version);
    return Cat({audio, tag});
  };
  // The six digits begin 15 bytes from the end, before the nine letters of LYRICS200.
  auto lyricsWithSize = [&](const std::string& digits) {
    Bytes tag = Lyrics3();
    Put(tag, tag.size() - 15, digits);
    return Cat({audio, tag});
  };
  const Bytes lyrics = Lyrics3();
  // The size the tag already has. Writing it back through lyricsWithSize is the control: it shows
  // that the other cases fail because of their digits and not because of the helper.
  const std::string lyricsSize = SixDigits(lyrics.size() - 15);
  Bytes id3v2NoHeader = AppendedId3v2();
  // Spoils only the magic at the front, leaving the footer whole, so the size leads to a place
  // where no header is.
  id3v2NoHeader[0] = 'X';
  Bytes id3v2Huge = AppendedId3v2();
  // The largest syncsafe size, 2^28 - 1, in the last four bytes of the footer.
  Put(id3v2Huge, id3v2Huge.size() - 4, "\x7F\x7F\x7F\x7F");
  Bytes headerFlaggedNotThere = ape;
  // The footer still says that there is a header. The tag is then taken as starting at its items,
  // and the 32 bytes of the false header stay with the audio, hence the expected end of 300 + 32.
  Put(headerFlaggedNotThere, 0, "NOTATAGX");
  Bytes onlyTag(kId3v1Bytes, 0);
  Put(onlyTag, 0, "TAG");
  Bytes cutV1 = Id3v1({"Title", "", "", "", "", -1, 255, 0});
  // The last 128 bytes of the file now start at 400 - 128 = 272, among the zeros, and not at the
  // letters TAG at 300.
  cutV1.resize(100);

  const uint64_t apeEnd = audio.size() + ape.size();
  // Two rows need their numbers. An ID3v1 tag at 72 lies before the audio start of 100, so it is
  // not taken and the end stays 200. Of twelve Lyrics3 tags in a row eight are stripped, which
  // leaves four: 300 + 4 * 55 = 520.
  const BadCase cases[] = {
      {"ape size reaching before the audio start", apeWithSize(ape.size() + 250), 100, apeEnd},
      {"ape size past the file", apeWithSize(0xFFFFFFF0u), 0, apeEnd},
      {"ape size below its footer", apeWithSize(16), 0, apeEnd},
      {"ape of an unknown version", apeWithVersion(3000), 0, apeEnd},
      {"ape header flagged but absent", Cat({audio, headerFlaggedNotThere}), 0,
       audio.size() + kApeFooterBytes},
      {"lyrics3 size of non-digits", lyricsWithSize("0000a9"), 0, 300 + lyrics.size()},
      {"lyrics3 size past the start", lyricsWithSize("999999"), 0, 300 + lyrics.size()},
      {"lyrics3 size missing its begin marker", lyricsWithSize(SixDigits(lyrics.size() - 15 + 1)),
       0, 300 + lyrics.size()},
      {"lyrics3 well-formed (control)", lyricsWithSize(lyricsSize), 0, 300},
      {"id3v2 footer without its header", Cat({audio, id3v2NoHeader}), 0,
       300 + id3v2NoHeader.size()},
      {"id3v2 footer larger than the file", Cat({audio, id3v2Huge}), 0, 300 + id3v2Huge.size()},
      {"id3v1 cut short", Cat({audio, cutV1}), 0, 400},
      {"id3v1 starting before the audio start", Cat({Bytes(72, 0), onlyTag}), 100, 200},
      {"audio start past the end", Bytes(100, 0), 200, 200},
      {"nothing but TAG bytes", Repeated("TAG", 386), 0, 258},
      {"only the three letters TAG", Text("TAG"), 0, 3},
      {"one ID3v1 tag and nothing else", onlyTag, 0, 0},
      {"nothing but APETAGEX", Repeated("APETAGEX", 1000), 0, 1000},
      {"nothing but LYRICS200", Repeated("LYRICS200", 999), 0, 999},
      {"nothing but 3DI", Repeated("3DI", 999), 0, 999},
      {"more tags than the rounds allow", Cat({audio, test::Repeat(lyrics, 12)}), 0,
       300 + 4 * lyrics.size()},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TailTags found = Locate(c.file, c.audioStart);
    EXPECT_EQ(found.audioEnd, c.audioEnd);
    ExpectInside(found, c.audioStart, c.file.size());
  }
}

// ---- ID3v1 and TAG+ ----

StreamTags Empty() {
  StreamTags tags;
  // Makes each text an empty string, which the readers take as not yet filled and ExpectFields can
  // compare.
  std::memset(&tags, 0, sizeof tags);
  return tags;
}

// APE goes first because the ID3v1 reader fills only what is still empty, so the order decides
// which tag wins. Passing tags lets a test start with fields already set.
StreamTags ReadTail(const Bytes& file, bool ape, bool v1, StreamTags tags = Empty()) {
  Memory memory{&file};
  const RandomAccess access = memory.Access();
  TailTags where;
  LocateTailTags(&access, 0, &where);
  if (ape) ReadApeTag(&access, &where, &tags);
  if (v1) ReadId3v1Tag(&access, &where, &tags);
  return tags;
}

struct Fields {
  // Not the order of V1Fields: here track and genre come before the comment.
  std::string title, artist, album, year, track, genre, comment;
};

void ExpectFields(const StreamTags& tags, const Fields& want) {
  EXPECT_STREQ(tags.title, want.title.c_str());
  EXPECT_STREQ(tags.artist, want.artist.c_str());
  EXPECT_STREQ(tags.album, want.album.c_str());
  EXPECT_STREQ(tags.year, want.year.c_str());
  EXPECT_STREQ(tags.track, want.track.c_str());
  EXPECT_STREQ(tags.genre, want.genre.c_str());
  EXPECT_STREQ(tags.comment, want.comment.c_str());
}

struct V1Case {
  const char* name;
  Bytes tail; // TAG+ and/or ID3v1
  Fields want;
};

TEST(TailTagsId3v1, ReadsEachField) {
  // Exactly as long as the field, so the reader has to stop at the field's width and not at a 00.
  const std::string full30 = "abcdefghijklmnopqrstuvwxyz1234";
  const std::string album30 = "Album start " + std::string(18, '-'); // no 00 before TAG+
  // The title takes bytes 3 and 4 and is ended by the 00 at 5; the junk from 6 on is still inside
  // the title field.
  Bytes garbageAfterNul = Id3v1({"Ab", "", "", "", "", 1, 0, 0});
  Put(garbageAfterNul, 6, "junk");
  // The comment's last two characters, 3 and 4, land on bytes 125 and 126. As byte 125 is not 00,
  // they must be read as text and not as a track.
  Bytes v10Comment = Id3v1({"", "", "", "", full30, -1, 255, 0});
  // The tails cover both paddings, the change from ISO-8859-1 to UTF-8 (E9 becomes C3 A9), and the
  // numbers at their limits: track 0 gives an empty text, 255 is kept, and genre 200 has no name.
  const V1Case cases[] = {
      {"v1.1 padded with 00",
       Id3v1({"Title", "Artist", "Album", "1999", "Comment", 7, 17, 0}),
       {"Title", "Artist", "Album", "1999", "7", "Rock", "Comment"}},
      {"v1.0 padded with spaces",
       Id3v1({"Title", "Artist", "Album", "2001", "Spaced comment", -1, 255, ' '}),
       {"Title", "Artist", "Album", "2001", "", "", "Spaced comment"}},
      {"v1.0 comment of 30 characters", v10Comment, {"", "", "", "", "", "", full30}},
      {"ISO-8859-1 letters",
       Id3v1({"Caf\xE9", "M\xF6tley", "", "", "\xA9 2020", 1, 191, 0}),
       {"Caf\xC3\xA9", "M\xC3\xB6tley", "", "", "1", "Psybient", "\xC2\xA9 2020"}},
      {"unknown genre index",
       Id3v1({"T", "", "", "", "", 255, 200, 0}),
       {"T", "", "", "", "255", "", ""}},
      {"track 0 is no track",
       Id3v1({"T", "", "", "", "", 0, 0, 0}),
       {"T", "", "", "", "", "Blues", ""}},
      {"text after a 00 is dropped", garbageAfterNul, {"Ab", "", "", "", "1", "Blues", ""}},
      {"TAG+ continues the names and gives the genre",
       Cat({TagPlus("-continued", "", "Second part of album", "Free Jazz"),
            Id3v1({full30, "Artist", album30, "", "", -1, 17, 0})}),
       {full30 + "-continued", "Artist", album30 + "Second part of album", "", "", "Free Jazz",
        ""}},
      {"TAG+ without a genre leaves the index's",
       Cat({TagPlus("", "", "", ""), Id3v1({"T", "", "", "", "", -1, 8, ' '})}),
       {"T", "", "", "", "", "Jazz", ""}},
  };
  for (const V1Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFields(ReadTail(Cat({Bytes(200, 0), c.tail}), false, true), c.want);
  }
}

// The first half starts with a title that the tag also has, so only the artist and the track may
// come from the tag. The second runs both readers on a file without tags: they return false and
// leave the fields alone.
TEST(TailTagsId3v1, FillsOnlyEmptyFieldsAndNeedsATag) {
  StreamTags tags = Empty();
  std::strcpy(tags.title, "Earlier title");
  const Bytes file = Cat({Bytes(200, 0), Id3v1({"Title", "Artist", "", "", "", 3, 255, 0})});
  ExpectFields(ReadTail(file, false, true, tags), {"Earlier title", "Artist", "", "", "3", "", ""});

  const Bytes noTag(400, 0);
  Memory memory{&noTag};
  const RandomAccess access = memory.Access();
  TailTags where;
  LocateTailTags(&access, 0, &where);
  tags = Empty();
  EXPECT_FALSE(ReadId3v1Tag(&access, &where, &tags));
  EXPECT_FALSE(ReadApeTag(&access, &where, &tags));
  ExpectFields(tags, {});
}

// 191 is the last index with a name. Those past it, up to the largest 32-bit value, must give null
// and not read outside the table.
TEST(TailTagsGenre, NamesTheIndicesOfTheTable) {
  EXPECT_STREQ(Id3GenreName(0), "Blues");
  EXPECT_STREQ(Id3GenreName(17), "Rock");
  EXPECT_STREQ(Id3GenreName(79), "Hard Rock");
  EXPECT_STREQ(Id3GenreName(80), "Folk");
  EXPECT_STREQ(Id3GenreName(133), "Afro-Punk");
  EXPECT_STREQ(Id3GenreName(191), "Psybient");
  EXPECT_EQ(Id3GenreName(192), nullptr);
  EXPECT_EQ(Id3GenreName(255), nullptr);
  EXPECT_EQ(Id3GenreName(0xFFFFFFFFu), nullptr);
}

// ---- APE items ----

struct ApeCase {
  const char* name;
  Bytes tag;
  Fields want;
};

// Works on its own copy and changes the footer only, so a header in front keeps the true value.
Bytes WithFooterWord(Bytes tag, size_t field, uint32_t value) {
  PutLe32(tag, tag.size() - kApeFooterBytes + field, value);
  return tag;
}

TEST(TailTagsApe, ReadsTextItems) {
  const std::vector<ApeItem> all = {
      {"TITLE", "Title"},     {"artist", "One\0Two"},
      {"AlBuM", "Album"},     {"Year", "2020"},
      {"Track", "3/12"},      {"Genre", "Ambient"},
      {"Comment", "Comment"}, {"Cover Art (Front)", std::string(40, 'x'), 2},
  };
  // std::string from a literal stops at its 00: the list value is set here.
  std::vector<ApeItem> items = all;
  // The length of 8 includes the final 00. That one ends the last value and adds no separator: the
  // result is One/Two with no slash after it.
  items[1].value = std::string("One\0Two\0", 8);
  const Fields full = {"Title", "One/Two", "Album", "2020", "3/12", "Ambient", "Comment"};
  const std::vector<ApeItem> two = {{"Title", "T"}, {"Artist", "A"}};
  // A binary or locator item must not claim its field, so the second Title still fills it. The
  // wrong counts show both limits of the walk: it ends with the item bytes when the count is too
  // large, and at the count when that is smaller.
  const ApeCase cases[] = {
      {"apev2 with header", Ape(items), full},
      {"apev2 without header", Ape(items, false), full},
      {"apev1", Ape(items, false, 1000), full},
      {"a binary item is not text",
       Ape({{"Title", "binary", 2}, {"Title", "Text"}, {"Album", "locator", 4}}),
       {"Text", "", "", "", "", "", ""}},
      {"empty list values and UTF-8",
       Ape({{"Title", std::string("A\0\0B", 4)}, {"Artist", "\xC3\x86r\xC3\xB8 \xE2\x99\xAA"}}),
       {"A//B", "\xC3\x86r\xC3\xB8 \xE2\x99\xAA", "", "", "", "", ""}},
      {"invalid UTF-8 is replaced",
       Ape({{"Title", "a\xFF"}}),
       {"a\xEF\xBF\xBD", "", "", "", "", "", ""}},
      {"count of 0xFFFFFFFF",
       WithFooterWord(Ape(two), kFooterCount, 0xFFFFFFFFu),
       {"T", "A", "", "", "", "", ""}},
      {"count smaller than the items",
       WithFooterWord(Ape(two), kFooterCount, 1),
       {"T", "", "", "", "", "", ""}},
  };
  for (const ApeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFields(ReadTail(Cat({Bytes(200, 0), c.tag}), true, false), c.want);
  }
}

// Damaged items end the walk; the items before them are kept.
TEST(TailTagsApe, StopsAtADamagedItem) {
  // Places the damaged bytes between two good items, with a footer whose size and count are right,
  // so that nothing but the item itself can stop the walk. An Artist in the result would mean that
  // it went on.
  auto items = [](const Bytes& damaged) {
    const Bytes good = ApeItems({{"Title", "Kept"}});
    const Bytes body = Cat({good, damaged, ApeItems({{"Artist", "Not reached"}})});
    const uint32_t tagBytes = static_cast<uint32_t>(body.size() + kApeFooterBytes);
    return Cat({body, ApeBlock(2000, tagBytes, 3, 0)});
  };
  // valueBytes is written as given, whether or not it matches the text, which is how the cases
  // claim values longer than what follows.
  auto item = [](uint32_t valueBytes, const std::string& keyAndValue) {
    Bytes head(8, 0);
    PutLe32(head, 0, valueBytes);
    return Cat({head, Text(keyAndValue)});
  };
  // 256 letters are one more than a key may have. A length of 0xFFFFFFFF would wrap if added to an
  // offset in 32 bits, and 1000 is merely more than the items hold.
  const ApeCase cases[] = {
      {"key without terminator", items(item(1, std::string(300, 'K'))), {}},
      {"key longer than 255", items(item(1, std::string(256, 'K') + '\0' + "v")), {}},
      {"key with a control character", items(item(1, std::string("Genre\x01X\0v", 9))), {}},
      {"empty key", items(item(1, std::string("\0v", 2))), {}},
      {"value past the items", items(item(1000, std::string("Genre\0v", 7))), {}},
      {"value length 0xFFFFFFFF", items(item(0xFFFFFFFFu, std::string("Genre\0v", 7))), {}},
  };
  for (const ApeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFields(ReadTail(Cat({Bytes(200, 0), c.tag}), true, false),
                 {"Kept", "", "", "", "", "", ""});
  }
  // Items cut at their front: the footer's size reaches into the audio (zeros).
  Bytes cut = Ape({{"Title", "T"}, {"Artist", "A"}}, false);
  // The footer still claims 63 bytes, so the items seem to start 10 bytes early, in the zeros.
  // Those read as length 0, flags 0 and an empty key, which ends the walk before any field is set.
  cut.erase(cut.begin(), cut.begin() + 10);
  ExpectFields(ReadTail(Cat({Bytes(200, 0), cut}), true, false), {});
}

// A long value fills the field up to the last whole character and is read only that far.
TEST(TailTagsApe, TruncatesLongValuesAtACharacter) {
  // The field holds 511 bytes of text: 511 / 2 gives 255 characters, 511 / 3 gives 170 and 511 / 4
  // gives 127, with the bytes left over unused.
  struct {
    const char* character;
    size_t kept; // characters that fit in STREAM_TAG_TEXT_BYTES - 1 bytes
  } const cases[] = {
      {"a", 511}, {"\xC3\xA9", 255}, {"\xE2\x99\xAA", 170}, {"\xF0\x9F\x8E\xB5", 127}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.character);
    std::string value, want;
    for (size_t i = 0; i < 20000; ++i)
      value += c.character;
    for (size_t i = 0; i < c.kept; ++i)
      want += c.character;
    const Bytes file = Cat({Bytes(200, 0), Ape({{"Comment", value}, {"Title", "After"}})});
    Memory memory{&file};
    const RandomAccess access = memory.Access();
    TailTags where;
    LocateTailTags(&access, 0, &where);
    // Drops what locating the tags read, so the limit below applies to ReadApeTag alone.
    memory.bytesRead = 0;
    StreamTags tags = Empty();
    ASSERT_TRUE(ReadApeTag(&access, &where, &tags));
    EXPECT_EQ(std::string(tags.comment), want);
    // The item after the long value is reached by skipping the value's length, not by reading
    // through it.
    EXPECT_STREQ(tags.title, "After");
    EXPECT_LT(memory.bytesRead, 2000u) << "a long value is read past what the field holds";
  }
}

// Values that each begin with a UTF-8 BOM give fewer bytes of text than they take, so the read
// ends inside a character before the field is full: that character is left out, not replaced.
TEST(TailTagsApe, ACutReadLeavesOutTheSplitCharacter) {
  // Each value is six bytes: the BOM, a two-byte letter and the 00 that separates it from the
  // next. It gives only three bytes of text, the letter and a slash.
  std::string value, joined;
  for (int i = 0; i < 200; ++i) {
    value += std::string("\xEF\xBB\xBF\xC3\xA9\0", 6);
    joined += i ? "/\xC3\xA9" : "\xC3\xA9";
  }
  const StreamTags tags = ReadTail(Cat({Bytes(200, 0), Ape({{"Title", value}})}), true, false);
  const std::string title = tags.title;
  // Needed because the comparison below would also accept an empty title: it checks only that the
  // title is a prefix of the joined text.
  EXPECT_GT(title.size(), 200u);
  EXPECT_EQ(joined.compare(0, title.size(), title), 0) << title;
  EXPECT_EQ(title.find("\xEF\xBF\xBD"), std::string::npos) << "a replacement character";
}

// ---- Real files ----

bool Have(const std::string& command) {
  // True when the shell reports exit status 0. It serves to look for a tool and also to run one
  // whose output does not matter.
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A temporary directory that goes away with the test.
struct TempDir {
  // Stays empty when no directory could be made, and the destructor then removes nothing. Do not
  // copy a TempDir: the first copy destroyed would delete the directory for the others.
  std::string path;
  TempDir() {
    // Has to be a writable array, since mkdtemp puts the final name in place of the X letters.
    char name[] = "/tmp/kelvo-tail-XXXXXX";
    if (mkdtemp(name)) path = name;
  }
  ~TempDir() {
    if (!path.empty()) std::system(("rm -rf " + test::Quote(path)).c_str());
  }
  std::string File(const char* name) const { return path + "/" + name; }
};

// Runs a mutagen script on path (its argv[1]); false when it fails.
bool RunMutagen(const TempDir& dir, const std::string& script, const std::string& path) {
  // The script lies in the test's own directory and goes away with it. No test file there may be
  // called tag.py.
  const std::string scriptPath = dir.File("tag.py");
  test::WriteBytes(scriptPath, Text(script));
  return std::system(("/usr/bin/python3 " + test::Quote(scriptPath) + " " + test::Quote(path) +
                      " >/dev/null 2>&1")
                         .c_str()) == 0;
}

bool HaveMutagen() {
  return Have("/usr/bin/python3 -c 'import mutagen.apev2, mutagen.id3'");
}

TEST(TailTagsRealFiles, LameId3v1Only) {
  // The same signal and settings as the tagged file, so the two differ only by the tag and
  // plain.size() is where it must begin.
  const Bytes plain = test::EncodeWithLame("-b 64", 44100, 1, 0.2);
  const Bytes tagged = test::EncodeWithLame(
      "-b 64 --id3v1-only --tt 'Lame Title' --ta 'Lame Artist' --tl 'Lame Album' --ty 1999 "
      "--tc 'Lame comment' --tn 5 --tg Jazz",
      44100, 1, 0.2);
  if (plain.empty() || tagged.empty()) GTEST_SKIP() << "lame is not installed";
  ASSERT_EQ(tagged.size(), plain.size() + kId3v1Bytes);
  const TailTags found = Locate(tagged);
  EXPECT_EQ(found.audioEnd, plain.size());
  EXPECT_EQ(found.id3v1.offset, static_cast<int64_t>(plain.size()));
  EXPECT_EQ(found.ape.offset, -1);
  EXPECT_EQ(found.lyrics3.offset, -1);
  EXPECT_EQ(Locate(plain).audioEnd, plain.size());
  ExpectFields(ReadTail(tagged, true, true),
               {"Lame Title", "Lame Artist", "Lame Album", "1999", "5", "Jazz", "Lame comment"});
}

TEST(TailTagsRealFiles, Id3libVersion1Tag) {
  if (!Have("command -v id3v2")) GTEST_SKIP() << "id3v2 is not installed";
  const Bytes plain = test::EncodeWithLame("-b 64", 44100, 1, 0.2);
  if (plain.empty()) GTEST_SKIP() << "lame is not installed";
  TempDir dir;
  const std::string path = dir.File("a.mp3");
  test::WriteBytes(path, plain);
  ASSERT_TRUE(Have("id3v2 -1 -t 'Id3lib Title' -a 'Id3lib Artist' -A 'Id3lib Album' -y 2004 "
                   "-T 9 -g 17 -c 'Id3lib comment' " +
                   test::Quote(path)));
  const Bytes tagged = test::ReadFile(path);
  // The tool must have added an ID3v1 tag and nothing else; otherwise the offsets checked next
  // would mean something different.
  ASSERT_EQ(tagged.size(), plain.size() + kId3v1Bytes);
  EXPECT_EQ(Locate(tagged).audioEnd, plain.size());
  ExpectFields(ReadTail(tagged, true, true), {"Id3lib Title", "Id3lib Artist", "Id3lib Album",
                                              "2004", "9", "Rock", "Id3lib comment"});
}

// mutagen: an APEv2 tag (with header), then ID3v2 at the front and ID3v1 at the end.
TEST(TailTagsRealFiles, MutagenApeAndId3v1) {
  if (!HaveMutagen()) GTEST_SKIP() << "python3-mutagen is not installed";
  const Bytes plain = test::EncodeWithLame("-b 64", 44100, 1, 0.2);
  if (plain.empty()) GTEST_SKIP() << "lame is not installed";
  TempDir dir;
  const std::string path = dir.File("a.mp3");
  test::WriteBytes(path, plain);
  // The APE tag is saved first and the ID3 save then puts its own tag in front, moving everything
  // back. With v1=2 mutagen also creates an ID3v1 tag at the end.
  ASSERT_TRUE(RunMutagen(dir, R"(import sys
from mutagen.apev2 import APEv2
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TDRC, TRCK, TCON, COMM
a = APEv2()
a['Title'] = 'Ape Title'
a['ARTIST'] = ['One', 'Two']
a['Comment'] = '\u00c6r\u00f8 \u266a'
a['Cover Art (Front)'] = b'\x00\x01binary'
a.save(sys.argv[1])
t = ID3()
t.add(TIT2(encoding=3, text=['Caf\u00e9 v1']))
t.add(TPE1(encoding=3, text=['V1 Artist']))
t.add(TALB(encoding=3, text=['V1 Album']))
t.add(TDRC(encoding=3, text=['2012']))
t.add(TRCK(encoding=3, text=['4']))
t.add(TCON(encoding=3, text=['Rock']))
t.save(sys.argv[1], v1=2)
)",
                         path));
  const Bytes tagged = test::ReadFile(path);
  // Id3v2TagBytes needs the ten bytes of an ID3v2 header to work from.
  ASSERT_GE(tagged.size(), 10u);
  const uint64_t audioStart = Id3v2TagBytes(tagged.data());
  ASSERT_GT(audioStart, 0u);
  const TailTags found = Locate(tagged, audioStart);
  EXPECT_EQ(found.audioEnd, audioStart + plain.size());
  EXPECT_EQ(found.ape.offset, static_cast<int64_t>(audioStart + plain.size()));
  EXPECT_EQ(found.apeItems.offset, found.ape.offset + kApeFooterBytes);
  // The binary cover counts as an item although it gives no text.
  EXPECT_EQ(found.apeItemCount, 4u);
  EXPECT_EQ(found.id3v1.offset, static_cast<int64_t>(tagged.size() - kId3v1Bytes));
  // APE first, then ID3v1 for what APE left empty; and ID3v1 alone.
  ExpectFields(ReadTail(tagged, true, true), {"Ape Title", "One/Two", "V1 Album", "2012", "4",
                                              "Rock", "\xC3\x86r\xC3\xB8 \xE2\x99\xAA"});
  ExpectFields(ReadTail(tagged, false, true),
               {"Caf\xC3\xA9 v1", "V1 Artist", "V1 Album", "2012", "4", "Rock", ""});
}

// The generated genre table against mutagen's list of the same indices.
TEST(TailTagsRealFiles, GenreNamesAgreeWithMutagen) {
  if (!HaveMutagen()) GTEST_SKIP() << "python3-mutagen is not installed";
  TempDir dir;
  const std::string out = dir.File("genres.txt");
  // The list is cut to the 192 indices compared here. The added final newline lets the loop below
  // find an end for the last name as well.
  ASSERT_TRUE(RunMutagen(dir, R"(import sys
from mutagen.id3 import TCON
open(sys.argv[1], 'w').write('\n'.join(TCON.GENRES[:192]) + '\n')
)",
                         out));
  const std::string names = test::ReadText(out);
  size_t start = 0;
  for (uint32_t index = 0; index < 192; ++index) {
    const size_t end = names.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "mutagen lists fewer names";
    // Has to stop the test on null, because the comparison after it reads the name as a C string.
    ASSERT_NE(Id3GenreName(index), nullptr);
    EXPECT_EQ(names.substr(start, end - start), Id3GenreName(index)) << "index " << index;
    start = end + 1;
  }
}

} // namespace
