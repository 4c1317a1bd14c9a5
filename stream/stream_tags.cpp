// The stream's tags, gathered from every tag it carries.
#include "stream/stream_tags.h"

#include <cstring>

#include "engine/allocator.h"
#include "stream/ape_tag.h"
#include "stream/id3v1_tag.h"
#include "stream/id3v2_tag.h"

namespace {

// A larger ID3v2 tag is read only this far: text frames come before pictures in practice,
// and a tag may declare up to 256 MiB.
constexpr uint64_t kId3v2ReadLimit = 1024 * 1024;

void ReadId3v2At(ByteSource* bytes, int64_t offset, uint64_t size, StreamTags* tags,
                 ReplayGainSources* gain) {
  const uint32_t length = static_cast<uint32_t>(size < kId3v2ReadLimit ? size : kId3v2ReadLimit);
  auto* buffer = static_cast<uint8_t*>(LibraryAlloc(length));
  if (buffer == nullptr) return;
  const uint32_t got = ByteSourceCopy(bytes, offset, buffer, length);
  ParseId3v2Tag(buffer, got, tags, gain);
  LibraryFree(buffer);
}

} // namespace

void ReadStreamTags(ByteSource* bytes, const LeadingTags* leading, const TailTags* tail,
                    StreamTags* tags, ReplayGainSources* gain) {
  std::memset(tags, 0, sizeof *tags);
  std::memset(gain, 0, sizeof *gain);
  if (bytes->seekable) {
    for (int32_t i = 0; i < leading->count; ++i)
      ReadId3v2At(bytes, leading->offset[i], leading->bytes[i], tags, gain);
  }
  if (tail == nullptr) return;
  if (tail->id3v2.offset >= 0) {
    ReadId3v2At(bytes, tail->id3v2.offset, tail->id3v2.bytes, tags, gain);
  }
  RandomAccess access = ByteSourceAccess(bytes);
  ReadApeTag(&access, tail, tags, &gain->ape);
  ReadId3v1Tag(&access, tail, tags);
}
