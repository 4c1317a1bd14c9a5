// Huffman decoding of the quantised spectrum: every code word of every table, and the region,
// count1 and alignment rules of DecodeSpectrum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/bit_reader.h"
#include "engine/instance.h"
#include "layer3/huffman_tables.h"
#include "layer3/stages.h"

namespace {

constexpr const char* kCodeFile = KELVO_SOURCE_DIR "/../shared/tables/huffman.txt";

struct Code {
  std::vector<uint32_t> values; // (x, y) or (v, w, x, y)
  std::string bits;
};

struct CodeFile {
  bool loaded = false;
  uint32_t linbits[32] = {};
  std::map<uint32_t, uint32_t> base; // table_select -> table whose codes it uses
  std::map<uint32_t, std::vector<Code>> tables;
  std::vector<Code> count1A;
};

const CodeFile& Codes() {
  static const CodeFile file = [] {
    CodeFile f;
    std::ifstream in(kCodeFile);
    if (!in) return f;
    std::string line;
    std::vector<Code>* current = nullptr;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string kind;
      if (!(fields >> kind) || kind[0] == '#') continue;
      uint32_t a = 0, b = 0;
      if (kind == "linbits") {
        fields >> a >> b;
        f.linbits[a] = b;
        current = nullptr;
      } else if (kind == "shares") {
        fields >> a >> b;
        f.base[a] = b;
        current = nullptr;
      } else if (kind == "nocodes") {
        current = nullptr;
      } else if (kind == "table") {
        fields >> a;
        f.base[a] = a;
        current = &f.tables[a];
      } else if (kind == "count1") {
        fields >> kind;
        current = kind == "A" ? &f.count1A : nullptr;
      } else if (current) {
        std::vector<std::string> words{kind};
        for (std::string w; fields >> w;)
          words.push_back(w);
        Code code;
        for (size_t i = 0; i + 2 < words.size(); ++i)
          code.values.push_back(std::stoul(words[i]));
        code.bits = words.back();
        current->push_back(code);
      }
    }
    f.loaded = !f.tables.empty() && f.count1A.size() == 16;
    return f;
  }();
  return file;
}

#define REQUIRE_CODES()                                                                            \
  if (!Codes().loaded) GTEST_SKIP() << "Huffman code list not found at " << kCodeFile

const Code& FindCode(uint32_t table, uint32_t x, uint32_t y) {
  for (const Code& code : Codes().tables.at(Codes().base.at(table)))
    if (code.values[0] == x && code.values[1] == y) return code;
  ADD_FAILURE() << "no code for (" << x << ", " << y << ") in table " << table;
  static const Code none;
  return none;
}

class BitWriter {
public:
  void Put(uint32_t value, uint32_t n) {
    for (uint32_t i = n; i-- > 0;)
      PutBit((value >> i) & 1u);
  }
  void Put(const std::string& bits) {
    for (char c : bits)
      PutBit(c == '1');
  }
  uint32_t size() const { return bits_; }
  std::vector<uint8_t> Bytes(uint32_t padding = 8) const {
    std::vector<uint8_t> out = bytes_;
    out.resize(out.size() + padding, 0);
    return out;
  }

private:
  void PutBit(bool bit) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= uint8_t(0x80u >> (bits_ % 8));
    ++bits_;
  }
  std::vector<uint8_t> bytes_;
  uint32_t bits_ = 0;
};

// Writes a value of a big-values pair the way the decoder expects it after the code word.
void PutValueTail(BitWriter& w, uint32_t value, uint32_t linbits, uint32_t extension,
                  bool negative) {
  if (linbits > 0 && value == 15) w.Put(extension, linbits);
  if (value != 0) w.Put(negative ? 1 : 0, 1);
}

int32_t Signed(uint32_t value, bool negative) {
  return negative ? -int32_t(value) : int32_t(value);
}

struct MemorySource {
  std::vector<uint8_t> data;
  size_t position = 0;
};

uint32_t ReadMemory(void* user, uint8_t* buffer, uint32_t count) {
  auto* source = static_cast<MemorySource*>(user);
  uint32_t n = uint32_t(std::min<size_t>(count, source->data.size() - source->position));
  if (buffer) std::copy_n(source->data.begin() + long(source->position), n, buffer);
  source->position += n;
  return n;
}

