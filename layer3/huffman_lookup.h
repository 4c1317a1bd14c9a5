// Lookup tables of the Huffman decoder, built once from the decoding trees of
// huffman_trees.cpp: a code word is found from the next bits at once instead of bit by bit.
//
// A table of width w is indexed by the next w bits. An entry is either a leaf or a link (bit
// 31 set) to a table of the subtree reached after those bits: its width in bits 0..3, its
// first entry in bits 8..23 and in bits 24..28 the code bits before it. A leaf holds the tree
// leaf's values (x in bits 20..23, y in bits 16..19; count1 table A: v w x y in bits 19..16),
// in bits 8..12 the length of the whole code word, in bits 0..5 that length plus one sign bit
// per nonzero value (the bits up to the next code word when no escape bits follow) and in bit
// 24 whether x or y is 15, which in a table with linbits means escape bits follow.
#pragma once

#include <cstdint>

#include "layer3/huffman_tables.h"

constexpr uint32_t kHuffmanLookupEntries = 4790;
constexpr uint32_t kHuffmanLookupRoots = 33; // table_select 0..31, then count1 table A
// No code word is longer, so that a pair without escape bits takes at most 21 bits.
constexpr uint32_t kHuffmanMaxCodeLength = 19;

struct HuffmanLookupRoot {
  uint32_t first; // entry of the root table
  uint32_t width; // 0 for a table without codes
};

// A count1 quadruple with its sign bits from one entry, indexed by the next 10 bits (table A:
// a code word of at most 6 bits, then a sign per flag; table B: 4 bits, then the signs): bits
// 0..3 the bits it takes, bits 4..11 the four values, two bits each (v in 11..10; 1 for 1, 3
// for -1), the index of their row in quadValues. The bits after those it takes do not matter.
constexpr uint32_t kHuffmanQuadBits = 10;

struct HuffmanLookup {
  uint32_t entries[kHuffmanLookupEntries];
  HuffmanLookupRoot roots[kHuffmanLookupRoots];
  uint16_t quadA[1u << kHuffmanQuadBits];
  uint16_t quadB[1u << kHuffmanQuadBits];
  int32_t quadValues[256][4];
  uint32_t complete; // 0 when the trees did not fit: the decoder then walks them
};

// Built from HuffmanTables and Count1TableA before main runs; read-only afterwards.
extern const HuffmanLookup kHuffmanLookup;

constexpr uint32_t kHuffmanLink = 1u << 31;
constexpr uint32_t kHuffmanEscape = 1u << 24;

inline uint32_t HuffmanCodeLength(uint32_t leaf) {
  return (leaf >> 8) & 31u;
}
inline uint32_t HuffmanSignedLength(uint32_t leaf) {
  return leaf & 63u;
}
inline uint32_t HuffmanX(uint32_t leaf) {
  return (leaf >> 20) & 15u;
}
// y, or the flags v w x y of count1 table A.
inline uint32_t HuffmanY(uint32_t leaf) {
  return (leaf >> 16) & 15u;
}

// The leaf for the code word that starts at bit 63 of window (later bits below it, zeros past
// the data), from the root table at entries with the given width. Its length may exceed the
// bits actually there: the caller checks.
inline uint32_t HuffmanLookupAt(const uint32_t* entries, const uint32_t* root, uint32_t width,
                                uint64_t window) {
  uint32_t entry = root[window >> (64 - width)];
  while (entry & kHuffmanLink) {
    const uint32_t subWidth = entry & 15u;
    const uint32_t first = (entry >> 8) & 0xFFFFu;
    const uint32_t depth = (entry >> 24) & 31u;
    entry = entries[first + static_cast<uint32_t>((window << depth) >> (64 - subWidth))];
  }
  return entry;
}

inline uint32_t HuffmanLookupEntry(const HuffmanLookup& lookup, HuffmanLookupRoot root,
                                   uint64_t window) {
  return HuffmanLookupAt(lookup.entries, lookup.entries + root.first, root.width, window);
}
