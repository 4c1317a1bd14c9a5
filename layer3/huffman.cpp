// Huffman decoding of the quantised spectrum of one granule and channel.
#include "layer3/huffman.h"

#include <cstring>

#include "engine/bit_reader.h"
#include "engine/instance.h"
#include "layer3/huffman_lookup.h"
#include "layer3/huffman_tables.h"
#include "layer3/stages.h"
#include "layer3/tables.h"

namespace {

constexpr uint32_t kLines = 576;
constexpr uint32_t kMaxPairs = kLines / 2;
constexpr uint32_t kLastQuadStart = 572; // a quadruple may fill lines 572..575
constexpr uint32_t kRelayDistance = 250;
constexpr uint32_t kLastBoundary = 22;
constexpr uint32_t kResumeBytes = 8; // buffered bytes that let the fast loops go on

// Walks the tree bit by bit; a leaf yields x (bits 12..15) and y (bits 8..11). Returns 1 when
// the data ran out inside the code word.
int WalkTree(BitReader* reader, const uint32_t* tree, uint32_t* x, uint32_t* y) {
  uint32_t shortfall = 0;
  uint32_t index = 0;
  uint32_t word = tree[0];
  while ((word & 0xFFu) != 0) {
    uint32_t shift = BitReaderReadBit(reader, &shortfall) ? 8 : 0;
    if (shortfall) return 1;
    uint32_t distance = (word >> shift) & 0xFFu;
    index += distance;
    while (distance >= kRelayDistance) {
      distance = (tree[index] >> shift) & 0xFFu;
      index += distance;
    }
    word = tree[index];
  }
  *x = (word >> 12) & 15u;
  *y = (word >> 8) & 15u;
  return 0;
}

// Escape extension and sign of one value of a pair.
int32_t FinishValue(BitReader* reader, uint32_t value, uint32_t linbits, uint32_t dimension,
                    uint32_t* shortfall) {
  if (linbits > 0 && value == dimension - 1) value += BitReaderRead(reader, linbits, shortfall);
  if (value == 0) return 0;
  return BitReaderReadBit(reader, shortfall) ? -int32_t(value) : int32_t(value);
}

int DecodePair(BitReader* reader, const HuffmanTable* table, int32_t* x, int32_t* y) {
  if (!table->tree) {
    *x = 0;
    *y = 0;
    return 0;
  }
  uint32_t ux = 0;
  uint32_t uy = 0;
  if (WalkTree(reader, table->tree, &ux, &uy)) return 1;
  uint32_t shortfall = 0;
  *x = FinishValue(reader, ux, table->linbits, table->xDimension, &shortfall);
  *y = FinishValue(reader, uy, table->linbits, table->yDimension, &shortfall);
  return shortfall != 0;
}

// Signs of a quadruple's flags (v in bit 3), read one by one.
void QuadSigns(BitReader* reader, uint32_t flags, int32_t values[4], uint32_t* shortfall) {
  for (uint32_t i = 0; i < 4; ++i) {
    int32_t value = int32_t((flags >> (3 - i)) & 1u);
    if (value && BitReaderReadBit(reader, shortfall)) value = -1;
    values[i] = value;
  }
}

// table null means count1 table B, whose four bits are the inverted values.
int DecodeQuad(BitReader* reader, const HuffmanTable* table, int32_t values[4]) {
  uint32_t shortfall = 0;
  uint32_t flags = 0;
  if (table) {
    uint32_t unused = 0;
    if (WalkTree(reader, table->tree, &unused, &flags)) return 1;
  } else {
    flags = ~BitReaderRead(reader, 4, &shortfall) & 15u;
  }
  QuadSigns(reader, flags, values, &shortfall);
  return shortfall != 0;
}

// The fast loops' bits: a window, left-aligned, with avail bits there.
struct Bits {
  uint64_t window;
  uint32_t avail;
};

// The top n (0..32) bits of the window, 0 for n = 0.
inline uint32_t Top(uint64_t window, uint32_t n) {
  return static_cast<uint32_t>((window >> (63 - n)) >> 1);
}

inline void Consume(Bits* bits, uint32_t n) {
  bits->window <<= n;
  bits->avail -= n;
}

// A value's sign bit, read when the value is not 0, without a branch; needs avail >= 1.
inline int32_t Signed(uint32_t value, Bits* bits) {
  const uint32_t present = value != 0;
  const uint32_t sign = static_cast<uint32_t>(bits->window >> 63) & present;
  Consume(bits, present);
  return static_cast<int32_t>((value ^ (0u - sign)) + sign);
}

// The big values decoded straight from the reader's cache and buffered whole words, read in
// place into a local window that holds 57 to 64 bits before each pair; the bits taken are
// then consumed from the reader at once (BitReaderConsume), which leaves it as the walk's
// reads would. It stops, before taking anything of it, at the first pair whose bits might not
// all be there, and leaves that pair to the walk, which handles the refills and the end of
// the data.
struct Window {
  const uint8_t* buffer;
  uint32_t capacity;
  uint32_t index;  // buffer index of the next byte to bring in
  uint32_t left;   // bytes of whole buffered words not yet brought in
  uint64_t window; // left-aligned; bits past avail are the following bytes or zeros
  uint32_t avail;
};

inline Window Open(const BitReader* reader) {
  return {reader->buffer,
          reader->capacity,
          reader->readIndex,
          reader->buffered & ~3u,
          BitReaderCachedWindow(reader),
          reader->cachedBits};
}

// Bits of the cache and whole words not yet taken.
inline uint32_t Held(const Window& w) {
  return w.avail + 8 * w.left;
}

// Eight bytes, the first in the top byte: one load and a byte swap where the compiler has
// them (it does not merge the byte loop).
inline uint64_t LoadBigEndian64(const uint8_t* p) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return __builtin_bswap64(word);
#else
  uint64_t word = 0;
  for (int i = 0; i < 8; ++i)
    word = word << 8 | p[i];
  return word;
#endif
}