// One granule/channel set up for DecodeSpectrum, fed from a memory stream.
struct Fixture {
  std::unique_ptr<DecoderInstance> instance{new DecoderInstance()};
  MemorySource source;
  uint8_t buffer[kReservoirCapacity] = {};
  int32_t lines[576 + 16];

  Fixture() {
    instance->version = 10;
    instance->header = 0; // sampling index 0: 44.1 kHz band row
    std::fill(std::begin(lines), std::end(lines), 0x5A5A);
  }
  SideInfo& side() { return instance->sideInfo; }
  void SetTables(uint32_t t0, uint32_t t1, uint32_t t2) {
    side().table_select[0][0][0] = t0;
    side().table_select[0][0][1] = t1;
    side().table_select[0][0][2] = t2;
  }
  void Load(const BitWriter& w, uint32_t padding = 8) {
    source.data = w.Bytes(padding);
    BitReaderInit(&instance->reservoir, kReservoirCapacity, buffer, ReadMemory, &source);
    BitReaderOwe(&instance->reservoir, uint32_t(source.data.size()));
  }
  uint32_t Remaining() { return BitReaderRemaining(&instance->reservoir); }
  int Decode(uint32_t mark) { return DecodeSpectrum(instance.get(), 0, 0, lines, mark); }
  // Decodes from the start of the stream; checks that the reader ends exactly after
  // part2_3_length bits when the decode succeeds.
  int DecodeAll() {
    uint32_t mark = Remaining();
    int result = Decode(mark);
    if (result == 0) {
      EXPECT_EQ(mark - Remaining(), side().part2_3_length[0][0]);
    }
    return result;
  }
};

// (a) Every code word of every table with codes, through DecodeSpectrum. The codes run back to
// back, first in file order and then in reverse, and a count1 quadruple follows them, so a
// wrong length of any code word would misparse what follows it.
TEST(HuffmanCodes, EveryBigValuesCodeDecodesToItsPair) {
  REQUIRE_CODES();
  for (uint32_t select = 0; select < 32; ++select) {
    auto base = Codes().base.find(select);
    if (base == Codes().base.end()) continue;
    const std::vector<Code>& codes = Codes().tables.at(base->second);
    const uint32_t linbits = Codes().linbits[select];
    ASSERT_EQ(HuffmanTables[select].linbits, linbits) << "table " << select;
    for (bool reverse : {false, true}) {
      SCOPED_TRACE(testing::Message() << "table " << select << (reverse ? " reversed" : ""));
      Fixture f;
      BitWriter w;
      std::vector<int32_t> expected(576, 0);
      for (size_t n = 0; n < codes.size(); ++n) {
        const Code& code = codes[reverse ? codes.size() - 1 - n : n];
        const uint32_t mask = linbits ? (1u << linbits) - 1 : 0;
        const uint32_t extX = uint32_t(n * 37 + 11) & mask, extY = uint32_t(n * 53 + 5) & mask;
        const bool negX = n & 1, negY = n & 2;
        w.Put(code.bits);
        PutValueTail(w, code.values[0], linbits, extX, negX);
        PutValueTail(w, code.values[1], linbits, extY, negY);
        uint32_t x = code.values[0] + (linbits && code.values[0] == 15 ? extX : 0);
        uint32_t y = code.values[1] + (linbits && code.values[1] == 15 ? extY : 0);
        expected[2 * n] = Signed(x, negX);
        expected[2 * n + 1] = Signed(y, negY);
      }
      w.Put("1110"); // count1 table B: (0, 0, 0, 1)
      w.Put(1, 1);   // negative
      expected[2 * codes.size() + 3] = -1;
      f.side().big_values[0][0] = uint32_t(codes.size());
      f.side().region_count[0][0][0] = 3;
      f.side().region_count[0][0][1] = 4;
      f.SetTables(select, select, select);
      f.side().count1table_select[0][0] = 1;
      f.side().part2_3_length[0][0] = w.size();
      f.Load(w);
      ASSERT_EQ(f.DecodeAll(), 0);
      EXPECT_EQ(std::vector<int32_t>(f.lines, f.lines + 576), expected);
    }
  }
}

