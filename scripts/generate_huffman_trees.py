#!/usr/bin/env python3
"""Writes layer3/huffman_trees.cpp: the Huffman decoding trees of the Layer III code tables.

Usage: scripts/generate_huffman_trees.py [HUFFMAN_TXT [OUTPUT]]

HUFFMAN_TXT defaults to ../shared/tables/huffman.txt and OUTPUT to layer3/huffman_trees.cpp,
both relative to the repository root. Standard library only.

Tree word format (see layer3/huffman_tables.h): an inner node has the forward distance to its
0-child in bits 0..7 (never 0) and to its 1-child in bits 8..15; a distance of 250 or more
lands on a relay word whose same byte holds the next distance. A leaf has bits 0..7 clear,
x in bits 12..15 and y in bits 8..11.

Layout: nodes in preorder with the 0-child right after its parent, so a 0 bit always steps
one word on. The 1-child of a node near the root can lie further away than a byte reaches;
such jumps go through relay words placed in between.
"""
import os
import sys

RELAY_MIN = 250  # a distance byte at or above this leads to a relay word
DISTANCE_MAX = 255

here = os.path.dirname(os.path.abspath(__file__))
root_dir = os.path.normpath(os.path.join(here, ".."))
source = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root_dir, "..", "shared", "tables",
                                                            "huffman.txt")
output = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root_dir, "layer3",
                                                            "huffman_trees.cpp")


def fail(message):
    sys.exit("generate_huffman_trees.py: " + message)


def parse(path):
    """Returns linbits, nocodes, shares, the big-value tables and the count1 tables."""
    linbits, nocodes, shares, tables, count1 = {}, set(), {}, {}, {}
    current = None
    with open(path) as f:
        for number, line in enumerate(f, 1):
            fields = line.split()
            if not fields or fields[0].startswith("#"):
                continue
            kind = fields[0]
            if kind == "linbits":
                linbits[int(fields[1])] = int(fields[2])
                current = None
            elif kind == "nocodes":
                nocodes.add(int(fields[1]))
                current = None
            elif kind == "shares":
                shares[int(fields[1])] = int(fields[2])
                current = None
            elif kind == "table":
                n, xdim, ydim = (int(v) for v in fields[1:4])
                current = tables[n] = {"xdim": xdim, "ydim": ydim, "codes": []}
            elif kind == "count1":
                current = count1[fields[1]] = {"codes": []}
            elif current is not None:
                values = [int(v) for v in fields[:-2]]
                length, code = int(fields[-2]), fields[-1]
                if len(code) != length or set(code) - {"0", "1"}:
                    fail("%s:%d: bad code word" % (path, number))
                current["codes"].append((values, code))
            else:
                fail("%s:%d: unexpected line" % (path, number))
    return linbits, nocodes, shares, tables, count1


class Node:
    def __init__(self):
        self.children = [None, None]
        self.leaf = None  # the leaf word, for leaves


class Relay:
    """A relay word on the far jump of one node's child; only the byte of that bit is used."""

    def __init__(self, bit):
        self.bit = bit


def build_trie(codes):
    """codes: list of (leaf word, code string). Checks the code is prefix-free and complete."""
    root = Node()
    for word, code in codes:
        node = root
        for digit in code:
            if node.leaf is not None:
                fail("code %s extends another code word" % code)
            bit = int(digit)
            if node.children[bit] is None:
                node.children[bit] = Node()
            node = node.children[bit]
        if node.leaf is not None or node.children != [None, None]:
            fail("code %s is not prefix-free" % code)
        node.leaf = word

    def check(node):
        if node.leaf is not None:
            return 1
        if None in node.children:
            fail("incomplete code: an inner node lacks a child")
        return check(node.children[0]) + check(node.children[1])

    if check(root) != len(codes):
        fail("leaf count mismatch")
    return root


def layout(root):
    """Returns the list of words (Node or Relay) of the tree, relays included."""
    items = []

    def preorder(node):
        items.append(node)
        if node.leaf is None:
            preorder(node.children[0])
            preorder(node.children[1])

    preorder(root)
    # chains[(node, bit)]: the relays between node and that child, in order.
    chains = {}
    while True:
        position = {id(item): i for i, item in enumerate(items)}
        broken = None
        for item in items:
            if not isinstance(item, Node) or item.leaf is not None:
                continue
            for bit in (0, 1):
                here_ = position[id(item)]
                hops = chains.get((item, bit), []) + [item.children[bit]]
                ok = True
                for i, hop in enumerate(hops):
                    distance = position[id(hop)] - here_
                    last = i == len(hops) - 1
                    if last and not 1 <= distance < RELAY_MIN:
                        ok = False
                    if not last and not RELAY_MIN <= distance <= DISTANCE_MAX:
                        ok = False
                    here_ = position[id(hop)]
                if not ok:
                    broken = (item, bit)
                    break
            if broken:
                break
        if broken is None:
            break
        # Rebuild the chain: a relay every RELAY_MIN words until the child is in reach. Each
        # insertion moves later words on, so everything is checked again afterwards.
        node, bit = broken
        for relay in chains.pop(broken, []):
            items.remove(relay)
        chain = []
        start = items.index(node)
        target = node.children[bit]
        while items.index(target) - start >= RELAY_MIN:
            relay = Relay(bit)
            start += RELAY_MIN
            items.insert(start, relay)
            chain.append(relay)
        chains[broken] = chain

    words = [0] * len(items)
    position = {id(item): i for i, item in enumerate(items)}
    for (node, bit), chain in chains.items():
        hops = [node] + chain + [node.children[bit]]
        for a, b in zip(hops, hops[1:]):
            if isinstance(a, Relay):
                words[position[id(a)]] |= (position[id(b)] - position[id(a)]) << (8 * bit)
    for i, item in enumerate(items):
        if isinstance(item, Relay):
            continue
        if item.leaf is not None:
            words[i] = item.leaf
            continue
        for bit in (0, 1):
            chain = chains.get((item, bit), [])
            first = chain[0] if chain else item.children[bit]
            words[i] |= (position[id(first)] - i) << (8 * bit)
    relays = sum(1 for item in items if isinstance(item, Relay))
    return words, relays


