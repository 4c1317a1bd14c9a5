// Huffman decoding trees of the Layer III code tables (generated data, see
// scripts/generate_huffman_trees.py).
//
// Tree words: a word whose low byte is nonzero is an inner node; its low byte is the forward
// distance to the child of a 0 bit, bits 8..15 the distance to the child of a 1 bit. A distance
// of 250 or more leads to a relay word whose same byte gives the next distance. A word whose
// low byte is 0 is a leaf: x in bits 12..15, y in bits 8..11 (count1 table A: v w x y in
// bits 11..8).
#pragma once

#include <cstdint>

struct HuffmanTable {
  uint32_t linbits;
  uint32_t xDimension;
  uint32_t yDimension;
  const uint32_t* tree; // null for tables 0, 4 and 14 and for count1 table B
};

extern const HuffmanTable HuffmanTables[32];
extern const HuffmanTable Count1TableA;