// Brings whole bytes in while fewer than 57 bits are there and bytes are left.
inline void TopUp(Window* w) {
  if (w->avail > 56 || w->left == 0) return;
  const uint32_t take = (64 - w->avail) >> 3;
  if (w->left >= 8 && w->capacity - w->index >= 8) {
    w->window |= LoadBigEndian64(w->buffer + w->index) >> w->avail;
    w->index += take;
    if (w->index == w->capacity) w->index = 0;
    w->left -= take;
    w->avail += 8 * take;
    return;
  }
  for (uint32_t i = 0; i < take && w->left > 0; ++i) {
    w->window |= uint64_t{w->buffer[w->index]} << (56 - w->avail);
    if (++w->index == w->capacity) w->index = 0;
    --w->left;
    w->avail += 8;
  }
}

// True when the window may take its bytes by one eight-byte load: eight bytes of whole
// buffered words lie before the buffer's end.
inline bool Ample(const Window& w) {
  return w.left >= 8 && w.capacity - w.index >= 8;
}

// An ample window's bits and bytes as the fast loops hold them, in a few locals: the bytes
// from next on may be loaded eight at a time as long as next stays at most at last.
struct Stretch {
  Bits bits;
  const uint8_t* next;
  const uint8_t* last;
};

inline Stretch Begin(const Window& w) {
  const uint32_t room = (w.left < w.capacity - w.index ? w.left : w.capacity - w.index) - 8;
  const uint8_t* next = w.buffer + w.index;
  return {{w.window, w.avail}, next, next + room};
}

// Back into the window: the bytes brought in are before the buffer's end (an ample window
// takes at most seven past last).
inline void End(const Stretch& s, Window* w) {
  const uint32_t moved = static_cast<uint32_t>(s.next - (w->buffer + w->index));
  w->index += moved;
  w->left -= moved;
  w->window = s.bits.window;
  w->avail = s.bits.avail;
}

// Puts the eight bytes loaded at next before a step took its bits behind the bits left (1..63
// after a step, so the shift is defined) and counts in whole bytes up to 57-64 bits, as TopUp
// would.
inline void Merge(Stretch* s, uint64_t ahead) {
  s->bits.window |= ahead >> s->bits.avail;
  const uint32_t take = (64 - s->bits.avail) >> 3;
  s->next += take;
  s->bits.avail += 8 * take;
}

