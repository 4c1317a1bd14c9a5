// The stream layer's parsers on the fuzzer's bytes: the ID3v2 tag (as it comes and behind a
// valid header), the info frame behind a valid frame header, and the tags at the end of a
// file. Traps when a result breaks what the parsers promise.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/stream_checks.h"
#include "stream/ape_tag.h"
#include "stream/id3v1_tag.h"
#include "stream/id3v2_tag.h"
#include "stream/info_frame.h"
#include "stream/tail_tags.h"

namespace {

// Frame headers the info frame can sit behind; the first byte picks one.
constexpr uint32_t kInfoHeaders[] = {
    0xFFFB9000, // MPEG-1, 128 kbit/s, 44.1 kHz, stereo
    0xFFFA9000, // the same with a CRC
    0xFFFB90C0, // MPEG-1 mono
    0xFFFA90C0, // MPEG-1 mono with a CRC
    0xFFF39000, // MPEG-2, 80 kbit/s, 22.05 kHz, stereo
    0xFFF290C0, // MPEG-2 mono with a CRC
    0xFFE39000, // MPEG-2.5, 80 kbit/s, 11.025 kHz, stereo
    0xFFE290C0, // MPEG-2.5 mono with a CRC
};

struct Memory {
  const uint8_t* data;
  size_t size;
};

uint32_t ReadMemory(void* user, uint64_t offset, uint8_t* buffer, uint32_t count) {
  const Memory* memory = static_cast<const Memory*>(user);
  // ReadAt clamps to the size: a parser that calls the function itself must do the same.
  FUZZ_CHECK(offset <= memory->size && count <= memory->size - offset);
  memcpy(buffer, memory->data + offset, count);
  return count;
}

void CheckId3v2(const uint8_t* data, size_t size) {
  StreamTags tags = {};
  ParseId3v2Tag(data, size, &tags);
  FUZZ_CHECK(TagsAreTerminatedUtf8(&tags));

  // Behind a header that declares exactly the bytes that follow: version and flags from the
  // first byte, so that every version and flag combination is reached.
  if (size == 0) return;
  const uint8_t pick = data[0];
  const uint32_t body = static_cast<uint32_t>(size - 1 < (1u << 28) - 1 ? size - 1 : 0);
  std::vector<uint8_t> tag = {'I',
                              'D',
                              '3',
                              static_cast<uint8_t>(2 + pick % 3),
                              0,
                              static_cast<uint8_t>(pick & 0xF0),
                              static_cast<uint8_t>(body >> 21 & 0x7F),
                              static_cast<uint8_t>(body >> 14 & 0x7F),
                              static_cast<uint8_t>(body >> 7 & 0x7F),
                              static_cast<uint8_t>(body & 0x7F)};
  tag.insert(tag.end(), data + 1, data + 1 + body);
  StreamTags more = {};
  ParseId3v2Tag(tag.data(), tag.size(), &more);
  FUZZ_CHECK(TagsAreTerminatedUtf8(&more));
  // Fields already filled stay as they were.
  StreamTags kept = more;
  ParseId3v2Tag(tag.data(), tag.size(), &kept);
  FUZZ_CHECK(memcmp(&kept, &more, sizeof kept) == 0);
}

void CheckInfoFrame(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const uint32_t header = kInfoHeaders[data[0] % (sizeof kInfoHeaders / sizeof kInfoHeaders[0])];
  std::vector<uint8_t> frame = {static_cast<uint8_t>(header >> 24),
                                static_cast<uint8_t>(header >> 16),
                                static_cast<uint8_t>(header >> 8), static_cast<uint8_t>(header)};
  frame.insert(frame.end(), data + 1, data + size);
  const uint32_t bytes = static_cast<uint32_t>(frame.size());
  InfoFrame info;
  const bool found = ParseInfoFrame(frame.data(), bytes, &info);
  FUZZ_CHECK(found == (info.kind != STREAM_INFO_NONE));
  FUZZ_CHECK(info.readableBytes <= bytes);
  FUZZ_CHECK(memchr(info.encoder, 0, sizeof info.encoder) != nullptr);
  for (size_t i = 0; info.encoder[i] != 0; ++i)
    FUZZ_CHECK(info.encoder[i] >= 0x20 && info.encoder[i] < 0x7F);
  if (!found) return;
  FUZZ_CHECK(info.magicOffset + 4 <= info.readableBytes);
  if (info.hasLame) FUZZ_CHECK(info.lameOffset < info.readableBytes);
  if (info.delayPaddingPlausible)
    FUZZ_CHECK(info.delay <= kLameMaxTrim && info.padding <= kLameMaxTrim);

  // Offsets into the audio never pass the byte count, and are 0 without one.
  const double percents[] = {-1, 0, 0.5, 1, 33.3, 50, 98.99, 99, 99.5, 100, 250};
  for (double percent : percents) {
    const uint64_t offset = XingTocOffset(&info, percent);
    FUZZ_CHECK(info.hasBytes ? offset <= info.bytes : offset == 0);
  }
  if (info.kind == STREAM_INFO_VBRI) {
    if (info.vbriToc != nullptr) {
      FUZZ_CHECK(info.vbriToc >= frame.data() && info.vbriToc <= frame.data() + bytes);
      FUZZ_CHECK(uint64_t{info.vbriTocCount} * info.vbriTocEntryBytes <=
                 static_cast<uint64_t>(frame.data() + bytes - info.vbriToc));
    }
    const uint64_t frameNumbers[] = {0,         1, info.frames / 2, info.frames, info.frames + 1,
                                     UINT64_MAX};
    for (uint64_t number : frameNumbers) {
      const uint64_t offset = VbriTocOffset(&info, frame.data(), bytes, number);
      if (info.hasBytes) FUZZ_CHECK(offset <= info.bytes);
    }
  }
}

bool SpanInside(const TagSpan& span, uint64_t from, uint64_t to) {
  if (span.offset < 0) return span.offset == -1 && span.bytes == 0;
  const uint64_t offset = static_cast<uint64_t>(span.offset);
  return offset >= from && offset <= to && span.bytes <= to - offset;
}

void CheckTailTags(const uint8_t* data, size_t size) {
  Memory memory = {data, size};
  const RandomAccess access = {ReadMemory, &memory, size};
  // The audio starts at 0 or a little way in, as behind a leading tag.
  const uint64_t audioStart = size > 0 ? data[0] % (size + 1) : 0;
  TailTags tail;
  LocateTailTags(&access, audioStart, &tail);
  FUZZ_CHECK(tail.audioEnd >= audioStart && tail.audioEnd <= size);
  const TagSpan spans[] = {tail.id3v1,    tail.tagPlus, tail.ape,
                           tail.apeItems, tail.lyrics3, tail.id3v2};
  for (const TagSpan& span : spans)
    FUZZ_CHECK(SpanInside(span, tail.audioEnd, size));
  if (tail.id3v1.offset >= 0) FUZZ_CHECK(tail.id3v1.bytes == kId3v1Bytes);
  if (tail.tagPlus.offset >= 0) FUZZ_CHECK(tail.tagPlus.bytes == kTagPlusBytes);
  if (tail.ape.offset >= 0) {
    FUZZ_CHECK(tail.apeVersion == 1000 || tail.apeVersion == 2000);
    FUZZ_CHECK(SpanInside(tail.apeItems, static_cast<uint64_t>(tail.ape.offset),
                          static_cast<uint64_t>(tail.ape.offset) + tail.ape.bytes));
  } else {
    FUZZ_CHECK(tail.apeVersion == 0 && tail.apeItems.offset == -1);
  }

  StreamTags tags = {};
  const bool ape = ReadApeTag(&access, &tail, &tags);
  FUZZ_CHECK(!ape || tail.ape.offset >= 0);
  FUZZ_CHECK(TagsAreTerminatedUtf8(&tags));
  const bool id3v1 = ReadId3v1Tag(&access, &tail, &tags);
  FUZZ_CHECK(!id3v1 || tail.id3v1.offset >= 0);
  FUZZ_CHECK(TagsAreTerminatedUtf8(&tags));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckId3v2(data, size);
  CheckInfoFrame(data, size);
  CheckTailTags(data, size);
  return 0;
}
