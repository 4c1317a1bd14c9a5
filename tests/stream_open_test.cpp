// Finding the audio: leading tags and junk, false headers, trailing tags, sources that cannot
// seek or hand out one byte at a time, and input that holds no audio at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "stream/frame_walk.h"
#include "stream_fixtures.h"
#include "test_support.h"

namespace {

std::vector<uint8_t> Id3v2Tag(uint8_t version, const std::vector<uint8_t>& body) {
  const uint32_t size = static_cast<uint32_t>(body.size());
  std::vector<uint8_t> tag = {'I', 'D', '3', version, 0, 0};
  for (int shift = 21; shift >= 0; shift -= 7)
    tag.push_back(static_cast<uint8_t>((size >> shift) & 0x7F));
  tag.insert(tag.end(), body.begin(), body.end());
  return tag;
}

// Bytes full of false headers: a 16 kHz mono header word every 97 bytes.
std::vector<uint8_t> FalseHeaders(size_t size) {
  std::vector<uint8_t> bytes(size, 0x55);
  for (size_t i = 0; i + 4 <= size; i += 97) {
    bytes[i] = 0xFF;
    bytes[i + 1] = 0xF3;
    bytes[i + 2] = 0x88;
    bytes[i + 3] = 0xC4;
  }
  return bytes;
}

struct MemoryStream {
  std::vector<uint8_t> data;
  size_t position = 0;
  size_t chunk = SIZE_MAX;
  size_t failAt = SIZE_MAX; // reads fail from here on, while the size stays the whole data

  static uint32_t Read(void* user, uint8_t* buffer, uint32_t count) {
    auto* self = static_cast<MemoryStream*>(user);
    if (self->position >= self->failAt) return 0;
    size_t n = std::min<size_t>(count, self->data.size() - self->position);
    n = std::min(n, self->chunk);
    n = std::min(n, self->failAt - self->position);
    if (buffer && n) std::memcpy(buffer, self->data.data() + self->position, n);
    self->position += n;
    return static_cast<uint32_t>(n);
  }
  static int64_t Seek(void* user, int64_t offset, int whence) {
    auto* self = static_cast<MemoryStream*>(user);
    const int64_t base = whence == 2   ? static_cast<int64_t>(self->data.size())
                         : whence == 1 ? static_cast<int64_t>(self->position)
                                       : 0;
    const int64_t target = base + offset;
    if (target < 0 || target > static_cast<int64_t>(self->data.size())) return -1;
    self->position = static_cast<size_t>(target);
    return target;
  }
};

test::StreamOutput DecodeMemory(MemoryStream* memory, bool seekable) {
  test::InitialiseLibrary();
  int32_t result = STREAM_OK;
  StreamSource source = {MemoryStream::Read, seekable ? MemoryStream::Seek : nullptr, memory};
  Stream* stream = StreamOpen(&source, 0, &result);
  return test::DecodeAndClose(stream, result);
}

class StreamOpenTest : public testing::Test {
protected:
  void SetUp() override {
    if (!test::ToolAvailable("lame")) GTEST_SKIP() << "lame is not installed";
    const std::string wav = dir.File("song.wav");
    test::WriteSourceWav(wav, 44100, 2, 88211);
    const std::string mp3 = dir.File("song.mp3");
    ASSERT_TRUE(test::Run("lame --quiet -V3 " + test::Quote(wav) + " " + test::Quote(mp3)));
    song = test::ReadFile(mp3);
    MemoryStream plain{song};
    reference = DecodeMemory(&plain, true);
    ASSERT_EQ(reference.openResult, STREAM_OK);
    ASSERT_EQ(reference.pcm.size(), 88211u * 2);
  }