TEST(HuffmanCodes, EveryCount1TableACodeDecodesToItsQuadruple) {
  REQUIRE_CODES();
  const std::vector<Code>& codes = Codes().count1A;
  Fixture f;
  BitWriter w;
  std::vector<int32_t> expected(576, 0);
  uint32_t line = 0;
  uint32_t signs = 0;
  for (bool reverse : {false, true}) {
    for (size_t n = 0; n < codes.size(); ++n) {
      const Code& code = codes[reverse ? codes.size() - 1 - n : n];
      w.Put(code.bits);
      for (uint32_t value : code.values) {
        bool negative = false;
        if (value) {
          negative = (signs++ % 3) == 1;
          w.Put(negative, 1);
        }
        expected[line++] = Signed(value, negative);
      }
    }
  }
  f.side().count1table_select[0][0] = 0;
  f.side().part2_3_length[0][0] = w.size();
  f.Load(w);
  ASSERT_EQ(f.DecodeAll(), 0);
  EXPECT_EQ(std::vector<int32_t>(f.lines, f.lines + 576), expected);
}

// (b) DecodeSpectrum rules.

struct EscapeCase {
  uint32_t table;
  uint32_t x, y;
  uint32_t extX, extY;
  bool negX, negY;
  int32_t wantX, wantY;
};

TEST(DecodeSpectrum, EscapeValuesAddTheLinbitsExtension) {
  REQUIRE_CODES();
  const EscapeCase cases[] = {
      {16, 15, 0, 1, 0, false, false, 16, 0},             // linbits 1
      {16, 15, 3, 0, 0, true, false, -15, 3},             // extension 0 keeps 15
      {31, 15, 15, 8191, 8191, false, true, 8206, -8206}, // linbits 13, the largest magnitude
      {24, 2, 15, 0, 9, true, true, -2, -24},             // linbits 4 on y only
      {15, 15, 15, 0, 0, false, true, 15, -15},           // no linbits: 15 is a plain value
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "table " << c.table << " (" << c.x << ", " << c.y << ")");
    Fixture f;
    BitWriter w;
    const uint32_t linbits = HuffmanTables[c.table].linbits;
    w.Put(FindCode(c.table, c.x, c.y).bits);
    PutValueTail(w, c.x, linbits, c.extX, c.negX);
    PutValueTail(w, c.y, linbits, c.extY, c.negY);
    f.side().big_values[0][0] = 1;
    f.SetTables(c.table, c.table, c.table);
    f.side().part2_3_length[0][0] = w.size();
    f.Load(w);
    ASSERT_EQ(f.DecodeAll(), 0);
    EXPECT_EQ(f.lines[0], c.wantX);
    EXPECT_EQ(f.lines[1], c.wantY);
    EXPECT_TRUE(std::all_of(f.lines + 2, f.lines + 576, [](int32_t v) { return v == 0; }));
  }
}

TEST(DecodeSpectrum, Count1TableBReadsInvertedBitsAndSignsOnlyForOnes) {
  Fixture f;
  BitWriter w;
  w.Put("1111");   // four zeros, no sign bits
  w.Put("0000");   // four ones ...
  w.Put("1010");   // ... with their signs
  w.Put("011001"); // (1, 0, 0, 1), signs + and -
  w.Put("011010"); // (1, 0, 0, 1), signs - and +
  f.side().count1table_select[0][0] = 1;
  f.side().part2_3_length[0][0] = w.size();
  // The data ends with the granule: reading one more quadruple would run short.
  f.Load(w, 0);
  ASSERT_EQ(f.DecodeAll(), 0);
  const int32_t want[16] = {0, 0, 0, 0, -1, 1, -1, 1, 1, 0, 0, -1, -1, 0, 0, 1};
  EXPECT_EQ(std::vector<int32_t>(f.lines, f.lines + 16), std::vector<int32_t>(want, want + 16));
  EXPECT_TRUE(std::all_of(f.lines + 16, f.lines + 576, [](int32_t v) { return v == 0; }));
}

