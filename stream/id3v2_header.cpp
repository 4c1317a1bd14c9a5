// Length of an ID3v2 tag from its header or footer.
#include "stream/id3v2_header.h"

namespace {

uint64_t TagBytes(const uint8_t bytes[10], char a, char b, char c) {
  if (bytes[0] != a || bytes[1] != b || bytes[2] != c) return 0;
  if (bytes[3] == 0xFF || bytes[4] == 0xFF) return 0;
  if ((bytes[6] | bytes[7] | bytes[8] | bytes[9]) & 0x80) return 0;
  const uint64_t size = Id3v2Syncsafe(bytes + 6);
  const bool footer = bytes[3] == 4 && (bytes[5] & 0x10) != 0;
  return 10 + size + (footer ? 10 : 0);
}

} // namespace

extern "C" uint32_t Id3v2Syncsafe(const uint8_t bytes[4]) {
  return uint32_t{bytes[0]} << 21 | uint32_t{bytes[1]} << 14 | uint32_t{bytes[2]} << 7 | bytes[3];
}

extern "C" uint64_t Id3v2TagBytes(const uint8_t header[10]) {
  return TagBytes(header, 'I', 'D', '3');
}

extern "C" uint64_t Id3v2FooterTagBytes(const uint8_t footer[10]) {
  // A footer exists only in version 4, and always means header + body + footer.
  if (footer[3] != 4) return 0;
  return TagBytes(footer, '3', 'D', 'I');
}
