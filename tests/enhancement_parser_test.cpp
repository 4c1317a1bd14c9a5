/*
 * Tests a parser that takes bit-packed enhancement frames from a reader and queues each decoded
 * parameter set in a four-slot ring. Payloads are built bit by bit, given a full or short frame
 * header and joined into one stream, which a state held between guard words then parses call by
 * call. A full frame has to come before the short ones, since those carry only differences from
 * the current set and a sequence number that must match. Several tests copy the state, edit the
 * copy to the expected outcome and compare all bytes, so an unexpected write shows up. The last
 * tests drive the delta decoder, bit reader and byte reader on their own.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/allocator.h"
#include "enhance/enhancement.h"
#include "test_support.h"

namespace {

// Bits appended MSB first, either as a value of a given width or as text ('0'/'1'; spaces
// only group the code words).
struct Bits {
  std::vector<uint8_t> bytes;
  // Counts bits, not bytes; count % 8 is the next free position in the last byte, counted from its
  // top bit.
  uint32_t count = 0;

  // Bits of value above width are dropped silently, so a field given too large a number is cut
  // rather than reported. Returns the object so that fields can be chained in stream order.
  Bits& Put(uint32_t value, uint32_t width) {
    for (uint32_t i = width; i-- > 0;)
      Bit((value >> i) & 1u);
    return *this;
  }
  Bits& Code(const char* text) {
    for (; *text; ++text) {
      if (*text == '0' || *text == '1') Bit(*text == '1');
    }
    return *this;
  }
  // At least two bytes, the shortest payload there is.
  std::vector<uint8_t> Bytes() const {
    // Works on a copy, so the builder can still be extended afterwards. The unused low bits of the
    // last byte are zero.
    std::vector<uint8_t> out = bytes;
    if (out.size() < 2) out.resize(2, 0);
    return out;
  }

private:
  void Bit(uint32_t bit) {
    // A new byte starts as zero, so only set bits need writing. Bit 8 of the stream, for instance,
    // opens the second byte and lands on its 0x80.
    if (count % 8 == 0) bytes.push_back(0);
    if (bit) bytes.back() |= static_cast<uint8_t>(0x80u >> (count % 8));
    ++count;
  }
};

// Header bytes in front of the payload (pushed one by one: GCC 12 warns falsely about an
// insert after a braced initialiser).
std::vector<uint8_t> Prefixed(std::initializer_list<uint8_t> header,
                              const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> frame;
  for (uint8_t byte : header)
    frame.push_back(byte);
  for (uint8_t byte : payload)
    frame.push_back(byte);
  return frame;
}

std::vector<uint8_t> FullFrame(const std::vector<uint8_t>& payload) {
  // The length byte counts the four sync bytes and itself as well as the payload: the 5-byte base
  // payload gives 10, and the 2-byte minimum gives 7. Payloads must stay at 58 bytes or fewer,
  // because the parser refuses a length with bit 6 or 7 set.
  return Prefixed({0xD6, 0x53, 0xD6, 0xFD, static_cast<uint8_t>(payload.size() + 5)}, payload);
}

std::vector<uint8_t> ShortFrame(uint32_t sequence, const std::vector<uint8_t>& payload) {
  // One byte holds the sequence number in its top two bits and the length, itself included, in the
  // low six. Sequence 1 with a 2-byte payload gives 0x43. Nothing is masked, so a payload of 63
  // bytes or more would spill into the sequence bits.
  return Prefixed({static_cast<uint8_t>(sequence << 6 | (payload.size() + 1))}, payload);
}

std::vector<uint8_t> Truncated(std::vector<uint8_t> bytes, size_t keep) {
  // The header is added after the cut, so its length matches the shortened payload. The frame then
  // arrives whole, and the parser runs out of bits inside the payload instead of missing bytes in
  // the stream.
  bytes.resize(keep);
  return bytes;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// One tone at frequency 10 with level 5, two noise bands with levels 6 and 7, one channel
// group, two 576-sample frames.
std::vector<uint8_t> BasePayload(uint32_t frequency = 10, uint32_t frameMode = 0) {
  // The fields add up to 40 bits, exactly 5 bytes, so the whole frame is 10 bytes long. At
  // resolution 0 the 6-bit levels are shifted left by 2: 5, 6 and 7 are stored as 20, 24 and 28.
  return Bits()
      .Put(2, 3)         // noiseBandCount
      .Put(0, 2)         // levelResolution
      .Put(1, 3)         // channelCount
      .Put(frameMode, 2) // frameMode
      .Code("0")         // no transient
      .Code("1000")      // tone 0 only
      .Put(frequency, 7)
      .Put(5, 6) // toneLevel[0][0]
      .Put(6, 6)
      .Put(7, 6) // noiseLevel[0][0..1]
      .Bytes();
}

// Against the base set: frequency +1, tone level 0, noise levels +1 and -1 (steps of 4).
std::vector<uint8_t> BaseShortPayload() {
  // In order: no transient, tone 0 on, frequency +1, tone level 0, noise +1, noise -1. That is 16
  // bits, so with its header byte the frame takes 24 bits from the reader.
  return Bits().Code("0 1000 1001 10 010 11").Bytes();
}

using Reservoir = test::OwedReader;

// A state between guard words, so that stray writes past the record show.
struct Guarded {
  uint32_t before[8];
  EnhancementState state;
  uint32_t after[8];
};

class EnhancementParserTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The hooks are process-wide, so the old values are kept and put back in TearDown for tests
    // that run later.
    savedAlloc = gAllocHook;
    savedFree = gFreeHook;
    gAllocHook = std::malloc;
    gFreeHook = std::free;
  }
  void TearDown() override {
    gAllocHook = savedAlloc;
    gFreeHook = savedFree;
  }

  // A freshly created state, copied between guards filled with a pattern.
  static void Fresh(Guarded* g) {
    // The fill also sets the guard words to a known pattern, which SameBytes later compares along
    // with the state.
    std::memset(g, 0x5A, sizeof *g);
    EnhancementState* created = EnhancementCreate();
    // A fatal assertion only leaves this helper, not the test that called it, and it needs a
    // function that returns void.
    ASSERT_NE(created, nullptr);
    // The state is copied by value into the guarded slot, so the allocated one can be destroyed at
    // once and the tests have nothing to free.
    std::memcpy(&g->state, created, sizeof g->state);
    EnhancementDestroy(created);
  }

private:
  AllocFunction savedAlloc = nullptr;
  FreeFunction savedFree = nullptr;
};

void ExpectSameParams(const EnhancementParams& actual, const EnhancementParams& expected) {
  // Reads the struct as 37 consecutive int32 words, which lets a mismatch be reported by word
  // index. A field added to or removed from EnhancementParams needs this count changed, or words
  // go unchecked or are read past the end.
  const auto* a = reinterpret_cast<const int32_t*>(&actual);
  const auto* e = reinterpret_cast<const int32_t*>(&expected);
  for (int i = 0; i < 37; ++i)
    EXPECT_EQ(a[i], e[i]) << "word " << i;
}

bool SameBytes(const Guarded& a, const Guarded& b) {
  // Covers both guards and any padding, so the two sides must come from a byte copy of one
  // another, not from two separate set-ups.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The ring's queued sets, oldest first, by their tone 0 frequency.
std::vector<int32_t> QueuedFrequencies(const EnhancementState& s) {
  std::vector<int32_t> out;
  // Starts at the read index and wraps at 4: with ringRead 2 and ringCount 3 it visits slots 2, 3
  // and 0.
  for (uint32_t i = 0; i < s.ringCount; ++i)
    out.push_back(s.ring[(s.ringRead + i) % 4].toneFrequency[0]);
  return out;
}

TEST_F(EnhancementParserTest, NullOrForeignStateReadsNothing) {
  // The stream holds a valid full frame, so a refusal can only come from the state argument.
  Reservoir r(FullFrame(BasePayload()));
  const uint32_t before = r.Remaining();
  EXPECT_EQ(ParseEnhancementFrame(nullptr, &r.reader), 0u);
  EXPECT_EQ(r.Remaining(), before);

  Guarded g;
  Fresh(&g);
  // One flipped bit in the magic is enough for refusal; the parser must neither repair the state
  // nor touch the reader.
  g.state.magic = kEnhancementMagic ^ 1u;
  Guarded snapshot;
  std::memcpy(&snapshot, &g, sizeof g);
  EXPECT_EQ(ParseEnhancementFrame(&g.state, &r.reader), 0u);
  EXPECT_EQ(r.Remaining(), before);
  EXPECT_TRUE(SameBytes(g, snapshot));
}

// Says which parts of the state a failed call may alter. The test copies only those parts into its
// expected state, so a change elsewhere still fails.
enum class Change {
  kNone,
  kResync,                // resync set, nothing else
  kResyncRingSlot,        // also a ring slot written (and its push undone)
  kResyncRingSlotCurrent, // also `current` partly updated
};

struct FailureCase {
  const char* name;
  bool inStep; // a complete full frame (BasePayload) has been taken before
  std::vector<uint8_t> bytes;
  // Counted from the start of the tested frame, without the prefix. A frame refused at its header
  // takes nothing, while one that fails after the sync word keeps what it has read.
  uint32_t consumedBits;
  // A payload that runs out still returns the frame count of its mode, 2 or 3, so a nonzero result
  // does not prove that a set was queued. The resync flag tells the two apart.
  uint32_t result;
  Change change;
};

TEST_F(EnhancementParserTest, FailuresConsumeAndChangeAsTabled) {
  const std::vector<uint8_t> sync = {0xD6, 0x53, 0xD6, 0xFD};
  // Two channel groups of seven 9-bit noise levels cannot fit in a 2-byte payload.
  const std::vector<uint8_t> levelsCut =
      Bits().Put(7, 3).Put(3, 2).Put(2, 3).Put(1, 2).Code("0 0000").Put(0, 1).Bytes();
  // Transient quarter 2, tone 0 on, then an 11-bit frequency delta that runs past 2 bytes.
  const std::vector<uint8_t> shortCut = Truncated(Bits().Code("1 10 1000 00001 000000").Bytes(), 2);
  // Consumed bits follow from the headers. FullPayloadMissing: length 0x0A promises 5 payload
  // bytes but 3 are there, so 32 + 8 + 24 = 64 bits go. ShortPayloadMissing: 0x45 is sequence 1
  // with length 5, so 8 bits plus the 16 available make 24. FullPayloadExhausted returns 3 because
  // its own payload sends frame mode 1; the short one returns 2, from the mode of the full frame
  // before it.
  const std::vector<FailureCase> cases = {
      {"NoData", false, {}, 0, 0, Change::kNone},
      {"NoSyncWord", false, {0x12, 0x34, 0x56, 0x78, 0x9A}, 0, 0, Change::kNone},
      {"PartialSyncWord", false, {0xD6, 0x53, 0xD6}, 0, 0, Change::kNone},
      {"ShortFrameBeforeAnyFullFrame", false, ShortFrame(0, BaseShortPayload()), 0, 0,
       Change::kNone},
      {"ShortFrameWrongSequence", true, ShortFrame(2, BaseShortPayload()), 0, 0, Change::kNone},
      {"ShortFrameLengthBelow3", true, {0x42, 0x00, 0x00}, 0, 0, Change::kNone},
      {"LengthByteMissing", true, sync, 32, 0, Change::kResync},
      {"LengthBit7", true, Concat({sync, {0x87, 0x00, 0x00}}), 40, 0, Change::kResync},
      {"LengthBit6", true, Concat({sync, {0x47, 0x00, 0x00}}), 40, 0, Change::kResync},
      {"LengthBelow7", true, Concat({sync, {0x06, 0x00, 0x00}}), 40, 0, Change::kResync},
      {"FullPayloadMissing", true, Concat({sync, {0x0A, 0x01, 0x02, 0x03}}), 64, 0,
       Change::kResync},
      {"ShortPayloadMissing", true, {0x45, 0x00, 0x00}, 24, 0, Change::kResync},
      {"FullPayloadExhausted", true, FullFrame(levelsCut), 56, 3, Change::kResyncRingSlot},
      {"ShortPayloadExhausted", true, ShortFrame(1, shortCut), 24, 2,
       Change::kResyncRingSlotCurrent},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> prefix =
        c.inStep ? FullFrame(BasePayload()) : std::vector<uint8_t>();
    Reservoir r(Concat({prefix, c.bytes}));
    Guarded g;
    Fresh(&g);
    if (c.inStep) {
      // Brings the state to sequence 1 with one queued set, which the short-frame cases need to
      // get past the sequence check.
      ASSERT_EQ(ParseEnhancementFrame(&g.state, &r.reader), 2u);
    }
    Guarded expected;
    std::memcpy(&expected, &g, sizeof g);
    // Taken after the prefix has been parsed, so the difference below covers the failing frame
    // alone.
    const uint32_t before = r.Remaining();

    EXPECT_EQ(ParseEnhancementFrame(&g.state, &r.reader), c.result);
    EXPECT_EQ(before - r.Remaining(), c.consumedBits);
    if (c.change != Change::kNone) expected.state.resync = 1;
    if (c.change == Change::kResyncRingSlot || c.change == Change::kResyncRingSlotCurrent) {
      // The contents of a half-written slot are not pinned down, so they are taken over from the
      // actual state. The ring indices and count are not, which is what proves that the push was
      // undone.
      for (int i = 0; i < 4; ++i)
        expected.state.ring[i] = g.state.ring[i];
    }
    if (c.change == Change::kResyncRingSlotCurrent) expected.state.current = g.state.current;
    EXPECT_TRUE(SameBytes(g, expected));
  }
}

TEST_F(EnhancementParserTest, ShortFramesFollowTheSequence) {
  Reservoir r(Concat({FullFrame(BasePayload()), ShortFrame(1, BaseShortPayload()),
                      ShortFrame(2, BaseShortPayload()), ShortFrame(0, BaseShortPayload()),
                      ShortFrame(1, BaseShortPayload())}));
  Guarded g;
  Fresh(&g);
  ASSERT_EQ(ParseEnhancementFrame(&g.state, &r.reader), 2u);
  EXPECT_EQ(g.state.sequence, 1u);
  // A full frame sets the expected number to 1, and each accepted short frame moves it on through
  // 2, 0, 1 and 2; the value 3 does not occur.
  const uint32_t nextSequence[] = {2, 0, 1, 2};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const uint32_t before = r.Remaining();
    EXPECT_EQ(ParseEnhancementFrame(&g.state, &r.reader), 2u);
    EXPECT_EQ(before - r.Remaining(), 24u);
    EXPECT_EQ(g.state.sequence, nextSequence[i]);
    EXPECT_EQ(g.state.resync, 0u);
    // Each delta applies to the set before it: the frequency climbs by one per frame.
    const EnhancementParams& newest = g.state.ring[(g.state.ringWrite + 3) % 4];
    // ringWrite already points to the next slot, so adding 3 modulo 4 steps back to the one just
    // written.
    EXPECT_EQ(newest.toneFrequency[0], 11 + i);
    EXPECT_EQ(g.state.current.toneFrequency[0], 11 + i);
    EXPECT_EQ(newest.toneLevel[0][0], 20);
    // Noise level 0 starts at 6 << 2 = 24 and gains 4 per frame: 28, 32, 36, 40. Level 1 starts at
    // 28 and loses 4 each time, down to 12.
    EXPECT_EQ(newest.noiseLevel[0][0], 28 + 4 * i);
    EXPECT_EQ(newest.noiseLevel[0][1], 24 - 4 * i);
  }
  EXPECT_EQ(g.state.ringCount, 4u);
  // Five sets went into four slots, so the full frame's set, with frequency 10, is the one that
  // was dropped.
  EXPECT_EQ(QueuedFrequencies(g.state), (std::vector<int32_t>{11, 12, 13, 14}));
}

TEST_F(EnhancementParserTest, ShortFrameOutOfSequenceIsRefused) {
  // After a full frame only sequence 1 fits. Any other number leaves the reader and the state
  // untouched, without even setting resync.
  for (uint32_t number : {0u, 2u, 3u}) {
    SCOPED_TRACE(number);
    Reservoir r(Concat({FullFrame(BasePayload()), ShortFrame(number, BaseShortPayload())}));
    Guarded g;
    Fresh(&g);
    ASSERT_EQ(ParseEnhancementFrame(&g.state, &r.reader), 2u);
    Guarded snapshot;
    std::memcpy(&snapshot, &g, sizeof g);
    const uint32_t before = r.Remaining();
    EXPECT_EQ(ParseEnhancementFrame(&g.state, &r.reader), 0u);
    EXPECT_EQ(r.Remaining(), before);
    EXPECT_TRUE(SameBytes(g, snapshot));
  }
}

TEST_F(EnhancementParserTest, ShortFrameTonesFollowTheirOwnFlags) {
  // Quarter 3; tone 1 on (frequency +3, level +1 step), tone 0 off; noise levels kept.
  Reservoir r(Concat(
      {FullFrame(BasePayload()), ShortFrame(1, Bits().Code("1 11 0100 1011 010 10 10").Bytes())}));
  Guarded g;
  Fresh(&g);
  ASSERT_EQ(ParseEnhancementFrame(&g.state, &r.reader), 2u);
  // Kept as the baseline, since the short frame's set is expected to equal it apart from the
  // fields edited below.
  const EnhancementParams full = g.state.current;
  ASSERT_EQ(ParseEnhancementFrame(&g.state, &r.reader), 2u);

  EnhancementParams set = full;
  set.transientQuarter = 3;
  set.toneEnabled[0] = 0;
  set.toneEnabled[1] = 1;
  set.toneFrequency[1] = 3; // tone 0 keeps its frequency
  // A tone that is switched off gets level 0 instead of keeping its former 20. This zero goes into
  // the current set too, although the tone's enable flag there stays on.
  set.toneLevel[0][0] = 0;
  set.toneLevel[0][1] = 4;
  // The full frame took slot 0 of the fresh ring, so the short frame's set is in slot 1.
  ExpectSameParams(g.state.ring[1], set);
  // Flags and quarter stay those of the full frame; values move on.
  set.transientQuarter = full.transientQuarter;
  for (int k = 0; k < 4; ++k)
    set.toneEnabled[k] = full.toneEnabled[k];
  ExpectSameParams(g.state.current, set);
}

struct ShortLevelCase {
  uint32_t resolution;
  uint32_t fullValue; // as sent in the full frame, before the shift
  const char* codeWord;
  int32_t level;
};

TEST_F(EnhancementParserTest, ShortFrameLevelsUseTheCodeOfTheResolution) {
  const ShortLevelCase cases[] = {
      {0, 6, "010", 28},      // 24 + 1 * 4
      {1, 10, "01 01", 26},   // 20 + 3 * 2
      {2, 100, "01 100", 92}, // 100 - 8
      {3, 300, "", 0},        // nothing sent, always 0
  };
  for (const ShortLevelCase& c : cases) {
    SCOPED_TRACE(c.resolution);
    Bits full;
    full.Put(1, 3).Put(c.resolution, 2).Put(1, 3).Put(0, 2).Code("0 0000");
    // Level fields are 6, 7, 8 or 9 bits wide for resolutions 0 to 3, so the value 300 only fits
    // at resolution 3.
    full.Put(c.fullValue, c.resolution + 6);
    Reservoir r(Concat(
        {FullFrame(full.Bytes()), ShortFrame(1, Bits().Code("0 0000").Code(c.codeWord).Bytes())}));
    Guarded g;
    Fresh(&g);
    ASSERT_EQ(ParseEnhancementFrame(&g.state, &r.reader), 2u);
    ASSERT_EQ(ParseEnhancementFrame(&g.state, &r.reader), 2u);
    EXPECT_EQ(g.state.ring[1].noiseLevel[0][0], c.level);
    EXPECT_EQ(g.state.current.noiseLevel[0][0], c.level);
    EXPECT_EQ(g.state.resync, 0u);
  }
}

TEST_F(EnhancementParserTest, FullRingDropsTheOldestSet) {
  std::vector<uint8_t> bytes;
  for (uint32_t f = 1; f <= 5; ++f)
    bytes = Concat({bytes, FullFrame(BasePayload(f))});
  // A sixth frame that runs out of payload in its levels.
  bytes = Concat({bytes, FullFrame(Truncated(BasePayload(6), 3))});
  Reservoir r(bytes);
  Guarded g;
  Fresh(&g);
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(ParseEnhancementFrame(&g.state, &r.reader), 2u);
  EXPECT_EQ(g.state.ringCount, 4u);
  // The fifth set overwrote slot 0, so the oldest one left is in slot 1, which is also the next to
  // be written. Equal indices here mean a full ring; ringCount is what tells it from an empty one.
  EXPECT_EQ(g.state.ringRead, 1u);
  EXPECT_EQ(g.state.ringWrite, 1u);
  EXPECT_EQ(QueuedFrequencies(g.state), (std::vector<int32_t>{2, 3, 4, 5}));

  // Its push is undone, but the set dropped to make room stays dropped.
  EXPECT_EQ(ParseEnhancementFrame(&g.state, &r.reader), 2u);
  EXPECT_EQ(g.state.resync, 1u);
  EXPECT_EQ(g.state.ringCount, 3u);
  // Making room moved the read index from 1 to 2 and dropped frequency 2. Undoing the push brings
  // back the write index and lowers the count, but not the read index.
  EXPECT_EQ(g.state.ringRead, 2u);
  EXPECT_EQ(g.state.ringWrite, 1u);
  EXPECT_EQ(QueuedFrequencies(g.state), (std::vector<int32_t>{3, 4, 5}));
  EXPECT_EQ(g.state.current.toneFrequency[0], 5);
}

struct ResolutionCase {
  uint32_t resolution;
  uint32_t shift;
};

TEST_F(EnhancementParserTest, FullFrameLevelsAtEachResolution) {
  // The shift brings the resolutions to a common scale: the largest field gives 63 << 2 = 252 at
  // resolution 0, 127 << 1 = 254 at 1 and 255 at 2. Resolution 3 is not shifted and reaches 511.
  const ResolutionCase cases[] = {{0, 2}, {1, 1}, {2, 0}, {3, 0}};
  for (const ResolutionCase& c : cases) {
    SCOPED_TRACE(c.resolution);
    const uint32_t width = c.resolution + 6;
    // Together with the all-ones value this catches a field read one bit too narrow or out of
    // step, which small numbers alone could hide.
    const uint32_t top = 1u << (width - 1); // only the field's first bit
    const uint32_t all = (1u << width) - 1u;
    Bits bits;
    bits.Put(3, 3).Put(c.resolution, 2).Put(2, 3).Put(0, 2);
    // Transient quarter 2, then tones 0 and 2 on. Only enabled tones send a frequency and levels,
    // so tones 1 and 3 must stay zero in the expected set.
    bits.Code("1 10").Code("1010").Put(127, 7).Put(5, 7);
    // Group 0: tone levels (tones 0 and 2), then three noise levels; group 1 the same.
    bits.Put(all, width).Put(1, width).Put(2, width).Put(3, width).Put(top, width);
    bits.Put(4, width).Put(5, width).Put(6, width).Put(7, width).Put(8, width);
    Reservoir r(FullFrame(bits.Bytes()));
    Guarded g;
    Fresh(&g);
    const uint32_t before = r.Remaining();
    EXPECT_EQ(ParseEnhancementFrame(&g.state, &r.reader), 2u);
    // The whole frame is taken, including the zero bits that pad its last byte.
    EXPECT_EQ(before - r.Remaining(), 8 * r.data.size());

    EnhancementParams expected{};
    expected.noiseBandCount = 3;
    expected.levelResolution = static_cast<int32_t>(c.resolution);
    expected.channelCount = 2;
    expected.transientQuarter = 2;
    expected.toneEnabled[0] = expected.toneEnabled[2] = 1;
    expected.toneFrequency[0] = 127;
    expected.toneFrequency[2] = 5;
    auto level = [&](uint32_t v) { return static_cast<int32_t>(v << c.shift); };
    expected.toneLevel[0][0] = level(all);
    expected.toneLevel[0][2] = level(1);
    expected.noiseLevel[0][0] = level(2);
    expected.noiseLevel[0][1] = level(3);
    expected.noiseLevel[0][2] = level(top);
    expected.toneLevel[1][0] = level(4);
    expected.toneLevel[1][2] = level(5);
    expected.noiseLevel[1][0] = level(6);
    expected.noiseLevel[1][1] = level(7);
    expected.noiseLevel[1][2] = level(8);
    ExpectSameParams(g.state.ring[0], expected);
    ExpectSameParams(g.state.current, expected);
    EXPECT_EQ(g.state.ringCount, 1u);
    EXPECT_EQ(g.state.indicator, 0);
    EXPECT_EQ(g.state.sequence, 1u);
    EXPECT_EQ(g.state.resync, 0u);
  }
}

TEST_F(EnhancementParserTest, FrameModeBitZeroSelectsThreeFrames) {
  // Modes 2 and 3 return the same counts as 0 and 1, yet the stored frameMode keeps both bits.
  const uint32_t expected[] = {2, 3, 2, 3};
  for (uint32_t mode = 0; mode < 4; ++mode) {
    SCOPED_TRACE(mode);
    Reservoir r(Concat({FullFrame(BasePayload(10, mode)), ShortFrame(1, BaseShortPayload())}));
    Guarded g;
    Fresh(&g);
    EXPECT_EQ(ParseEnhancementFrame(&g.state, &r.reader), expected[mode]);
    EXPECT_EQ(g.state.ring[0].frameMode, static_cast<int32_t>(mode));
    // Short frames carry the mode of the full frame over.
    EXPECT_EQ(ParseEnhancementFrame(&g.state, &r.reader), expected[mode]);
    EXPECT_EQ(g.state.ringCount, 2u);
  }
}

// A full frame of three channel groups with tone 0 and two noise bands. Group 2 ends at bit 76
// (10 bytes); groups 0 and 1 end at bit 58.
std::vector<uint8_t> ThreeGroupPayload() {
  return Bits()
      .Put(2, 3)
      .Put(0, 2)
      .Put(3, 3)
      .Put(0, 2)
      .Code("0 1000")
      .Put(10, 7)
      .Put(1, 6)
      .Put(2, 6)
      .Put(3, 6) // group 0
      .Put(4, 6)
      .Put(5, 6)
      .Put(6, 6) // group 1
      .Put(7, 6)
      .Put(8, 6)
      .Put(9, 6) // group 2
      .Bytes();
}

// Against ThreeGroupPayload: frequency kept; groups 0 and 1 get +1, 0, -1; group 2 gets -5
// three times (7 bits each). 44 bits; group 1 ends at bit 23.
std::vector<uint8_t> ThreeGroupShortPayload() {
  // Each of the first two groups takes 3 + 2 + 2 = 7 bits after the 9 bits of flags and frequency.
  // The third takes 21, which makes 9 + 14 + 21 = 44 bits, or 6 bytes.
  return Bits().Code("0 1000 1000 010 10 11 010 10 11 0001111 0001111 0001111").Bytes();
}

// Three sets queued first, so that the next full frame lands in the last ring slot, right
// before the generator's fields.
void PrimeThreeSets(Reservoir* r, Guarded* g) {
  // Leaves ringWrite and ringCount at 3 and ringRead at 0, provided the stream starts with three
  // good frames.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(ParseEnhancementFrame(&g->state, &r->reader), 2u);
}

struct SurplusCase {
  size_t keptBytes;
  bool complete;
};

TEST_F(EnhancementParserTest, FullFrameDropsChannelGroupsBeyondTwo) {
  const std::vector<uint8_t> payload = ThreeGroupPayload();
  ASSERT_EQ(payload.size(), 10u);
  // Eight bytes are 64 bits: enough for groups 0 and 1, which end at bit 58, but not for group 2.
  // The frame must still fail, which shows that the surplus group is read even though its levels
  // are dropped.
  const SurplusCase cases[] = {{10, true}, {8, false}};
  for (const SurplusCase& c : cases) {
    SCOPED_TRACE(c.keptBytes);
    const std::vector<uint8_t> base = FullFrame(BasePayload());
    Reservoir r(Concat({base, base, base, FullFrame(Truncated(payload, c.keptBytes))}));
    Guarded g;
    Fresh(&g);
    PrimeThreeSets(&r, &g);
    Guarded expected;
    std::memcpy(&expected, &g, sizeof g);

    EXPECT_EQ(ParseEnhancementFrame(&g.state, &r.reader), 2u);
    if (c.complete) {
      EnhancementParams set{};
      set.noiseBandCount = 2;
      // The count is stored as sent, 3, although only two groups have levels in the set. Code that
      // loops over channelCount must limit it to 2 itself.
      set.channelCount = 3;
      set.transientQuarter = -1;
      set.toneEnabled[0] = 1;
      set.toneFrequency[0] = 10;
      set.toneLevel[0][0] = 4;
      set.noiseLevel[0][0] = 8;
      set.noiseLevel[0][1] = 12;
      set.toneLevel[1][0] = 16;
      set.noiseLevel[1][0] = 20;
      set.noiseLevel[1][1] = 24;
      ExpectSameParams(g.state.ring[3], set);
      expected.state.ring[3] = set;
      expected.state.current = set;
      // The fourth set fills the ring, and the write index wraps from 3 to 0. Guards and all other
      // fields must match the copy, so group 2 levels written past the slot would show.
      expected.state.ringCount = 4;
      expected.state.ringWrite = 0;
    } else {
      // The failed frame may leave anything in slot 3, but count, write index and current set must
      // stay as they were.
      expected.state.ring[3] = g.state.ring[3];
      expected.state.resync = 1;
    }
    EXPECT_TRUE(SameBytes(g, expected));
  }
}

TEST_F(EnhancementParserTest, ShortFrameDropsChannelGroupsBeyondTwo) {
  const std::vector<uint8_t> payload = ThreeGroupShortPayload();
  ASSERT_EQ(payload.size(), 6u);
  // Five bytes cut the last 4 bits off the final -5 code of group 2, so only the surplus group is
  // incomplete.
  const SurplusCase cases[] = {{6, true}, {5, false}};
  for (const SurplusCase& c : cases) {
    SCOPED_TRACE(c.keptBytes);
    const std::vector<uint8_t> base = FullFrame(BasePayload());
    Reservoir r(Concat({base, base, base, FullFrame(ThreeGroupPayload()),
                        ShortFrame(1, Truncated(payload, c.keptBytes))}));
    Guarded g;
    Fresh(&g);
    PrimeThreeSets(&r, &g);
    ASSERT_EQ(ParseEnhancementFrame(&g.state, &r.reader), 2u);
    Guarded expected;
    std::memcpy(&expected, &g, sizeof g);

    // The ring is full: the new set goes to slot 0 and the oldest is dropped.
    EXPECT_EQ(ParseEnhancementFrame(&g.state, &r.reader), 2u);
    if (c.complete) {
      EnhancementParams set = expected.state.current;
      // Groups 0 and 1 each get +4, 0 and -4 on top of 4, 8, 12 and 16, 20, 24, so every level in
      // a group ends up the same: 8 in the first and 20 in the second.
      set.toneLevel[0][0] = 8;
      set.noiseLevel[0][0] = 8;
      set.noiseLevel[0][1] = 8;
      set.toneLevel[1][0] = 20;
      set.noiseLevel[1][0] = 20;
      set.noiseLevel[1][1] = 20;
      ExpectSameParams(g.state.ring[0], set);
      ExpectSameParams(g.state.current, set);
      expected.state.ring[0] = set;
      expected.state.current = set;
      expected.state.ringWrite = 1;
      expected.state.ringRead = 1;
      expected.state.sequence = 2;
    } else {
      expected.state.ring[0] = g.state.ring[0];
      expected.state.current = g.state.current;
      // The oldest set was dropped before the payload was read, so the read index stays moved and
      // the count falls to 3. The sequence number does not advance.
      expected.state.ringRead = 1;
      expected.state.ringCount = 3;
      expected.state.resync = 1;
    }
    EXPECT_TRUE(SameBytes(g, expected));
  }
}

struct DeltaCase {
  // Picks the code table; 3 has none.
  uint32_t code;
  uint32_t shift;
  uint32_t previous;
  uint32_t modulus;
  const char* bits;
  // The result is (previous + delta * 2^shift) modulo modulus, brought back into range when
  // negative. For example 4 - 24 * 4 = -92, which wraps to 100 with modulus 192.
  uint32_t value;
  uint32_t consumedBits;
};

TEST(DecodeDeltaTest, AppliesCodedDeltasModuloTheModulus) {
  const DeltaCase cases[] = {
      {0, 2, 4, 192, "11", 0, 2},             // -1 * 4
      {0, 2, 4, 192, "00001 0000", 100, 9},   // -24 * 4, wraps
      {0, 2, 8, 192, "011", 0, 3},            // -2 * 4
      {0, 2, 0, 192, "00000 1111", 92, 9},    // +23 * 4
      {0, 2, 0, 192, "0001 100", 160, 7},     // -8 * 4, wraps
      {1, 1, 20, 192, "001 100", 10, 6},      // -5 * 2: the descending half of the row
      {1, 1, 0, 192, "0001 1000", 160, 8},    // -16 * 2, wraps
      {2, 0, 127, 128, "1 001", 0, 4},        // +1 wraps the frequency
      {2, 0, 40, 128, "00011 0000", 8, 9},    // -32
      {2, 0, 100, 128, "00010 1111", 3, 9},   // +31, wraps
      {2, 0, 0, 128, "00000 111111", 95, 11}, // +95
      {3, 0, 77, 192, "1111", 0, 0},          // no table: 0 without reading
  };
  for (const DeltaCase& c : cases) {
    SCOPED_TRACE(c.bits);
    // The 16 extra one bits keep the reader from running out, so exhausted must stay 0 and a code
    // read too far shows in the position.
    const std::vector<uint8_t> bytes = Bits().Code(c.bits).Code("1111111111111111").Bytes();
    PayloadReader reader;
    PayloadReaderInit(&reader, bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(DecodeDelta(&reader, c.code, c.shift, c.previous, c.modulus), c.value);
    // bitIndex counts down from 7 within a byte. After 9 bits the reader is at byte 1, bit 6,
    // which gives 8 + 7 - 6 = 9.
    EXPECT_EQ(reader.byteIndex * 8 + 7 - static_cast<uint32_t>(reader.bitIndex), c.consumedBits);
    EXPECT_EQ(reader.exhausted, 0u);
  }
}

struct ReadOp {
  uint32_t n; // 0: readBit
  uint32_t value;
  // The flag is set by the first read that needs a missing bit, not by the read that takes the
  // last one, and it stays set.
  uint32_t exhausted;
};

struct ReaderCase {
  std::vector<uint8_t> data;
  std::vector<ReadOp> ops;
};

TEST(PayloadReaderTest, ReadsAcrossBytesAndPadsPastTheEnd) {
  // In the first case 0xA5 0x3C starts 101 001010011 1 100, which gives 5, 0x53, 1 and 4 across
  // the byte boundary. In the second, 6 bits are asked for with only 101 left, so zeros fill the
  // low end: 101000 = 0x28.
  const ReaderCase cases[] = {
      {{0xA5, 0x3C, 0xF0},
       {{3, 5, 0}, {9, 0x53, 0}, {0, 1, 0}, {3, 4, 0}, {8, 0xF0, 0}, {0, 0, 1}, {4, 0, 1}}},
      // The bits that were there, then zeros.
      {{0xA5}, {{5, 0x14, 0}, {6, 0x28, 1}, {1, 0, 1}}},
      {{}, {{9, 0, 1}}},
  };
  for (const ReaderCase& c : cases) {
    PayloadReader reader;
    PayloadReaderInit(&reader, c.data.data(), static_cast<uint32_t>(c.data.size()));
    for (size_t i = 0; i < c.ops.size(); ++i) {
      SCOPED_TRACE(i);
      const ReadOp& op = c.ops[i];
      uint32_t value =
          op.n == 0 ? PayloadReaderReadBit(&reader) : PayloadReaderReadBits(&reader, op.n);
      EXPECT_EQ(value, op.value);
      EXPECT_EQ(reader.exhausted, op.exhausted);
    }
  }
}

TEST(ReadPayloadBytesTest, StopsAtTheFirstMissingByte) {
  Reservoir r({0x11, 0x22, 0x33});
  // The 0xEE fill shows that the two bytes the reader could not supply are left alone rather than
  // zeroed.
  uint8_t bytes[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(ReadPayloadBytes(&r.reader, bytes, 5), 3u);
  const uint8_t expected[5] = {0x11, 0x22, 0x33, 0xEE, 0xEE};
  EXPECT_EQ(std::memcmp(bytes, expected, 5), 0);
  EXPECT_EQ(r.Remaining(), 0u);
}

} // namespace
