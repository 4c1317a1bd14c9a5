// Builds the lookup tables of the Huffman decoder from its decoding trees, so that the two
// can never disagree about a code.
#include "layer3/huffman_lookup.h"

namespace {

constexpr uint32_t kRelayDistance = 250;
constexpr uint32_t kMaxWidth = 8;

bool IsLeaf(const uint32_t* tree, uint32_t node) {
  return (tree[node] & 0xFFu) == 0;
}

// The child of an inner node for one bit, through relay words, as the tree walk moves.
uint32_t Child(const uint32_t* tree, uint32_t node, uint32_t bit) {
  const uint32_t shift = bit ? 8 : 0;
  uint32_t distance = (tree[node] >> shift) & 0xFFu;
  uint32_t index = node + distance;
  while (distance >= kRelayDistance) {
    distance = (tree[index] >> shift) & 0xFFu;
    index += distance;
  }
  return index;
}

// Set bits of a quadruple's four flags.
uint32_t Ones(uint32_t flags) {
  return (flags & 1u) + ((flags >> 1) & 1u) + ((flags >> 2) & 1u) + (flags >> 3);
}

uint32_t Depth(const uint32_t* tree, uint32_t node) {
  if (IsLeaf(tree, node)) return 0;
  const uint32_t zero = Depth(tree, Child(tree, node, 0));
  const uint32_t one = Depth(tree, Child(tree, node, 1));
  return 1 + (zero > one ? zero : one);
}

struct Builder {
  HuffmanLookup* lookup;
  uint32_t used;
  bool fits;
  bool quads; // the tree is count1 table A's

  // Lays out the table of the subtree at node, whose code bits so far are depth; returns its
  // root (width 0 when it found no room).
  HuffmanLookupRoot Table(const uint32_t* tree, uint32_t node, uint32_t depth) {
    uint32_t width = Depth(tree, node);
    if (width > kMaxWidth) width = kMaxWidth;
    const HuffmanLookupRoot root = {used, width};
    if (width == 0 || kHuffmanLookupEntries - used < (1u << width) || depth + width > 31) {
      fits = false;
      return {0, 0};
    }
    used += 1u << width;
    for (uint32_t bits = 0; bits < (1u << width); ++bits) {
      uint32_t at = node;
      uint32_t taken = 0;
      while (taken < width && !IsLeaf(tree, at)) {
        at = Child(tree, at, (bits >> (width - 1 - taken)) & 1u);
        ++taken;
      }
      uint32_t entry;
      if (IsLeaf(tree, at)) {
        const uint32_t length = depth + taken;
        if (length > kHuffmanMaxCodeLength) fits = false;
        const uint32_t x = (tree[at] >> 12) & 15u;
        const uint32_t y = (tree[at] >> 8) & 15u;
        // A sign bit per nonzero value of a pair, per flag of a quadruple.
        const uint32_t signs = quads ? Ones(y) : (x != 0) + (y != 0);
        entry = (x << 20) | (y << 16) | (length << 8) | (length + signs);
        if (x == 15 || y == 15) entry |= kHuffmanEscape;
      } else {
        const HuffmanLookupRoot sub = Table(tree, at, depth + width);
        entry = kHuffmanLink | (depth + width) << 24 | sub.first << 8 | sub.width;
      }
      lookup->entries[root.first + bits] = entry;
    }
    return root;
  }
};

// The quadruple with its signs that starts at bit 63 of window, with flags v w x y after a
// code word of length bits, as an entry of quadA or quadB.
uint16_t QuadEntry(uint64_t window, uint32_t flags, uint32_t length) {
  uint64_t signs = window << length;
  uint32_t values = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t flag = (flags >> (3 - i)) & 1u;
    const uint32_t negative = static_cast<uint32_t>(signs >> 63) & flag;
    values = values << 2 | (flag ? 1u + 2u * negative : 0u);
    signs <<= flag;
  }
  return static_cast<uint16_t>(values << 4 | (length + Ones(flags)));
}

void BuildQuads(HuffmanLookup* lookup, bool* fits) {
  for (uint32_t row = 0; row < 256; ++row) {
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t code = (row >> (6 - 2 * i)) & 3u;
      lookup->quadValues[row][i] = code == 1 ? 1 : code == 3 ? -1 : 0;
    }
  }
  const HuffmanLookupRoot root = lookup->roots[kHuffmanLookupRoots - 1];
  for (uint64_t index = 0; index < (1u << kHuffmanQuadBits); ++index) {
    const uint64_t window = index << (64 - kHuffmanQuadBits);
    const uint32_t leaf = root.width ? HuffmanLookupEntry(*lookup, root, window) : 0;
    const uint16_t entry = QuadEntry(window, HuffmanY(leaf), HuffmanCodeLength(leaf));
    if (root.width == 0 || (leaf & kHuffmanLink) || (entry & 15u) > kHuffmanQuadBits ||
        HuffmanCodeLength(leaf) == 0) {
      *fits = false;
    }
    lookup->quadA[index] = entry;
  }
  // Table B's four bits are the flags inverted.
  for (uint64_t index = 0; index < (1u << kHuffmanQuadBits); ++index) {
    const uint64_t window = index << (64 - kHuffmanQuadBits);
    lookup->quadB[index] = QuadEntry(window, ~static_cast<uint32_t>(window >> 60) & 15u, 4);
  }
}

HuffmanLookup Build() {
  HuffmanLookup lookup{};
  Builder builder{&lookup, 0, true, false};
  const HuffmanTable* tables[kHuffmanLookupRoots];
  for (uint32_t i = 0; i < 32; ++i)
    tables[i] = &HuffmanTables[i];
  tables[32] = &Count1TableA;
  for (uint32_t i = 0; i < kHuffmanLookupRoots; ++i) {
    const uint32_t* tree = tables[i]->tree;
    if (!tree) continue;
    builder.quads = i == kHuffmanLookupRoots - 1;
    // Tables that share a tree share its lookup table.
    uint32_t same = 0;
    while (same < i && tables[same]->tree != tree)
      ++same;
    lookup.roots[i] = same < i ? lookup.roots[same] : builder.Table(tree, 0, 0);
  }
  BuildQuads(&lookup, &builder.fits);
  lookup.complete = builder.fits ? 1u : 0u;
  return lookup;
}

} // namespace

const HuffmanLookup kHuffmanLookup = Build();
