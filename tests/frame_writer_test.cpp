// The enhancement frame writer against the parser: every written frame must decode to exactly
// the requested set, and every set a frame cannot carry exactly must be refused.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/bit_reader.h"
#include "enhance/enhancement.h"
#include "enhance/frame_writer.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Inclusive span of the deltas that one code can carry. The tests walk it end to end, and one step
// past each end.
struct Range {
  uint32_t code;
  int32_t low;
  int32_t high;
};
// The spans hold 48, 96 and 192 deltas. Multiplied by the level steps of resolutions 0, 1 and 2,
// which are 4, 2 and 1, each comes to 192, the modulus of short frame levels. So any change
// between two levels has a delta in its code once it is wrapped.
const Range kCodeRanges[] = {{0, -24, 23}, {1, -48, 47}, {2, -96, 95}};

// Compares every byte, so entries that are not in use count too: a stale frequency on a disabled
// tone, or a level past the band count, makes two sets differ. Sets to be compared must therefore
// start out zeroed, as BaseSet does.
bool SameSet(const EnhancementParams& a, const EnhancementParams& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Prints the set as 37 consecutive 32-bit words, in memory order, for failure messages. The count
// must follow the layout of EnhancementParams if that changes.
std::string Describe(const EnhancementParams& p) {
  const int32_t* words = reinterpret_cast<const int32_t*>(&p);
  std::string text;
  for (int i = 0; i < 37; ++i)
    text += std::to_string(words[i]) + (i == 36 ? "" : " ");
  return text;
}

// Feeds bytes to the parser as the frame driver does and takes every queued set out of the
// ring at once, as the generator would.
struct ParserRun {
  // Owned by the run: created in the constructor and destroyed in the destructor. A run is
  // therefore kept as a local and not copied.
  EnhancementState* state;
  std::vector<EnhancementParams> sets;
  // Return value of every parse call in order, including the 0 that ended the loop, so it can be
  // longer than the list of sets.
  std::vector<uint32_t> results;

  ParserRun() {
    test::InitialiseLibrary();
    state = EnhancementCreate();
  }
  ~ParserRun() { EnhancementDestroy(state); }

  // Parses until a call takes nothing; returns the bytes left unread.
  uint32_t Parse(const Bytes& bytes) {
    test::MemorySource source;
    source.data = bytes.data();
    source.size = bytes.size();
    uint8_t buffer[1024];
    BitReader reader;
    BitReaderInit(&reader, sizeof buffer, buffer, test::MemorySource::Read, &source);
    // The reader is told of the whole stream up front, so what remains at the end is exactly what
    // the parser did not take.
    BitReaderOwe(&reader, static_cast<uint32_t>(bytes.size()));
    while (true) {
      const uint32_t n = ParseEnhancementFrame(state, &reader);
      results.push_back(n);
      // Emptied after every call, and before the check for 0, so the four-entry ring cannot fill
      // up over a long stream and a set queued by the last call is still collected.
      while (state->ringCount > 0) {
        sets.push_back(state->ring[state->ringRead]);
        state->ringRead = (state->ringRead + 1) % 4;
        --state->ringCount;
      }
      if (n == 0) break;
    }
    return BitReaderRemaining(&reader) / 8;
  }
};

// Starting point for most tests: all tones off, all levels and frequencies 0, frame mode 0. The
// quarter needs setting by hand because 0 is a valid quarter and -1 stands for no transient.
EnhancementParams BaseSet(int32_t resolution, int32_t channels, int32_t bands) {
  EnhancementParams p{};
  p.noiseBandCount = bands;
  p.levelResolution = resolution;
  p.channelCount = channels;
  p.transientQuarter = -1;
  return p;
}

// Code word as text, for comparing with the decoding tables.
std::string Word(uint32_t code, int32_t delta) {
  uint32_t word = 0;
  const uint32_t length = EncodeDelta(code, delta, &word);
  std::string text;
  // Highest bit first, down from length - 1, which keeps leading zeros. Value 2 with length 2
  // gives "10", the word of code 0 for delta 0. A refused delta has length 0 and gives an empty
  // string.
  for (uint32_t i = length; i-- > 0;)
    text += ((word >> i) & 1u) ? '1' : '0';
  return text;
}

TEST(EncodeDelta, EveryDeltaOfEveryCodeDecodesBackAndNothingOutsideTheRangeIsEncoded) {
  for (const Range& range : kCodeRanges) {
    // Goes one past each end on purpose, since a delta just outside the range must return length 0
    // rather than a neighbouring word.
    for (int32_t d = range.low - 1; d <= range.high + 1; ++d) {
      SCOPED_TRACE("code " + std::to_string(range.code) + " delta " + std::to_string(d));
      uint32_t word = 0;
      const uint32_t length = EncodeDelta(range.code, d, &word);
      if (d < range.low || d > range.high) {
        EXPECT_EQ(length, 0u);
        continue;
      }
      // The bounds must hold before the shifts below, which use 16 - length. With at most 11 bits,
      // at least 5 bits of padding follow the word.
      ASSERT_GE(length, 1u);
      ASSERT_LE(length, 11u);
      // The word left-aligned in a 16-bit payload, followed by ones so that a decoder reading
      // too far would notice.
      const uint32_t padded = word << (16 - length) | ((1u << (16 - length)) - 1u);
      // For code 0 and delta 0 the word is 10 in two bits: 2 << 14 is 0x8000, the padding adds
      // 0x3FFF, and the payload is BF FF.
      const uint8_t payload[2] = {static_cast<uint8_t>(padded >> 8), static_cast<uint8_t>(padded)};
      PayloadReader reader;
      PayloadReaderInit(&reader, payload, 2);
      // Counting from 100 keeps the expected results between 4 and 195 for the widest range, so
      // none goes negative or reaches 1000.
      EXPECT_EQ(DecodeDelta(&reader, range.code, 0, 100, 1000), static_cast<uint32_t>(100 + d));
      // bitIndex counts down from 7 within a byte. After an 11-bit word byteIndex is 1 and
      // bitIndex is 4, so 8 + 3 bits were used. This shows the decoder stopped at the end of the
      // word, which the value alone would not.
      EXPECT_EQ(reader.byteIndex * 8 + (7 - reader.bitIndex), length);
      EXPECT_EQ(reader.exhausted, 0u);
    }
  }
}

// The round trip above would still pass if encoder and decoder agreed on the wrong words. These
// literal words pin the format itself.
TEST(EncodeDelta, WordsOfTheDecodingTables) {
  struct Case {
    uint32_t code;
    int32_t delta;
    const char* word;
  };
  const Case cases[] = {
      {0, 0, "10"},         {0, -1, "11"},           {0, 1, "010"},          {0, -2, "011"},
      {0, -4, "00110"},     {0, -5, "0001111"},      {0, -24, "000010000"},  {0, 23, "000001111"},
      {1, -2, "110"},       {1, -3, "0111"},         {1, -5, "001100"},      {1, -8, "001111"},
      {1, 7, "001011"},     {1, -9, "00011111"},     {1, -17, "0000111111"}, {1, 16, "0000000000"},
      {2, -1, "1111"},      {2, 4, "01000"},         {2, -16, "0011000"},    {2, -17, "000111111"},
      {2, 31, "000101111"}, {2, -33, "00001111111"}, {2, 32, "00000000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Word(c.code, c.delta), c.word) << "code " << c.code << " delta " << c.delta;
  }
}

TEST(FrameWriter, FullFramesDecodeToTheSetAtEveryResolution) {
  struct Case {
    int32_t resolution;
    int32_t channels;
    int32_t bands;
    int32_t mode;
    int32_t transient;
    int32_t tones; // bit k enables tone k
    int32_t top;   // largest level the resolution stores
  };
  const Case cases[] = {
      {0, 2, 7, 0, -1, 0xF, 252}, {1, 1, 3, 1, 0, 0x5, 254},  {2, 2, 0, 2, 3, 0x8, 255},
      {3, 2, 5, 3, 2, 0x0, 511},  {2, 0, 4, 1, -1, 0x3, 255}, {0, 1, 0, 0, -1, 0x0, 252},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("resolution " + std::to_string(c.resolution));
    EnhancementParams p = BaseSet(c.resolution, c.channels, c.bands);
    p.frameMode = c.mode;
    p.transientQuarter = c.transient;
    // Levels must be multiples of this step, or the writer refuses the set.
    const int32_t step = 1 << EnhancementLevelShift(static_cast<uint32_t>(c.resolution));
    int32_t level = c.top;
    for (int k = 0; k < 4; ++k) {
      if (!((c.tones >> k) & 1)) continue;
      p.toneEnabled[k] = 1;
      p.toneFrequency[k] = k == 0 ? 127 : 31 * k;
      for (int g = 0; g < c.channels; ++g) {
        p.toneLevel[g][k] = level;
        // Walks through varied levels without leaving the valid ones: top + step is itself a
        // multiple of step, so the remainder is too, and it never exceeds top. At resolution 0 the
        // first move is 252 + 148 = 400, and 400 % 256 = 144.
        level = (level + 37 * step) % (c.top + step);
      }
    }
    for (int g = 0; g < c.channels; ++g) {
      for (int j = 0; j < c.bands; ++j) {
        // Band 0 takes the lowest level, so both 0 and larger levels are stored in one frame. The
        // walk still moves on for the next band.
        p.noiseLevel[g][j] = j == 0 ? 0 : level;
        level = (level + 53 * step) % (c.top + step);
      }
    }
    uint8_t frame[64];
    // Starts at a value other than 0, so the check below proves that a successful write clears it.
    uint32_t error = 99;
    const uint32_t length = EnhancementWriteFullFrame(&p, frame, sizeof frame, &error);
    ASSERT_GE(length, 7u);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(frame[4], length);

    ParserRun run;
    // The second copy shows that a full frame replaces the state left by the first and that the
    // parser stops exactly at the frame boundary.
    const Bytes twice = test::Repeat(Bytes(frame, frame + length), 2);
    EXPECT_EQ(run.Parse(twice), 0u);
    ASSERT_EQ(run.sets.size(), 2u);
    EXPECT_TRUE(SameSet(run.sets[0], p)) << Describe(run.sets[0]) << "\n" << Describe(p);
    EXPECT_TRUE(SameSet(run.sets[1], p));
    // The parse result carries the low bit of the frame mode plus 2: modes 0 and 2 give 2, modes 1
    // and 3 give 3.
    EXPECT_EQ(run.results[0], static_cast<uint32_t>((c.mode & 1) | 2));
  }
}

TEST(FrameWriter, ShortestFramesAreSevenAndThreeBytes) {
  EnhancementParams p = BaseSet(0, 0, 0);
  uint8_t frame[64];
  ASSERT_EQ(EnhancementWriteFullFrame(&p, frame, sizeof frame, nullptr), 7u);
  // The same set serves as reference and target, so nothing changes and only the smallest short
  // frame is left. It goes directly behind the 7 bytes of the full frame, with the other 57 as
  // room.
  ASSERT_EQ(EnhancementWriteShortFrame(&p, &p, 1, frame + 7, 57, nullptr), 3u);
  EXPECT_EQ(frame[7], 0x43);
  ParserRun run;
  EXPECT_EQ(run.Parse(Bytes(frame, frame + 10)), 0u);
  EXPECT_EQ(run.sets.size(), 2u);
}

// One short frame per delta of each code: levels in the tables' step from a previous level
// near the bottom, so that negative deltas wrap around the modulus.
TEST(FrameWriter, ShortFramesCarryEveryLevelDeltaOfEachCode) {
  for (const Range& range : kCodeRanges) {
    const int32_t resolution = static_cast<int32_t>(range.code);
    const int32_t step = 1 << EnhancementLevelShift(range.code);
    SCOPED_TRACE("resolution " + std::to_string(resolution));
    EnhancementParams full = BaseSet(resolution, 2, 1);
    full.toneEnabled[1] = 1;
    full.toneFrequency[1] = 9;
    // At resolution 0 this is 8, and the first delta is -24 steps of 4: 8 - 96 + 384 = 296, and
    // 296 % 192 = 104, so the level wraps below zero at once.
    full.noiseLevel[0][0] = 2 * step;
    full.toneLevel[1][1] = 250 - 250 % step; // above the modulus: the first delta brings it in
    Bytes stream(64);
    uint32_t at = EnhancementWriteFullFrame(&full, stream.data(), 64, nullptr);
    ASSERT_GT(at, 0u);
    EnhancementParams current = full;
    std::vector<EnhancementParams> expected = {full};
    // The first short frame after a full one has sequence 1, and the count then runs 2, 0, 1 and
    // so on. The parser's resync flag is checked at the end to confirm that it followed.
    uint32_t sequence = 1;
    for (int32_t d = range.low; d <= range.high; ++d) {
      EnhancementParams next = current;
      // The remainder of a negative number is negative in C++, so two moduli are added first. The
      // largest drop is 96, which leaves the sum positive.
      next.noiseLevel[0][0] = (current.noiseLevel[0][0] + d * step + 2 * 192) % 192;
      // Moves against the other two levels. At the lowest d this asks for one step more than the
      // range allows, such as +24 for code 0, but 24 steps of 4 are 96, the same as -96 modulo
      // 192, so it goes out as -24.
      next.toneLevel[0][1] = (current.toneLevel[0][1] - d * step + 2 * 192) % 192;
      next.toneLevel[1][1] = (current.toneLevel[1][1] + d * step + 2 * 192) % 192;
      // Gives the writer a full 64 bytes for each frame. The resize may move the storage, so the
      // write address is taken from the vector again each time, and the excess is cut off after
      // the loop.
      stream.resize(at + 64);
      const uint32_t n =
          EnhancementWriteShortFrame(&current, &next, sequence, &stream[at], 64, nullptr);
      ASSERT_GT(n, 0u) << "delta " << d;
      at += n;
      // Moves the writer's reference on by the frame just written. The next frame is coded against
      // it, so it must keep step with the parser's own reference, which is compared with it at the
      // end.
      EnhancementApplyShortFrame(&current, &next);
      expected.push_back(next);
      sequence = (sequence + 1) % 3;
    }
    stream.resize(at);
    ParserRun run;
    EXPECT_EQ(run.Parse(stream), 0u);
    ASSERT_EQ(run.sets.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_TRUE(SameSet(run.sets[i], expected[i])) << "frame " << i << "\n"
                                                     << Describe(run.sets[i]) << "\n"
                                                     << Describe(expected[i]);
    }
    EXPECT_TRUE(SameSet(run.state->current, current));
    EXPECT_EQ(run.state->resync, 0u);
  }
}

TEST(FrameWriter, ShortFramesCarryEveryFrequencyDelta) {
  EnhancementParams full = BaseSet(2, 1, 0);
  full.toneEnabled[3] = 1;
  full.toneFrequency[3] = 127;
  Bytes stream(64);
  uint32_t at = EnhancementWriteFullFrame(&full, stream.data(), 64, nullptr);
  EnhancementParams current = full;
  uint32_t sequence = 1;
  std::vector<EnhancementParams> expected = {full};
  for (int32_t d = -64; d <= 63; ++d) {
    EnhancementParams next = current;
    // Frequencies wrap modulo 128, so the 128 deltas from -64 to 63 reach every change. The first
    // goes from 127 to (127 - 64 + 128) % 128 = 63.
    next.toneFrequency[3] = (current.toneFrequency[3] + d + 128) % 128;
    // Tone 0 comes and goes; its frequency holds while it is off.
    next.toneEnabled[0] = d & 1;
    if (next.toneEnabled[0]) next.toneFrequency[0] = (d * 3 + 256) % 128;
    next.toneLevel[0][0] = 0;
    // Four of every eight deltas carry a transient, in quarters 0 to 3, and the other four carry
    // none. For d = 5, d & 4 is set and d & 3 gives quarter 1.
    next.transientQuarter = (d & 4) ? (d & 3) : -1;
    stream.resize(at + 64);
    const uint32_t n =
        EnhancementWriteShortFrame(&current, &next, sequence, &stream[at], 64, nullptr);
    ASSERT_GT(n, 0u) << "delta " << d;
    at += n;
    EnhancementApplyShortFrame(&current, &next);
    expected.push_back(next);
    sequence = (sequence + 1) % 3;
  }
  stream.resize(at);
  ParserRun run;
  EXPECT_EQ(run.Parse(stream), 0u);
  ASSERT_EQ(run.sets.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(SameSet(run.sets[i], expected[i])) << "frame " << i << "\n"
                                                   << Describe(run.sets[i]) << "\n"
                                                   << Describe(expected[i]);
  }
  EXPECT_TRUE(SameSet(run.state->current, current));
}

// Long chains of random reachable sets at every resolution, full frames in between.
TEST(FrameWriter, RandomRunsOfFullAndShortFramesDecodeInSequence) {
  // The fixed seed makes a failure repeatable with one standard library. The distribution's
  // algorithm is left to the implementation, so another library may draw other sets.
  std::mt19937 random(20240611);
  auto pick = [&random](int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(random);
  };
  Bytes stream;
  std::vector<EnhancementParams> expected;
  EnhancementParams current{};
  uint32_t sequence = 0;
  for (int frame = 0; frame < 400; ++frame) {
    uint8_t bytes[64];
    uint32_t n = 0;
    // Frame 0 is a full frame, so there is a reference before the first short one. Later full
    // frames switch to the next resolution, which a short frame cannot do.
    if (frame % 40 == 0) {
      const int32_t resolution = (frame / 40) % 4;
      const int32_t step = 1 << EnhancementLevelShift(static_cast<uint32_t>(resolution));
      // Dividing by the step and multiplying again rounds down to a storable level: at resolution
      // 0, 255 / 4 * 4 = 252.
      const int32_t top = resolution == 3 ? 511 : 255;
      EnhancementParams p = BaseSet(resolution, pick(1, 2), pick(0, 7));
      p.frameMode = pick(0, 3);
      p.transientQuarter = pick(-1, 3);
      for (int k = 0; k < 4; ++k) {
        p.toneEnabled[k] = pick(0, 1);
        // A disabled tone keeps the zeros from BaseSet, because a full frame is refused if it has
        // a frequency or level there.
        if (!p.toneEnabled[k]) continue;
        p.toneFrequency[k] = pick(0, 127);
        for (int g = 0; g < p.channelCount; ++g)
          p.toneLevel[g][k] = pick(0, top / step) * step;
      }
      for (int g = 0; g < p.channelCount; ++g) {
        for (int j = 0; j < p.noiseBandCount; ++j)
          p.noiseLevel[g][j] = pick(0, top / step) * step;
      }
      n = EnhancementWriteFullFrame(&p, bytes, sizeof bytes, nullptr);
      current = p;
      expected.push_back(p);
      sequence = 1;
    } else {
      const int32_t step =
          1 << EnhancementLevelShift(static_cast<uint32_t>(current.levelResolution));
      const bool zeroLevels = current.levelResolution == 3;
      // Starting from the reference keeps resolution, counts and frame mode as they are, and also
      // the frequency of a tone that stays off. A short frame can change none of these.
      EnhancementParams next = current;
      next.transientQuarter = pick(-1, 3);
      for (int k = 0; k < 4; ++k) {
        next.toneEnabled[k] = pick(0, 1);
        if (next.toneEnabled[k]) next.toneFrequency[k] = pick(0, 127);
        // Short frame levels stay below 192, so the largest at step 4 is 188, although a full
        // frame may hold 252. Disabled tones and resolution 3 must have level 0.
        for (int g = 0; g < current.channelCount; ++g)
          next.toneLevel[g][k] =
              next.toneEnabled[k] && !zeroLevels ? pick(0, 191 / step) * step : 0;
      }
      for (int g = 0; g < current.channelCount; ++g) {
        for (int j = 0; j < current.noiseBandCount; ++j)
          next.noiseLevel[g][j] = zeroLevels ? 0 : pick(0, 191 / step) * step;
      }
      uint32_t error = 99;
      n = EnhancementWriteShortFrame(&current, &next, sequence, bytes, sizeof bytes, &error);
      EXPECT_EQ(error, 0u);
      EnhancementApplyShortFrame(&current, &next);
      expected.push_back(next);
      sequence = (sequence + 1) % 3;
    }
    ASSERT_GT(n, 0u) << "frame " << frame;
    stream.insert(stream.end(), bytes, bytes + n);
  }
  // At 3 bytes or more a frame, the 400 frames take at least 1200 bytes. That is more than the
  // reader's 1024-byte buffer, so this stream also makes it refill.
  ParserRun run;
  EXPECT_EQ(run.Parse(stream), 0u);
  ASSERT_EQ(run.sets.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(SameSet(run.sets[i], expected[i])) << "frame " << i << "\n"
                                                   << Describe(run.sets[i]) << "\n"
                                                   << Describe(expected[i]);
  }
  EXPECT_TRUE(SameSet(run.state->current, current));
}

TEST(FrameWriter, RefusesSetsThatNoFrameCarriesExactly) {
  EnhancementParams full = BaseSet(0, 1, 2);
  full.toneEnabled[0] = 1;
  full.toneFrequency[0] = 50;
  full.toneLevel[0][0] = 100;
  full.noiseLevel[0][1] = 252;
  EnhancementParams resolution3 = BaseSet(3, 1, 1);
  resolution3.noiseLevel[0][0] = 300;

  // Each entry changes one field of a set that can be written. Error 2 goes with values outside a
  // field's range, error 3 with values in range that would not come back the same.
  struct FullCase {
    const char* what;
    void (*change)(EnhancementParams*);
    uint32_t error;
  };
  const FullCase fullCases[] = {
      {"level off the step", [](EnhancementParams* p) { p->noiseLevel[0][0] = 6; }, 3},
      {"level too wide", [](EnhancementParams* p) { p->noiseLevel[0][0] = 256; }, 2},
      {"negative level", [](EnhancementParams* p) { p->toneLevel[0][0] = -4; }, 2},
      {"three groups", [](EnhancementParams* p) { p->channelCount = 3; }, 2},
      {"eight bands", [](EnhancementParams* p) { p->noiseBandCount = 8; }, 2},
      {"frequency 128", [](EnhancementParams* p) { p->toneFrequency[0] = 128; }, 2},
      {"quarter 4", [](EnhancementParams* p) { p->transientQuarter = 4; }, 2},
      {"disabled tone frequency", [](EnhancementParams* p) { p->toneFrequency[2] = 1; }, 3},
      {"disabled tone level", [](EnhancementParams* p) { p->toneLevel[0][1] = 4; }, 3},
      {"band past the count", [](EnhancementParams* p) { p->noiseLevel[0][2] = 4; }, 3},
      {"group past the count", [](EnhancementParams* p) { p->noiseLevel[1][0] = 4; }, 3},
  };
  uint8_t frame[64];
  for (const FullCase& c : fullCases) {
    EnhancementParams p = full;
    c.change(&p);
    // The fill shows whether a refused call has touched the start of the output.
    std::memset(frame, 0xAA, sizeof frame);
    uint32_t error = 0;
    EXPECT_EQ(EnhancementWriteFullFrame(&p, frame, sizeof frame, &error), 0u) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(frame[0], 0xAA) << c.what;
  }

  // The change is made to a copy of the reference, so the shared sets stay intact for the
  // following cases.
  struct ShortCase {
    const char* what;
    const EnhancementParams* current;
    void (*change)(EnhancementParams*);
    uint32_t error;
  };
  const ShortCase shortCases[] = {
      {"level off the step", &full, [](EnhancementParams* p) { p->noiseLevel[0][0] = 190; }, 3},
      {"level past the modulus", &full, [](EnhancementParams* p) { p->noiseLevel[0][1] = 192; }, 3},
      {"new band count", &full, [](EnhancementParams* p) { p->noiseBandCount = 3; }, 3},
      {"new frame mode", &full, [](EnhancementParams* p) { p->frameMode = 1; }, 3},
      {"disabled tone moves", &full,
       [](EnhancementParams* p) {
         p->toneEnabled[0] = 0;
         p->toneLevel[0][0] = 0;
         p->toneFrequency[0] = 51;
       },
       3},
      {"disabled tone keeps its level", &full, [](EnhancementParams* p) { p->toneEnabled[0] = 0; },
       3},
      {"resolution 3 sends no level", &resolution3,
       [](EnhancementParams* p) { p->noiseLevel[0][0] = 4; }, 3},
  };
  for (const ShortCase& c : shortCases) {
    EnhancementParams next = *c.current;
    c.change(&next);
    uint32_t error = 0;
    EXPECT_EQ(EnhancementWriteShortFrame(c.current, &next, 1, frame, sizeof frame, &error), 0u)
        << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
  EXPECT_EQ(EnhancementWriteShortFrame(&full, &full, 4, frame, sizeof frame, nullptr), 0u);

  // Resolution 3: every short frame level is 0, whatever the reference held.
  EnhancementParams zero = resolution3;
  zero.noiseLevel[0][0] = 0;
  EXPECT_EQ(EnhancementWriteShortFrame(&resolution3, &zero, 1, frame, sizeof frame, nullptr), 3u);
}

TEST(FrameWriter, WritesNothingWhenTheFrameDoesNotFit) {
  EnhancementParams p = BaseSet(2, 2, 7);
  uint8_t frame[64];
  // Measured with ample room first. The same set must then fail with one byte less and succeed
  // with exactly this many, which pins the limit.
  const uint32_t length = EnhancementWriteFullFrame(&p, frame, sizeof frame, nullptr);
  ASSERT_GT(length, 7u);
  // The measuring call has filled the buffer, so it needs the marker again before the refused
  // write is checked.
  std::memset(frame, 0xAA, sizeof frame);
  uint32_t error = 0;
  EXPECT_EQ(EnhancementWriteFullFrame(&p, frame, length - 1, &error), 0u);
  EXPECT_EQ(error, static_cast<uint32_t>(kEnhancementWriteNoRoom));
  EXPECT_EQ(frame[0], 0xAA);
  EXPECT_EQ(EnhancementWriteFullFrame(&p, frame, length, &error), length);
  const uint32_t shortLength = EnhancementWriteShortFrame(&p, &p, 1, frame, sizeof frame, nullptr);
  EXPECT_EQ(EnhancementWriteShortFrame(&p, &p, 1, frame, shortLength - 1, &error), 0u);
  EXPECT_EQ(error, static_cast<uint32_t>(kEnhancementWriteNoRoom));
}

} // namespace