  test::ScratchDir dir;
  std::vector<uint8_t> song;
  test::StreamOutput reference;
};

TEST_F(StreamOpenTest, WhatSurroundsTheAudioChangesNoSample) {
  struct Wrapping {
    const char* name;
    std::vector<uint8_t> before;
    std::vector<uint8_t> after;
  };
  std::vector<uint8_t> id3v1(128, 0);
  id3v1[0] = 'T', id3v1[1] = 'A', id3v1[2] = 'G', id3v1[3] = 'x';
  std::vector<uint8_t> ape = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 0x07, 0,
                              0,   32,  0,   0,   0,   0,   0,   0,   0,    0,    0,
                              0,   0,   0,   0,   0,   0,   0,   0,   0,    0};
  std::vector<uint8_t> apeAndId3v1 = ape;
  test::Append(apeAndId3v1, id3v1);
  const std::vector<uint8_t> picture = FalseHeaders(50000);
  std::vector<uint8_t> twoTags = Id3v2Tag(3, picture);
  test::Append(twoTags, Id3v2Tag(4, FalseHeaders(3000)));
  const Wrapping cases[] = {
      {"two ID3v2 tags full of false headers", twoTags, {}},
      {"junk full of false headers, more than the source buffer", FalseHeaders(200000), {}},
      {"ID3v1 after the audio", {}, id3v1},
      {"APEv2 and ID3v1 after the audio", {}, apeAndId3v1},
      {"a tag whose size runs past the end, then junk", Id3v2Tag(3, {}), {}},
  };
  for (const Wrapping& w : cases) {
    SCOPED_TRACE(w.name);
    std::vector<uint8_t> file = w.before;
    if (std::string(w.name).find("past the end") != std::string::npos) {
      file[9] = 0x7F; // the size now claims more than the file holds
      test::Append(file, FalseHeaders(1000));
    }
    test::Append(file, song);
    test::Append(file, w.after);
    for (bool seekable : {true, false}) {
      SCOPED_TRACE(seekable ? "seekable" : "forward only");
      MemoryStream memory{file};
      const test::StreamOutput got = DecodeMemory(&memory, seekable);
      ASSERT_EQ(got.openResult, STREAM_OK);
      EXPECT_EQ(got.properties.sampleRate, 44100);
      EXPECT_EQ(got.properties.channels, 2);
      EXPECT_EQ(got.framesLost, 0);
      EXPECT_EQ(got.pcm, reference.pcm);
      if (seekable) {
        EXPECT_EQ(got.properties.length, 88211);
      }
    }
  }
}

// A tag header whose size runs past the end is no tag, on a file and on a pipe alike: the
// audio right behind it plays.
TEST_F(StreamOpenTest, ATagSizePastTheEndIsNoTagOnAPipeToo) {
  for (const uint32_t extra : {100u, 0x0FFFFFFFu}) {
    SCOPED_TRACE(extra);
    const uint32_t size = extra == 100u ? static_cast<uint32_t>(song.size()) + extra : extra;
    std::vector<uint8_t> file = {'I', 'D', '3', 4, 0, 0x10};
    for (int shift = 21; shift >= 0; shift -= 7)
      file.push_back(static_cast<uint8_t>((size >> shift) & 0x7F));
    test::Append(file, song);
    for (bool seekable : {true, false}) {
      SCOPED_TRACE(seekable ? "seekable" : "forward only");
      MemoryStream memory{file};
      const test::StreamOutput got = DecodeMemory(&memory, seekable);
      ASSERT_EQ(got.openResult, STREAM_OK);
      EXPECT_EQ(got.pcm, reference.pcm);
    }
  }
}

TEST_F(StreamOpenTest, ReadsOfOneByteGiveTheSameSamples) {
  MemoryStream memory{song};
  memory.chunk = 1;
  const test::StreamOutput got = DecodeMemory(&memory, true);
  EXPECT_EQ(got.pcm, reference.pcm);
}

// A source that fails half way is not a short file: the stream says so once its samples end.
TEST_F(StreamOpenTest, AFailingSourceIsReported) {
  MemoryStream memory{song};
  memory.failAt = song.size() / 2;
  test::InitialiseLibrary();
  int32_t error = 0;
  StreamSource source = {MemoryStream::Read, MemoryStream::Seek, &memory};
  Stream* stream = StreamOpen(&source, 0, &error);
  ASSERT_NE(stream, nullptr);
  const int16_t* samples;
  uint32_t count;
  int result;
  size_t values = 0;
  while ((result = StreamDecode(stream, &samples, &count)) == STREAM_OK ||
         result == STREAM_FRAME_LOST)
    values += count;
  EXPECT_EQ(result, STREAM_CANNOT_READ);
  EXPECT_GT(values, 0u);
  EXPECT_LT(values, reference.pcm.size());
  EXPECT_EQ(StreamDecode(stream, &samples, &count), STREAM_CANNOT_READ);
  StreamClose(stream);
}

