/*
 * Turns script text into enhancement frames and groups their bytes by Layer III frame.
 * MuxReadScript feeds the text line by line to ScriptLine, which hands frame lines to FrameLine
 * and fault lines to FaultLine; the frames and gaps queued in MuxScript::items are what MuxLayout
 * takes afterwards. Two parameter sets carry from line to line: current, against which short
 * frames are written, and last, whose enabled tones the next short line inherits. Errors travel
 * upward as complaint strings, empty meaning success, and the first one ends the reading with the
 * items queued so far still in the script.
 */
#include "mux/mux_script.h"

#include <cmath>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "enhance/frame_writer.h"

namespace {

// Script text in a message, in quotes: control bytes and NUL as \xNN (a NUL would end the
// message, others would drive the terminal), backslashes doubled, cut after kQuotedBytes.
constexpr size_t kQuotedBytes = 40;
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (size_t i = 0; i < text.size() && i < kQuotedBytes; ++i) {
    // Unsigned, so that bytes from 0x80 up pass through unchanged; as negative signed chars they
    // would compare below 0x20 and be escaped.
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

// Splits key=value, value an integer in low..high. Index keys (toneK, tK, nJ) end in a digit.
bool KeyValue(const std::string& token, std::string* key, long low, long high, long* value) {
  size_t eq = token.find('=');
  if (eq == std::string::npos) return false;
  *key = token.substr(0, eq);
  return MuxParseDecimal(token.substr(eq + 1), low, high, value);
}

// The length must match exactly and the last character must be a digit below count. So tone1 is
// not taken for a t key, and tq and nb ('q' and 'b' lie far above the digits) fall through to
// FrameLine's own keys.
bool IndexedKey(const std::string& key, const char* name, int count, int* index) {
  const size_t n = strlen(name);
  if (key.size() != n + 1 || key.compare(0, n, name) != 0) return false;
  const int i = key[n] - '0';
  if (i < 0 || i >= count) return false;
  *index = i;
  return true;
}

// Level and tone keys shared by both frame kinds; false when the token is none of them.
bool LevelOrTone(MuxScript* s, const std::string& token, EnhancementParams* p, int* group,
                 bool* ok) {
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
    p->toneEnabled[index] = 1;
    // With no '=' the token is the key alone; starting one past its end would make substr throw,
    // so the value is then empty and KeyValue refuses the token.
    const std::string value = token.substr(key.size() + (token.size() > key.size() ? 1 : 0));
    if (value.size() > 2 && value.compare(value.size() - 2, 2, "Hz") == 0) {
      int32_t step = 0;
      *ok = s->outputRate > 0 &&
            MuxParseDecimal(value.substr(0, value.size() - 2), 1, 1000000, &v) &&
            MuxToneIndex(static_cast<double>(v), s->outputRate, &step);
      if (*ok) {
        p->toneFrequency[index] = step;
        // A repeat parses its line again, so a request already listed must not be added a second
        // time.
        bool known = false;
        for (const MuxToneChoice& c : s->toneChoices)
          known = known || c.requestedHz == v;
        if (!known) s->toneChoices.push_back({v, step, MuxToneHz(step, s->outputRate)});
      }
      return true;
    }
    *ok = KeyValue(token, &key, 0, 127, &v);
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
void SetLength(bool full, uint32_t length, MuxBytes* frame) {
  // Only six bits fit a short frame: length=255 becomes 63 there, but stays 255 in a full frame.
  if (full) {
    (*frame)[4] = static_cast<uint8_t>(length);
  } else {
    (*frame)[0] = static_cast<uint8_t>(((*frame)[0] & 0xC0u) | (length & 0x3Fu));
  }
}

// An explicit length= is applied after truncate= and so wins: a 20-byte full frame with truncate=3
// and length=30 ends up 17 bytes long and announces 30.
void ApplyFaults(const MuxFaults& f, bool full, MuxBytes* frame) {
  if (f.truncate > 0) {
    frame->resize(frame->size() - static_cast<size_t>(f.truncate));
    SetLength(full, static_cast<uint32_t>(frame->size()), frame);
  }
  if (f.length >= 0) SetLength(full, static_cast<uint32_t>(f.length), frame);
  if (f.badSync && full) (*frame)[3] ^= 0x01;
}

std::string TooManyFrames(const MuxScript* s) {
  return "the script asks for more than " + std::to_string(s->maxFrames) +
         " frames in all (enhancement and gap frames, about four hours at 48 kHz)";
}

} // namespace

int32_t MuxOutputRate(int32_t version, int32_t streamRate) {
  return version == 10 ? streamRate : 2 * streamRate;
}

double MuxToneHz(int32_t index, int32_t outputRate) {
  return EnhancementToneHz(index, outputRate);
}

bool MuxToneIndex(double hz, int32_t outputRate, int32_t* index) {
  if (outputRate <= 0) return false;
  // The inverse of EnhancementToneHz.
  const double step = hz * 512.0 / outputRate - 128.0;
  // These bounds make lround give 0..127, and the negated form also refuses NaN. At a rate of
  // 48000, 15000 Hz gives 15000 * 512 / 48000 - 128 = 32, while 11900 Hz gives about -1.07 and is
  // refused.
  if (!(step > -0.5 && step < 127.5)) return false;
  *index = static_cast<int32_t>(std::lround(step));
  return true;
}

namespace {

// Returns an empty string, or the complaint about the line.
std::string FrameLine(MuxScript* s, const std::vector<std::string>& tokens) {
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
    if (LevelOrTone(s, t, &p, &group, &ok)) {
      if (!ok && t.size() > 2 && t.compare(t.size() - 2, 2, "Hz") == 0) {
        return "bad value in " + Quoted(t) + " (a tone in Hz lies on the grid of R/512 Hz steps " +
               "from R/4 to 255 R/512 at the output rate R = " + std::to_string(s->outputRate) +
               " Hz)";
      }
      if (!ok) return "bad value in " + Quoted(t);
      continue;
    }
    std::string key;
    long v = 0;
    // -1..7 is the union of the ranges below; each key then narrows it, so tq takes -1..3, res and
    // mode 0..3, nb and ch 0..7. The frame writer can still refuse what passes here.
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
      // A disabled tone goes back to the held frequency and level 0, so tone1=20 followed by
      // tone1=off on one line leaves no trace of the 20.
      if (p.toneEnabled[k]) continue;
      p.toneFrequency[k] = s->current.toneFrequency[k];
      for (int g = 0; g < 2 && g < p.channelCount; ++g)
        p.toneLevel[g][k] = 0;
    }
  }

  if (s->frames >= s->maxFrames) return TooManyFrames(s);
  const MuxFaults f = s->faults;
  // Cleared once taken, so a fault damages one frame only; ahead of a repeat line it hits the
  // first repetition.
  s->faults = MuxFaults();
  if (f.any && full && f.sequence >= 0) return "fault seq= applies to short frames";
  if (f.any && !full && f.badSync) return "fault badsync applies to full frames";
  uint8_t frame[64];
  uint32_t error = 0;
  const uint32_t sequence = f.sequence >= 0 ? static_cast<uint32_t>(f.sequence) : s->sequence;
  const uint32_t n =
      full ? EnhancementWriteFullFrame(&p, frame, sizeof frame, &error)
           : EnhancementWriteShortFrame(&s->current, &p, sequence, frame, sizeof frame, &error);
  if (n == 0) return WriteErrorText(error);
  // The low bit of frameMode picks two or three: modes 0 and 2 give 2, modes 1 and 3 give 3.
  MuxItem item{MuxBytes(frame, frame + n), static_cast<uint32_t>((p.frameMode & 1) | 2), 0, false};
  const uint32_t header = full ? 5 : 1;
  // The header has to remain, because ApplyFaults writes the length into it: a 12-byte short frame
  // can lose at most 11 bytes.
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
    // After a full frame the short ones count 1, 2, 0, 1 and so on; a seq= fault does not disturb
    // this.
    s->sequence = (s->sequence + 1) % 3;
  }
  s->last = p;
  s->lastFrameLine = tokens;
  return std::string();
}

