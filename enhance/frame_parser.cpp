// Enhancement frames in the ancillary data: full frames (sync word, fixed-width fields) and
// short frames (one header byte, delta-coded against the last decoded set).
#include <cstring>

#include "enhance/enhancement.h"

namespace {

// The top two bits of the first sync byte, 0xD6, are 11, which is 3. The sequence number of a
// short frame runs 0..2, so the header byte test in ParseEnhancementFrame cannot take a sync word
// for a short frame.
constexpr uint32_t kSyncWord = 0xD653D6FDu;
constexpr uint32_t kMaxPayload = 62; // a short frame of length 63
// A full frame's length counts the four sync bytes and the length byte itself, so 7 leaves two
// payload bytes, just enough for the 15 bits that DecodeFullPayload reads whatever their values.
constexpr uint32_t kMinFullLength = 7;
// This minimum also keeps length - 1 in ParseShortFrame from wrapping below zero.
constexpr uint32_t kMinShortLength = 3;
constexpr uint32_t kFrequencyModulus = 128;
// Levels decoded from deltas wrap within 0..191.
constexpr uint32_t kLevelModulus = 192;
constexpr uint32_t kFrequencyCode = 2;
// A set has room for two channel groups; fields of further groups are read and dropped.
constexpr int32_t kStoredGroups = 2;

bool Valid(const EnhancementState* state) {
  return state != nullptr && state->magic == kEnhancementMagic;
}

// Levels are carried with fewer bits at the lower resolutions and scaled back up.
uint32_t LevelShift(int32_t levelResolution) {
  // Resolution 0 turns the 6-bit field 37 into 148, and resolution 1 doubles a 7-bit field.
  // Resolutions 2 and 3 take their 8 or 9 bits unscaled. Short frames shift their deltas by the
  // same amount.
  return levelResolution == 0 ? 2u : levelResolution == 1 ? 1u : 0u;
}

uint32_t FrameCount(int32_t frameMode) {
  // Bit 0 of the mode chooses 3 or 2, and the higher bit has no effect. The result is nonzero, so
  // a return of 0 from the parsers can mean that no frame was taken.
  return (static_cast<uint32_t>(frameMode) & 1u) | 2u;
}

// Claims the next ring entry before it is filled. The entry still holds whatever set was there
// before, so the caller must overwrite it whole or call UndoPush.
EnhancementParams* PushSlot(EnhancementState* state) {
  EnhancementParams* slot = &state->ring[state->ringWrite];
  state->ringWrite = (state->ringWrite + 1) & 3u;
  if (state->ringCount == 4) {
    state->ringRead = (state->ringRead + 1) & 3u; // the oldest set makes room
  } else {
    ++state->ringCount;
  }
  return slot;
}

// A set dropped to make room for the pushed one stays dropped.
void UndoPush(EnhancementState* state) {
  // With a full ring and both indices at 1, PushSlot moves both to 2 and leaves the count at 4.
  // Undoing gives count 3 and write index 1, so entries 2, 3 and 0 stay queued.
  --state->ringCount;
  // Adding 3 modulo 4 steps the index back by one without going below zero.
  state->ringWrite = (state->ringWrite + 3) & 3u;
}

// Code 0: deltas -24..23.
int32_t ReadCode0(PayloadReader* r) {
  // The number of leading zero bits, up to four, selects the row, so small deltas take fewer bits:
  // 10 is 0 and 11 is -1, while the outermost row takes nine bits. Past the end of the payload the
  // zeros read here decode to 8, not 0, so the result means nothing once `exhausted` is set.
  if (PayloadReaderReadBit(r)) return PayloadReaderReadBit(r) ? -1 : 0;
  if (PayloadReaderReadBit(r)) return PayloadReaderReadBit(r) ? -2 : 1;
  if (PayloadReaderReadBit(r)) {
    int32_t v = static_cast<int32_t>(PayloadReaderReadBits(r, 2));
    // The two bits give 2, 3, -4, -3 in turn: the upper half of the row holds the negative deltas
    // in rising order.
    return v < 2 ? v + 2 : v - 6;
  }
  if (PayloadReaderReadBit(r)) {
    int32_t v = static_cast<int32_t>(PayloadReaderReadBits(r, 3));
    return v < 4 ? v + 4 : v - 12;
  }
  bool negative = PayloadReaderReadBit(r) != 0;
  int32_t v = static_cast<int32_t>(PayloadReaderReadBits(r, 4));
  // The sign bit picks the range: four value bits give 8..23 or -24..-9.
  return negative ? v - 24 : v + 8;
}

// Code 1: deltas -48..47.
int32_t ReadCode1(PayloadReader* r) {
  if (PayloadReaderReadBit(r)) {
    int32_t v = static_cast<int32_t>(PayloadReaderReadBits(r, 2));
    return v < 2 ? v : v - 4;
  }
  if (PayloadReaderReadBit(r)) {
    int32_t v = static_cast<int32_t>(PayloadReaderReadBits(r, 2));
    return v < 2 ? v + 2 : v - 6;
  }
  if (PayloadReaderReadBit(r)) {
    // The negative half of this row runs -5 down to -8.
    int32_t v = static_cast<int32_t>(PayloadReaderReadBits(r, 3));
    // Values 4..7 become -5..-8, falling where the other rows rise, so v - 12 would be wrong here.
    return v < 4 ? v + 4 : -1 - v;
  }
  if (PayloadReaderReadBit(r)) {
    int32_t v = static_cast<int32_t>(PayloadReaderReadBits(r, 4));
    return v < 8 ? v + 8 : v - 24;
  }
  bool negative = PayloadReaderReadBit(r) != 0;
  int32_t v = static_cast<int32_t>(PayloadReaderReadBits(r, 5));
  return negative ? v - 48 : v + 16;
}

// Code 2: deltas -96..95.
int32_t ReadCode2(PayloadReader* r) {
  // The shortest form here is four bits for -4..3. The longest is eleven: four zeros, a sign and
  // six value bits.
  if (PayloadReaderReadBit(r)) {
    int32_t v = static_cast<int32_t>(PayloadReaderReadBits(r, 3));
    return v < 4 ? v : v - 8;
  }
  if (PayloadReaderReadBit(r)) {
    int32_t v = static_cast<int32_t>(PayloadReaderReadBits(r, 3));
    return v < 4 ? v + 4 : v - 12;
  }
  if (PayloadReaderReadBit(r)) {
    int32_t v = static_cast<int32_t>(PayloadReaderReadBits(r, 4));
    return v < 8 ? v + 8 : v - 24;
  }
  if (PayloadReaderReadBit(r)) {
    bool negative = PayloadReaderReadBit(r) != 0;
    int32_t v = static_cast<int32_t>(PayloadReaderReadBits(r, 4));
    return negative ? v - 32 : v + 16;
  }
  bool negative = PayloadReaderReadBit(r) != 0;
  int32_t v = static_cast<int32_t>(PayloadReaderReadBits(r, 6));
  return negative ? v - 96 : v + 32;
}

// Full-frame payload, field by field; reads past the end give zeros and are noticed by the
// caller through `exhausted`.
void DecodeFullPayload(PayloadReader* r, EnhancementParams* p) {
  p->noiseBandCount = static_cast<int32_t>(PayloadReaderReadBits(r, 3));
  p->levelResolution = static_cast<int32_t>(PayloadReaderReadBits(r, 2));
  p->channelCount = static_cast<int32_t>(PayloadReaderReadBits(r, 3));
  p->frameMode = static_cast<int32_t>(PayloadReaderReadBits(r, 2));
  p->transientQuarter =
      PayloadReaderReadBit(r) ? static_cast<int32_t>(PayloadReaderReadBits(r, 2)) : -1;
  for (int k = 0; k < 4; ++k)
    p->toneEnabled[k] = static_cast<int32_t>(PayloadReaderReadBit(r));
  for (int k = 0; k < 4; ++k) {
    // A disabled tone has no frequency field in the payload, so reading one would shift the fields
    // after it.
    p->toneFrequency[k] = p->toneEnabled[k] ? static_cast<int32_t>(PayloadReaderReadBits(r, 7)) : 0;
  }
  // The ring entry is reused, so levels the payload does not carry must be cleared or an older
  // set's would show through.
  std::memset(p->noiseLevel, 0, sizeof p->noiseLevel);
  std::memset(p->toneLevel, 0, sizeof p->toneLevel);
  const uint32_t width = static_cast<uint32_t>(p->levelResolution) + 6;
  const uint32_t shift = LevelShift(p->levelResolution);
  // Within a group the enabled tones' levels come first, then the noise levels. The count can
  // reach 7, and skipped groups must still be read to reach the end at the right bit.
  for (int32_t g = 0; g < p->channelCount; ++g) {
    const bool stored = g < kStoredGroups;
    for (int k = 0; k < 4; ++k) {
      if (!p->toneEnabled[k]) continue;
      int32_t level = static_cast<int32_t>(PayloadReaderReadBits(r, width) << shift);
      if (stored) p->toneLevel[g][k] = level;
    }
    for (int32_t j = 0; j < p->noiseBandCount; ++j) {
      int32_t level = static_cast<int32_t>(PayloadReaderReadBits(r, width) << shift);
      if (stored) p->noiseLevel[g][j] = level;
    }
  }
}

// One level delta of a short frame: stored in the slot and in `current`, or, for a group the
// set has no room for, decoded only to keep the bit position.
void DecodeLevel(PayloadReader* r, uint32_t code, uint32_t shift, int32_t* slotValue,
                 int32_t* currentValue) {
  // The caller passes both pointers or neither, so testing currentValue covers slotValue too.
  uint32_t previous = currentValue ? static_cast<uint32_t>(*currentValue) : 0;
  int32_t value = static_cast<int32_t>(DecodeDelta(r, code, shift, previous, kLevelModulus));
  if (!currentValue) return;
  *slotValue = value;
  *currentValue = value;
}

// Without a complete sync word nothing is consumed and the state stays as it was. After the sync
// word, a bad length or missing bytes force a resync, and the bits already read are not given
// back.
uint32_t ParseFullFrame(EnhancementState* state, BitReader* reservoir) {
  uint32_t shortfall = 0;
  if (BitReaderPeek(reservoir, 32, &shortfall) != kSyncWord || shortfall) return 0;
  BitReaderSkip(reservoir, 32, &shortfall);

  uint8_t payload[kMaxPayload];
  uint8_t lengthByte = 0;
  if (ReadPayloadBytes(reservoir, &lengthByte, 1) != 1 || (lengthByte & 0xC0u) ||
      lengthByte < kMinFullLength) {
    state->resync = 1;
    return 0;
  }
  const uint32_t payloadLength = lengthByte - 5u; // 2..58
  if (ReadPayloadBytes(reservoir, payload, payloadLength) != payloadLength) {
    state->resync = 1;
    return 0;
  }

  EnhancementParams* slot = PushSlot(state);
  PayloadReader reader;
  PayloadReaderInit(&reader, payload, payloadLength);
  DecodeFullPayload(&reader, slot);
  // The broken set is withdrawn, but the count is still returned because the frame's bytes were
  // consumed. UndoPush moves only indices, so slot->frameMode remains readable, and it lies within
  // the two bytes that are always present.
  if (reader.exhausted) {
    UndoPush(state);
    state->resync = 1;
    return FrameCount(slot->frameMode);
  }
  state->indicator = 0;
  // The full frame takes the place of number 0, so the short frames after it carry 1, 2, 0, 1 and
  // so on.
  state->sequence = 1;
  state->current = *slot;
  state->resync = 0;
  return FrameCount(slot->frameMode);
}

// Relies on ParseEnhancementFrame having peeked the header byte and checked its number and length,
// so neither is tested again. Band count, resolution, channel count and frame mode are inherited
// from `current`.
uint32_t ParseShortFrame(EnhancementState* state, BitReader* reservoir) {
  uint32_t shortfall = 0;
  const uint32_t length = BitReaderRead(reservoir, 8, &shortfall) & 0x3Fu; // 3..63
  uint8_t payload[kMaxPayload];
  const uint32_t payloadLength = length - 1;
  if (ReadPayloadBytes(reservoir, payload, payloadLength) != payloadLength) {
    state->resync = 1;
    return 0;
  }

  PayloadReader reader;
  PayloadReaderInit(&reader, payload, payloadLength);
  EnhancementParams* slot = PushSlot(state);
  EnhancementParams* current = &state->current;
  *slot = *current;

  // The quarter and the tone flags are sent outright, not as deltas, so they go into the slot
  // without being written back to `current`.
  slot->transientQuarter =
      PayloadReaderReadBit(&reader) ? static_cast<int32_t>(PayloadReaderReadBits(&reader, 2)) : -1;
  for (int k = 0; k < 4; ++k)
    slot->toneEnabled[k] = static_cast<int32_t>(PayloadReaderReadBit(&reader));
  for (int k = 0; k < 4; ++k) {
    // A disabled tone keeps its last frequency in both sets, and that is the base for the next
    // delta once it is enabled again.
    if (!slot->toneEnabled[k]) continue;
    int32_t frequency = static_cast<int32_t>(
        DecodeDelta(&reader, kFrequencyCode, 0, static_cast<uint32_t>(current->toneFrequency[k]),
                    kFrequencyModulus));
    slot->toneFrequency[k] = frequency;
    current->toneFrequency[k] = frequency;
  }

  const uint32_t code = static_cast<uint32_t>(current->levelResolution);
  const uint32_t shift = LevelShift(current->levelResolution);
  for (int32_t g = 0; g < current->channelCount; ++g) {
    const bool stored = g < kStoredGroups;
    for (int k = 0; k < 4; ++k) {
      if (slot->toneEnabled[k]) {
        DecodeLevel(&reader, code, shift, stored ? &slot->toneLevel[g][k] : nullptr,
                    stored ? &current->toneLevel[g][k] : nullptr);
      } else if (stored) {
        // Clearing the reference as well makes a tone that returns later count its level delta
        // from 0.
        slot->toneLevel[g][k] = 0;
        current->toneLevel[g][k] = 0;
      }
    }
    for (int32_t j = 0; j < current->noiseBandCount; ++j) {
      DecodeLevel(&reader, code, shift, stored ? &slot->noiseLevel[g][j] : nullptr,
                  stored ? &current->noiseLevel[g][j] : nullptr);
    }
  }

  // By now `current` may hold some of the broken frame's values. Setting resync keeps them from
  // being used as a base, since the next accepted frame must be a full one, which replaces
  // `current` whole.
  if (reader.exhausted) {
    UndoPush(state);
    state->resync = 1;
    return FrameCount(current->frameMode);
  }
  state->sequence = (state->sequence + 1) % 3;
  return FrameCount(current->frameMode);
}

} // namespace