TEST_F(StreamOpenTest, ACutFileEndsWithoutHarm) {
  for (size_t cut : {song.size() - 1, song.size() - 300, song.size() / 2, size_t{3000}}) {
    SCOPED_TRACE(cut);
    MemoryStream memory{std::vector<uint8_t>(song.begin(), song.begin() + cut)};
    const test::StreamOutput got = DecodeMemory(&memory, true);
    ASSERT_EQ(got.openResult, STREAM_OK);
    EXPECT_LE(got.framesLost, 1);
    ASSERT_LE(got.pcm.size(), reference.pcm.size());
    EXPECT_TRUE(std::equal(got.pcm.begin(), got.pcm.end(), reference.pcm.begin()));
  }
}

TEST(StreamOpen, BytesWithoutAudioAreNoStream) {
  std::mt19937 random(7);
  std::vector<uint8_t> noise(2 * 1024 * 1024);
  for (uint8_t& b : noise)
    b = static_cast<uint8_t>(random());
  const std::string text = "Lorem ipsum dolor sit amet, consectetur adipiscing elit.\n";
  std::vector<uint8_t> prose;
  while (prose.size() < 100000)
    prose.insert(prose.end(), text.begin(), text.end());
  const std::vector<uint8_t> cases[] = {noise, prose, FalseHeaders(200000), {}, {0xFF, 0xFB}};
  for (const std::vector<uint8_t>& bytes : cases) {
    for (bool seekable : {true, false}) {
      MemoryStream memory{bytes};
      const test::StreamOutput got = DecodeMemory(&memory, seekable);
      EXPECT_EQ(got.openResult, STREAM_NO_AUDIO) << bytes.size() << " bytes";
      EXPECT_STREQ(StreamResultText(STREAM_NO_AUDIO), "no MPEG audio stream found");
    }
  }
}

TEST(StreamOpen, ConformanceVectorsDecodeAsTheFrameDecoderDoes) {
  const std::string vectors = test::VectorsDir();
  if (vectors.empty()) GTEST_SKIP() << "conformance vectors not found";
  for (const char* name : {"l3-compl", "l3-he_44khz", "M2L3_bitrate_22_all", "l3-he_mode",
                           "l3-nonstandard-id3v1-apetag", "l3-nonstandard-id3v1",
                           "l3-nonstandard-apetag", "l3-nonstandard-he_44_48khz"}) {
    SCOPED_TRACE(name);
    const std::string bit = vectors + "/" + name + ".bit";
    if (!test::FileExists(bit)) continue;
    const test::StreamOutput got = test::DecodeWithStream(bit);
    const test::DecodeResult raw = test::DecodeAll(test::ReadFile(bit));
    ASSERT_EQ(got.openResult, STREAM_OK);
    EXPECT_EQ(got.properties.infoFrame, STREAM_INFO_NONE);
    const size_t mismatch =
        std::mismatch(got.pcm.begin(), got.pcm.end(), raw.pcm.begin(), raw.pcm.end()).first -
        got.pcm.begin();
    EXPECT_EQ(got.pcm.size(), raw.pcm.size());
    EXPECT_EQ(mismatch, got.pcm.size()) << "first difference at value " << mismatch;
    EXPECT_LE(got.framesLost, raw.framesLost);
    // Every frame is counted, across a change of sampling rate too.
    EXPECT_EQ(got.properties.frames, raw.framesDecoded + got.framesLost);
    EXPECT_EQ(got.properties.length,
              got.properties.frames * (got.properties.version == 10 ? 1152 : 576));
  }
}

} // namespace