// Faults add up, over several lines too, until FrameLine takes them. KeyValue allows 0..255 for
// every key, and seq and truncate are narrowed afterwards; badsync has no value and is matched
// first.
std::string FaultLine(MuxScript* s, const std::vector<std::string>& tokens) {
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
    // Needed besides the values: truncate=0 equals the default, yet must still count as a pending
    // fault.
    s->faults.any = true;
  }
  return tokens.size() > 1 ? std::string() : "fault needs at least one fault";
}

std::string ScriptLine(MuxScript* s, const std::string& line) {
  const std::vector<std::string> tokens = Tokens(line);
  if (tokens.empty()) return std::string();
  const std::string& word = tokens[0];
  if (word == "full" || word == "short") return FrameLine(s, tokens);
  if (word == "fault") return FaultLine(s, tokens);
  long count = 0;
  if ((word == "repeat" || word == "gap") &&
      (tokens.size() != 2 || !MuxParseDecimal(tokens[1], 0, 1000000, &count))) {
    return word + " needs one count";
  }
  // Subtracting avoids an overflowing sum, and a repeat that is too long is refused before any of
  // it is written. For other words count is 0 here.
  if (count > s->maxFrames - s->frames) return TooManyFrames(s);
  if (word == "repeat") {
    if (s->lastFrameLine.empty()) return "repeat needs a frame line before it";
    // FrameLine assigns lastFrameLine at its end, so it gets a copy. Each pass parses the line
    // anew against the state the previous one left, so repeated short frames carry successive
    // sequence numbers.
    const std::vector<std::string> again = s->lastFrameLine;
    for (long i = 0; i < count; ++i) {
      std::string why = FrameLine(s, again);
      if (!why.empty()) return why;
    }
    return std::string();
  }
  if (word == "gap") {
    s->items.push_back(MuxItem{MuxBytes(), 0, static_cast<uint32_t>(count), true});
    s->frames += count;
    return std::string();
  }
  return "unknown line " + Quoted(word);
}

} // namespace

