// The text check of the stream layer's fuzz targets must refuse what is no NUL-terminated
// UTF-8, or those targets would pass broken tag text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fuzz/stream_checks.h"

namespace {

struct TextCase {
  const char* name;
  std::string bytes; // the NUL is added unless the case says the text has none
  bool terminated;
  bool valid;
};

const TextCase kTextCases[] = {
    {"empty", "", true, true},
    {"ascii", "Title 1", true, true},
    {"two, three and four bytes", "\xC3\xAF \xE3\x82\xA2 \xF0\x9F\x8E\xB5", true, true},
    {"largest code point", "\xF4\x8F\xBF\xBF", true, true},
    {"no NUL", "abc", false, false},
    {"lone continuation byte", "a\x80", true, false},
    {"overlong two bytes", "\xC0\xAF", true, false},
    {"overlong three bytes", "\xE0\x80\xAF", true, false},
    {"overlong four bytes", "\xF0\x80\x80\xAF", true, false},
    {"surrogate", "\xED\xA0\x80", true, false},
    {"past U+10FFFF", "\xF4\x90\x80\x80", true, false},
    {"cut before the NUL", "ab\xE3\x82", true, false},
    {"Latin-1 byte", "caf\xE9", true, false},
};

TEST(FuzzStreamChecks, TextIsTerminatedUtf8OnlyWhenItIs) {
  for (const TextCase& c : kTextCases) {
    std::string buffer = c.bytes;
    if (c.terminated) buffer.push_back('\0');
    EXPECT_EQ(IsTerminatedUtf8(buffer.data(), buffer.size()), c.valid) << c.name;
  }
}

TEST(FuzzStreamChecks, EveryTagFieldIsChecked) {
  StreamTags tags = {};
  EXPECT_TRUE(TagsAreTerminatedUtf8(&tags));
  char* fields[] = {tags.title, tags.artist, tags.album,  tags.track,
                    tags.year,  tags.genre,  tags.comment};
  for (char* field : fields) {
    memset(field, 'x', STREAM_TAG_TEXT_BYTES); // no NUL left
    EXPECT_FALSE(TagsAreTerminatedUtf8(&tags));
    field[0] = static_cast<char>(0xFF); // an invalid byte before the NUL
    field[1] = '\0';
    EXPECT_FALSE(TagsAreTerminatedUtf8(&tags));
    field[0] = '\0';
    EXPECT_TRUE(TagsAreTerminatedUtf8(&tags));
  }
}

} // namespace
