// kelvo-mux: builds .kel test streams, Layer III frames carrying enhancement frames.
//
// A script describes one enhancement frame per line; the tool writes them in order, two or
// three per Layer III frame (by the frameMode in force, as the decoder reads them), into one of
// two carriers:
//   --silent VERSION RATE CHANNELS  frames whose side information codes nothing (every
//       part2_3_length and main_data_begin 0), so the base decodes to exact silence; the
//       enhancement frames start the main data, zeros follow. One bit rate for the whole
//       stream, the lowest that holds the fullest frame.
//   --rewrap BASE   a Layer III stream without bit reservoir use (lame --nores -t). Each frame
//       that gets enhancement frames is rewritten at the lowest bit rate (not below its own)
//       and padding that make room: header rewritten (and its CRC, if any), side information
//       unchanged, the frame's own main data (its part2_3_length bits in whole bytes), then the
//       enhancement frames, then zeros. Other frames and any bytes around them are copied.
//
// Script lines ('#' starts a comment; keys are decimal):
//   full [nb=N] [res=R] [ch=C] [mode=M] [tq=Q] [toneK=F]... [gG] [tK=V] [nJ=V] ...
//       a full frame; unset fields are 0, ch defaults to the stream's channels, tq to -1.
//       toneK=F enables tone K (0..3) at frequency F; gG (0..1) selects the channel group
//       that later tK (tone K level) and nJ (noise band J level) keys set.
//   short [tq=Q] [toneK=F|toneK=off]... [gG] [tK=V] [nJ=V] ...
//       a short frame against the set the decoder holds; unset values stay as they are, the
//       enabled tones are those of the previous frame, tq defaults to -1.
//   repeat N      write the last frame line N more times.
//   gap N         end the current Layer III frame, then N Layer III frames without any.
//   fault F...    damage the next frame written: seq=S (short frames: carry S),
//                 truncate=K (drop the last K payload bytes and lower the length to match),
//                 length=N (write N as the length), badsync (full frames: corrupt the sync
//                 word). The tool's own view of the decoder's state carries on as if the
//                 frame had been read whole.
#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "core/frame_header.h"
#include "enhance/enhancement.h"
#include "enhance/frame_writer.h"
#include "stream/id3v2_header.h"

