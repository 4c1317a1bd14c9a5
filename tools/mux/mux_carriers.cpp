// The carriers of kelvo-mux: Layer III frames that take the enhancement bytes of a script.
//   silent: frames whose side information codes nothing (every part2_3_length and
//       main_data_begin 0), so the base decodes to exact silence; the enhancement frames start
//       the main data, zeros follow. One bit rate for the whole stream, the lowest that holds
//       the fullest frame.
//   rewrap: a Layer III stream without bit reservoir use (lame --nores -t). Each frame that
//       gets enhancement frames is rewritten at the lowest bit rate (not below its own) and
//       padding that make room: header rewritten (and its CRC, if any), side information
//       unchanged, the frame's own main data (its part2_3_length bits in whole bytes), then the
//       enhancement frames, then zeros. Other frames and any bytes around them are copied.
#include "mux/mux_carriers.h"

#include <algorithm>

#include "core/frame_header.h"
#include "core/layer3_side_info.h"
#include "stream/id3v2_header.h"

namespace {

using Bytes = MuxBytes;

// What a header says, from core/frame_header; all zeros for one the decoder does not accept.
FrameHeaderFields Fields(uint32_t h) {
  FrameHeaderFields fields{};
  FrameHeaderParse(h, &fields);
  return fields;
}

uint32_t SideInfoBytes(uint32_t h) {
  return Fields(h).sideInfoBytes;
}
uint32_t CrcBytes(uint32_t h) {
  return Fields(h).crcBytes;
}
uint32_t FrameLength(uint32_t h) {
  return Fields(h).frameBytes;
}

uint32_t WithBitrate(uint32_t h, uint32_t index, uint32_t padding) {
  return (h & ~0xF200u) | index << 12 | padding << 9;
}

void PutHeader(uint8_t* at, uint32_t h) {
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<uint8_t>(h >> (24 - 8 * i));
}

} // namespace

std::string MuxSilent(const std::string& version, long rate, long channels,
                      const std::vector<Bytes>& frames, Bytes* out) {
  uint32_t versionBits;
  if (version == "1") {
    versionBits = 3;
  } else if (version == "2") {
    versionBits = 2;
  } else if (version == "2.5") {
    versionBits = 0;
  } else {
    return "VERSION must be 1, 2 or 2.5";
  }
  // No CRC; the sampling-rate index, channel mode and bit rate are filled in below.
  const uint32_t base = 0xFFE00000u | versionBits << 19 | 1u << 17 | 1u << 16;
  uint32_t h = 0;
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t candidate = base | i << 10;
    if (Fields(WithBitrate(candidate, 1, 0)).sampleRate == rate) h = candidate;
  }
  if (h == 0) return "RATE is not a sampling rate of that version";
  if (channels != 1 && channels != 2) return "CHANNELS must be 1 or 2";
  const uint32_t mode = channels == 1 ? 3 : 0;
  h |= mode << 6;

  size_t fullest = 0;
  for (const Bytes& f : frames)
    fullest = f.size() > fullest ? f.size() : fullest;
  const uint32_t sideInfoBytes = SideInfoBytes(WithBitrate(h, 1, 0));
  uint32_t index = 1;
  while (index < 15 && FrameLength(WithBitrate(h, index, 0)) < 4 + sideInfoBytes + fullest)
    ++index;
  if (index == 15) return "the enhancement frames do not fit a Layer III frame at this rate";
  h = WithBitrate(h, index, 0);
  for (const Bytes& f : frames) {
    Bytes frame(FrameLength(h), 0);
    PutHeader(frame.data(), h);
    std::copy(f.begin(), f.end(), frame.begin() + 4 + SideInfoBytes(h));
    out->insert(out->end(), frame.begin(), frame.end());
  }
  return std::string();
}

std::string MuxRewrap(const Bytes& base, const std::vector<Bytes>& frames, Bytes* out) {
  size_t at = 0;
  if (base.size() >= 10) at = static_cast<size_t>(Id3v2TagBytes(base.data()));
  if (at > base.size()) at = 0;
  out->insert(out->end(), base.begin(), base.begin() + static_cast<long>(at));
  size_t used = 0;
  for (size_t index = 0; at + 4 <= base.size(); ++index) {
    const uint32_t h = FrameHeaderWord(base.data() + at);
    if (!FrameHeaderAccepted(h) || at + FrameLength(h) > base.size()) break;
    const uint32_t length = FrameLength(h);
    const uint32_t before = 4 + CrcBytes(h) + SideInfoBytes(h);
    const uint8_t* side = base.data() + at + 4 + CrcBytes(h);
    const SideInfoTotals totals = ReadSideInfoTotals(h, side);
    if (totals.mainDataBegin != 0) {
      return "frame " + std::to_string(index) +
             " uses the bit reservoir (encode the base with lame --nores)";
    }
    const uint32_t mainBytes = (totals.part23Bits + 7) / 8;
    if (before + mainBytes > length) return "frame " + std::to_string(index) + " is damaged";
    const Bytes* extra = index < frames.size() ? &frames[index] : nullptr;
    if (!extra || extra->empty()) {
      out->insert(out->end(), base.begin() + static_cast<long>(at),
                  base.begin() + static_cast<long>(at + length));
      at += length;
      continue;
    }
    used = index + 1;
    const uint32_t needed = before + mainBytes + static_cast<uint32_t>(extra->size());
    uint32_t nh = 0;
    for (uint32_t b = (h >> 12) & 15u; b < 15 && !nh; ++b) {
      for (uint32_t p = 0; p < 2 && !nh; ++p)
        if (FrameLength(WithBitrate(h, b, p)) >= needed) nh = WithBitrate(h, b, p);
    }
    if (!nh) return "frame " + std::to_string(index) + " has no bit rate with room enough";
    Bytes frame(FrameLength(nh), 0);
    PutHeader(frame.data(), nh);
    std::copy(side, side + SideInfoBytes(h) + mainBytes, frame.begin() + 4 + CrcBytes(h));
    if (CrcBytes(h)) {
      const uint16_t crc = Layer3FrameCrc(nh, side, SideInfoBytes(h));
      frame[4] = static_cast<uint8_t>(crc >> 8);
      frame[5] = static_cast<uint8_t>(crc);
    }
    std::copy(extra->begin(), extra->end(), frame.begin() + before + mainBytes);
    out->insert(out->end(), frame.begin(), frame.end());
    at += length;
  }
  for (size_t i = used; i < frames.size(); ++i) {
    if (!frames[i].empty()) return "the script needs more Layer III frames than BASE has";
  }
  out->insert(out->end(), base.begin() + static_cast<long>(at), base.end());
  return std::string();
}
