// Method 6, Imploded: literals and copies out of a 4K or 8K window, with the literals, the copy
// lengths and the upper distance bits sent as Shannon-Fano codes. The code tables arrive as
// run-length packed lists of bit lengths; each becomes an explicit tree that is walked one bit
// at a time.

#include <cstdint>

#include "archive/zip_records.h"
#include "decode/bit_reader.h"
#include "decode/decoders.h"
#include "decode/work_area.h"
#include "output/output_sink.h"

namespace {

struct BitLengthEntry {
    uint8_t symbol;
    uint8_t bitLength;  // 1 to 16
};

// One tree's bit lengths: filled in symbol order from the data, then sorted by bit length.
// A list for a 64-symbol tree may cover up to 256 symbols; the entries past the symbol count
// are kept but take no part.
struct BitLengthTable {
    BitLengthEntry entries[256];
    uint16_t symbolCount;
    uint16_t longestBitLength;
};

BitLengthTable literalLengths;
BitLengthTable lengthLengths;
BitLengthTable distanceLengths;

constexpr int LITERAL_SYMBOLS = 256;
constexpr int LENGTH_SYMBOLS = 64;
constexpr int DISTANCE_SYMBOLS = 64;
constexpr uint32_t COMPLETE_CODE = 1u << 16;  // the Kraft sum of a complete code, in 1/65536 units

// Reads one list of bit lengths into table. False when its groups cover fewer than n symbols or
// more than the 256 the table holds.
bool readBitLengths(BitLengthTable* table, int n) {
    table->symbolCount = static_cast<uint16_t>(n);
    table->longestBitLength = 0;
    int groups = takeBits(8) + 1;
    int filled = 0;
    for (int g = 0; g < groups; ++g) {
        int bitLength = takeBits(4) + 1;
        int count = takeBits(4) + 1;
        if (filled + count > 256) return false;
        if (bitLength > table->longestBitLength) table->longestBitLength = static_cast<uint16_t>(bitLength);
        for (int i = 0; i < count; ++i, ++filled) {
            table->entries[filled].symbol = static_cast<uint8_t>(filled);
            table->entries[filled].bitLength = static_cast<uint8_t>(bitLength);
        }
    }
    return filled >= n;
}

// The n bit lengths must describe a complete prefix code: the sum of 2^-length over the n
// symbols is exactly 1. Only then does the construction join every node of every depth and
// end with exactly two nodes at depth 1 under the root; an over-subscribed set would lose
// symbols and an incomplete one would leave codes that lead nowhere.
bool formsCompleteCode(const BitLengthTable* table) {
    uint32_t sum = 0;
    for (int i = 0; i < table->symbolCount; ++i) sum += COMPLETE_CODE >> table->entries[i].bitLength;
    return sum == COMPLETE_CODE;
}

// Orders entries 0 to n - 1 by bit length, equal bit lengths keeping their symbol order.
void sortByBitLength(BitLengthTable* table) {
    BitLengthEntry* entries = table->entries;
    for (int i = 1; i < table->symbolCount; ++i) {
        BitLengthEntry entry = entries[i];
        int j = i;
        while (j > 0 && entries[j - 1].bitLength > entry.bitLength) {
            entries[j] = entries[j - 1];
            --j;
        }
        entries[j] = entry;
    }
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

// Reads, checks, sorts and builds one tree; false when the member has to be given up.
bool loadTree(BitLengthTable* table, int n, TreeNode* tree) {
    if (!readBitLengths(table, n) || !formsCompleteCode(table)) return false;
    sortByBitLength(table);
    buildTree(table, tree);
    return true;
}

// The main loop keeps the bit buffer and the output count in locals, written back to the
// BitReader and the OutputSink only around a refill, a flush and the end of the loop.
struct LoopState {
    uint32_t bits;     // bitReader.bitBuffer
    int count;         // bitReader.bitCount
    uint32_t pending;  // outputSink.pendingCount
};

// The refill and the flush take and return values: the locals never have their address taken,
// so the compiler can keep them in registers across the stores into the window.
struct Refilled {
    uint32_t bits;
    int count;
    unsigned result;
};

Refilled refillBits(uint32_t bits, int count, int n) {
    bitReader.bitBuffer = static_cast<uint16_t>(bits);
    bitReader.bitCount = static_cast<int16_t>(count);
    unsigned result = refillTake(n);
    return Refilled{bitReader.bitBuffer, bitReader.bitCount, result};
}

[[gnu::noinline]] uint32_t flushWindow(uint32_t pending) {
    outputSink.pendingCount = pending;
    flushSink();
    return outputSink.pendingCount;
}

inline unsigned refillLocal(LoopState& s, int n) {
    Refilled r = refillBits(s.bits, s.count, n);
    s.bits = r.bits;
    s.count = r.count;
    return r.result;
}

inline unsigned takeLocal(LoopState& s, int n) {
    if (s.count >= n) {
        unsigned result = s.bits & MASK_TABLE[n];
        s.bits >>= n;
        s.count -= n;
        return result;
    }
    return refillLocal(s, n);
}

// A node as one 32-bit value, the first word in the low half.
inline uint32_t nodeWord(const TreeNode* tree, unsigned index) {
    return tree[index].first | (static_cast<uint32_t>(tree[index].second) << 16);
}

// Walks from the root to a leaf, one bit per step: 1 goes to the second word, 0 to the first.
// A step is a load, a shift and a mask; the child is picked without a branch, because the bits
// of the data are unpredictable and a mispredicted branch per bit would dominate the walk.
inline unsigned decodeSymbol(const TreeNode* tree, LoopState& s) {
    uint32_t node = nodeWord(tree, 0);
    while ((node & 0xFFFF) != 0) {
        unsigned bit;
        if (s.count >= 1) [[likely]] {
            bit = s.bits & 1;
            s.bits >>= 1;
            --s.count;
        } else {
            bit = refillLocal(s, 1);
        }
        node = nodeWord(tree, (node >> (bit << 4)) & 0xFFFF);
    }
    return node >> 16;
}

inline void putLocal(LoopState& s, uint8_t* window, uint8_t b) {
    window[s.pending++] = b;
    if (s.pending == WINDOW_SIZE) s.pending = flushWindow(s.pending);
}

}  // namespace

void runImplodeDecoder() {
    const bool literalTreePresent = (localHeader.flags & 4) != 0;
    const int lowDistanceBits = (localHeader.flags & 2) ? 7 : 6;
    const uint32_t shortestCopy = literalTreePresent ? 3 : 2;
    TreeNode* const literalTree = decoderWorkArea.implode.literalTree;
    TreeNode* const lengthTree = decoderWorkArea.implode.lengthTree;
    TreeNode* const distanceTree = decoderWorkArea.implode.distanceTree;

    if (literalTreePresent && !loadTree(&literalLengths, LITERAL_SYMBOLS, literalTree)) return;
    if (!loadTree(&lengthLengths, LENGTH_SYMBOLS, lengthTree)) return;
    if (!loadTree(&distanceLengths, DISTANCE_SYMBOLS, distanceTree)) return;

    const uint32_t size = localHeader.uncompressedSize;
    uint8_t* const window = outputSink.windowBuffer;
    LoopState s{bitReader.bitBuffer, bitReader.bitCount, outputSink.pendingCount};

    while (!bitReader.inputExhausted && outputSink.flushedCount + s.pending < size) {
        if (takeLocal(s, 1)) {
            unsigned literal = literalTreePresent ? decodeSymbol(literalTree, s) : takeLocal(s, 8);
            putLocal(s, window, static_cast<uint8_t>(literal));
            continue;
        }
        uint32_t low = takeLocal(s, lowDistanceBits);
        uint32_t high = decodeSymbol(distanceTree, s);
        uint32_t length = decodeSymbol(lengthTree, s);
        if (length == 63) length += takeLocal(s, 8);
        length += shortestCopy;
        uint32_t distance = ((high << lowDistanceBits) | low) + 1;
        uint32_t source = (s.pending - distance) & WINDOW_MASK;

        if (source + length <= WINDOW_SIZE && s.pending + length < WINDOW_SIZE) {
            // Neither run reaches the end of the buffer: no wrap, no flush. Forward, byte by
            // byte, so that a copy shorter in distance than in length repeats its bytes.
            uint8_t* to = window + s.pending;
            const uint8_t* from = window + source;
            for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
            s.pending += length;
        } else {
            for (uint32_t i = 0; i < length; ++i) {
                uint8_t b = window[source];
                source = (source + 1) & WINDOW_MASK;
                putLocal(s, window, b);
            }
        }
    }

    bitReader.bitBuffer = static_cast<uint16_t>(s.bits);
    bitReader.bitCount = static_cast<int16_t>(s.count);
    outputSink.pendingCount = s.pending;
}
