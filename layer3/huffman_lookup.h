// Lookup tables of the Huffman decoder, built once from the decoding trees of
// huffman_trees.cpp: a code word is found from the next bits at once instead of bit by bit.
//
// A table of width w is indexed by the next w bits. An entry is either a leaf, holding the
// tree leaf's value byte (x in bits 4..7, y in bits 0..3; count1 table A: v w x y in bits
// 3..0) and in bits 8..15 the length of the whole code word, or a link (bit 31 set) to a
// table of the subtree reached after those bits: its width in bits 0..3, its first entry in
// bits 8..23 and in bits 24..28 the code bits before it.
#pragma once

#include <cstdint>

#include "layer3/huffman_tables.h"

constexpr uint32_t kHuffmanLookupEntries = 4790;
constexpr uint32_t kHuffmanLookupRoots = 33; // table_select 0..31, then count1 table A

struct HuffmanLookupRoot {
  uint32_t first; // entry of the root table
  uint32_t width; // 0 for a table without codes
};

struct HuffmanLookup {
  uint32_t entries[kHuffmanLookupEntries];
  HuffmanLookupRoot roots[kHuffmanLookupRoots];
  uint32_t complete; // 0 when the trees did not fit: the decoder then walks them
};

// Built from HuffmanTables and Count1TableA before main runs; read-only afterwards.
extern const HuffmanLookup kHuffmanLookup;

constexpr uint32_t kHuffmanLink = 1u << 31;

// The entry for the code word that starts at bit 63 of window (later bits below it, zeros
// past the data). Its length may exceed the bits actually there: the caller checks.
inline uint32_t HuffmanLookupEntry(const HuffmanLookup& lookup, HuffmanLookupRoot root,
                                   uint64_t window) {
  uint32_t entry = lookup.entries[root.first + static_cast<uint32_t>(window >> (64 - root.width))];
  while (entry & kHuffmanLink) {
    const uint32_t width = entry & 15u;
    const uint32_t first = (entry >> 8) & 0xFFFFu;
    const uint32_t depth = (entry >> 24) & 31u;
    entry = lookup.entries[first + static_cast<uint32_t>((window << depth) >> (64 - width))];
  }
  return entry;
}
