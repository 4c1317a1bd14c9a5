// Xing/Info with the LAME extension, and VBRI: the fields, and seeking by their TOCs. Every
// read is checked against limit = the smaller of the caller's bytes and the frame's length.
#include "stream/info_frame.h"

#include <cstring>

#include "stream/crc16_arc.h"
#include "stream/stream.h"

namespace {

constexpr uint32_t kXingHasFrames = 0x1;
constexpr uint32_t kXingHasBytes = 0x2;
constexpr uint32_t kXingHasToc = 0x4;
constexpr uint32_t kXingHasQuality = 0x8;
constexpr uint32_t kXingTocBytes = 100;
constexpr uint32_t kLameBytes = 36;
constexpr uint32_t kLameTagCrcAt = 34; // the tag CRC covers the frame up to this field
constexpr uint32_t kVbriAt = 36;       // the same in every version and mode
constexpr uint32_t kVbriFieldBytes = 26;

uint32_t Be16(const uint8_t* p) {
  return (uint32_t{p[0]} << 8) | p[1];
}

uint32_t Be32(const uint8_t* p) {
  return FrameHeaderWord(p);
}

// Whether [at, at + count) lies below limit.
bool Fits(uint32_t limit, uint32_t at, uint32_t count) {
  return at <= limit && limit - at >= count;
}

bool MagicAt(const uint8_t* frame, uint32_t limit, uint32_t at, const char* magic) {
  return Fits(limit, at, 4) && std::memcmp(frame + at, magic, 4) == 0;
}

bool XingAt(const uint8_t* frame, uint32_t limit, uint32_t at) {
  return MagicAt(frame, limit, at, "Xing") || MagicAt(frame, limit, at, "Info");
}

bool Printable(uint8_t c) {
  return c >= 0x20 && c < 0x7F;
}

// Text that starts with a printable non-space byte and ends, if at all, in NULs: an encoder's
// name and version, not the zeros or audio bytes of a Xing header without the extension.
bool EncoderPlausible(const uint8_t* text) {
  if (!Printable(text[0]) || text[0] == ' ') return false;
  bool ended = false;
  for (int i = 1; i < 9; ++i) {
    if (text[i] == 0) {
      ended = true;
    } else if (ended || !Printable(text[i])) {
      return false;
    }
  }
  return true;
}

// A ReplayGain field counts only when its name code names its own slot.
void ReadGain(uint32_t field, uint32_t slot, bool* has, int32_t* gain, uint8_t* originator) {
  if ((field >> 13) != slot) return;
  const int32_t value = static_cast<int32_t>(field & 0x1FFu);
  *has = true;
  *gain = (field & 0x200u) ? -value : value;
  *originator = static_cast<uint8_t>((field >> 10) & 7u);
}

void ReadLame(const uint8_t* frame, uint32_t limit, uint32_t at, InfoFrame* out) {
  if (!Fits(limit, at, kLameBytes)) return;
  const uint8_t* e = frame + at;
  const uint16_t tagCrc = static_cast<uint16_t>(Be16(e + kLameTagCrcAt));
  const bool crcValid = Crc16Arc(frame, at + kLameTagCrcAt) == tagCrc;
  if (!crcValid && !EncoderPlausible(e)) return;
  out->hasLame = true;
  out->lameOffset = at;
  int length = 0;
  while (length < 9 && Printable(e[length])) {
    out->encoder[length] = static_cast<char>(e[length]);
    ++length;
  }
  out->encoder[length] = '\0';
  out->tagRevision = e[9] >> 4;
  out->vbrMethod = e[9] & 0x0F;
  out->lowpass = e[10] * 100u;
  out->peak = Be32(e + 11);
  ReadGain(Be16(e + 15), 1, &out->hasTrackGain, &out->trackGain, &out->trackGainOriginator);
  ReadGain(Be16(e + 17), 2, &out->hasAlbumGain, &out->albumGain, &out->albumGainOriginator);
  out->encodingFlags = e[19] >> 4;
  out->athType = e[19] & 0x0F;
  out->bitrate = e[20];
  out->delay = (uint32_t{e[21]} << 4) | (e[22] >> 4);
  out->padding = (uint32_t{e[22] & 0x0Fu} << 8) | e[23];
  out->sourceRate = e[24] >> 6;
  out->unwiseSettings = (e[24] & 0x20) != 0;
  out->stereoMode = (e[24] >> 2) & 7;
  out->noiseShaping = e[24] & 3;
  out->mp3Gain = e[25];
  out->surround = (e[26] >> 3) & 7;
  out->preset = Be16(e + 26) & 0x7FFu;
  out->musicLength = Be32(e + 28);
  out->musicCrc = static_cast<uint16_t>(Be16(e + 32));
  out->tagCrc = tagCrc;
  out->tagCrcValid = crcValid;
  const uint64_t decoded = uint64_t{out->frames} * out->header.samplesPerFrame;
  out->delayPaddingPlausible = out->delay <= kLameMaxTrim && out->padding <= kLameMaxTrim &&
                               (!out->hasFrames || out->delay + out->padding < decoded);
}

// Each field the flags announce follows the previous one; the extension follows the last.
void ReadXing(const uint8_t* frame, uint32_t limit, uint32_t at, InfoFrame* out) {
  out->kind = frame[at] == 'X' ? STREAM_INFO_XING : STREAM_INFO_INFO;
  out->magicOffset = at;
  uint32_t next = at + 4;
  if (!Fits(limit, next, 4)) return;
  const uint32_t flags = Be32(frame + next);
  out->xingFlags = flags;
  next += 4;
  if (flags & kXingHasFrames) {
    if (Fits(limit, next, 4)) {
      out->hasFrames = true;
      out->frames = Be32(frame + next);
    }
    next += 4;
  }
  if (flags & kXingHasBytes) {
    if (Fits(limit, next, 4)) {
      out->hasBytes = true;
      out->bytes = Be32(frame + next);
    }
    next += 4;
  }
  if (flags & kXingHasToc) {
    if (Fits(limit, next, kXingTocBytes)) {
      bool ordered = true;
      for (uint32_t i = 1; i < kXingTocBytes; ++i)
        ordered = ordered && frame[next + i] >= frame[next + i - 1];
      // A TOC that runs backwards would send seeks back and forth: treat it as absent.
      if (ordered) {
        out->hasToc = true;
        std::memcpy(out->toc, frame + next, kXingTocBytes);
      }
    }
    next += kXingTocBytes;
  }
  if (flags & kXingHasQuality) {
    if (Fits(limit, next, 4)) {
      out->hasQuality = true;
      out->quality = Be32(frame + next);
    }
    next += 4;
  }
  ReadLame(frame, limit, next, out);
}

// TOC entries usable within limit bytes of the frame: entry sizes 1..4, a block of frames
// and a scale, and only whole entries inside the limit.
uint32_t UsableVbriEntries(const InfoFrame* info, uint32_t limit) {
  const uint32_t entryBytes = info->vbriTocEntryBytes;
  if (entryBytes < 1 || entryBytes > 4 || info->vbriTocFramesPerEntry == 0 ||
      info->vbriTocScale == 0) {
    return 0;
  }
  const uint32_t start = kVbriAt + kVbriFieldBytes;
  if (!Fits(limit, start, 0)) return 0;
  const uint32_t inside = (limit - start) / entryBytes;
  return info->vbriTocEntries < inside ? info->vbriTocEntries : inside;
}

uint32_t VbriEntry(const uint8_t* toc, uint32_t entryBytes, uint32_t index) {
  const uint8_t* p = toc + uint64_t{index} * entryBytes;
  uint32_t value = 0;
  for (uint32_t i = 0; i < entryBytes; ++i)
    value = (value << 8) | p[i];
  return value;
}

void ReadVbri(const uint8_t* frame, uint32_t limit, InfoFrame* out) {
  out->kind = STREAM_INFO_VBRI;
  out->magicOffset = kVbriAt;
  if (!Fits(limit, kVbriAt, kVbriFieldBytes)) return;
  const uint8_t* v = frame + kVbriAt;
  out->vbriVersion = static_cast<uint16_t>(Be16(v + 4));
  out->vbriDelay = static_cast<uint16_t>(Be16(v + 6));
  out->hasQuality = true;
  out->quality = Be16(v + 8);
  out->hasBytes = true;
  out->bytes = Be32(v + 10);
  out->hasFrames = true;
  out->frames = Be32(v + 14);
  out->vbriTocEntries = static_cast<uint16_t>(Be16(v + 18));
  out->vbriTocScale = static_cast<uint16_t>(Be16(v + 20));
  out->vbriTocEntryBytes = static_cast<uint16_t>(Be16(v + 22));
  out->vbriTocFramesPerEntry = static_cast<uint16_t>(Be16(v + 24));
  out->vbriTocCount = UsableVbriEntries(out, limit);
  if (out->vbriTocCount > 0) out->vbriToc = v + kVbriFieldBytes;
}

// Offset of a position given as part/whole of the byte count; 0 when either count is missing.
uint64_t InProportion(const InfoFrame* info, uint64_t part, uint64_t whole) {
  if (!info->hasBytes || whole == 0) return 0;
  if (part >= whole) return info->bytes;
  return part * info->bytes / whole;
}

} // namespace

