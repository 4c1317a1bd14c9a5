// The playlist's length estimate for files that are not playing, and the
// ID3v2 tag that the plug-in steps over.
#include <gtest/gtest.h>

#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "plugin/file_probe.h"
#include "plugin/playback_state.h"
#include "plugin_test_host.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test::WriteBytes;
using Bytes = std::vector<uint8_t>;

fs::path TempPath(const std::string& name) {
  fs::path dir =
      fs::temp_directory_path() /
      ("kelvo-probe-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
       ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::create_directories(dir);
  return dir / name;
}

// An ID3v2.3 tag (2.4 with a footer, which only 2.4 has) of the given body size, the body
// full of bytes that pass a frame header test, as a tag's embedded picture often is.
Bytes Id3v2Tag(uint32_t bodyBytes, bool footer = false) {
  const uint8_t version = footer ? 4 : 3;
  Bytes tag = {'I', 'D', '3', version, 0, static_cast<uint8_t>(footer ? 0x10 : 0)};
  for (int shift = 21; shift >= 0; shift -= 7)
    tag.push_back(static_cast<uint8_t>((bodyBytes >> shift) & 0x7F));
  std::mt19937 random(5);
  for (uint32_t i = 0; i < bodyBytes; ++i)
    tag.push_back(i % 7 == 0 ? 0xFF : i % 7 == 1 ? 0xFB : static_cast<uint8_t>(random()));
  if (footer) tag.insert(tag.end(), {'3', 'D', 'I', 4, 0, 0x10, 0, 0, 0, 0});
  return tag;
}

int FileInfoLength(const fs::path& path) {
  std::string name = path.string();
  int length = -1;
  char title[kTitleBufferBytes];
  GetFileInfo(name.data(), title, &length);
  EXPECT_EQ(name, title) << "another file's title is its whole path";
  return length;
}

TEST(PluginFileProbe, TagSizes) {
  struct Case {
    const char* what;
    Bytes bytes;
    int32_t expected;
  };
  Bytes frames = test::Repeat(test::SilentFrame(0xFFFB9064), 3);
  Bytes withTag = Id3v2Tag(1000);
  test::Append(withTag, frames);
  Bytes withFooter = Id3v2Tag(1000, true);
  test::Append(withFooter, frames);
  Bytes footerFlagIn23 = Id3v2Tag(1000);
  footerFlagIn23[5] = 0x10; // no footer before version 4, whatever the flag says
  test::Append(footerFlagIn23, frames);
  Bytes pastTheEnd = Id3v2Tag(1000);
  pastTheEnd[8] = 0x7F; // declares far more than the file holds
  Bytes notSyncsafe = Id3v2Tag(1000);
  notSyncsafe[9] |= 0x80;
  const Case cases[] = {
      {"no tag", frames, 0},
      {"tag", withTag, 1010},
      {"tag with footer", withFooter, 1020},
      {"footer flag in a 2.3 tag", footerFlagIn23, 1010},
      {"size past the end", pastTheEnd, 0},
      {"size not syncsafe", notSyncsafe, 0},
      {"shorter than a tag header", Bytes{'I', 'D', '3'}, 0},
  };
  for (const Case& c : cases) {
    fs::path path = TempPath("tag.mp3");
    WriteBytes(path, c.bytes);
    FILE* file = fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(LeadingTagBytes(file, static_cast<int32_t>(c.bytes.size())), c.expected) << c.what;
    fclose(file);
  }
}

TEST(PluginFileProbe, LengthOfAnotherFileFromItsFirstConfirmedHeader) {
  Bytes encoded = test::EncodeWithLame("-b 128", 44100, 2, 3.0);
  if (encoded.empty()) GTEST_SKIP() << "lame is not installed";
  const int32_t plain = LengthFromBitrate(static_cast<int64_t>(encoded.size()), 128);
  ASSERT_GT(plain, 2500);

  Bytes tagged = Id3v2Tag(50000);
  test::Append(tagged, encoded);
  Bytes junkFirst(777, 0x55);
  junkFirst[100] = 0xFF; // a lone header that no second header confirms
  junkFirst[101] = 0xFB;
  junkFirst[102] = 0x90;
  test::Append(junkFirst, encoded);
  // MPEG-2 at 64 kbit/s: a different bit-rate table.
  Bytes half = test::Repeat(test::SilentFrame(0xFFF38064), 100);
  // MPEG-2.5 at 8 kbit/s, and the same with the version pair 01, which the decoder plays as
  // MPEG-2.5 too.
  Bytes quarter = test::Repeat(test::SilentFrame(0xFFE318C0), 100);
  Bytes pair01 = test::Repeat(test::SilentFrame(0xFFEB18C0), 100);
  Bytes oneFrame = test::SilentFrame(0xFFFB9064);
  Bytes noise(200000);
  std::mt19937 random(11);
  for (uint8_t& b : noise)
    b = static_cast<uint8_t>(random() & 0x7F); // never a sync byte

  struct Case {
    const char* what;
    Bytes bytes;
    int32_t expected;
  };
  const Case cases[] = {
      {"plain", encoded, plain},
      {"behind a 50 KB tag", tagged, plain},
      {"behind junk with a false header", junkFirst, LengthFromBitrate(junkFirst.size(), 128)},
      {"MPEG-2", half, LengthFromBitrate(half.size(), 64)},
      {"MPEG-2.5", quarter, LengthFromBitrate(quarter.size(), 8)},
      {"version pair 01", pair01, LengthFromBitrate(pair01.size(), 8)},
      {"one frame, unconfirmed", oneFrame, 0},
      {"no header", noise, 0},
      {"empty", Bytes{}, 0},
  };
  for (const Case& c : cases) {
    fs::path path = TempPath("other.mp3");
    WriteBytes(path, c.bytes);
    EXPECT_EQ(FileInfoLength(path), c.expected) << c.what;
  }
  EXPECT_EQ(FileInfoLength(TempPath("missing.mp3")), 0) << "a file that cannot be read";
}

// Plays a file to its end through the scripted host; returns the bytes written and, through
// audioBytes, the size the plug-in took the file to have.
Bytes PlayThrough(const fs::path& path, int32_t* audioBytes, int* lengthBeforeDecoding) {
  plugin_test::InstallHost();
  plugin_test::HostScript script;
  script.canWriteRoom = 0; // hold the thread after its first frame, to read the estimate
  plugin_test::SetScript(script);
  std::string name = path.string();
  EXPECT_EQ(gModule.Play(name.data()), 0) << name;
  *audioBytes = fileSize.load();
  if (!plugin_test::WaitForCount("Write", 1)) return {};
  // The first estimate, from the probed bit rate before any byte counts.
  int32_t consumed = bytesConsumed.exchange(0);
  *lengthBeforeDecoding = gModule.GetLength();
  bytesConsumed.store(consumed);
  script.canWriteRoom = 1 << 20;
  script.isPlaying = 0;
  plugin_test::SetScript(script);
  EXPECT_TRUE(plugin_test::WaitForCount("post", 1));
  gModule.Stop();
  Bytes written;
  for (const plugin_test::HostCall& call : plugin_test::Calls("Write"))
    test::Append(written, call.bytes);
  EXPECT_TRUE(currentDecoder.load() == nullptr && currentFile.load() == nullptr);
  return written;
}

TEST(PluginFileProbe, FileBehindATagWithAPicturePlaysAsWithoutIt) {
  // A picture of random bytes, as lame embeds it: full of false frame headers.
  fs::path picture = TempPath("cover.png");
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::mt19937 random(3);
  for (int i = 0; i < 50000; ++i)
    png.push_back(static_cast<uint8_t>(random()));
  WriteBytes(picture, png);
  Bytes plain = test::EncodeWithLame("-b 128", 44100, 2, 2.0);
  Bytes tagged =
      test::EncodeWithLame("-b 128 --id3v2-only --ti " + picture.string(), 44100, 2, 2.0);
  if (plain.empty() || tagged.empty()) GTEST_SKIP() << "lame is not installed";
  ASSERT_GT(tagged.size(), plain.size() + 50000) << "lame embedded the picture";

  fs::path plainPath = TempPath("plain.mp3");
  fs::path taggedPath = TempPath("tagged.mp3");
  WriteBytes(plainPath, plain);
  WriteBytes(taggedPath, tagged);
  int32_t plainBytes = 0, taggedBytes = 0;
  int plainLength = 0, taggedLength = 0;
  Bytes plainWrites = PlayThrough(plainPath, &plainBytes, &plainLength);
  Bytes taggedWrites = PlayThrough(taggedPath, &taggedBytes, &taggedLength);
  EXPECT_EQ(taggedBytes, plainBytes) << "the tag is not counted as audio";
  EXPECT_EQ(taggedLength, plainLength);
  EXPECT_GT(plainLength, 1900);
  EXPECT_GT(plainWrites.size(), 70u * 4608);
  EXPECT_EQ(taggedWrites, plainWrites) << "every frame is played, none lost in the tag";
}

} // namespace