// strtol sets errno on overflow but does not clear it, hence the reset. It would read an empty
// string as 0, so that is refused first. On failure *value is left as it was.
bool MuxParseDecimal(const std::string& text, long low, long high, long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long v = strtol(text.c_str(), &end, 10);
  if (errno || *end || v < low || v > high) return false;
  *value = v;
  return true;
}

std::string MuxReadScript(MuxScript* script, const std::string& text, int* line) {
  size_t lineStart = 0;
  for (*line = 1; lineStart < text.size(); ++*line) {
    size_t end = text.find('\n', lineStart);
    if (end == std::string::npos) end = text.size();
    const std::string why = ScriptLine(script, text.substr(lineStart, end - lineStart));
    if (!why.empty()) return why;
    lineStart = end + 1;
  }
  *line = 0;
  if (script->faults.any) return "a fault line with no frame after it";
  return std::string();
}

std::vector<MuxBytes> MuxLayout(const std::vector<MuxItem>& items) {
  std::vector<MuxBytes> frames;
  MuxBytes open;
  uint32_t inOpen = 0;
  for (const MuxItem& item : items) {
    if (item.isGap) {
      if (inOpen) frames.push_back(open);
      open.clear();
      inOpen = 0;
      frames.insert(frames.end(), item.gap, MuxBytes());
      continue;
    }
    open.insert(open.end(), item.bytes.begin(), item.bytes.end());
    // The newest frame's count decides: counts 3, 3, 2 put three frames together, while 3, 2
    // closes after two.
    if (++inOpen >= item.count) {
      frames.push_back(open);
      open.clear();
      inOpen = 0;
    }
  }
  if (inOpen) frames.push_back(open);
  return frames;
}
