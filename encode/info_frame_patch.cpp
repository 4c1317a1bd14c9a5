// Rewriting the Xing/Info fields and the LAME extension's length and checksums.
#include "encode/info_frame_patch.h"

#include <cstring>

#include "stream/crc16_arc.h"
#include "stream/info_frame.h"
#include "stream/stream.h"

namespace {

// Checks a frame, then rewrites its Xing or Info fields and LAME extension in place.
// PatchInfoFrame steps over the optional fields by their flags and stores numbers through the two
// big-endian helpers; the tag CRC comes last because it covers the bytes written before it.
void PutBe32(uint8_t* at, uint64_t value) {
  // A count beyond 32 bits is stored as the largest value instead of wrapping.
  const uint32_t v = value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void PutBe16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}

} // namespace

bool PatchInfoFrame(uint8_t* frame, uint32_t length, const InfoFramePatch* patch) {
  InfoFrame info;
  if (!ParseInfoFrame(frame, length, &info) || !info.hasLame ||
      (info.kind != STREAM_INFO_XING && info.kind != STREAM_INFO_INFO) ||
      info.lameOffset + 36 > length) {
    return false;
  }
  // The byte count runs from the info frame's first byte.
  const uint64_t bytes = length + patch->audioBytes;
  uint8_t* magic = frame + info.magicOffset;
  if (patch->variable) std::memcpy(magic, "Xing", 4);
  // Four bytes of magic and four of flags come first; each field present moves at on.
  uint32_t at = info.magicOffset + 8;
  if (info.xingFlags & 0x1u) {
    PutBe32(frame + at, patch->frames);
    at += 4;
  }
  if (info.xingFlags & 0x2u) {
    PutBe32(frame + at, bytes);
    at += 4;
  }
  if (info.xingFlags & 0x4u) {
    for (int i = 0; i < 100; ++i) {
      const uint64_t position = i == 0 ? 0 : length + patch->tocOffsets[i];
      // With bytes 40000, position 20000 gives 20000 * 256 / 40000 = 128.
      const uint64_t entry = position * 256 / bytes;
      frame[at + i] = static_cast<uint8_t>(entry > 255 ? 255 : entry);
    }
  }
  uint8_t* lame = frame + info.lameOffset;
  // Delay and padding: 12 bits each.
  const uint32_t padding = patch->padding > 0xFFFu ? 0xFFFu : patch->padding;
  // The high nibble holds the delay's low bits and is kept.
  lame[22] = static_cast<uint8_t>((lame[22] & 0xF0u) | padding >> 8);
  lame[23] = static_cast<uint8_t>(padding);
  PutBe32(lame + 28, bytes);
  PutBe16(lame + 32, patch->musicCrc);
  PutBe16(lame + 34, Crc16Arc(frame, info.lameOffset + 34));
  return true;
}
