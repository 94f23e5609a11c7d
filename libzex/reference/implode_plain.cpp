// SPDX-License-Identifier: MIT
// The plain Implode decoder (method 6): literals and copies out of a 4K or 8K window, with the
// literals, the copy lengths and the upper distance bits sent as Shannon-Fano codes.
//
// Two bits of the general purpose flags set the member up. Bit 1: 7 low distance bits (distances
// up to 8192) instead of 6 (up to 4096). Bit 2: a literal tree is present and the shortest copy is
// 3 bytes; without it literals are plain 8-bit values and the shortest copy is 2 bytes.
//
// The data opens with the code tables: the literal list (only with bit 2), then the length list
// and the distance list, for 256, 64 and 64 symbols. A list is run-length packed: 8 bits, the
// number of groups minus 1; then for each group 4 bits, the bit length minus 1, and 4 bits, the
// number of symbols minus 1, which get that bit length in symbol order from symbol 0. The entries
// are sorted by bit length, equal lengths keeping their symbol order, and built into a tree (see
// buildTree). A code is read one bit at a time from the root, 0 to the first child, 1 to the
// second, down to a leaf.
//
// Then, until the uncompressed size has been produced or the data is exhausted (both tested at
// the top of the loop only): a 1 bit and a literal, or a 0 bit and a copy: the low distance bits,
// the distance code (the high bits), and the length code, whose symbol 63 is followed by 8 bits
// that are added to it. A copy reads the window a byte before it writes one, forward, from
// (pendingCount - distance) modulo 8192; the window was zeroed for the member, so that the part
// of a copy that reaches back before the member's first byte is zeros. A copy is never cut short
// at the uncompressed size.
//
// A list whose groups cover fewer symbols than its tree has or more than 256, or whose bit
// lengths do not form a complete prefix code, gives the member up at once: only then does the
// construction give a tree whose walks stay inside it.
//
// The trees lie in the work area: the literal tree in region A, the length tree in B, the
// distance tree in C.

#include "libzex/bit_reader.h"
#include "libzex/output_window.h"
#include "libzex/reference/plain_decoders.h"
#include "libzex/zex_assert.h"

