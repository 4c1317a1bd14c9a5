// Enhancement frame writer: fixed-width full frames and delta-coded short frames.
#include "enhance/frame_writer.h"

#include <cstring>

namespace {

// A short frame keeps its length in the low six bits of its first byte, under the sequence number,
// so 63 is the largest length it can state. Full frames are held to the same limit.
constexpr uint32_t kLongestFrame = 63;
// A multiple of every level step (4, 2, 1), so wrapping a difference around it never changes
// whether that difference is a whole number of steps.
constexpr uint32_t kLevelModulus = 192;
constexpr uint32_t kFrequencyModulus = 128;

// MSB-first bit writer over a local frame buffer; the payload never exceeds it.
struct BitSink {
  uint8_t bytes[kLongestFrame + 1];
  uint32_t bitCount; // bits written after the frame's header bytes
  uint32_t start;    // header bytes before the payload
};

// The clearing is needed: Put only sets one bits, so zero bits, the padding of the last byte and a
// padded second payload byte all come from here.
void SinkInit(BitSink* sink, uint32_t start) {
  std::memset(sink->bytes, 0, sizeof sink->bytes);
  sink->bitCount = 0;
  sink->start = start;
}

// Bits past the buffer are dropped; the payload length check then refuses the frame.
void Put(BitSink* sink, uint32_t value, uint32_t width) {
  // Only the low `width` bits of value go out, so callers must have range-checked it. With start
  // 5, a first Put of 5 in 3 bits turns byte 5 into 0xA0.
  for (uint32_t i = width; i-- > 0;) {
    const uint32_t byte = sink->start + sink->bitCount / 8;
    if (byte < sizeof sink->bytes && ((value >> i) & 1u)) {
      sink->bytes[byte] |= static_cast<uint8_t>(0x80u >> (sink->bitCount % 8));
    }
    // Counts dropped bits too, so PayloadBytes gives the size the frame would have needed.
    ++sink->bitCount;
  }
}

// Payload bytes: whole bytes, at least the two that the shortest frames carry.
uint32_t PayloadBytes(const BitSink* sink) {
  const uint32_t bytes = (sink->bitCount + 7) / 8;
  // Matters to short frames only: without tones or channels they have 5 bits, one byte. A full
  // frame has at least 15 bits, which is two bytes already.
  return bytes < 2 ? 2 : bytes;
}

// The 0 returned here is never a valid frame length, so callers can return this result directly.
uint32_t Fail(uint32_t* error, uint32_t why) {
  if (error) *error = why;
  return 0;
}

uint32_t Finish(const BitSink* sink, uint32_t length, uint8_t* out, uint32_t capacity,
                uint32_t* error) {
  if (length > kLongestFrame) return Fail(error, kEnhancementWriteBadField);
  // A null out is reported as lack of room. The copy comes after both checks, so a refused frame
  // leaves the caller's buffer untouched.
  if (length > capacity || !out) return Fail(error, kEnhancementWriteNoRoom);
  std::memcpy(out, sink->bytes, length);
  if (error) *error = kEnhancementWriteOk;
  return length;
}

// The fields of a set that both frame kinds take as given.
bool HeaderFieldsValid(const EnhancementParams* p) {
  // The lower bounds matter as much as the upper ones: the writers cast these fields to unsigned
  // and put them into 2 or 3 bits.
  return p->noiseBandCount >= 0 && p->noiseBandCount <= 7 && p->levelResolution >= 0 &&
         p->levelResolution <= 3 && p->channelCount >= 0 && p->channelCount <= 2 &&
         p->frameMode >= 0 && p->frameMode <= 3;
}

bool ToneFieldsValid(const EnhancementParams* p) {
  if (p->transientQuarter < -1 || p->transientQuarter > 3) return false;
  for (int k = 0; k < 4; ++k) {
    // The flag is written as one bit but tested elsewhere as nonzero: a 2 would go out as 0 while
    // its frequency and level still followed.
    if (p->toneEnabled[k] != 0 && p->toneEnabled[k] != 1) return false;
    // The frequency of a disabled tone is not judged here; each writer compares it with the value
    // the parser would hold.
    if (p->toneEnabled[k] && (p->toneFrequency[k] < 0 || p->toneFrequency[k] > 127)) return false;
  }
  return true;
}

void PutTransientAndTones(BitSink* sink, const EnhancementParams* p) {
  // Quarter 2 is written as 1 then 10; -1, no transient, is a single 0 bit.
  Put(sink, p->transientQuarter >= 0 ? 1u : 0u, 1);
  if (p->transientQuarter >= 0) Put(sink, static_cast<uint32_t>(p->transientQuarter), 2);
  for (int k = 0; k < 4; ++k)
    Put(sink, static_cast<uint32_t>(p->toneEnabled[k]), 1);
}

// One full-frame level field; 0 on success, else the error.
uint32_t PutLevel(BitSink* sink, int32_t value, uint32_t resolution) {
  const uint32_t shift = EnhancementLevelShift(resolution);
  const uint32_t width = resolution + 6;
  // Testing the sign first keeps the cast meaningful. The widths allow levels up to 252, 254, 255
  // and 511 for resolutions 0 to 3, which is beyond the 191 a short frame can reach.
  if (value < 0 || (static_cast<uint32_t>(value) >> shift) >= (1u << width)) {
    return kEnhancementWriteBadField;
  }
  // At resolution 0 the step is 4: 188 is written as 47 in six bits, while 190 leaves a remainder
  // of 2 and is refused rather than rounded.
  if (static_cast<uint32_t>(value) & ((1u << shift) - 1u)) return kEnhancementWriteUnreachable;
  Put(sink, static_cast<uint32_t>(value) >> shift, width);
  return 0;
}

// The delta d that takes previous to target: (target - previous) mod modulus, counted in steps
// of 1 << shift and folded into the code's symmetric range. False when target is not reachable.
bool DeltaFor(int32_t previous, int32_t target, uint32_t shift, uint32_t modulus, int32_t* d) {
  // previous has no upper bound because a full frame can set a level above the modulus. From 200
  // to 4 at shift 2 the difference wraps to 188, 47 steps, folded to -1.
  if (target < 0 || static_cast<uint32_t>(target) >= modulus || previous < 0) return false;
  const int32_t m = static_cast<int32_t>(modulus);
  int32_t diff = (target - previous) % m;
  // The % operator keeps the sign of the dividend, so a negative remainder is lifted into
  // 0..modulus - 1 before the mask and the shift.
  if (diff < 0) diff += m;
  if (diff & ((1 << shift) - 1)) return false;
  // For levels this gives 48, 96 or 192 steps, and the folded range -24..23, -48..47 or -96..95 is
  // exactly what delta codes 0, 1 and 2 cover. Changing a shift, the modulus or a code table
  // breaks that match.
  const int32_t steps = m >> shift;
  int32_t v = diff >> shift;
  // Frequencies (192 code words over modulus 128) have two choices for some deltas; the one
  // nearer zero is never longer.
  if (v >= steps / 2) v -= steps;
  *d = v;
  return true;
}

// One short-frame value under code `code`; 0 on success, else the error.
uint32_t PutDelta(BitSink* sink, uint32_t code, uint32_t shift, uint32_t modulus, int32_t previous,
                  int32_t target) {
  // Resolution 3 selects this code, so the previous level plays no part: a short frame can then
  // only set carried levels to 0.
  if (code == 3)
    return target == 0 ? 0u
                       : static_cast<uint32_t>(kEnhancementWriteUnreachable); // no bits, always 0
  int32_t d = 0;
  if (!DeltaFor(previous, target, shift, modulus, &d)) return kEnhancementWriteUnreachable;
  uint32_t word = 0;
  const uint32_t length = EncodeDelta(code, d, &word);
  // With the pairs of code, shift and modulus used in this file every folded delta has a word;
  // this catches a pair that does not match.
  if (length == 0) return kEnhancementWriteUnreachable;
  Put(sink, word, length);
  return 0;
}

} // namespace