void PayloadReaderInit(PayloadReader* reader, const uint8_t* data, uint32_t length) {
  reader->data = data;
  reader->length = length;
  reader->byteIndex = 0;
  reader->bitIndex = 7;
  reader->exhausted = 0;
}

uint32_t PayloadReaderReadBit(PayloadReader* reader) {
  if (reader->byteIndex >= reader->length) {
    reader->exhausted = 1;
    return 0;
  }
  uint32_t bit = (reader->data[reader->byteIndex] >> reader->bitIndex) & 1u;
  if (reader->bitIndex == 0) {
    ++reader->byteIndex;
    reader->bitIndex = 7;
  } else {
    --reader->bitIndex;
  }
  return bit;
}

// Collects bits most significant first across byte borders. With bitIndex 2 and n = 7, the low
// three bits of this byte come first, then the top four of the next, leaving bitIndex at 3.
uint32_t PayloadReaderReadBits(PayloadReader* reader, uint32_t n) {
  uint32_t value = 0;
  for (;;) {
    if (reader->byteIndex >= reader->length) {
      // Whatever was there, followed by zeros.
      reader->exhausted = 1;
      return n < 32 ? value << n : 0;
    }
    const uint32_t available = static_cast<uint32_t>(reader->bitIndex) + 1; // 1..8
    const uint32_t byte = reader->data[reader->byteIndex];
    if (n <= available) {
      value = value << n | ((byte >> (available - n)) & ((1u << n) - 1u));
      reader->bitIndex -= static_cast<int32_t>(n);
      if (reader->bitIndex < 0) {
        ++reader->byteIndex;
        reader->bitIndex = 7;
      }
      return value;
    }
    value = value << available | (byte & ((1u << available) - 1u));
    n -= available;
    ++reader->byteIndex;
    reader->bitIndex = 7;
  }
}