namespace zex {

namespace {

constexpr int MOST_LIST_ENTRIES = 256;
constexpr uint32_t COMPLETE_CODE = 1u << 16;  // the sum of 2^(16 - length) over a complete code

// One list of bit lengths, in symbol order as read, then in tree order once sorted.
struct BitLengths {
    uint8_t symbol[MOST_LIST_ENTRIES];
    uint8_t length[MOST_LIST_ENTRIES];  // 1 to 16
    int symbolCount;                    // n: 256, or 64
    int longest;                        // the largest length read, surplus entries included
};

struct Tree {
    TreeNode* nodes;
    int capacity;
    int built;  // nodes 0 to built - 1 exist
};

// Reads one list. False when its groups cover more than 256 entries (the reading stops at the
// group that overflows) or fewer than n. A list for a 64-symbol tree may cover up to 256: the
// surplus entries take no part in the tree, but their lengths count toward the longest.
bool readBitLengths(zex_decoder& d, BitLengths& list, int n) {
    list.symbolCount = n;
    list.longest = 0;
    int groups = takeBits(d, 8) + 1;
    int filled = 0;
    for (int g = 0; g < groups; ++g) {
        int length = takeBits(d, 4) + 1;
        int count = takeBits(d, 4) + 1;
        if (filled + count > MOST_LIST_ENTRIES) return false;
        if (length > list.longest) list.longest = length;
        for (int i = 0; i < count; ++i, ++filled) {
            list.symbol[filled] = static_cast<uint8_t>(filled);
            list.length[filled] = static_cast<uint8_t>(length);
        }
    }
    return filled >= n;
}

bool formsCompleteCode(const BitLengths& list) {
    uint32_t sum = 0;
    for (int i = 0; i < list.symbolCount; ++i) sum += COMPLETE_CODE >> list.length[i];
    return sum == COMPLETE_CODE;
}

// Insertion sort of entries 0 to n - 1: each entry moves down past every entry whose bit length
// is greater, so equal lengths keep their symbol order.
void sortByBitLength(BitLengths& list) {
    for (int i = 1; i < list.symbolCount; ++i) {
        uint8_t symbol = list.symbol[i];
        uint8_t length = list.length[i];
        int j = i;
        for (; j > 0 && list.length[j - 1] > length; --j) {
            list.symbol[j] = list.symbol[j - 1];
            list.length[j] = list.length[j - 1];
        }
        list.symbol[j] = symbol;
        list.length[j] = length;
    }
}

void setNode(Tree& tree, int index, unsigned first, unsigned second) {
    ZEX_ASSERT(index >= 0 && index < tree.capacity);
    tree.nodes[index].first = static_cast<uint16_t>(first);
    tree.nodes[index].second = static_cast<uint16_t>(second);
}

// Builds the tree from the deepest level up. For each bit length L from the longest down to 1:
// the leaves of length L are made, from the last sorted entry back (so from the highest symbol
// down), behind the inner nodes made for the level below; then, above length 1, all the nodes of
// the level are joined two by two, in their order, into new nodes (an odd one left over is not
// joined), which start the next level up. The root, node 0, joins the last two nodes made. For a
// complete code this gives each symbol its Shannon-Fano code, first bit at the root.
void buildTree(const BitLengths& list, Tree& tree) {
    int next = 1;
    int levelStart = 1;
    int cursor = list.symbolCount - 1;
    for (int length = list.longest; length >= 1; --length) {
        for (; cursor >= 0 && list.length[cursor] == length; --cursor) setNode(tree, next++, 0, list.symbol[cursor]);
        const int levelEnd = next;
        for (int k = levelStart; length > 1 && k <= levelEnd - 2; k += 2) setNode(tree, next++, k, k + 1);
        levelStart = levelEnd;
    }
    setNode(tree, 0, next - 2, next - 1);
    tree.built = next;
}

// Reads a list into the tree; false when the member has to be given up.
bool loadTree(zex_decoder& d, int n, Tree& tree) {
    BitLengths list;
    if (!readBitLengths(d, list, n) || !formsCompleteCode(list)) return false;
    sortByBitLength(list);
    buildTree(list, tree);
    return true;
}

// Walks from the root to a leaf, one bit per step; a node whose first word is 0 is a leaf, and
// its second word the symbol.
unsigned decodeSymbol(zex_decoder& d, const Tree& tree) {
    unsigned node = 0;
    while (tree.nodes[node].first != 0) {
        node = takeBits(d, 1) == 1 ? tree.nodes[node].second : tree.nodes[node].first;
        ZEX_ASSERT(node < static_cast<unsigned>(tree.built));
    }
    return tree.nodes[node].second;
}

struct Imploder {
    bool literalTreePresent;
    int lowDistanceBits;    // 7 or 6
    unsigned shortestCopy;  // 3 or 2
    Tree literals;
    Tree lengths;
    Tree distances;
};

// The settings from the flags, and the trees in the order of their lists; false when the member
// has to be given up.
bool setUp(zex_decoder& d, Imploder& m) {
    m.literalTreePresent = (d.member.flags & 4) != 0;
    m.lowDistanceBits = (d.member.flags & 2) != 0 ? 7 : 6;
    m.shortestCopy = m.literalTreePresent ? 3 : 2;
    m.literals = Tree{d.work.implode.literalTree, LITERAL_TREE_NODES, 0};
    m.lengths = Tree{d.work.implode.lengthTree, SMALL_TREE_NODES, 0};
    m.distances = Tree{d.work.implode.distanceTree, SMALL_TREE_NODES, 0};
    if (m.literalTreePresent && !loadTree(d, 256, m.literals)) return false;
    return loadTree(d, 64, m.lengths) && loadTree(d, 64, m.distances);
}

// One literal or one copy.
void decodeStep(zex_decoder& d, const Imploder& m, PlainTally* tally) {
    if (takeBits(d, 1) == 1) {
        unsigned literal = m.literalTreePresent ? decodeSymbol(d, m.literals) : takeBits(d, 8);
        putByte(d, static_cast<uint8_t>(literal));
        countStep(tally, d, literal);
        return;
    }
    unsigned low = takeBits(d, m.lowDistanceBits);
    unsigned high = decodeSymbol(d, m.distances);
    unsigned length = decodeSymbol(d, m.lengths);
    const unsigned symbols = high + length;
    if (length == 63) length += takeBits(d, 8);
    copyMatchPlainly(d, length + m.shortestCopy, ((high << m.lowDistanceBits) | low) + 1);
    countStep(tally, d, symbols);
}

}  // namespace

void runImplodePlain(zex_decoder& d, PlainTally* tally) {
    Imploder m;
    if (!setUp(d, m)) return;
    if (tally != nullptr) tally->tablesEnd = tally->bits = bitsTaken(d);
    const uint32_t size = d.member.uncompressedSize;
    while (!d.bits.inputExhausted && !d.sink.stopped && bytesProduced(d) < size) decodeStep(d, m, tally);
}

}  // namespace zex