uint32_t EnhancementLevelShift(uint32_t levelResolution) {
  return levelResolution == 0 ? 2 : levelResolution == 1 ? 1 : 0;
}

uint32_t EncodeDelta(uint32_t code, int32_t d, uint32_t* word) {
  // Each branch is one row of the decoding table: prefix, then v in its extra bits.
  auto emit = [word](uint32_t prefix, uint32_t prefixBits, uint32_t v, uint32_t vBits) {
    *word = prefix << vBits | v;
    return prefixBits + vBits;
  };
  // Negative deltas rely on unsigned wrap-around: for d = -4, u + 6 is 2.
  const uint32_t u = static_cast<uint32_t>(d); // only used where d has been range-checked
  switch (code) {
  case 0:
    if (d == 0) return emit(0x2, 2, 0, 0);  // 10
    if (d == -1) return emit(0x3, 2, 0, 0); // 11
    if (d == 1) return emit(0x2, 3, 0, 0);  // 010
    if (d == -2) return emit(0x3, 3, 0, 0); // 011
    if (d >= 2 && d <= 3) return emit(0x1, 3, u - 2, 2);
    // Shares prefix 001 with the row above: 2 and 3 take extra bits 0 and 1, -4 and -3 take 2 and
    // 3. Swapping the offsets would make two deltas share one word.
    if (d >= -4 && d <= -3) return emit(0x1, 3, u + 6, 2);
    if (d >= 4 && d <= 7) return emit(0x1, 4, u - 4, 3);
    if (d >= -8 && d <= -5) return emit(0x1, 4, u + 12, 3);
    if (d >= -24 && d <= -9) return emit(0x1, 5, u + 24, 4);
    if (d >= 8 && d <= 23) return emit(0x0, 5, u - 8, 4);
    return 0;
  case 1:
    if (d >= 0 && d <= 1) return emit(0x1, 1, u, 2);
    if (d >= -2 && d <= -1) return emit(0x1, 1, u + 4, 2);
    if (d >= 2 && d <= 3) return emit(0x1, 2, u - 2, 2);
    if (d >= -4 && d <= -3) return emit(0x1, 2, u + 6, 2);
    if (d >= 4 && d <= 7) return emit(0x1, 3, u - 4, 3);
    // -5 becomes 4 and -8 becomes 7, the reverse of the other negative rows, so the usual u + 12
    // would be wrong here.
    if (d >= -8 && d <= -5) return emit(0x1, 3, static_cast<uint32_t>(-d - 1), 3); // descends
    if (d >= 8 && d <= 15) return emit(0x1, 4, u - 8, 4);
    if (d >= -16 && d <= -9) return emit(0x1, 4, u + 24, 4);
    if (d >= -48 && d <= -17) return emit(0x1, 5, u + 48, 5);
    if (d >= 16 && d <= 47) return emit(0x0, 5, u - 16, 5);
    return 0;
  case 2:
    if (d >= 0 && d <= 3) return emit(0x1, 1, u, 3);
    if (d >= -4 && d <= -1) return emit(0x1, 1, u + 8, 3);
    if (d >= 4 && d <= 7) return emit(0x1, 2, u - 4, 3);
    if (d >= -8 && d <= -5) return emit(0x1, 2, u + 12, 3);
    if (d >= 8 && d <= 15) return emit(0x1, 3, u - 8, 4);
    if (d >= -16 && d <= -9) return emit(0x1, 3, u + 24, 4);
    if (d >= -32 && d <= -17) return emit(0x3, 5, u + 32, 4);
    if (d >= 16 && d <= 31) return emit(0x2, 5, u - 16, 4);
    // -96 maps to 0 and -33 to 63. With 5 prefix bits and 6 extra bits these are the longest
    // words, 11 bits.
    if (d >= -96 && d <= -33) return emit(0x1, 5, u + 96, 6);
    if (d >= 32 && d <= 95) return emit(0x0, 5, u - 32, 6);
    return 0;
  default:
    return 0;
  }
}