TEST(DecodeSpectrum, QuadrupleReachingPastTheGranuleIsDroppedAndGivenBack) {
  Fixture f;
  BitWriter w;
  w.Put("11100"); // (0, 0, 0, 1), positive
  w.Put("0000");  // four ones whose signs lie past the end
  w.Put(0xA5, 8); // the next granule's bits
  f.side().count1table_select[0][0] = 1;
  f.side().part2_3_length[0][0] = 8; // ends after 3 bits of the second quadruple
  f.Load(w);
  ASSERT_EQ(f.DecodeAll(), 0);
  EXPECT_EQ(f.lines[3], 1);
  EXPECT_TRUE(std::all_of(f.lines + 4, f.lines + 576, [](int32_t v) { return v == 0; }));
  // The reader stands at bit 8 of the stream: "0" + the 0xA5 byte's first 7 bits.
  uint32_t shortfall = 0;
  EXPECT_EQ(BitReaderRead(&f.instance->reservoir, 8, &shortfall), 0xA5u >> 1);
  EXPECT_EQ(shortfall, 0u);
}

TEST(DecodeSpectrum, GiveBackBeyondTheCacheFails) {
  Fixture f;
  BitWriter w;
  for (int i = 0; i < 40; ++i)
    w.Put("0000");
  f.side().count1table_select[0][0] = 1;
  f.side().part2_3_length[0][0] = 0;
  f.side().big_values[0][0] = 0;
  // The scale factors already used 100 bits more than part2_3_length allows.
  f.Load(w);
  uint32_t mark = f.Remaining();
  uint32_t shortfall = 0;
  BitReaderSkip(&f.instance->reservoir, 100, &shortfall);
  EXPECT_NE(f.Decode(mark), 0);
}

TEST(DecodeSpectrum, NoBigValuesAndNoCount1BitsLeaveAllZeros) {
  Fixture f;
  BitWriter w;
  w.Put(0x5F, 7); // scale factors
  w.Put(0x0, 8);  // next granule: would read as count1 ones
  f.side().big_values[0][0] = 0;
  f.side().count1table_select[0][0] = 1;
  f.side().part2_3_length[0][0] = 7;
  f.Load(w);
  uint32_t mark = f.Remaining();
  uint32_t shortfall = 0;
  EXPECT_EQ(BitReaderRead(&f.instance->reservoir, 7, &shortfall), 0x5Fu);
  ASSERT_EQ(f.Decode(mark), 0);
  EXPECT_EQ(mark - f.Remaining(), 7u);
  EXPECT_TRUE(std::all_of(f.lines, f.lines + 576, [](int32_t v) { return v == 0; }));
}

// MPEG-2 22.05 kHz: long boundaries 0 6 12 ..., so region 1 starts at line 6 and region 2 at 12.
TEST(DecodeSpectrum, RegionWithoutCodesYieldsZerosAndReadsNothing) {
  REQUIRE_CODES();
  for (uint32_t silent : {0u, 4u, 14u}) {
    SCOPED_TRACE(testing::Message() << "middle table " << silent);
    Fixture f;
    f.instance->version = 20;
    BitWriter w;
    std::vector<int32_t> expected(576, 0);
    const uint32_t pairs[9][2] = {{1, 0}, {0, 1}, {1, 1}, {0, 0}, {0, 0},
                                  {0, 0}, {2, 1}, {1, 2}, {2, 2}};
    for (uint32_t n = 0; n < 9; ++n) {
      if (n >= 3 && n < 6) continue; // region 1: nothing in the stream
      const uint32_t table = n < 3 ? 1 : 2;
      const uint32_t x = pairs[n][0], y = pairs[n][1];
      w.Put(FindCode(table, x, y).bits);
      PutValueTail(w, x, 0, 0, n == 6);
      PutValueTail(w, y, 0, 0, false);
      expected[2 * n] = Signed(x, n == 6);
      expected[2 * n + 1] = int32_t(y);
    }
    f.side().big_values[0][0] = 9;
    f.side().region_count[0][0][0] = 0;
    f.side().region_count[0][0][1] = 0;
    f.SetTables(1, silent, 2);
    f.side().count1table_select[0][0] = 1;
    f.side().part2_3_length[0][0] = w.size();
    f.Load(w);
    ASSERT_EQ(f.DecodeAll(), 0);
    EXPECT_EQ(std::vector<int32_t>(f.lines, f.lines + 576), expected);
  }
}