namespace {

// The tags of a file come from every tag it carries, ID3v2 before APEv2 before ID3v1, and are
// read only when asked for.
TEST_F(StreamOpenTest, TagsComeFromEveryTagInOrderOfPrecedence) {
  if (!test::ToolAvailable("mid3v2")) GTEST_SKIP() << "mid3v2 (python3-mutagen) is not installed";
  const std::string path = dir.File("tagged.mp3");
  test::WriteBytes(path, song);
  // ID3v1 first (title, artist, album, year, genre), then an ID3v2.4 tag with title and
  // artist only.
  ASSERT_TRUE(test::Run("lame --quiet -V3 --id3v1-only --tt 'Old title' --ta 'Old artist' "
                        "--tl 'The Album' --ty 1999 --tg Jazz " +
                        test::Quote(dir.File("song.wav")) + " " + test::Quote(path)));
  ASSERT_TRUE(test::Run("LC_ALL=C.UTF-8 mid3v2 -t 'Nuit étoilée' -a 'Zoë' " + test::Quote(path)));
  const test::StreamOutput decoded = test::DecodeWithStream(path);
  EXPECT_EQ(decoded.pcm, reference.pcm);
  EXPECT_EQ(decoded.framesLost, 0);

  int32_t error = 0;
  Stream* stream = StreamOpenFile(path.c_str(), 0, &error);
  ASSERT_NE(stream, nullptr);
  StreamTags tags;
  ASSERT_EQ(StreamGetTags(stream, &tags), STREAM_OK);
  EXPECT_STREQ(tags.title, "Nuit étoilée");
  EXPECT_STREQ(tags.artist, "Zoë");
  EXPECT_STREQ(tags.album, "The Album");
  EXPECT_STREQ(tags.year, "1999");
  EXPECT_STREQ(tags.genre, "Jazz");
  StreamClose(stream);
}

// Damaged copies of a real file: whatever the bytes, opening, decoding and seeking end, with
// nothing read out of bounds (the sanitizer build runs this too).
TEST_F(StreamOpenTest, DamagedFilesNeverHurt) {
  std::mt19937 random(99);
  std::vector<uint8_t> tagged = Id3v2Tag(3, FalseHeaders(3000));
  test::Append(tagged, song);
  for (int copy = 0; copy < 60; ++copy) {
    std::vector<uint8_t> bytes = tagged;
    // Damage concentrated where the parsers look: the tag, the info frame, then anywhere.
    const size_t regions[] = {3010, 3010 + 600, bytes.size()};
    const size_t region = regions[copy % 3];
    for (int hit = 0; hit < 1 + copy % 20; ++hit)
      bytes[random() % region] = static_cast<uint8_t>(random());
    if (copy % 7 == 0) bytes.resize(random() % bytes.size());
    MemoryStream memory{bytes};
    test::InitialiseLibrary();
    int32_t error = 0;
    StreamSource source = {MemoryStream::Read, MemoryStream::Seek, &memory};
    Stream* stream = StreamOpen(&source, 0, &error);
    if (stream == nullptr) {
      EXPECT_NE(error, STREAM_OK);
      continue;
    }
    StreamProperties properties;
    StreamGetProperties(stream, &properties);
    StreamTags tags;
    StreamGetTags(stream, &tags);
    EXPECT_LT(std::strlen(tags.title), sizeof tags.title);
    for (int seek = 0; seek < 3; ++seek) {
      StreamSeek(stream, static_cast<int64_t>(random() % 100000));
      test::DecodeSamples(stream, 2, 3000);
    }
    StreamSeek(stream, 0);
    long calls = 0;
    const int16_t* samples;
    uint32_t count;
    while (StreamDecode(stream, &samples, &count) != STREAM_END_OF_DATA) {
      ASSERT_LE(count, static_cast<uint32_t>(STREAM_MAX_FRAME_VALUES));
      ASSERT_LT(++calls, 100000) << "the decode does not end";
    }
    StreamClose(stream);
  }
}

} // namespace