// A pair without escape bits: the values of the leaf and their signs, which follow the code
// word, read without a branch; the window moves past them at once.
inline void PlainPair(Bits* bits, uint32_t leaf, int32_t* values) {
  const uint32_t ux = HuffmanX(leaf);
  const uint32_t uy = HuffmanY(leaf);
  const uint64_t signs = bits->window << HuffmanCodeLength(leaf);
  const uint32_t nx = ux != 0;
  const uint32_t sx = static_cast<uint32_t>(signs >> 63) & nx;
  const uint32_t sy = static_cast<uint32_t>((signs << nx) >> 63) & (uy != 0);
  values[0] = static_cast<int32_t>((ux ^ (0u - sx)) + sx);
  values[1] = static_cast<int32_t>((uy ^ (0u - sy)) + sy);
  Consume(bits, HuffmanSignedLength(leaf));
}

// A pair whose bits are all there, with xBits and yBits escape bits: each value's escape bits
// and sign.
inline void FinishPair(Bits* bits, uint32_t leaf, uint32_t xBits, uint32_t yBits, int32_t* values) {
  Consume(bits, HuffmanCodeLength(leaf));
  const uint32_t ux = HuffmanX(leaf) + Top(bits->window, xBits);
  Consume(bits, xBits);
  values[0] = Signed(ux, bits);
  const uint32_t uy = HuffmanY(leaf) + Top(bits->window, yBits);
  Consume(bits, yBits);
  values[1] = Signed(uy, bits);
}

// The escape bits a value of a table with linbits has: linbits for 15, the largest.
inline uint32_t EscapeBits(uint32_t value, uint32_t linbits) {
  return value == 15 ? linbits : 0;
}

// Pairs of one table from at up to end while the window is ample, each load ahead serving two
// pairs of a table without linbits (at most 2 x 21 bits of the 57 or more there) or one pair
// of a table with them (at most 19 + 2 x 14 bits). Returns the line reached.
template <bool kLinbits>
uint32_t AmplePairs(Window* w, const HuffmanTable* table, HuffmanLookupRoot root, uint32_t at,
                    uint32_t end, int32_t quantised[576]) {
  const uint32_t* entries = kHuffmanLookup.entries;
  const uint32_t* first = entries + root.first;
  const uint32_t width = root.width;
  const uint32_t linbits = table->linbits;
  Stretch s = Begin(*w);
  while (at < end && s.next <= s.last) {
    const uint64_t ahead = LoadBigEndian64(s.next);
    const uint32_t leaf = HuffmanLookupAt(entries, first, width, s.bits.window);
    if (kLinbits && (leaf & kHuffmanEscape)) {
      FinishPair(&s.bits, leaf, EscapeBits(HuffmanX(leaf), linbits),
                 EscapeBits(HuffmanY(leaf), linbits), &quantised[at]);
    } else {
      PlainPair(&s.bits, leaf, &quantised[at]);
    }
    at += 2;
    if (!kLinbits && at < end) {
      PlainPair(&s.bits, HuffmanLookupAt(entries, first, width, s.bits.window), &quantised[at]);
      at += 2;
    }
    Merge(&s, ahead);
  }
  End(s, w);
  return at;
}

// One pair near the end of the window's bytes; false, taking nothing, when its bits might not
// all be there.
bool CarefulPair(Window* w, const HuffmanTable* table, HuffmanLookupRoot root, int32_t* values) {
  TopUp(w);
  const uint32_t leaf = HuffmanLookupEntry(kHuffmanLookup, root, w->window);
  const uint32_t xBits = EscapeBits(HuffmanX(leaf), table->linbits);
  const uint32_t yBits = EscapeBits(HuffmanY(leaf), table->linbits);
  if (HuffmanCodeLength(leaf) + xBits + yBits + 2 > w->avail) return false;
  Bits bits = {w->window, w->avail};
  FinishPair(&bits, leaf, xBits, yBits, values);
  w->window = bits.window;
  w->avail = bits.avail;
  return true;
}