def walk(words, code):
    """Decodes one code word through the generated tree, as the decoder does."""
    index = 0
    used = 0
    while words[index] & 0xFF:
        if used == len(code):
            fail("code %s ends inside the tree" % code)
        bit = int(code[used])
        used += 1
        distance = (words[index] >> (8 * bit)) & 0xFF
        index += distance
        while distance >= RELAY_MIN:
            distance = (words[index] >> (8 * bit)) & 0xFF
            index += distance
    if used != len(code):
        fail("code %s leaves bits over" % code)
    return words[index]


def make_tree(codes):
    root = build_trie(codes)
    words, relays = layout(root)
    if len(words) != 2 * len(codes) - 1 + relays:
        fail("word count mismatch")
    for word, code in codes:
        if walk(words, code) != word:
            fail("code %s does not decode to its value" % code)
    for word in words:
        if word > 0xFFFF:
            fail("word out of range")
    return words, relays


linbits, nocodes, shares, tables, count1 = parse(source)
if sorted(linbits) != list(range(32)):
    fail("linbits must be given for tables 0..31")
if set(tables) | nocodes | set(shares) != set(range(32)):
    fail("tables 0..31 must each have codes, no codes or a shared code")
if "A" not in count1:
    fail("count1 table A missing")

trees = {}  # table number -> (words, relays)
for n, table in sorted(tables.items()):
    xdim, ydim = table["xdim"], table["ydim"]
    if len(table["codes"]) != xdim * ydim or max(xdim, ydim) > 16:
        fail("table %d: wrong number of codes" % n)
    codes = []
    for values, code in table["codes"]:
        x, y = values
        if not (0 <= x < xdim and 0 <= y < ydim):
            fail("table %d: value out of range" % n)
        codes.append(((x << 12) | (y << 8), code))
    trees[n] = make_tree(codes)

count1_codes = []
for values, code in count1["A"]["codes"]:
    v, w, x, y = values
    count1_codes.append((((v << 3) | (w << 2) | (x << 1) | y) << 8, code))
if len(count1_codes) != 16:
    fail("count1 table A must have 16 codes")
count1_tree = make_tree(count1_codes)


def emit_array(out, name, words, relays):
    note = " (%d relay word%s)" % (relays, "" if relays == 1 else "s") if relays else ""
    out.append("// %d words%s." % (len(words), note))
    out.append("const uint32_t %s[%d] = {" % (name, len(words)))
    per_line = 8
    for i in range(0, len(words), per_line):
        out.append("    " + " ".join("0x%04x," % w for w in words[i:i + per_line]))
    out.append("};")
    out.append("")


out = []
out.append("// Generated by scripts/generate_huffman_trees.py from the Layer III Huffman code tables")
out.append("// (huffman.txt of the shared constant tables). Do not edit by hand; run the script.")
out.append('#include "layer3/huffman_tables.h"')
out.append("")
out.append("// clang-format off")
out.append("namespace {")
out.append("")
for n in sorted(trees):
    emit_array(out, "kTree%d" % n, *trees[n])
emit_array(out, "kTreeCount1A", *count1_tree)
out.append("} // namespace")
out.append("")
out.append("// Indexed by table_select; 17..23 use the codes of 16 and 25..31 those of 24.")
out.append("const HuffmanTable HuffmanTables[32] = {")
for n in range(32):
    base = shares.get(n, n)
    if n in nocodes:
        out.append("    {%d, 0, 0, nullptr}, // %d: no codes" % (linbits[n], n))
        continue
    table = tables[base]
    comment = " // %d" % n if base == n else " // %d: codes of %d" % (n, base)
    out.append("    {%d, %d, %d, kTree%d},%s" % (linbits[n], table["xdim"], table["ydim"], base,
                                                comment))
out.append("};")
out.append("")
out.append("// Count1 table A: the leaf's y field holds v w x y, v in its top bit.")
out.append("const HuffmanTable Count1TableA = {0, 1, 16, kTreeCount1A};")
out.append("// clang-format on")

text = "\n".join(out) + "\n"
with open(output, "w") as f:
    f.write(text)
