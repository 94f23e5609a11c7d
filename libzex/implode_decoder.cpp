// SPDX-License-Identifier: MIT
// Method 6, Imploded: literals and copies out of a 4K or 8K window, with the literals, the copy
// lengths and the upper distance bits sent as Shannon-Fano codes. The code tables arrive as
// run-length packed lists of bit lengths; each becomes an explicit tree.
//
// This is the fast form. It looks codes up in tables built from the trees, several bits at a
// time, from a 64-bit buffer filled straight from the bytes the bit reader lends; it hands every
// step it cannot finish inside them to its careful step, which walks the trees one bit at a time
// through the bit reader. It is held to the plain form in reference/implode_plain.cpp: both leave
// the same output, the same bit reader state and the same input position behind, for damaged
// data too.

#include <cstdint>
#include <cstring>

#include "libzex/bit_reader.h"
#include "libzex/decoders.h"
#include "libzex/output_window.h"

namespace zex {
ZEX_MACHINE_LEVEL_BEGIN

namespace {

// One tree's bit lengths (a BitLengthTable): filled in symbol order from the data, then sorted by
// bit length. A list for a 64-symbol tree may cover up to 256 symbols; the entries past the
// symbol count are kept but take no part.

constexpr int LITERAL_SYMBOLS = 256;
constexpr int LENGTH_SYMBOLS = 64;
constexpr int DISTANCE_SYMBOLS = 64;
constexpr uint32_t COMPLETE_CODE = 1u << 16;  // the Kraft sum of a complete code, in 1/65536 units

// Why a member is given up while its trees are read.
constexpr const char* TOO_FEW_LENGTHS = "Implode: a bit-length list that covers too few symbols";
constexpr const char* TOO_MANY_LENGTHS = "Implode: a bit-length list that covers more than 256 symbols";
constexpr const char* OVERSUBSCRIBED = "Implode: bit lengths that over-subscribe a code";
constexpr const char* INCOMPLETE = "Implode: bit lengths that leave a code incomplete";

// Reads one list of bit lengths into table. Null, or the reason to give the member up: its
// groups cover fewer than n symbols or more than the 256 the table holds.
const char* readBitLengths(zex_decoder& d, BitLengthTable* table, int n) {
    table->symbolCount = static_cast<uint16_t>(n);
    table->longestBitLength = 0;
    int groups = takeBits(d, 8) + 1;
    int filled = 0;
    for (int g = 0; g < groups; ++g) {
        int bitLength = takeBits(d, 4) + 1;
        int count = takeBits(d, 4) + 1;
        if (filled + count > 256) return TOO_MANY_LENGTHS;
        if (bitLength > table->longestBitLength) table->longestBitLength = static_cast<uint16_t>(bitLength);
        for (int i = 0; i < count; ++i, ++filled) {
            table->entries[filled].symbol = static_cast<uint8_t>(filled);
            table->entries[filled].bitLength = static_cast<uint8_t>(bitLength);
        }
    }
    return filled >= n ? nullptr : TOO_FEW_LENGTHS;
}

// The n bit lengths must describe a complete prefix code: the sum of 2^-length over the n
// symbols is exactly 1. Only then does the construction join every node of every depth and
// end with exactly two nodes at depth 1 under the root; an over-subscribed set would lose
// symbols and an incomplete one would leave codes that lead nowhere. Null, or the reason.
const char* checkCompleteCode(const BitLengthTable* table) {
    uint32_t sum = 0;
    for (int i = 0; i < table->symbolCount; ++i) sum += COMPLETE_CODE >> table->entries[i].bitLength;
    if (sum == COMPLETE_CODE) return nullptr;
    return sum > COMPLETE_CODE ? OVERSUBSCRIBED : INCOMPLETE;
}

// Copies items 0 to n - 1 into sorted, ordered by their lengths (0 to MAX_LENGTH), equal lengths
// keeping their order: a counting sort, stable, so the order is that of an insertion sort that
// moves each item down past every item with a greater length.
template <int MAX_LENGTH, typename Item, typename LengthOf>
void sortByLength(const Item* items, int n, Item* sorted, LengthOf lengthOf) {
    int next[MAX_LENGTH + 2] = {};  // next[L + 1] counts length L, then next[L] is where it goes
    for (int i = 0; i < n; ++i) ++next[lengthOf(items[i]) + 1];
    for (int length = 1; length < MAX_LENGTH + 2; ++length) next[length] += next[length - 1];
    for (int i = 0; i < n; ++i) sorted[next[lengthOf(items[i])]++] = items[i];
}

// Orders the entries by bit length, equal bit lengths keeping their symbol order.
void sortByBitLength(BitLengthTable* table) {
    BitLengthEntry sorted[256];
    sortByLength<16>(table->entries, table->symbolCount, sorted,
                     [](const BitLengthEntry& e) { return static_cast<int>(e.bitLength); });
    memcpy(table->entries, sorted, sizeof(BitLengthEntry) * static_cast<size_t>(table->symbolCount));
}

// Builds the tree from the longest bit length up to the root: at each depth the leaves of that
// length are added behind the inner nodes made for the depth below, then all of them are joined
// two by two into the nodes of the next depth up. Node 0, the root, joins the last two nodes.
void buildTree(const BitLengthTable* table, TreeNode* tree) {
    const BitLengthEntry* entries = table->entries;
    int next = 1;
    int levelStart = 1;
    int cursor = table->symbolCount - 1;
    for (int bitLength = table->longestBitLength; bitLength >= 1; --bitLength) {
        while (cursor >= 0 && entries[cursor].bitLength == bitLength) {
            tree[next].first = 0;
            tree[next].second = entries[cursor].symbol;
            ++next;
            --cursor;
        }
        int levelEnd = next;
        if (bitLength > 1) {
            for (int k = levelStart; k <= levelEnd - 2; k += 2) {
                tree[next].first = static_cast<uint16_t>(k);
                tree[next].second = static_cast<uint16_t>(k + 1);
                ++next;
            }
        }
        levelStart = levelEnd;
    }
    tree[0].first = static_cast<uint16_t>(next - 2);
    tree[0].second = static_cast<uint16_t>(next - 1);
}

// Reads, checks, sorts and builds one tree; false when the member has to be given up, with the
// reason noted.
bool loadTree(zex_decoder& d, BitLengthTable* table, int n, TreeNode* tree) {
    const char* damage = readBitLengths(d, table, n);
    if (damage == nullptr) damage = checkCompleteCode(table);
    if (damage != nullptr) {
        noteDamage(d, damage);
        return false;
    }
    sortByBitLength(table);
    buildTree(table, tree);
    return true;
}

// The member's settings from the general purpose flags, and its three trees.
struct MemberSettings {
    bool literalTreePresent;
    int lowDistanceBits;    // 7 or 6
    uint32_t shortestCopy;  // 3 or 2
    const TreeNode* literalTree;
    const TreeNode* lengthTree;
    const TreeNode* distanceTree;
};

// The member's settings from its flags, and where its trees lie.
MemberSettings settingsOf(zex_decoder& d) {
    MemberSettings m;
    m.literalTreePresent = (d.member.flags & 4) != 0;
    m.lowDistanceBits = (d.member.flags & 2) ? 7 : 6;
    m.shortestCopy = m.literalTreePresent ? 3 : 2;
    m.literalTree = d.work.implode.literalTree;
    m.lengthTree = d.work.implode.lengthTree;
    m.distanceTree = d.work.implode.distanceTree;
    return m;
}

// Takes the settings and loads the trees; false when the member has to be given up.
bool setUpMember(zex_decoder& d, MemberSettings* m) {
    d.tablesOwner = TablesOwner::IMPLODE;
    ImplodeTables& t = d.tables.implode;
    *m = settingsOf(d);
    TreeNode* const literalTree = d.work.implode.literalTree;
    TreeNode* const lengthTree = d.work.implode.lengthTree;
    TreeNode* const distanceTree = d.work.implode.distanceTree;
    if (m->literalTreePresent && !loadTree(d, &t.literalLengths, LITERAL_SYMBOLS, literalTree)) return false;
    if (!loadTree(d, &t.lengthLengths, LENGTH_SYMBOLS, lengthTree)) return false;
    return loadTree(d, &t.distanceLengths, DISTANCE_SYMBOLS, distanceTree);
}

// A node as one 32-bit value, the first word in the low half.
inline uint32_t nodeWord(const TreeNode* tree, unsigned index) {
    return tree[index].first | (static_cast<uint32_t>(tree[index].second) << 16);
}

// ---------------------------------------------------------------------------------------------
// The fast form's careful step, for the steps the fast loop cannot finish inside the lent bytes:
// every bit through takeBits, every code walked through its tree, and a copy that reaches the
// window's end cut there, its rest left as the pending copy.

unsigned walkTree(zex_decoder& d, const TreeNode* tree) {
    const TreeNode* node = tree;
    while (node->first != 0) node = tree + (takeBits(d, 1) ? node->second : node->first);
    return node->second;
}

[[gnu::noinline]] uint32_t stepCarefully(zex_decoder& d, const MemberSettings& m, uint32_t pending) {
    if (takeBits(d, 1)) {
        unsigned literal = m.literalTreePresent ? walkTree(d, m.literalTree) : takeBits(d, 8);
        d.sink.window[pending] = static_cast<uint8_t>(literal);
        return pending + 1;
    }
    uint32_t low = takeBits(d, m.lowDistanceBits);
    uint32_t high = walkTree(d, m.distanceTree);
    uint32_t length = walkTree(d, m.lengthTree);
    if (length == 63) length += takeBits(d, 8);
    return copyMatchCarefully(d, pending, ((high << m.lowDistanceBits) | low) + 1, length + m.shortestCopy);
}

// ---------------------------------------------------------------------------------------------
// Code tables.
//
// A table is indexed by the next TABLE_BITS bits of the data, the first bit of the data in bit 0
// of the index (the bit that chooses the root's branch). An entry holds, for a code of at most
// TABLE_BITS bits, its symbol and its length (1 to 16); for a longer code, length 0 and the
// inner node reached after TABLE_BITS bits, from which the code goes on one bit at a time.
//
//   bits 0 to 4   the code's length, or 0 for a longer code
//   bits 5 to 15  the symbol, or the node
constexpr unsigned ENTRY_LENGTH_BITS = 5;
constexpr unsigned ENTRY_LENGTH_MASK = (1u << ENTRY_LENGTH_BITS) - 1;
// The bit budget: the longest code length with a flag bit before it, and the most nodes a tree
// of 256 symbols has.
static_assert(1 + 16 <= ENTRY_LENGTH_MASK);
static_assert(2 * LITERAL_SYMBOLS - 1 <= 1 << (16 - ENTRY_LENGTH_BITS));

constexpr uint16_t leafEntry(unsigned symbol, unsigned length) {
    return static_cast<uint16_t>(symbol << ENTRY_LENGTH_BITS | length);
}
constexpr uint16_t nodeEntry(unsigned node) { return static_cast<uint16_t>(node << ENTRY_LENGTH_BITS); }
constexpr unsigned entryLength(unsigned entry) { return entry & ENTRY_LENGTH_MASK; }
constexpr unsigned entrySymbolOrNode(unsigned entry) { return entry >> ENTRY_LENGTH_BITS; }

// The tables (ImplodeTables) have LITERAL_TABLE_BITS, LENGTH_TABLE_BITS and DISTANCE_TABLE_BITS
// bits of index. The literal table's lengths count the literal's flag bit as well (2 to 17), so
// that one shift takes both (decodeLiteral).

// Fills the entries of the subtree at node, reached by the depth bits of prefix. The trees are
// complete, so every index ends in a leaf or at an inner node TABLE_BITS deep, and the root is
// an inner node. A leaf's length counts the bits that come before the code as well (lead): the
// literal table's lengths count the literal's flag bit.
void fillTable(const TreeNode* tree, unsigned node, int depth, unsigned prefix, uint16_t* table, int tableBits,
               int lead = 0) {
    const TreeNode& t = tree[node];
    if (t.first == 0) {
        uint16_t entry = leafEntry(t.second, static_cast<unsigned>(depth + lead));
        for (unsigned i = prefix; i < (1u << tableBits); i += 1u << depth) table[i] = entry;
    } else if (depth == tableBits) {
        table[prefix] = nodeEntry(node);
    } else {
        fillTable(tree, t.first, depth + 1, prefix, table, tableBits, lead);
        fillTable(tree, t.second, depth + 1, prefix | (1u << depth), table, tableBits, lead);
    }
}

// The rest of a code longer than a table: symbol | bits taken << 16.
[[gnu::noinline]] uint32_t walkLongCode(const TreeNode* tree, unsigned node, uint64_t bits) {
    uint32_t word = nodeWord(tree, node);
    uint32_t taken = 0;
    while ((word & 0xFFFF) != 0) {
        unsigned bit = bits & 1;
        bits >>= 1;
        ++taken;
        const unsigned child = (word >> (bit << 4)) & 0xFFFF;
        // A complete code of at most 256 symbols has at most 511 nodes, and none longer than 16
        // bits.
        ZEX_ASSERT(child < 2 * LITERAL_SYMBOLS - 1 && taken <= 16);
        word = nodeWord(tree, child);
    }
    return (word >> 16) | (taken << 16);
}

// A code longer than its table, whose entry names the inner node its first TABLE_BITS bits lead
// to: those bits and the LEAD bits before them (a literal's flag bit) are taken, and the tree is
// walked from that node for the rest.
template <int TABLE_BITS, int LEAD = 0>
inline unsigned decodeLongCode(unsigned entry, const TreeNode* tree, uint64_t& bits, int& count) {
    bits >>= LEAD + TABLE_BITS;
    uint32_t walked = walkLongCode(tree, entrySymbolOrNode(entry), bits);
    unsigned taken = walked >> 16;
    bits >>= taken;
    count -= LEAD + TABLE_BITS + static_cast<int>(taken);
    return walked & 0xFFFF;
}

template <int TABLE_BITS>
inline unsigned tableDecode(const uint16_t* table, const TreeNode* tree, uint64_t& bits, int& count) {
    unsigned entry = table[bits & ((1u << TABLE_BITS) - 1)];
    unsigned length = entryLength(entry);
    if (length != 0) [[likely]] {
        bits >>= length;
        count -= static_cast<int>(length);
        return entrySymbolOrNode(entry);
    }
    return decodeLongCode<TABLE_BITS>(entry, tree, bits, count);
}

// A literal and its flag bit, which is still bit 0 of bits: with a literal tree, one lookup in
// the literal table takes both, else the flag and eight plain bits.
template <bool LITERAL_TREE>
inline uint8_t decodeLiteral(const uint16_t* table, const TreeNode* tree, uint64_t& bits, int& count) {
    if constexpr (LITERAL_TREE) {
        // The table is indexed by the bits after the flag, and its entries are two bytes: the
        // byte offset of an entry, twice its index, is those bits masked where they stand.
        static_assert(sizeof(*table) == 2);
        constexpr uint64_t OFFSET_MASK = ((uint64_t{1} << LITERAL_TABLE_BITS) - 1) << 1;
        uint16_t entry;
        memcpy(&entry, reinterpret_cast<const uint8_t*>(table) + (bits & OFFSET_MASK), sizeof entry);
        unsigned length = entryLength(entry);  // the flag bit's and the code's
        if (length != 0) [[likely]] {
            bits >>= length;
            count -= static_cast<int>(length);
            return static_cast<uint8_t>(entrySymbolOrNode(entry));
        }
        return static_cast<uint8_t>(decodeLongCode<LITERAL_TABLE_BITS, 1>(entry, tree, bits, count));
    } else {
        auto literal = static_cast<uint8_t>(bits >> 1);
        bits >>= 9;
        count -= 9;
        return literal;
    }
}

// A copy's distance and length, after its flag bit: the low distance bits as they are, the
// upper ones and the length by their tables, and for the longest length code an extra 8 bits;
// the shortest copy is 3 bytes with a literal tree, else 2.
struct Copy {
    uint32_t distance;
    uint32_t length;
};

template <bool LITERAL_TREE, int LOW_BITS>
inline Copy decodeCopy(const uint16_t* distanceTable, const TreeNode* distanceTree, const uint16_t* lengthTable,
                       const TreeNode* lengthTree, uint64_t& bits, int& count) {
    uint32_t low = static_cast<uint32_t>(bits & ((1u << LOW_BITS) - 1));
    bits >>= LOW_BITS;
    count -= LOW_BITS;
    uint32_t high = tableDecode<DISTANCE_TABLE_BITS>(distanceTable, distanceTree, bits, count);
    uint32_t length = tableDecode<LENGTH_TABLE_BITS>(lengthTable, lengthTree, bits, count);
    if (length == 63) {
        length += bits & 0xFF;
        bits >>= 8;
        count -= 8;
    }
    return Copy{((high << LOW_BITS) | low) + 1, length + (LITERAL_TREE ? 3 : 2)};
}

// The copy table answers a copy's distance code and length code, which follow each other in the
// data, with one lookup where the two fit in its COPY_TABLE_BITS bits together; the length code's
// lookup then need not wait for the distance code's. It is indexed as the code tables are, by
// the bits after the low distance bits, and an entry holds
//
//   bits 0 to 3    the bits of the two codes together, or 0 where they do not both fit
//   bits 4 to 9    the distance symbol (the upper distance bits)
//   bits 10 to 15  the length symbol
//
// Each code takes a bit at least, so a pair takes 2 bits or more and 0 is free to mark the rest.
constexpr unsigned PAIR_BITS_MASK = 15;
static_assert(COPY_TABLE_BITS <= PAIR_BITS_MASK && DISTANCE_SYMBOLS == 64 && LENGTH_SYMBOLS == 64);

constexpr uint16_t pairEntry(unsigned distanceSymbol, unsigned lengthSymbol, unsigned bits) {
    return static_cast<uint16_t>(lengthSymbol << 10 | distanceSymbol << 4 | bits);
}

// The codes of a tree no longer than the copy table's bits, by their bit length: each code's bits
// (the first in bit 0), its length and its symbol.
struct ShortCode {
    uint16_t bits;
    uint8_t length;
    uint8_t symbol;
};
struct ShortCodes {
    ShortCode codes[DISTANCE_SYMBOLS];
    int count;
};

void listShortCodes(const TreeNode* tree, unsigned node, unsigned depth, unsigned prefix, ShortCodes* list) {
    const TreeNode& t = tree[node];
    if (t.first == 0) {
        ZEX_ASSERT(list->count < DISTANCE_SYMBOLS);  // a 64-symbol tree has 64 leaves
        list->codes[list->count++] =
            ShortCode{static_cast<uint16_t>(prefix), static_cast<uint8_t>(depth), static_cast<uint8_t>(t.second)};
    } else if (depth < COPY_TABLE_BITS) {
        listShortCodes(tree, t.first, depth + 1, prefix, list);
        listShortCodes(tree, t.second, depth + 1, prefix | (1u << depth), list);
    }
}

// The list of a tree's short codes, the shorter codes first.
ShortCodes shortCodesOf(const TreeNode* tree) {
    ShortCodes found;
    found.count = 0;
    listShortCodes(tree, 0, 0, 0, &found);
    ShortCodes sorted;
    sorted.count = found.count;
    sortByLength<COPY_TABLE_BITS>(found.codes, found.count, sorted.codes,
                                  [](const ShortCode& c) { return static_cast<int>(c.length); });
    return sorted;
}

// The copy table's pairs take about as many instructions to fill as a few thousand bytes of
// output take to decode, and save a few on every copy: they are filled for members of at least
// this many bytes. A shorter member finds every entry 0 and decodes each code by its own table.
constexpr uint32_t COPY_TABLE_WORTH = 16384;

// Fills the copy table from the two trees: for each pair of a distance code and a length code
// that fit together, every index that begins with the distance code's bits and then the length
// code's. The other entries are left as they are, 0.
void fillCopyTable(const TreeNode* distanceTree, const TreeNode* lengthTree, uint16_t* copyTable) {
    ShortCodes distances;
    distances.count = 0;
    listShortCodes(distanceTree, 0, 0, 0, &distances);
    const ShortCodes lengths = shortCodesOf(lengthTree);
    for (int i = 0; i < distances.count; ++i) {
        const ShortCode d = distances.codes[i];
        for (int j = 0; j < lengths.count && d.length + lengths.codes[j].length <= COPY_TABLE_BITS; ++j) {
            const ShortCode l = lengths.codes[j];
            const unsigned bits = d.length + l.length;
            const uint16_t entry = pairEntry(d.symbol, l.symbol, bits);
            for (unsigned k = d.bits | static_cast<unsigned>(l.bits) << d.length; k < (1u << COPY_TABLE_BITS);
                 k += 1u << bits)
                copyTable[k] = entry;
        }
    }
}

// decodeCopy by the copy table where the pair fits in it; the same bits taken, the same copy.
template <bool LITERAL_TREE, int LOW_BITS>
inline Copy decodeCopyByPair(const uint16_t* copyTable, const uint16_t* distanceTable, const TreeNode* distanceTree,
                             const uint16_t* lengthTable, const TreeNode* lengthTree, uint64_t& bits, int& count) {
    uint32_t low = static_cast<uint32_t>(bits & ((1u << LOW_BITS) - 1));
    bits >>= LOW_BITS;
    count -= LOW_BITS;
    const unsigned pair = copyTable[bits & ((1u << COPY_TABLE_BITS) - 1)];
    const unsigned pairBits = pair & PAIR_BITS_MASK;
    uint32_t high;
    uint32_t length;
    if (pairBits != 0) [[likely]] {
        bits >>= pairBits;
        count -= static_cast<int>(pairBits);
        high = (pair >> 4) & (DISTANCE_SYMBOLS - 1);
        length = pair >> 10;
    } else {
        high = tableDecode<DISTANCE_TABLE_BITS>(distanceTable, distanceTree, bits, count);
        length = tableDecode<LENGTH_TABLE_BITS>(lengthTable, lengthTree, bits, count);
    }
    if (length == 63) {
        length += bits & 0xFF;
        bits >>= 8;
        count -= 8;
    }
    return Copy{((high << LOW_BITS) | low) + 1, length + (LITERAL_TREE ? 3 : 2)};
}

// ---------------------------------------------------------------------------------------------
// The fast loop.

// The most a step writes: the longest copy, 63 + 255 plus the shortest copy of 3.
constexpr int64_t LONGEST_STEP_OUTPUT = 63 + 255 + 3;

// Below this count of output in the window, any step fits before the flush point and the end of
// the member's output (room).
inline int64_t fastLimit(int64_t room) { return (room < WINDOW_SIZE ? room : WINDOW_SIZE) - LONGEST_STEP_OUTPUT; }

// The bits of the data from the bit reader's position on sit in a 64-bit buffer, filled two
// bytes at a time from the bytes the bit reader lends, ahead of the bit reader. As long as every
// two-byte refill of the plain loop finds both bytes, its state after p bits depends on p
// alone: ceil(p / 16) byte pairs fetched and the bits up to their end in bitBuffer. A step runs
// here when the buffer holds all of its bits, read from the lent bytes; the state settled
// afterwards is then exactly the plain loop's. Any other step goes to the plain loop.
//
// It runs until the window is full (false) or the member has ended (true): the uncompressed size
// produced, or the data used up.
template <bool LITERAL_TREE, int LOW_BITS>
ZEX_OWN_LOOP bool decodeWithTables(zex_decoder& d, const MemberSettings& m) {
    constexpr int MOST_BITS_OF_A_STEP = 1 + LOW_BITS + 16 + 16 + 8;
    // The farthest a copy reaches: 4K or 8K, the window of the member's flags.
    constexpr uint32_t FARTHEST_COPY = uint32_t{DISTANCE_SYMBOLS} << LOW_BITS;
    static_assert(MOST_BITS_OF_A_STEP <= 48);
    const TreeNode* const literalTree = m.literalTree;
    const TreeNode* const lengthTree = m.lengthTree;
    const TreeNode* const distanceTree = m.distanceTree;
    const ImplodeTables& t = d.tables.implode;
    const uint16_t* const literalTable = t.literalTable;
    const uint16_t* const lengthTable = t.lengthTable;
    const uint16_t* const distanceTable = t.distanceTable;
    const uint16_t* const copyTable = t.copyTable;
    uint8_t* const window = d.sink.window;
    const int64_t size = d.member.uncompressedSize;
    uint32_t pending = d.sink.pendingCount;
    // The output ends once pending reaches room.
    const int64_t room = size - static_cast<int64_t>(d.sink.flushedCount);

    while (!d.bits.inputExhausted && pending < room && pending < WINDOW_SIZE) {
        if (d.bits.bitCount >= 0) {
            Lookahead a = lendLookahead(d);
            // Bits from count up are either 0 or the data's next bits, never anything else.
            uint64_t& bits = a.bits;
            int& count = a.count;
            // Any step that starts below it fits before the flush point and the end of the output.
            const int64_t openRoadEnd = fastLimit(room);
            do {
                while (canRefill(a) && static_cast<int64_t>(pending) < openRoadEnd) {
                    // The open road: the buffer is filled to 56 bits or more, above what any step
                    // takes, and the output of any step fits before the flush point and the end
                    // of the member, so the step needs none of the checks below. The load takes
                    // whole bytes; the bits it brings above the count are the data's next ones.
                    refillLookahead(a);
                    if (bits & 1) {
                        // A literal takes at most 17 bits, so a second one still finds its bits.
                        window[pending++] = decodeLiteral<LITERAL_TREE>(literalTable, literalTree, bits, count);
                        if (bits & 1) {
                            window[pending++] = decodeLiteral<LITERAL_TREE>(literalTable, literalTree, bits, count);
                        }
                        continue;
                    }
                    bits >>= 1;
                    --count;
                    const auto [distance, length] = decodeCopyByPair<LITERAL_TREE, LOW_BITS>(
                        copyTable, distanceTable, distanceTree, lengthTable, lengthTree, bits, count);
                    uint32_t source = (pending - distance) & WINDOW_MASK;
                    if (source + length <= WINDOW_SIZE) {
                        copyMatch<FARTHEST_COPY>(window, pending, source, length);
                        pending += length;
                    } else {
                        // The source runs over the end of the window (the output cannot).
                        pending = copyMatchCarefully(d, pending, distance, length);
                    }
                    ZEX_ASSERT(pending <= room && pending <= WINDOW_SIZE);  // the step fit below fastLimit
                }
                if (count < 48) {
                    if (canRefill(a)) {
                        refillLookahead(a);
                    } else {
                        refillLookaheadCarefully(a);
                    }
                }
                // The step is decoded on copies; it counts only if it needed no more than count bits.
                uint64_t b = bits;
                int n = count;
                if (b & 1) {
                    uint8_t literal = decodeLiteral<LITERAL_TREE>(literalTable, literalTree, b, n);
                    if (n < 0) break;
                    bits = b;
                    count = n;
                    window[pending++] = literal;
                    continue;
                }
                b >>= 1;
                --n;
                const auto [distance, length] =
                    decodeCopy<LITERAL_TREE, LOW_BITS>(distanceTable, distanceTree, lengthTable, lengthTree, b, n);
                if (n < 0) break;
                bits = b;
                count = n;
                uint32_t source = (pending - distance) & WINDOW_MASK;
                if (source + length <= WINDOW_SIZE && pending + length < WINDOW_SIZE) {
                    copyMatch<FARTHEST_COPY>(window, pending, source, length);
                    pending += length;
                } else {
                    pending = copyMatchCarefully(d, pending, distance, length);
                }
            } while (pending < room && pending < WINDOW_SIZE);

            // The bit reader as takeBits would have left it: the pairs it would not have
            // fetched yet are given back.
            settleLookahead(d, a);
            if (pending >= room || pending == WINDOW_SIZE) break;
        }
        pending = stepCarefully(d, m, pending);
    }
    d.sink.pendingCount = pending;
    // A full window with nothing pending at the member's end ends the member too.
    return d.progress.copy.left == 0 && (pending >= room || d.bits.inputExhausted);
}

}  // namespace

bool resumeImplode(zex_decoder& d) {
    MemberProgress& p = d.progress;
    MemberSettings m = settingsOf(d);
    if (p.phase == MemberPhase::START) {
        p.phase = MemberPhase::RUNNING;
        if (!setUpMember(d, &m)) return true;
        ImplodeTables& t = d.tables.implode;
        if (m.literalTreePresent) fillTable(m.literalTree, 0, 0, 0, t.literalTable, LITERAL_TABLE_BITS, 1);
        fillTable(m.lengthTree, 0, 0, 0, t.lengthTable, LENGTH_TABLE_BITS);
        fillTable(m.distanceTree, 0, 0, 0, t.distanceTable, DISTANCE_TABLE_BITS);
        memset(t.copyTable, 0, sizeof t.copyTable);
        if (d.member.uncompressedSize >= COPY_TABLE_WORTH) fillCopyTable(m.distanceTree, m.lengthTree, t.copyTable);
    } else if (p.copy.left > 0 && !resumePendingCopy(d)) {
        return false;
    }
    if (m.literalTreePresent) {
        if (m.lowDistanceBits == 7) return decodeWithTables<true, 7>(d, m);
        return decodeWithTables<true, 6>(d, m);
    }
    if (m.lowDistanceBits == 7) return decodeWithTables<false, 7>(d, m);
    return decodeWithTables<false, 6>(d, m);
}

ZEX_MACHINE_LEVEL_END
}  // namespace zex