// The pairs of one region, [at, end), all with table select; returns the line of the first
// pair not decoded.
uint32_t RegionPairs(Window* w, uint32_t select, uint32_t at, uint32_t end,
                     int32_t quantised[576]) {
  const HuffmanTable* table = &HuffmanTables[select];
  if (!table->tree) {
    for (; at < end; ++at)
      quantised[at] = 0;
    return end;
  }
  const HuffmanLookupRoot root = kHuffmanLookup.roots[select];
  while (at < end) {
    TopUp(w);
    if (w->avail > 56 && Ample(*w)) {
      at = table->linbits ? AmplePairs<true>(w, table, root, at, end, quantised)
                          : AmplePairs<false>(w, table, root, at, end, quantised);
      continue;
    }
    if (!CarefulPair(w, table, root, &quantised[at])) break;
    at += 2;
  }
  return at;
}

// Decodes pairs from *line up to end region by region, with the tables Decode's loop switches
// to (the region starts, lines of the long band table, are even, so the loop meets each one);
// returns with *line at the first pair not decoded and *select at its table.
void FastPairs(BitReader* reader, const uint32_t* table_select, uint32_t region1Start,
               uint32_t region2Start, uint32_t end, uint32_t* line, uint32_t* select,
               int32_t quantised[576]) {
  if (!reader->buffer) return;
  Window w = Open(reader);
  const uint32_t startBits = Held(w);
  const uint32_t regionEnds[3] = {region1Start, region2Start, end};
  uint32_t at = *line;
  for (uint32_t region = 0; region < 3; ++region) {
    const uint32_t regionEnd = regionEnds[region] < end ? regionEnds[region] : end;
    if (at >= regionEnd) continue;
    *select = table_select[region] & 31u;
    at = RegionPairs(&w, *select, at, regionEnd, quantised);
    if (at < regionEnd) break;
  }
  *line = at;
  BitReaderConsume(reader, startBits - Held(w));
}

// One count1 quadruple with its signs from its entry of quadA or quadB; the window moves past
// them at once.
inline void TakeQuad(Bits* bits, uint32_t entry, int32_t* values) {
  std::memcpy(values, kHuffmanLookup.quadValues[entry >> 4], 4 * sizeof(int32_t));
  Consume(bits, entry & 15u);
}

inline uint32_t QuadEntry(const uint16_t* entries, uint64_t window) {
  return entries[window >> (64 - kHuffmanQuadBits)];
}

// The count1 quadruples from entries (quadA or quadB) the same way, while lines and the
// granule's bits are left (the test of Decode's loop, on the bits taken so far), four per load
// ahead where the window is ample (at most 4 x 10 bits), else each while its bits are there.
void FastQuads(BitReader* reader, const uint16_t* entries, uint32_t mark, uint32_t part2_3_length,
               uint32_t* line, int32_t quantised[576]) {
  if (!reader->buffer) return;
  Window w = Open(reader);
  const uint32_t startBits = Held(w);
  const uint32_t consumedBefore = mark - BitReaderRemaining(reader);
  uint32_t at = *line;
  while (at <= kLastQuadStart && consumedBefore + (startBits - Held(w)) < part2_3_length) {
    TopUp(&w);
    if (w.avail > 56 && Ample(w)) {
      const uint32_t heldBefore = Held(w);
      Stretch s = Begin(w);
      const uint8_t* const start = s.next;
      bool more = true;
      while (more && s.next <= s.last) {
        const uint64_t ahead = LoadBigEndian64(s.next);
        // The bits taken so far, with the whole words still held counted as the window does.
        const uint32_t taken =
            consumedBefore + (startBits - heldBefore) + 8 * static_cast<uint32_t>(s.next - start);
        for (uint32_t k = 0; k < 4; ++k) {
          TakeQuad(&s.bits, QuadEntry(entries, s.bits.window), &quantised[at]);
          at += 4;
          if (at > kLastQuadStart || taken + (w.avail - s.bits.avail) >= part2_3_length) {
            more = false;
            break;
          }
        }
        Merge(&s, ahead);
      }
      End(s, &w);
      continue;
    }
    const uint32_t entry = QuadEntry(entries, w.window);
    if ((entry & 15u) > w.avail) break;
    Bits bits = {w.window, w.avail};
    TakeQuad(&bits, entry, &quantised[at]);
    w.window = bits.window;
    w.avail = bits.avail;
    at += 4;
  }
  *line = at;
  BitReaderConsume(reader, startBits - Held(w));
}

