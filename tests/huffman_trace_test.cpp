// The lookup decoder against the tree walk, call by call: for every spectrum decode the two
// must give the same result, the same 576 values, leave the reader's fields and buffer the same
// and have asked the source for the same bytes. Each call starts from one saved state and is
// run once by each decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/frame_header.h"
#include "engine/bit_reader.h"
#include "engine/instance.h"
#include "layer3/huffman.h"
#include "layer3/huffman_lookup.h"
#include "layer3/huffman_tables.h"
#include "layer3/stages.h"
#include "test_support.h"

namespace {

uint64_t Hash(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint64_t hash = 0xcbf29ce484222325u;
  for (size_t i = 0; i < size; ++i)
    hash = (hash ^ bytes[i]) * 0x100000001b3u;
  return hash;
}

// What a spectrum decode leaves behind.
struct Outcome {
  int result;
  uint32_t buffered, readIndex, cacheHigh, cacheLow, cachedBits, owed;
  uint64_t buffer;
  uint64_t lines;
  size_t sourcePosition, sourceCalls;

  bool operator==(const Outcome& o) const {
    return result == o.result && buffered == o.buffered && readIndex == o.readIndex &&
           cacheHigh == o.cacheHigh && cacheLow == o.cacheLow && cachedBits == o.cachedBits &&
           owed == o.owed && buffer == o.buffer && lines == o.lines &&
           sourcePosition == o.sourcePosition && sourceCalls == o.sourceCalls;
  }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << "result " << o.result << ", buffered " << o.buffered << ", readIndex "
             << o.readIndex << ", cache " << std::hex << o.cacheHigh << ":" << o.cacheLow
             << std::dec << ", cachedBits " << o.cachedBits << ", owed " << o.owed
             << ", buffer hash " << o.buffer << ", lines hash " << o.lines << ", source at "
             << o.sourcePosition << " after " << o.sourceCalls << " calls";
}

// Counts the calls compared and reports the first few that differ.
struct Trace {
  std::string input;
  long calls = 0;
  long failures = 0; // calls with a nonzero result, alike in both decoders
  long mismatches = 0;

  // Decodes one granule and channel with the walk and then, from the same state, with the
  // lookup decoder, whose result it returns (and whose state the instance keeps).
  int Compare(DecoderInstance* instance, test::MemorySource* source, uint32_t granule,
              uint32_t channel, int32_t quantised[576], uint32_t mark) {
    BitReader* reader = &instance->reservoir;
    const BitReader savedReader = *reader;
    std::vector<uint8_t> savedBuffer(reader->buffer, reader->buffer + reader->capacity);
    const size_t savedPosition = source->position;
    const size_t savedCalls = source->calls;
    int32_t savedLines[576];
    std::memcpy(savedLines, quantised, sizeof savedLines);

    const int walkResult = DecodeSpectrumWalk(instance, granule, channel, quantised, mark);
    const Outcome walk = Observe(walkResult, reader, source, quantised);

    *reader = savedReader;
    std::memcpy(reader->buffer, savedBuffer.data(), savedBuffer.size());
    source->position = savedPosition;
    source->calls = savedCalls;
    std::memcpy(quantised, savedLines, sizeof savedLines);

    const int lookupResult = DecodeSpectrum(instance, granule, channel, quantised, mark);
    const Outcome lookup = Observe(lookupResult, reader, source, quantised);

    ++calls;
    if (walkResult != 0) ++failures;
    if (!(walk == lookup) && ++mismatches <= 5) {
      ADD_FAILURE() << input << ": call " << calls << " (granule " << granule << ", channel "
                    << channel << ", big_values " << instance->sideInfo.big_values[granule][channel]
                    << ", part2_3_length " << instance->sideInfo.part2_3_length[granule][channel]
                    << ")\n  walk:   " << walk << "\n  lookup: " << lookup;
    }
    return lookupResult;
  }

  static Outcome Observe(int result, const BitReader* r, const test::MemorySource* source,
                         const int32_t quantised[576]) {
    return {result,
            r->buffered,
            r->readIndex,
            r->cacheHigh,
            r->cacheLow,
            r->cachedBits,
            r->owed,
            Hash(r->buffer, r->capacity),
            Hash(quantised, 576 * sizeof(int32_t)),
            source->position,
            source->calls};
  }
};

// A decoder instance over bytes in memory, for the tests that drive its reservoir directly.
struct MemoryDecoder {
  test::MemorySource source;
  test::PcmCollector collector;
  DecoderInstance* instance;