namespace {

const char kProgram[] = "kelvo-mux";
using Bytes = std::vector<uint8_t>;

// The most frames a script may ask for, enhancement frames and gap frames together: four hours
// at 48 kHz (41.7 Layer III frames a second), so that a short script cannot take unbounded
// memory and time. Each Layer III frame holds at least one of them.
constexpr long kMaxScriptFrames = 600000;

void PrintHelp() {
  printf("Usage: %s --silent VERSION RATE CHANNELS SCRIPT OUTPUT\n"
         "       %s --rewrap BASE SCRIPT OUTPUT\n"
         "Writes a Layer III stream carrying the enhancement frames that SCRIPT ('-' for\n"
         "standard input) describes, two or three per Layer III frame by frameMode.\n"
         "\n"
         "  --silent VERSION RATE CHANNELS  frames that decode to silence; VERSION is 1, 2\n"
         "                  or 2.5, RATE in Hz, CHANNELS 1 or 2.\n"
         "  --rewrap BASE   the frames of BASE (a stream without bit reservoir use, as from\n"
         "                  lame --nores -t), rewritten at a higher bit rate where they take\n"
         "                  enhancement frames; they decode to the same audio.\n"
         "\n"
         "Script lines ('#' starts a comment):\n"
         "  full [nb=N] [res=R] [ch=C] [mode=M] [tq=Q] [toneK=F]... [gG] [tK=V] [nJ=V]...\n"
         "                  a full frame; unset fields 0, ch the stream's channels, tq -1;\n"
         "                  toneK=F enables tone K at frequency F; gG picks the channel\n"
         "                  group for the tone levels tK and noise levels nJ that follow.\n"
         "  short [tq=Q] [toneK=F|toneK=off]... [gG] [tK=V] [nJ=V]...\n"
         "                  a short frame; unset values stay, tones stay as enabled before.\n"
         "  repeat N        the last frame line N more times.\n"
         "  gap N           end the Layer III frame, then N frames without enhancement.\n"
         "  fault F...      damage the next frame: seq=S, truncate=K (drop K payload bytes,\n"
         "                  length lowered to match), length=N, badsync.\n"
         "Values a frame cannot carry exactly are errors. A script asks for at most %ld\n"
         "frames in all, enhancement and gap frames together (four hours at 48 kHz).\n"
         "Exit status: 0 success, 1 script or carrier error, 2 usage error.\n",
         kProgram, kProgram, kMaxScriptFrames);
}

__attribute__((format(printf, 1, 2))) void Say(const char* format, ...) {
  fprintf(stderr, "%s: ", kProgram);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
}

// --- Layer III frame arithmetic ---------------------------------------------------------

// What a header says, from core/frame_header; all zeros for one the decoder does not accept.
FrameHeaderFields Fields(uint32_t h) {
  FrameHeaderFields fields{};
  FrameHeaderParse(h, &fields);
  return fields;
}

bool IsMpeg1(uint32_t h) {
  return Fields(h).version == 10;
}
uint32_t Channels(uint32_t h) {
  return static_cast<uint32_t>(Fields(h).channels);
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

// The frame CRC: polynomial 0x8005 from 0xFFFF over the last two header bytes and the side
// information.
uint16_t FrameCrc(const uint8_t* header, const uint8_t* sideInfo, uint32_t sideBytes) {
  uint32_t crc = 0xFFFF;
  auto feed = [&crc](uint8_t byte) {
    for (int i = 7; i >= 0; --i) {
      const uint32_t bit = ((byte >> i) & 1u) ^ ((crc >> 15) & 1u);
      crc = (crc << 1) & 0xFFFFu;
      if (bit) crc ^= 0x8005u;
    }
  };
  feed(header[2]);
  feed(header[3]);
  for (uint32_t i = 0; i < sideBytes; ++i)
    feed(sideInfo[i]);
  return static_cast<uint16_t>(crc);
}

struct Bits {
  const uint8_t* data;
  uint32_t position;
  uint32_t Get(uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i, ++position)
      v = v << 1 | ((data[position / 8] >> (7 - position % 8)) & 1u);
    return v;
  }
};

// main_data_begin and the sum of part2_3_length over every granule and channel.
void ReadSideInfoTotals(uint32_t h, const uint8_t* sideInfo, uint32_t* mainDataBegin,
                        uint32_t* part23Bits) {
  Bits bits{sideInfo, 0};
  const bool mpeg1 = IsMpeg1(h);
  const uint32_t channels = Channels(h);
  *mainDataBegin = bits.Get(mpeg1 ? 9 : 8);
  bits.Get(mpeg1 ? (channels == 1 ? 5 : 3) : channels); // private_bits
  if (mpeg1) bits.Get(4 * channels);                    // scfsi
  *part23Bits = 0;
  for (int g = 0; g < (mpeg1 ? 2 : 1); ++g) {
    for (uint32_t c = 0; c < channels; ++c) {
      *part23Bits += bits.Get(12);
      // big_values .. count1table_select: the same width in both window-switching branches.
      bits.Get(mpeg1 ? 47 : 51);
    }
  }
}

// --- Script -----------------------------------------------------------------------------

struct Faults {
  int sequence = -1;
  int truncate = 0;
  int length = -1;
  bool badSync = false;
  bool any = false;
};

struct Item {
  Bytes bytes;    // one enhancement frame; empty for a gap
  uint32_t count; // enhancement frames per Layer III frame after it (2 or 3)
  uint32_t gap;   // for gaps: Layer III frames without enhancement data
  bool isGap;
};

struct Script {
  int32_t channels; // the stream's, the default of ch=
  long frames = 0;  // asked for so far, against kMaxScriptFrames
  EnhancementParams current{};
  EnhancementParams last{}; // the set the last frame queued
  bool haveFull = false;
  uint32_t sequence = 0;
  std::vector<std::string> lastFrameLine;
  Faults faults;
  std::vector<Item> items;
};

// Script text in a message, in quotes: control bytes and NUL as \xNN (a NUL would end the
// message, others would drive the terminal), backslashes doubled, cut after kQuotedBytes.
constexpr size_t kQuotedBytes = 40;
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (size_t i = 0; i < text.size() && i < kQuotedBytes; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      char escape[5];
      snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    } else {
      if (c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  return out + (text.size() > kQuotedBytes ? "'..." : "'");
}

std::vector<std::string> Tokens(const std::string& line) {
  std::vector<std::string> tokens;
  std::string text = line.substr(0, line.find('#'));
  size_t at = 0;
  while (true) {
    at = text.find_first_not_of(" \t\r\n", at);
    if (at == std::string::npos) break;
    size_t end = text.find_first_of(" \t\r\n", at);
    tokens.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end;
  }
  return tokens;
}

bool ParseInt(const std::string& text, long low, long high, long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long v = strtol(text.c_str(), &end, 10);
  if (errno || *end || v < low || v > high) return false;
  *value = v;
  return true;
}

// Splits key=value, value an integer in low..high. Index keys (toneK, tK, nJ) end in a digit.
bool KeyValue(const std::string& token, std::string* key, long low, long high, long* value) {
  size_t eq = token.find('=');
  if (eq == std::string::npos) return false;
  *key = token.substr(0, eq);
  return ParseInt(token.substr(eq + 1), low, high, value);
}

bool IndexedKey(const std::string& key, const char* name, int count, int* index) {
  const size_t n = strlen(name);
  if (key.size() != n + 1 || key.compare(0, n, name) != 0) return false;
  const int i = key[n] - '0';
  if (i < 0 || i >= count) return false;
  *index = i;
  return true;
}

// Level and tone keys shared by both frame kinds; false when the token is none of them.
bool LevelOrTone(const std::string& token, EnhancementParams* p, int* group, bool* ok) {
  *ok = true;
  int index = 0;
  if (token.size() == 2 && token[0] == 'g' && (token[1] == '0' || token[1] == '1')) {
    *group = token[1] - '0';
    return true;
  }
  std::string key = token.substr(0, token.find('='));
  long v = 0;
  if (IndexedKey(key, "tone", 4, &index)) {
    if (token == key + "=off") {
      p->toneEnabled[index] = 0;
      return true;
    }
    *ok = KeyValue(token, &key, 0, 127, &v);
    p->toneEnabled[index] = 1;
    p->toneFrequency[index] = static_cast<int32_t>(v);
    return true;
  }
  if (IndexedKey(key, "t", 4, &index)) {
    *ok = KeyValue(token, &key, 0, 511, &v);
    p->toneLevel[*group][index] = static_cast<int32_t>(v);
    return true;
  }
  if (IndexedKey(key, "n", 8, &index)) {
    *ok = KeyValue(token, &key, 0, 511, &v);
    p->noiseLevel[*group][index] = static_cast<int32_t>(v);
    return true;
  }
  return false;
}

const char* WriteErrorText(uint32_t error) {
  switch (error) {
  case kEnhancementWriteBadField:
    return "a field is outside what the frame can carry";
  case kEnhancementWriteUnreachable:
    return "a value cannot be carried exactly (level step, delta range, or a field the frame "
           "does not send)";
  default:
    return "the frame does not fit";
  }
}

// The length sits in byte 4 of a full frame, in bits 5..0 of a short frame's header byte.
void SetLength(bool full, uint32_t length, Bytes* frame) {
  if (full) {
    (*frame)[4] = static_cast<uint8_t>(length);
  } else {
    (*frame)[0] = static_cast<uint8_t>(((*frame)[0] & 0xC0u) | (length & 0x3Fu));
  }
}

void ApplyFaults(const Faults& f, bool full, Bytes* frame) {
  if (f.truncate > 0) {
    frame->resize(frame->size() - static_cast<size_t>(f.truncate));
    SetLength(full, static_cast<uint32_t>(frame->size()), frame);
  }
  if (f.length >= 0) SetLength(full, static_cast<uint32_t>(f.length), frame);
  if (f.badSync && full) (*frame)[3] ^= 0x01;
}

std::string TooManyFrames() {
  return "the script asks for more than " + std::to_string(kMaxScriptFrames) +
         " frames in all (enhancement and gap frames, about four hours at 48 kHz)";
}

// Returns an empty string, or the complaint about the line.
std::string FrameLine(Script* s, const std::vector<std::string>& tokens) {
  const bool full = tokens[0] == "full";
  EnhancementParams p{};
  if (full) {
    p.channelCount = s->channels;
  } else {
    if (!s->haveFull) return "a short frame needs a full frame before it";
    p = s->current;
    memcpy(p.toneEnabled, s->last.toneEnabled, sizeof p.toneEnabled);
  }
  p.transientQuarter = -1;
  int group = 0;
  for (size_t i = 1; i < tokens.size(); ++i) {
    const std::string& t = tokens[i];
    bool ok = true;
    if (LevelOrTone(t, &p, &group, &ok)) {
      if (!ok) return "bad value in " + Quoted(t);
      continue;
    }
    std::string key;
    long v = 0;
    if (!KeyValue(t, &key, -1, 7, &v)) return "cannot read " + Quoted(t);
    if (key == "tq" && v <= 3) {
      p.transientQuarter = static_cast<int32_t>(v);
    } else if (full && key == "nb" && v >= 0) {
      p.noiseBandCount = static_cast<int32_t>(v);
    } else if (full && key == "res" && v >= 0 && v <= 3) {
      p.levelResolution = static_cast<int32_t>(v);
    } else if (full && key == "ch" && v >= 0) {
      p.channelCount = static_cast<int32_t>(v);
    } else if (full && key == "mode" && v >= 0 && v <= 3) {
      p.frameMode = static_cast<int32_t>(v);
    } else {
      return "unknown key or bad value " + Quoted(t);
    }
  }
  if (!full) {
    // What the parser does with the fields a short frame leaves out.
    for (int k = 0; k < 4; ++k) {
      if (p.toneEnabled[k]) continue;
      p.toneFrequency[k] = s->current.toneFrequency[k];
      for (int g = 0; g < 2 && g < p.channelCount; ++g)
        p.toneLevel[g][k] = 0;
    }
  }

  if (s->frames >= kMaxScriptFrames) return TooManyFrames();
  const Faults f = s->faults;
  s->faults = Faults();
  if (f.any && full && f.sequence >= 0) return "fault seq= applies to short frames";
  if (f.any && !full && f.badSync) return "fault badsync applies to full frames";
  uint8_t frame[64];
  uint32_t error = 0;
  const uint32_t sequence = f.sequence >= 0 ? static_cast<uint32_t>(f.sequence) : s->sequence;
  const uint32_t n =
      full ? EnhancementWriteFullFrame(&p, frame, sizeof frame, &error)
           : EnhancementWriteShortFrame(&s->current, &p, sequence, frame, sizeof frame, &error);
  if (n == 0) return WriteErrorText(error);
  Item item{Bytes(frame, frame + n), static_cast<uint32_t>((p.frameMode & 1) | 2), 0, false};
  const uint32_t header = full ? 5 : 1;
  if (f.truncate > static_cast<int>(n - header)) return "fault truncate= exceeds the payload";
  ApplyFaults(f, full, &item.bytes);
  s->items.push_back(item);
  ++s->frames;

  if (full) {
    s->current = p;
    s->sequence = 1;
    s->haveFull = true;
  } else {
    EnhancementApplyShortFrame(&s->current, &p);
    s->sequence = (s->sequence + 1) % 3;
  }
  s->last = p;
  s->lastFrameLine = tokens;
  return std::string();
}

std::string FaultLine(Script* s, const std::vector<std::string>& tokens) {
  for (size_t i = 1; i < tokens.size(); ++i) {
    std::string key;
    long v = 0;
    if (tokens[i] == "badsync") {
      s->faults.badSync = true;
    } else if (!KeyValue(tokens[i], &key, 0, 255, &v)) {
      return "cannot read fault " + Quoted(tokens[i]);
    } else if (key == "seq" && v <= 3) {
      s->faults.sequence = static_cast<int>(v);
    } else if (key == "truncate" && v <= 62) {
      s->faults.truncate = static_cast<int>(v);
    } else if (key == "length") {
      s->faults.length = static_cast<int>(v);
    } else {
      return "unknown fault " + Quoted(tokens[i]);
    }
    s->faults.any = true;
  }
  return tokens.size() > 1 ? std::string() : "fault needs at least one fault";
}

std::string ScriptLine(Script* s, const std::string& line) {
  const std::vector<std::string> tokens = Tokens(line);
  if (tokens.empty()) return std::string();
  const std::string& word = tokens[0];
  if (word == "full" || word == "short") return FrameLine(s, tokens);
  if (word == "fault") return FaultLine(s, tokens);
  long count = 0;
  if ((word == "repeat" || word == "gap") &&
      (tokens.size() != 2 || !ParseInt(tokens[1], 0, 1000000, &count))) {
    return word + " needs one count";
  }
  if (count > kMaxScriptFrames - s->frames) return TooManyFrames();
  if (word == "repeat") {
    if (s->lastFrameLine.empty()) return "repeat needs a frame line before it";
    const std::vector<std::string> again = s->lastFrameLine;
    for (long i = 0; i < count; ++i) {
      std::string why = FrameLine(s, again);
      if (!why.empty()) return why;
    }
    return std::string();
  }
  if (word == "gap") {
    s->items.push_back(Item{Bytes(), 0, static_cast<uint32_t>(count), true});
    s->frames += count;
    return std::string();
  }
  return "unknown line " + Quoted(word);
}

// The enhancement bytes of each Layer III frame, in order: frames fill a Layer III frame
// until as many as the last one announced are in; a gap closes it early.
std::vector<Bytes> Layout(const std::vector<Item>& items) {
  std::vector<Bytes> frames;
  Bytes open;
  uint32_t inOpen = 0;
  for (const Item& item : items) {
    if (item.isGap) {
      if (inOpen) frames.push_back(open);
      open.clear();
      inOpen = 0;
      frames.insert(frames.end(), item.gap, Bytes());
      continue;
    }
    open.insert(open.end(), item.bytes.begin(), item.bytes.end());
    if (++inOpen >= item.count) {
      frames.push_back(open);
      open.clear();
      inOpen = 0;
    }
  }
  if (inOpen) frames.push_back(open);
  return frames;
}

bool ReadAll(const char* path, Bytes* out) {
  FILE* f = strcmp(path, "-") == 0 ? stdin : fopen(path, "rb");
  if (!f) return false;
  uint8_t buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
    out->insert(out->end(), buffer, buffer + n);
  const bool ok = !ferror(f);
  if (f != stdin) fclose(f);
  return ok;
}

// --- Carriers ---------------------------------------------------------------------------

std::string Silent(const std::string& version, long rate, long channels,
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

std::string Rewrap(const Bytes& base, const std::vector<Bytes>& frames, Bytes* out) {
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
    uint32_t mainDataBegin = 0;
    uint32_t bits = 0;
    ReadSideInfoTotals(h, side, &mainDataBegin, &bits);
    if (mainDataBegin != 0) {
      return "frame " + std::to_string(index) +
             " uses the bit reservoir (encode the base with lame --nores)";
    }
    const uint32_t mainBytes = (bits + 7) / 8;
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
      const uint16_t crc = FrameCrc(frame.data(), side, SideInfoBytes(h));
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

int Usage(const char* complaint) {
  Say("%s (see --help)", complaint);
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      PrintHelp();
      return 0;
    }
  }
  if (argc < 2) return Usage("a carrier is needed");
  const bool silent = strcmp(argv[1], "--silent") == 0;
  const bool rewrap = strcmp(argv[1], "--rewrap") == 0;
  if (!silent && !rewrap) return Usage("the first argument must be --silent or --rewrap");
  if (argc != (silent ? 7 : 5)) return Usage("wrong number of arguments");
  const char* scriptPath = argv[silent ? 5 : 3];
  const char* outputPath = argv[silent ? 6 : 4];

  long rate = 0;
  long channels = 0;
  Bytes base;
  if (silent) {
    if (!ParseInt(argv[3], 1, 1000000, &rate) || !ParseInt(argv[4], 1, 2, &channels)) {
      return Usage("bad RATE or CHANNELS");
    }
  } else {
    if (!ReadAll(argv[2], &base)) {
      Say("cannot read %s: %s", argv[2], strerror(errno));
      return 1;
    }
    size_t at = base.size() >= 10 ? static_cast<size_t>(Id3v2TagBytes(base.data())) : 0;
    if (at + 4 > base.size()) {
      Say("%s holds no Layer III frame", argv[2]);
      return 1;
    }
    channels = ((base[at + 3] >> 6) & 3u) == 3u ? 1 : 2;
  }

  Bytes scriptBytes;
  if (!ReadAll(scriptPath, &scriptBytes)) {
    Say("cannot read %s: %s", scriptPath, strerror(errno));
    return 1;
  }
  Script script;
  script.channels = static_cast<int32_t>(channels);
  const std::string text(scriptBytes.begin(), scriptBytes.end());
  size_t lineStart = 0;
  for (int lineNumber = 1; lineStart < text.size(); ++lineNumber) {
    size_t end = text.find('\n', lineStart);
    if (end == std::string::npos) end = text.size();
    const std::string why = ScriptLine(&script, text.substr(lineStart, end - lineStart));
    if (!why.empty()) {
      Say("%s:%d: %s", scriptPath, lineNumber, why.c_str());
      return 1;
    }
    lineStart = end + 1;
  }
  if (script.faults.any) {
    Say("%s: a fault line with no frame after it", scriptPath);
    return 1;
  }

  const std::vector<Bytes> frames = Layout(script.items);
  Bytes out;
  const std::string why =
      silent ? Silent(argv[2], rate, channels, frames, &out) : Rewrap(base, frames, &out);
  if (!why.empty()) {
    Say("%s", why.c_str());
    return 1;
  }
  OutputFile output;
  if (!OutputFileOpen(&output, outputPath)) {
    Say("cannot write %s: %s", outputPath, strerror(errno));
    return 1;
  }
  if (!OutputFileWrite(&output, out.data(), out.size()) || !OutputFileClose(&output)) {
    // A truncated stream is worse than none.
    const int error = output.writeError;
    OutputFileDiscard(&output, outputPath);
    Say("cannot write %s: %s", outputPath, strerror(error));
    return 1;
  }
  return 0;
}