uint32_t EnhancementWriteFullFrame(const EnhancementParams* params, uint8_t* out, uint32_t capacity,
                                   uint32_t* error) {
  const EnhancementParams* p = params;
  if (!p || !HeaderFieldsValid(p) || !ToneFieldsValid(p)) {
    return Fail(error, kEnhancementWriteBadField);
  }
  // The parser stores 0 in every field the syntax leaves out.
  for (int k = 0; k < 4; ++k) {
    if (!p->toneEnabled[k] && p->toneFrequency[k] != 0) {
      return Fail(error, kEnhancementWriteUnreachable);
    }
  }
  for (int g = 0; g < 2; ++g) {
    // With one channel, group 1 is not carried, so all its tone and noise levels must be 0.
    const bool carried = g < p->channelCount;
    for (int k = 0; k < 4; ++k) {
      if ((!carried || !p->toneEnabled[k]) && p->toneLevel[g][k] != 0) {
        return Fail(error, kEnhancementWriteUnreachable);
      }
    }
    for (int j = 0; j < 8; ++j) {
      if ((!carried || j >= p->noiseBandCount) && p->noiseLevel[g][j] != 0) {
        return Fail(error, kEnhancementWriteUnreachable);
      }
    }
  }

  BitSink sink;
  // Leaves room for four sync bytes and the length byte, which can only be filled in once the
  // payload size is known.
  SinkInit(&sink, 5);
  // These counts go first because they decide which later fields exist and how wide the levels
  // are.
  Put(&sink, static_cast<uint32_t>(p->noiseBandCount), 3);
  Put(&sink, static_cast<uint32_t>(p->levelResolution), 2);
  Put(&sink, static_cast<uint32_t>(p->channelCount), 3);
  Put(&sink, static_cast<uint32_t>(p->frameMode), 2);
  PutTransientAndTones(&sink, p);
  for (int k = 0; k < 4; ++k) {
    if (p->toneEnabled[k]) Put(&sink, static_cast<uint32_t>(p->toneFrequency[k]), 7);
  }
  const uint32_t resolution = static_cast<uint32_t>(p->levelResolution);
  for (int g = 0; g < p->channelCount; ++g) {
    for (int k = 0; k < 4; ++k) {
      if (!p->toneEnabled[k]) continue;
      if (uint32_t why = PutLevel(&sink, p->toneLevel[g][k], resolution)) return Fail(error, why);
    }
    for (int j = 0; j < p->noiseBandCount; ++j) {
      if (uint32_t why = PutLevel(&sink, p->noiseLevel[g][j], resolution)) {
        return Fail(error, why);
      }
    }
  }

  // The length covers the whole frame, sync word and length byte included, so the smallest is 5 +
  // 2 = 7.
  const uint32_t length = 5 + PayloadBytes(&sink);
  sink.bytes[0] = 0xD6;
  sink.bytes[1] = 0x53;
  sink.bytes[2] = 0xD6;
  sink.bytes[3] = 0xFD;
  sink.bytes[4] = static_cast<uint8_t>(length);
  return Finish(&sink, length, out, capacity, error);
}