namespace {

// The vectors with info frames: a LAME-tagged one decodes gapless to exactly its reference
// (whose decoder trims too); damaged or lone info frames are never played.
TEST(StreamOpen, InfoFrameVectorsAreTrimmedOrNotPlayed) {
  const std::string vectors = test::VectorsDir();
  if (vectors.empty()) GTEST_SKIP() << "conformance vectors not found";
  const std::string lame = vectors + "/l3-nonstandard-sin1k0db_lame_vbrtag";
  if (test::FileExists(lame + ".bit")) {
    const test::StreamOutput got = test::DecodeWithStream(lame + ".bit");
    const std::vector<int16_t> expected = test::ReadPcm(lame + ".pcm");
    ASSERT_EQ(got.openResult, STREAM_OK);
    EXPECT_EQ(got.properties.gapless, 1);
    EXPECT_EQ(got.pcm.size(), expected.size());
    EXPECT_EQ(got.properties.length, static_cast<int64_t>(expected.size() / 2));
    const test::Difference d = test::Compare(got.pcm, expected);
    EXPECT_LE(d.maximum, 1);
    EXPECT_LE(d.rms, 0.75);
  }
  for (const char* name : {"l3-nonstandard-vbrtag-empty", "l3-nonstandard-vbrtag-noframes",
                           "l3-nonstandard-vbrtag-only", "l3-nonstandard-vbrtag-oob-read",
                           "l3-nonstandard-vbrtag-corrupted", "l3-nonstandard-small"}) {
    SCOPED_TRACE(name);
    const std::string bit = vectors + "/" + name + ".bit";
    if (!test::FileExists(bit)) continue;
    const test::StreamOutput got = test::DecodeWithStream(bit);
    const std::vector<int16_t> reference = test::ReadPcm(vectors + "/" + name + ".pcm");
    // Nothing but an info frame gives no samples at all; the references hold at most the
    // silence of that frame decoded as audio.
    if (got.openResult != STREAM_OK) {
      EXPECT_EQ(got.openResult, STREAM_NO_AUDIO);
      for (int16_t v : reference)
        ASSERT_EQ(v, 0);
    } else {
      EXPECT_LE(got.pcm.size(), reference.size() + 2304);
    }
  }
}

} // namespace

namespace {

// A damaged stretch is searched through only so far: past the bound the stream ends there,
// short of it decoding goes on after it.
TEST(StreamOpen, SearchesThroughDamageAreBounded) {
  const std::vector<uint8_t> frames = test::Repeat(test::SilentFrame(0xFFFB9000u), 50);
  for (const size_t junk : {size_t{1} << 20, kSearchLimitBytes + (size_t{1} << 20)}) {
    SCOPED_TRACE(junk);
    std::vector<uint8_t> file = frames;
    file.resize(file.size() + junk, 0x55);
    test::Append(file, frames);
    for (bool seekable : {true, false}) {
      MemoryStream memory{file};
      const test::StreamOutput got = DecodeMemory(&memory, seekable);
      ASSERT_EQ(got.openResult, STREAM_OK);
      const size_t frameValues = 1152 * 2;
      EXPECT_EQ(got.pcm.size(), (junk < kSearchLimitBytes ? 100 : 50) * frameValues);
      if (seekable) {
        EXPECT_EQ(got.properties.frames, junk < kSearchLimitBytes ? 100 : 50);
      }
    }
  }
}

} // namespace

namespace {

// A fuzzed file whose first frame does not decode and whose decoder resynchronised onto a
// false header of another format: the output format still comes from the stream's own frames.
TEST(StreamOpen, TheOutputFormatIsTheStreamsOwn) {
  const std::vector<uint8_t> bytes = test::ReadFile(
      std::string(KELVO_SOURCE_DIR) + "/tests/fuzz_fixtures/stream/probe_rate_from_later_frame");
  ASSERT_FALSE(bytes.empty());
  for (bool seekable : {true, false}) {
    MemoryStream memory{bytes};
    const test::StreamOutput got = DecodeMemory(&memory, seekable);
    if (got.openResult != STREAM_OK) continue;
    const StreamProperties& p = got.properties;
    EXPECT_TRUE(p.sampleRate == p.streamRate || p.sampleRate == 2 * p.streamRate)
        << p.sampleRate << " Hz out of frames at " << p.streamRate << " Hz";
  }
}

} // namespace