// Quadruples start at 2 * big_values, step by 4 and end by line 575 (the last may fill
// 572..575); the count1 bits left over are skipped.
TEST(DecodeSpectrum, Count1EndsAtTheLastLineAndSkipsTheRest) {
  for (uint32_t big_values : {1u, 2u}) {
    SCOPED_TRACE(testing::Message() << "big_values " << big_values);
    Fixture f;
    BitWriter w;
    const uint32_t first = 2 * big_values;
    const uint32_t end = first + (576 - first) / 4 * 4; // one past the last quadruple
    for (uint32_t line = first; line < end + 8; line += 4)
      w.Put("00000000"); // four +1
    w.Put(0x3C, 8);      // next granule
    f.side().big_values[0][0] = big_values;
    f.SetTables(0, 0, 0);
    f.side().count1table_select[0][0] = 1;
    f.side().part2_3_length[0][0] = w.size() - 8;
    f.Load(w);
    ASSERT_EQ(f.DecodeAll(), 0);
    for (uint32_t line = 0; line < 576; ++line)
      ASSERT_EQ(f.lines[line], line >= first && line < end ? 1 : 0) << "line " << line;
    EXPECT_EQ(end, big_values == 1 ? 574u : 576u);
    uint32_t shortfall = 0;
    EXPECT_EQ(BitReaderRead(&f.instance->reservoir, 8, &shortfall), 0x3Cu);
  }
}

TEST(DecodeSpectrum, TooManyBigValuesAreRejectedWithoutWritingPastTheArray) {
  for (uint32_t big_values : {289u, 511u}) {
    SCOPED_TRACE(testing::Message() << "big_values " << big_values);
    Fixture f;
    BitWriter w;
    for (int i = 0; i < 200; ++i)
      w.Put(0xFFFF, 16);
    f.side().big_values[0][0] = big_values;
    f.SetTables(0, 0, 0);
    f.side().part2_3_length[0][0] = 4095;
    f.Load(w);
    EXPECT_NE(f.DecodeAll(), 0);
    EXPECT_TRUE(
        std::all_of(f.lines + 576, std::end(f.lines), [](int32_t v) { return v == 0x5A5A; }));
  }
}

// The data ends inside a code word or its sign bits. In the last two cases the unfinished
// pair or quadruple reaches past part2_3_length and would be dropped anyway; the short read
// must still fail the granule.
TEST(DecodeSpectrum, ShortReadInsideAPairOrQuadrupleFails) {
  REQUIRE_CODES();
  const std::string pair = FindCode(1, 1, 1).bits + "0"; // y's sign bit is missing
  const uint32_t pairPrefix = uint32_t(8 - pair.size() % 8) % 8;
  struct Case {
    const char* what;
    uint32_t prefix; // bits read before the spectrum, like scale factors
    std::string bits;
    uint32_t big_values;
    uint32_t table;
    uint32_t part2_3_length;
  };
  const Case cases[] = {
      {"tree walk", 0, "00000000", 100, 15, 100},
      {"pair sign", pairPrefix, std::string(pairPrefix, '1') + pair, 1, 1,
       pairPrefix + uint32_t(pair.size()) - 1},
      {"quadruple sign", 0, "11110000", 0, 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    BitWriter w;
    w.Put(c.bits);
    ASSERT_EQ(w.size() % 8, 0u);
    f.side().big_values[0][0] = c.big_values;
    f.SetTables(c.table, c.table, c.table);
    f.side().count1table_select[0][0] = 1;
    f.side().part2_3_length[0][0] = c.part2_3_length;
    f.Load(w, 0);
    uint32_t mark = f.Remaining();
    uint32_t shortfall = 0;
    BitReaderSkip(&f.instance->reservoir, c.prefix, &shortfall);
    EXPECT_NE(f.Decode(mark), 0);
  }
}

TEST(DecodeSpectrum, SkipPastTheDataFails) {
  Fixture f;
  BitWriter w;
  w.Put(0, 16);
  f.side().big_values[0][0] = 288; // table 0 throughout: no bits used, no count1 region
  f.SetTables(0, 0, 0);
  f.side().part2_3_length[0][0] = 100;
  f.Load(w, 0);
  EXPECT_NE(f.DecodeAll(), 0);
  EXPECT_TRUE(std::all_of(f.lines, f.lines + 576, [](int32_t v) { return v == 0; }));
}

} // namespace