// Returns fewer than n when the reservoir runs short. The bytes got so far stay consumed, so
// callers compare the count with n.
uint32_t ReadPayloadBytes(BitReader* reservoir, uint8_t* bytes, uint32_t n) {
  uint32_t stored = 0;
  while (stored < n) {
    uint32_t shortfall = 0;
    uint32_t byte = BitReaderRead(reservoir, 8, &shortfall);
    if (shortfall) break;
    bytes[stored++] = static_cast<uint8_t>(byte);
  }
  return stored;
}

uint32_t DecodeDelta(PayloadReader* reader, uint32_t code, uint32_t shift, uint32_t previous,
                     uint32_t modulus) {
  int32_t delta;
  switch (code) {
  case 0:
    delta = ReadCode0(reader);
    break;
  case 1:
    delta = ReadCode1(reader);
    break;
  case 2:
    delta = ReadCode2(reader);
    break;
  default:
    return 0; // no table: such levels are always sent as 0
  }
  if (modulus == 0) return 0;
  const uint32_t scaled = shift < 32 ? static_cast<uint32_t>(delta) << shift : 0;
  // The unsigned sum wraps, so a negative delta subtracts, and the added 2 * modulus keeps the
  // total from ending below zero before the remainder. Previous 10 with delta -24 and shift 2
  // gives 10 - 96 + 384 = 298, which is 106 modulo 192.
  return (previous + scaled + 2 * modulus) % modulus;
}

uint32_t ParseEnhancementFrame(EnhancementState* state, BitReader* reservoir) {
  if (!Valid(state) || reservoir == nullptr) return 0;
  uint32_t shortfall = 0;
  const uint32_t first = BitReaderPeek(reservoir, 8, &shortfall);
  // A short frame needs a valid reference and the expected number. Otherwise the same position is
  // tried as a full frame, which can be accepted at any time and restarts the sequence.
  if (!shortfall && state->resync == 0 && (first >> 6) == state->sequence &&
      (first & 0x3Fu) >= kMinShortLength) {
    return ParseShortFrame(state, reservoir);
  }
  return ParseFullFrame(state, reservoir);
}