// The walk alone, or the fast loops with the walk where they stop.
template <bool kFast>
int Decode(DecoderInstance* instance, uint32_t granule, uint32_t channel, int32_t quantised[576],
           uint32_t mark) {
  const SideInfo* side = &instance->sideInfo;
  BitReader* reader = &instance->reservoir;
  const uint32_t part2_3_length = side->part2_3_length[granule][channel];
  const uint32_t big_values = side->big_values[granule][channel];
  const uint32_t* table_select = side->table_select[granule][channel];
  const uint32_t* region_count = side->region_count[granule][channel];
  const uint32_t row = RateRow(instance);

  // Pairs past line 575 cannot be stored; such a granule is damaged.
  if (big_values > kMaxPairs || row >= 9) return 1;

  uint32_t region1Index = region_count[0] + 1;
  uint32_t region2Index = region_count[0] + region_count[1] + 2;
  if (region1Index > kLastBoundary) region1Index = kLastBoundary;
  if (region2Index > kLastBoundary) region2Index = kLastBoundary;
  const uint32_t region1Start = SfbLong[row][region1Index];
  const uint32_t region2Start = SfbLong[row][region2Index];

  // The fast loops stop where the buffered bytes run short; the frame's own bytes are often
  // still owed then, fetched by the walk's first refill, after which the fast loops go on
  // (with eight bytes buffered they always decode at least one more). The walk is only a few
  // pairs and quadruples a granule.
  uint32_t select = table_select[0] & 31u;
  uint32_t line = 0;
  bool fresh = true;
  while (line < 2 * big_values) {
    if (kFast && (fresh || reader->buffered >= kResumeBytes)) {
      fresh = false;
      const uint32_t before = line;
      FastPairs(reader, table_select, region1Start, region2Start, 2 * big_values, &line, &select,
                quantised);
      if (line != before) continue;
    }
    if (line == region1Start) select = table_select[1] & 31u;
    if (line == region2Start) select = table_select[2] & 31u;
    if (DecodePair(reader, &HuffmanTables[select], &quantised[line], &quantised[line + 1]))
      return 1;
    line += 2;
  }

  const HuffmanTable* quadTable =
      side->count1table_select[granule][channel] == 0 ? &Count1TableA : nullptr;
  fresh = true;
  while (line <= kLastQuadStart && mark - BitReaderRemaining(reader) < part2_3_length) {
    if (kFast && (fresh || reader->buffered >= kResumeBytes)) {
      fresh = false;
      const uint32_t before = line;
      FastQuads(reader, quadTable ? kHuffmanLookup.quadA : kHuffmanLookup.quadB, mark,
                part2_3_length, &line, quantised);
      if (line != before) continue;
    }
    if (DecodeQuad(reader, quadTable, &quantised[line])) return 1;
    line += 4;
  }

  int error = 0;
  const uint32_t consumed = mark - BitReaderRemaining(reader);
  if (consumed < part2_3_length) {
    // Bits no region used, including a last quadruple that found no room below line 576.
    uint32_t shortfall = 0;
    BitReaderSkip(reader, part2_3_length - consumed, &shortfall);
    error = shortfall != 0;
  } else if (consumed > part2_3_length) {
    // The last quadruple reached past the granule's bits: it does not belong to the spectrum.
    if (BitReaderUnread(reader, consumed - part2_3_length)) error = 1;
    line = line >= 4 ? line - 4 : 0;
  }

  for (; line < kLines; ++line)
    quantised[line] = 0;
  return error;
}

} // namespace

int DecodeSpectrum(DecoderInstance* instance, uint32_t granule, uint32_t channel,
                   int32_t quantised[576], uint32_t mark) {
  if (!kHuffmanLookup.complete) return Decode<false>(instance, granule, channel, quantised, mark);
  return Decode<true>(instance, granule, channel, quantised, mark);
}

int DecodeSpectrumWalk(DecoderInstance* instance, uint32_t granule, uint32_t channel,
                       int32_t quantised[576], uint32_t mark) {
  return Decode<false>(instance, granule, channel, quantised, mark);
}