bool ParseInfoFrame(const uint8_t* frame, uint32_t size, InfoFrame* out) {
  if (out == nullptr) return false;
  *out = InfoFrame{};
  out->kind = STREAM_INFO_NONE;
  if (frame == nullptr || size < 4) return false;
  FrameHeaderFields header;
  if (!FrameHeaderParse(FrameHeaderWord(frame), &header)) return false;
  out->header = header;
  const uint32_t limit = size < header.frameBytes ? size : header.frameBytes;
  out->readableBytes = limit;
  // LAME puts the header after the side information even when a CRC word comes first.
  const uint32_t plain = 4 + header.sideInfoBytes;
  if (XingAt(frame, limit, plain)) {
    ReadXing(frame, limit, plain, out);
  } else if (header.crcBytes != 0 && XingAt(frame, limit, plain + header.crcBytes)) {
    ReadXing(frame, limit, plain + header.crcBytes, out);
  } else if (MagicAt(frame, limit, kVbriAt, "VBRI")) {
    ReadVbri(frame, limit, out);
  } else {
    return false;
  }
  return true;
}

uint64_t XingTocOffset(const InfoFrame* info, double percent) {
  if (info == nullptr || !info->hasBytes) return 0;
  if (!(percent > 0)) return 0; // also NaN
  if (percent >= 100) return info->bytes;
  if (!info->hasToc) return static_cast<uint64_t>(percent / 100 * info->bytes);
  const int i = static_cast<int>(percent);
  const double a = info->toc[i];
  double b = i < 99 ? info->toc[i + 1] : 256;
  if (b < a) b = a;
  const double x = a + (b - a) * (percent - i);
  const uint64_t offset = static_cast<uint64_t>(x / 256 * info->bytes);
  return offset < info->bytes ? offset : info->bytes;
}