  explicit MemoryDecoder(const std::vector<uint8_t>& bytes, size_t maxChunk = SIZE_MAX) {
    source.data = bytes.data();
    source.size = bytes.size();
    source.maxChunk = maxChunk;
    instance =
        DecoderCreate(test::MemorySource::Read, &source, test::PcmCollector::Sink, &collector);
  }
  ~MemoryDecoder() {
    if (instance) DecoderDestroy(instance);
  }
  MemoryDecoder(const MemoryDecoder&) = delete;
  MemoryDecoder& operator=(const MemoryDecoder&) = delete;
};

// One frame as DecoderDecodeFrame and DecodeFrameBody take it (engine/frame_header.cpp,
// engine/frame_driver.cpp) up to the ancillary data, with every spectrum decode compared;
// requantisation and synthesis change nothing the next frame's parsing reads, so they are
// left out.
int TraceFrame(DecoderInstance* instance, test::MemorySource* source, int32_t quantised[576],
               Trace* trace) {
  if (instance->state == kLostSync) return DECODER_FRAME_LOST;
  BitReader* reservoir = &instance->reservoir;
  if (instance->state == kInFrame && BitReaderFill(reservoir) != 0) return DECODER_END_OF_DATA;
  if (instance->state == kExpectHeader || instance->state == kInFrame) {
    uint8_t bytes[4];
    if (ReadExact(instance, bytes, 4) < 4) return DECODER_END_OF_DATA;
    instance->state = kHeaderHeld;
    instance->header = FrameHeaderWord(bytes);
  }
  if (!FrameHeaderAccepted(instance->header)) {
    instance->state = kLostSync;
    return DECODER_FRAME_LOST;
  }
  FrameHeaderParse(instance->header, &instance->frame);
  instance->layer = 3;
  instance->version = instance->frame.version;
  instance->bitrate = instance->frame.bitrate;
  instance->sampleRate = instance->frame.sampleRate;
  instance->channels = instance->frame.channels;
  instance->enhancement = -1;
  const FrameHeaderFields& frame = instance->frame;
  if (frame.crcBytes > 0 && ReadExact(instance, nullptr, frame.crcBytes) < frame.crcBytes) {
    return DECODER_END_OF_DATA;
  }
  instance->state = kInFrame;

  const uint32_t overhead = 4 + frame.sideInfoBytes + frame.crcBytes;
  const uint32_t mainDataLength = frame.frameBytes > overhead ? frame.frameBytes - overhead : 0;
  uint8_t sideInfoBytes[32];
  BitReader sideInfoReader;
  BitReaderInit(&sideInfoReader, frame.sideInfoBytes, sideInfoBytes, instance->readCallback,
                instance->readUser);
  BitReaderOwe(&sideInfoReader, frame.sideInfoBytes);
  if (BitReaderFill(&sideInfoReader) != 0) return DECODER_END_OF_DATA;
  BitReaderOwe(reservoir, mainDataLength);
  if (ReadSideInfo(instance, &sideInfoReader) != 0) {
    instance->state = kLostSync;
    reservoir->owed -= mainDataLength;
    return DECODER_FRAME_LOST;
  }
  if (BitReaderKeepLast(reservoir, instance->sideInfo.main_data_begin + mainDataLength) != 0) {
    return DECODER_FRAME_LOST;
  }
  const uint32_t granules = frame.samplesPerFrame / 576;
  for (uint32_t g = 0; g < granules; ++g) {
    for (uint32_t c = 0; c < static_cast<uint32_t>(instance->channels); ++c) {
      const uint32_t mark = BitReaderRemaining(reservoir);
      const int scaleResult = instance->version == 10 ? ReadScaleFactors(instance, g, c)
                                                      : ReadScaleFactorsLsf(instance, c);
      if (scaleResult != 0) return DECODER_FRAME_LOST;
      if (trace->Compare(instance, source, g, c, quantised, mark) != 0) {
        return DECODER_FRAME_LOST;
      }
    }
  }
  ReadAncillaryData(instance);
  return DECODER_OK;
}

// Traces a whole stream, resynchronising after each lost frame as the library's callers do.
Trace TraceStream(const std::string& input, const std::vector<uint8_t>& bytes) {
  test::InitialiseLibrary();
  Trace trace;
  trace.input = input;
  test::MemorySource source;
  source.data = bytes.data();
  source.size = bytes.size();
  test::PcmCollector collector;
  DecoderInstance* instance =
      DecoderCreate(test::MemorySource::Read, &source, test::PcmCollector::Sink, &collector);
  if (!instance) {
    ADD_FAILURE() << "no decoder instance";
    return trace;
  }
  int32_t quantised[576] = {};
  const long budget = static_cast<long>(bytes.size()) + 16;
  for (long step = 0; step < budget; ++step) {
    const int r = TraceFrame(instance, &source, quantised, &trace);
    if (r == DECODER_OK) continue;
    if (r != DECODER_FRAME_LOST || DecoderResync(instance) != DECODER_OK) break;
  }
  DecoderDestroy(instance);
  EXPECT_EQ(trace.mismatches, 0) << input << ": of " << trace.calls << " calls";
  return trace;
}

std::vector<std::string> VectorFiles() {
  const std::string dir = test::VectorsDir();
  std::vector<std::string> files;
  if (dir.empty()) return files;
  for (const char* name : {"l3-compl.bit",
                           "l3-he_32khz.bit",
                           "l3-he_44khz.bit",
                           "l3-he_48khz.bit",
                           "l3-he_mode.bit",
                           "l3-hecommon.bit",
                           "l3-si.bit",
                           "l3-si_block.bit",
                           "l3-si_huff.bit",
                           "l3-sin1k0db.bit",
                           "l3-test45.bit",
                           "l3-test46.bit",
                           "M2L3_bitrate_16_all.bit",
                           "M2L3_bitrate_22_all.bit",
                           "M2L3_bitrate_24_all.bit",
                           "M2L3_compl24.bit",
                           "M2L3_noise.bit",
                           "l3-nonstandard-compl-sideinfo-bigvalues.bit",
                           "l3-nonstandard-compl-sideinfo-blocktype.bit",
                           "l3-nonstandard-compl-sideinfo-size.bit",
                           "l3-nonstandard-he_44_48khz.bit"}) {
    if (test::FileExists(dir + "/" + name)) files.push_back(dir + "/" + name);
  }
  return files;
}

TEST(HuffmanTrace, ConformanceVectorsDecodeAlikeCallByCall) {
  const std::vector<std::string> files = VectorFiles();
  if (files.empty()) GTEST_SKIP() << "no conformance vectors (set KELVO_VECTORS)";
  long calls = 0;
  for (const std::string& file : files) {
    const Trace trace = TraceStream(file, test::ReadFile(file));
    EXPECT_GT(trace.calls, 100) << file;
    calls += trace.calls;
  }
  std::cout << "compared " << calls << " spectrum decodes\n";
}

const char* const kFixtures[] = {
    "data/sample.mp3",
    "data/demo.kel",
    "tests/fuzz_fixtures/decoder/silent_whole_reset_in_second_frame",
    "tests/fuzz_fixtures/decoder/silent_cycling_junk_between_frames",
    "tests/fuzz_fixtures/stream/seek_in_enhanced_stream",
};

TEST(HuffmanTrace, BundledDataAndFixturesDecodeAlikeCallByCall) {
  for (const char* name : kFixtures) {
    const std::vector<uint8_t> bytes = test::ReadFile(std::string(KELVO_SOURCE_DIR "/") + name);
    ASSERT_FALSE(bytes.empty()) << name;
    const Trace trace = TraceStream(name, bytes);
    if (std::string(name).rfind("data/", 0) == 0) {
      EXPECT_GT(trace.calls, 100) << name;
    }
  }
}

// Bit flips and cuts with fixed seeds, over the bundled streams and, when they are there, a
// few vectors: damaged side information sends the decoders down every failure path.
TEST(HuffmanTrace, DamagedStreamsDecodeAlikeCallByCall) {
  std::vector<std::vector<uint8_t>> sources = {test::ReadFile(KELVO_SOURCE_DIR "/data/sample.mp3"),
                                               test::ReadFile(KELVO_SOURCE_DIR "/data/demo.kel")};
  const std::vector<std::string> vectors = VectorFiles();
  for (size_t i = 0; i < vectors.size(); i += 5)
    sources.push_back(test::ReadFile(vectors[i]));
  long calls = 0, failures = 0;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes = sources[rng() % sources.size()];
    ASSERT_GT(bytes.size(), 1000u);
    // A stretch of at most 16 KB keeps the run short.
    const size_t start = rng() % (bytes.size() / 2);
    bytes.assign(bytes.begin() + long(start),
                 bytes.begin() + long(std::min(bytes.size(), start + 16384)));
    const uint32_t flips = 1 + rng() % 64;
    for (uint32_t i = 0; i < flips; ++i) {
      const size_t bit = rng() % (8 * bytes.size());
      bytes[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
    }
    if (rng() % 2) bytes.resize(rng() % bytes.size());
    const Trace trace = TraceStream("damaged stream, seed " + std::to_string(seed), bytes);
    calls += trace.calls;
    failures += trace.failures;
  }
  std::cout << "compared " << calls << " spectrum decodes, " << failures << " of them failing\n";
  EXPECT_GT(calls, 10000);
  EXPECT_GT(failures, 50);
}

// Random bits under random side information, with the reader brought to every cache fill
// and buffer position first, for every table: the code words, escapes and signs that meet the
// end of the cache and of the data in every way.
TEST(HuffmanTrace, RandomBitsDecodeAlikeAtEveryCacheFill) {
  ASSERT_TRUE(kHuffmanLookup.complete) << "the lookup tables did not fit";
  test::InitialiseLibrary();
  long calls = 0, failures = 0;
  for (uint32_t trial = 0; trial < 1600; ++trial) {
    std::mt19937 rng(trial);
    const uint32_t select = trial % 32;
    std::vector<uint8_t> bytes(40 + rng() % 600);
    for (uint8_t& b : bytes)
      b = static_cast<uint8_t>(rng());
    const size_t chunks[] = {1, 3, 7, 64, SIZE_MAX};
    MemoryDecoder decoder(bytes, chunks[rng() % 5]);
    DecoderInstance* instance = decoder.instance;
    ASSERT_NE(instance, nullptr);
    BitReader* reader = &instance->reservoir;
    BitReaderOwe(reader, static_cast<uint32_t>(bytes.size()));
    for (uint32_t reads = rng() % 4; reads > 0; --reads) {
      uint32_t shortfall = 0;
      BitReaderRead(reader, rng() % 33, &shortfall);
    }
    const int32_t versions[] = {10, 20, 25};
    instance->version = versions[rng() % 3];
    instance->header = (rng() % 3) << 10;
    Trace trace;
    trace.input = "random bits, trial " + std::to_string(trial);
    int32_t quantised[576] = {};
    for (uint32_t call = 0; call < 4; ++call) {
      SideInfo& side = instance->sideInfo;
      const uint32_t g = call / 2, c = call % 2;
      side.big_values[g][c] = rng() % 290;
      for (uint32_t& t : side.table_select[g][c])
        t = rng() % 2 ? select : rng() % 32;
      side.region_count[g][c][0] = rng() % 16;
      side.region_count[g][c][1] = rng() % 8;
      side.count1table_select[g][c] = rng() % 2;
      side.part2_3_length[g][c] = rng() % (8 * static_cast<uint32_t>(bytes.size()) + 64);
      const uint32_t mark = BitReaderRemaining(reader) + rng() % 64;
      trace.Compare(instance, &decoder.source, g, c, quantised, mark);
    }
    calls += trace.calls;
    failures += trace.failures;
    if (trace.mismatches) break;
  }
  EXPECT_GT(failures, 100);
  EXPECT_LT(failures, calls - 1000);
}

// A code word of a tree, found by following its words: the bits (first in the top one), their
// count and the leaf's x and y (count1 table A: its flags v w x y in y).
struct CodeWord {
  uint32_t bits, length, x, y;
};

void CodeWords(const uint32_t* tree, uint32_t node, uint32_t bits, uint32_t length,
               std::vector<CodeWord>* words) {
  if ((tree[node] & 0xFFu) == 0) {
    words->push_back({bits, length, (tree[node] >> 12) & 15u, (tree[node] >> 8) & 15u});
    return;
  }
  for (uint32_t bit = 0; bit < 2; ++bit) {
    const uint32_t shift = bit ? 8 : 0;
    uint32_t distance = (tree[node] >> shift) & 0xFFu;
    uint32_t child = node + distance;
    while (distance >= 250) {
      distance = (tree[child] >> shift) & 0xFFu;
      child += distance;
    }
    CodeWords(tree, child, bits << 1 | bit, length + 1, words);
  }
}

// Every code word of every table, in shuffled order with random signs and escape bits, then
// count1 quadruples of both tables: the values written come back, and the lookup decoder
// (each leaf on its own, two to a load and next to every other, near the end of the data when
// the stream stops right after the granule, and going on once owed bytes are fetched) matches
// the walk.
TEST(HuffmanTrace, EveryCodeWordOfEveryTableDecodesToItsValues) {
  ASSERT_TRUE(kHuffmanLookup.complete) << "the lookup tables did not fit";
  test::InitialiseLibrary();
  std::vector<CodeWord> quadWords;
  CodeWords(Count1TableA.tree, 0, 0, 0, &quadWords);
  ASSERT_EQ(quadWords.size(), 16u);
  long calls = 0;
  for (uint32_t trial = 0; trial < 4 * 32; ++trial) {
    const uint32_t select = trial % 32;
    const HuffmanTable& table = HuffmanTables[select];
    if (!table.tree) continue;
    std::mt19937 rng(trial);
    std::vector<CodeWord> words;
    CodeWords(table.tree, 0, 0, 0, &words);
    while (words.size() < 200)
      words.insert(words.end(), words.begin(), words.end());
    std::shuffle(words.begin(), words.end(), rng);
    if (words.size() > 288) words.resize(288);
    // The later trials keep fewer pairs, down to none, for a long run of quadruples.
    if (trial >= 64) words.resize(rng() % (words.size() + 1));

    std::vector<uint8_t> bytes(3000);
    test::BitWriter writer(&bytes, 0);
    int32_t expected[576] = {};
    uint32_t line = 0;
    auto value = [&](uint32_t v) {
      if (table.linbits > 0 && v == 15) {
        const uint32_t extra = rng() & ((1u << table.linbits) - 1u);
        writer.Put(extra, table.linbits);
        v += extra;
      }
      const uint32_t sign = rng() & 1u;
      if (v != 0) writer.Put(sign, 1);
      expected[line++] = sign ? -int32_t(v) : int32_t(v);
    };
    for (const CodeWord& word : words) {
      writer.Put(word.bits, word.length);
      value(word.x);
      value(word.y);
    }
    const uint32_t tableB = trial / 32 % 2;
    while (line <= 572) {
      const CodeWord& word = quadWords[rng() % 16];
      const uint32_t flags = tableB ? rng() % 16 : word.y;
      if (tableB) {
        writer.Put(~flags & 15u, 4);
      } else {
        writer.Put(word.bits, word.length);
      }
      for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t v = (flags >> (3 - i)) & 1u;
        const uint32_t sign = rng() & 1u;
        if (v) writer.Put(sign, 1);
        expected[line++] = v && sign ? -1 : int32_t(v);
      }
    }
    const uint32_t granuleBits = static_cast<uint32_t>(writer.bitPosition);
    // Odd trials end the data with the granule, even ones leave random bytes after it.
    const size_t used = (granuleBits + 7) / 8;
    for (size_t i = used; i < bytes.size(); ++i)
      bytes[i] = static_cast<uint8_t>(rng());
    bytes.resize(trial % 2 ? used : used + 64);

    MemoryDecoder decoder(bytes);
    DecoderInstance* instance = decoder.instance;
    ASSERT_NE(instance, nullptr);
    BitReader* reader = &instance->reservoir;
    // The data buffered as a frame's main data is before its granules are decoded, or (every
    // third trial) still owed, as a frame's own bytes are until the first read that needs them.
    ASSERT_LE(bytes.size(), reader->capacity);
    BitReaderOwe(reader, static_cast<uint32_t>(bytes.size()));
    if (trial % 3 != 2) {
      ASSERT_EQ(BitReaderFill(reader), 0);
    }
    instance->version = 10;
    instance->header = 0;
    SideInfo& side = instance->sideInfo;
    side.big_values[0][0] = static_cast<uint32_t>(words.size());
    for (uint32_t& t : side.table_select[0][0])
      t = select;
    side.region_count[0][0][0] = rng() % 16;
    side.region_count[0][0][1] = rng() % 8;
    side.count1table_select[0][0] = tableB;
    side.part2_3_length[0][0] = granuleBits;
    Trace trace;
    trace.input = "code words of table " + std::to_string(select);
    int32_t quantised[576] = {};
    const uint32_t mark = BitReaderRemaining(reader);
    EXPECT_EQ(trace.Compare(instance, &decoder.source, 0, 0, quantised, mark), 0) << trace.input;
    EXPECT_EQ(mark - BitReaderRemaining(reader), granuleBits) << trace.input;
    for (uint32_t i = 0; i < 576; ++i) {
      if (quantised[i] != expected[i]) {
        ADD_FAILURE() << trace.input << ": line " << i << " is " << quantised[i] << ", written "
                      << expected[i];
        break;
      }
    }
    calls += trace.calls;
  }
  EXPECT_GT(calls, 100);
}

} // namespace