uint32_t EnhancementWriteShortFrame(const EnhancementParams* current, const EnhancementParams* next,
                                    uint32_t sequence, uint8_t* out, uint32_t capacity,
                                    uint32_t* error) {
  // Header fields of next need no range check, as they must equal the checked ones of current.
  // Negative reference values are caught later by DeltaFor.
  if (!current || !next || sequence > 3 || !HeaderFieldsValid(current) || !ToneFieldsValid(next)) {
    return Fail(error, kEnhancementWriteBadField);
  }
  // A short frame never changes these words: they stay those of the last full frame.
  if (next->noiseBandCount != current->noiseBandCount ||
      next->levelResolution != current->levelResolution ||
      next->channelCount != current->channelCount || next->frameMode != current->frameMode) {
    return Fail(error, kEnhancementWriteUnreachable);
  }
  for (int k = 0; k < 4; ++k) {
    if (!next->toneEnabled[k] && next->toneFrequency[k] != current->toneFrequency[k]) {
      return Fail(error, kEnhancementWriteUnreachable);
    }
  }
  for (int g = 0; g < 2; ++g) {
    const bool carried = g < current->channelCount;
    for (int k = 0; k < 4; ++k) {
      // A disabled tone in a carried group falls to 0, but a group that is not carried keeps its
      // old level, so the two cases expect different values.
      const int32_t kept = carried ? 0 : current->toneLevel[g][k];
      if ((!carried || !next->toneEnabled[k]) && next->toneLevel[g][k] != kept) {
        return Fail(error, kEnhancementWriteUnreachable);
      }
    }
    for (int j = 0; j < 8; ++j) {
      if ((!carried || j >= current->noiseBandCount) &&
          next->noiseLevel[g][j] != current->noiseLevel[g][j]) {
        return Fail(error, kEnhancementWriteUnreachable);
      }
    }
  }

  BitSink sink;
  SinkInit(&sink, 1);
  PutTransientAndTones(&sink, next);
  for (int k = 0; k < 4; ++k) {
    if (!next->toneEnabled[k]) continue;
    // Frequencies use code 2 in single steps whatever the level resolution. From 10 to 110 the
    // difference 100 folds to -28, a 9-bit word.
    if (uint32_t why = PutDelta(&sink, 2, 0, kFrequencyModulus, current->toneFrequency[k],
                                next->toneFrequency[k])) {
      return Fail(error, why);
    }
  }
  // The resolution doubles as the number of the delta code and also picks the step through the
  // shift.
  const uint32_t code = static_cast<uint32_t>(current->levelResolution);
  const uint32_t shift = EnhancementLevelShift(code);
  for (int g = 0; g < current->channelCount; ++g) {
    for (int k = 0; k < 4; ++k) {
      if (!next->toneEnabled[k]) continue;
      if (uint32_t why = PutDelta(&sink, code, shift, kLevelModulus, current->toneLevel[g][k],
                                  next->toneLevel[g][k])) {
        return Fail(error, why);
      }
    }
    for (int j = 0; j < current->noiseBandCount; ++j) {
      if (uint32_t why = PutDelta(&sink, code, shift, kLevelModulus, current->noiseLevel[g][j],
                                  next->noiseLevel[g][j])) {
        return Fail(error, why);
      }
    }
  }

  const uint32_t length = 1 + PayloadBytes(&sink);
  // Sequence 2 with length 3 gives 0x83. A length over 63 would run into the sequence bits, but
  // Finish refuses such a frame before copying it.
  sink.bytes[0] = static_cast<uint8_t>(sequence << 6 | length);
  return Finish(&sink, length, out, capacity, error);
}

// The writer leaves current as it is, so the caller has to apply this after each short frame the
// parser takes; otherwise the next deltas start from stale values.
void EnhancementApplyShortFrame(EnhancementParams* current, const EnhancementParams* next) {
  std::memcpy(current->toneFrequency, next->toneFrequency, sizeof current->toneFrequency);
  // Whole arrays are copied, which is harmless for levels that were not carried: the writer
  // accepted next only if they matched current.
  std::memcpy(current->noiseLevel, next->noiseLevel, sizeof current->noiseLevel);
  std::memcpy(current->toneLevel, next->toneLevel, sizeof current->toneLevel);
}