uint64_t VbriTocOffset(const InfoFrame* info, const uint8_t* frame, uint32_t size,
                       uint64_t frameNumber) {
  if (info == nullptr || info->kind != STREAM_INFO_VBRI) return 0;
  if (info->hasFrames && frameNumber > info->frames) frameNumber = info->frames;
  const uint32_t count = frame != nullptr ? UsableVbriEntries(info, size) : 0;
  if (count == 0) return info->hasFrames ? InProportion(info, frameNumber, info->frames) : 0;
  const uint8_t* toc = frame + kVbriAt + kVbriFieldBytes;
  const uint32_t entryBytes = info->vbriTocEntryBytes;
  const uint32_t perEntry = info->vbriTocFramesPerEntry;
  const uint64_t block = frameNumber / perEntry;
  const uint64_t whole = block < count ? block : count;
  // At most 65535 entries below 2^32, times a 16-bit scale: no overflow.
  uint64_t sum = 0;
  for (uint32_t k = 0; k < whole; ++k)
    sum += VbriEntry(toc, entryBytes, k);
  uint64_t offset = sum * info->vbriTocScale;
  if (block < count) {
    const uint64_t into = frameNumber % perEntry;
    offset += uint64_t{VbriEntry(toc, entryBytes, static_cast<uint32_t>(block))} *
              info->vbriTocScale * into / perEntry;
  }
  if (info->hasBytes && offset > info->bytes) offset = info->bytes;
  return offset;
}
