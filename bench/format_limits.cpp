// SPDX-License-Identifier: MIT
// The format limit kernels of the benchmark, and the plain counting decoders that fix how many
// steps each kernel runs and what it must see (format_limits.h says why).
//
// Both read the same compressed bytes. The counting decoders go through them a bit at a time,
// the way the formats are written down; the kernels through a 64-bit buffer filled eight bytes
// at a time, as the fast decoders do, so that they time the chain and not the reading.

#include "format_limits.h"

#include <cstring>

namespace {

// ---------------------------------------------------------------------------------------------
// Reading.

// The plain reader of the counting decoders: n bits, the first one in bit 0, or false when the
// data ends before the n-th bit.
struct PlainBits {
    const std::vector<uint8_t>* data;
    uint64_t position = 0;  // in bits

    bool take(int n, unsigned* value) {
        if (position + static_cast<uint64_t>(n) > data->size() * 8) return false;
        unsigned v = 0;
        for (int i = 0; i < n; ++i, ++position) v |= ((*data)[position >> 3] >> (position & 7) & 1u) << i;
        *value = v;
        return true;
    }
    unsigned takeOrZero(int n) {
        unsigned v = 0;
        return take(n, &v) ? v : 0;
    }
};

// The kernels' reader: at least 56 valid bits after fill. The data carries PADDING zero bytes
// after its end, so a fill never reads outside it; the kernels stop at their step count, before
// they could run through the padding.
constexpr size_t PADDING = 64;

uint64_t load64(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;  // little-endian machines only, like the rest of the benchmark
}

struct FastBits {
    const uint8_t* start;
    const uint8_t* next;
    uint64_t bits = 0;
    unsigned count = 0;

    explicit FastBits(const uint8_t* data) : start(data), next(data) {}
    [[gnu::always_inline]] void fill() {
        bits |= load64(next) << count;
        next += (63 - count) >> 3;
        count |= 56;
    }
    [[gnu::always_inline]] unsigned take(unsigned n) {
        unsigned v = static_cast<unsigned>(bits & ((uint64_t{1} << n) - 1));
        bits >>= n;
        count -= n;
        return v;
    }
    uint64_t consumed() const { return static_cast<uint64_t>(next - start) * 8 - count; }
};

// ---------------------------------------------------------------------------------------------
// Shrink.

constexpr unsigned SHRINK_CODES = 8192;
constexpr uint16_t FREE = 0xFFFF;
constexpr uint16_t MARK = 0x8000;

// The partial clear, on any table whose entries have a 16-bit prefix: every entry from 257 up to
// nextFree - 1 that is no other such entry's prefix becomes free. Returns the new next free code.
template <typename Entry>
unsigned partialClear(Entry* table, unsigned nextFree) {
    for (unsigned c = 257; c < nextFree; ++c) table[c].prefix |= MARK;
    for (unsigned c = 257; c < nextFree; ++c) {
        unsigned p = table[c].prefix & ~MARK & 0xFFFF;
        if (p >= 257 && p < SHRINK_CODES) table[p].prefix &= static_cast<uint16_t>(~MARK);
    }
    for (unsigned c = 257; c < nextFree; ++c)
        if (table[c].prefix & MARK) table[c].prefix = FREE;
    unsigned next = 257;
    while (next < SHRINK_CODES && table[next].prefix != FREE) ++next;
    return next;
}

// The smallest free code above code, or 8192.
template <typename Entry>
unsigned nextFreeAfter(const Entry* table, unsigned code) {
    do ++code;
    while (code < SHRINK_CODES && table[code].prefix != FREE);
    return code;
}

struct ShrinkEntry {
    uint16_t prefix;
    uint8_t suffix;
};

// The whole LZW decoder, plainly: strings unwound onto a stack and output. False for a stream
// the bench encoder cannot have made (a code wider than 13 bits, a chain longer than the stack).
bool countShrink(const std::vector<uint8_t>& data, std::vector<uint8_t>* out, LimitTally* tally) {
    std::vector<ShrinkEntry> table(SHRINK_CODES, ShrinkEntry{FREE, 0});
    for (unsigned c = 0; c < 256; ++c) table[c] = ShrinkEntry{0, static_cast<uint8_t>(c)};
    PlainBits in{&data};
    unsigned codeSize = 9;
    unsigned nextFree = 257;
    unsigned code = 0;
    if (!in.take(9, &code)) return true;
    out->push_back(static_cast<uint8_t>(code));
    unsigned previous = code;
    uint8_t first = static_cast<uint8_t>(code);
    *tally = LimitTally{1, first, in.position};
    std::vector<uint8_t> stack;
    for (;;) {
        if (!in.take(static_cast<int>(codeSize), &code)) return true;
        while (code == 256) {
            unsigned command = in.takeOrZero(static_cast<int>(codeSize));
            if (command == 1 && ++codeSize > 13) return false;
            if (command == 2) nextFree = partialClear(table.data(), nextFree);
            if (!in.take(static_cast<int>(codeSize), &code)) return true;
        }
        const unsigned incoming = code;
        stack.clear();
        if (table[code].prefix == FREE) {
            stack.push_back(first);
            code = previous;
        }
        while (code >= 257) {
            if (stack.size() >= SHRINK_CODES || code >= SHRINK_CODES) return false;
            if (table[code].prefix == FREE) {
                stack.push_back(first);
                code = previous;
            } else {
                stack.push_back(table[code].suffix);
                code = table[code].prefix;
            }
        }
        first = table[code].suffix;
        stack.push_back(first);
        out->insert(out->end(), stack.rbegin(), stack.rend());
        if (nextFree < SHRINK_CODES) {
            table[nextFree] = ShrinkEntry{static_cast<uint16_t>(previous), first};
            nextFree = nextFreeAfter(table.data(), nextFree);
        }
        previous = incoming;
        tally->steps += 1;
        tally->sum += first;
        tally->bits = in.position;
    }
}

// A code's record in the kernel: its entry, and the first byte of its string, so that the first
// byte, all the next entry needs, is one load away and no string is unwound: a record is one
// 32-bit word, prefix | first << 16 | holds << 24; the suffixes, which only walks need, lie apart.
//
// The first byte holds (holds[code]) while the code's chain, followed through the prefixes,
// meets only defined codes. No code is freed but by a partial clear. A clear of the whole table
// keeps every chain it does not free whole (a kept code is the prefix of a code in the range, and
// the range is every code); a clear of part of it can cut the chain of a code above the part, and
// every record is worked out again after it. A chain through a free code stands for the previous
// string, whatever that is at the time, so such a record is walked at each load, as the full
// decoder walks it.
struct ShrinkRecords {
    uint32_t record[SHRINK_CODES];
    uint8_t suffix[SHRINK_CODES];
    uint8_t kept[SHRINK_CODES];  // the partial clear's notes
};
constexpr uint32_t HOLDS = 1u << 24;

inline unsigned prefixOf(const ShrinkRecords* t, unsigned c) { return t->record[c] & 0xFFFF; }
inline uint32_t makeRecord(unsigned prefix, unsigned first, bool holds) {
    return prefix | first << 16 | (holds ? HOLDS : 0);
}

// The first byte of code's string by walking its chain, and whether it holds until the next
// clear: it does when the chain met no free code, and the record then says so.
[[gnu::noinline]] unsigned walkFirst(ShrinkRecords* t, unsigned code, unsigned previous, bool* held) {
    unsigned c = code;
    *held = true;
    for (unsigned n = 0; c >= 257; ++n) {
        if (n >= SHRINK_CODES || c >= SHRINK_CODES) return 0;  // an endless chain; the tally will show it
        if (prefixOf(t, c) == FREE) {
            *held = false;
            c = previous;
        } else {
            c = prefixOf(t, c);
        }
    }
    const unsigned first = t->suffix[c];
    if (*held) t->record[code] = makeRecord(prefixOf(t, code), first, true);
    return first;
}

// The partial clear as the kernel does it, with the same result as partialClear: each code named
// as a prefix in the range is noted first, then every code is set from its note in one pass,
// instead of marking, unmarking and freeing the table in three. Returns the new next free code.
// A full table, the clear the data asks for most, is cleared with no branch the data decides, as
// the fast decoder clears it: every prefix there is a code of the table or 0x7FFF, which notes
// the literal 0 instead, and no code is free, so each one not noted is freed.
[[gnu::noinline]] unsigned clearByNotes(ShrinkRecords* t, unsigned nextFree) {
    memset(t->kept, 0, sizeof t->kept);
    if (nextFree == SHRINK_CODES) {
        for (unsigned c = 257; c < SHRINK_CODES; ++c) {
            const unsigned p = prefixOf(t, c);
            t->kept[p < SHRINK_CODES ? p : 0] = 1;
        }
        for (unsigned c = 257; c < SHRINK_CODES; ++c) t->record[c] |= (t->kept[c] - 1u) & FREE;
    } else {
        for (unsigned c = 257; c < nextFree; ++c) {
            const unsigned p = prefixOf(t, c) & ~MARK;
            if (p < SHRINK_CODES) t->kept[p] = 1;
        }
        for (unsigned c = 257; c < SHRINK_CODES; ++c) {
            const uint32_t r = t->record[c];
            const uint32_t unkept = c < nextFree ? (r | FREE) : r;
            t->record[c] = t->kept[c] ? (r & ~uint32_t{MARK}) : unkept;
        }
    }
    unsigned next = 257;
    while (next < SHRINK_CODES && prefixOf(t, next) != FREE) ++next;
    return next;
}

// After a partial clear of part of the table: which records hold, and their first bytes, each
// chain followed once.
[[gnu::noinline]] void reworkRecords(ShrinkRecords* t) {
    enum : uint8_t { UNKNOWN, KNOWN, LOOSE, ON_PATH };
    static uint8_t state[SHRINK_CODES];
    static uint16_t path[SHRINK_CODES];
    for (unsigned c = 0; c < SHRINK_CODES; ++c) state[c] = c < 256 ? KNOWN : prefixOf(t, c) == FREE ? LOOSE : UNKNOWN;
    state[256] = LOOSE;
    for (unsigned start = 257; start < SHRINK_CODES; ++start) {
        unsigned depth = 0;
        unsigned c = start;
        while (c < SHRINK_CODES && state[c] == UNKNOWN) {
            state[c] = ON_PATH;
            path[depth++] = static_cast<uint16_t>(c);
            c = prefixOf(t, c);
        }
        const bool held = c < SHRINK_CODES && state[c] == KNOWN;
        const unsigned first = held ? (t->record[c] >> 16 & 0xFF) : 0;
        while (depth > 0) {
            const unsigned p = path[--depth];
            state[p] = held ? KNOWN : LOOSE;
            t->record[p] = makeRecord(prefixOf(t, p), first, held);
        }
    }
}

// Shrink's limit: every code is read at its width and its record loaded; the new record is stored
// and the next free code found, control codes are acted on. This is the work of every LZW decoder
// that cannot be skipped; a decoder that also unwinds and writes the strings does more.
LimitTally shrinkLimit(const uint8_t* data, uint64_t steps) {
    static ShrinkRecords records;
    ShrinkRecords* const t = &records;
    for (unsigned c = 0; c < SHRINK_CODES; ++c) {
        const bool literal = c < 256;
        t->record[c] = literal ? makeRecord(0, c, true) : makeRecord(FREE, 0, false);
        t->suffix[c] = literal ? static_cast<uint8_t>(c) : 0;
    }
    FastBits b(data);
    LimitTally tally;
    if (steps == 0) return tally;
    b.fill();
    unsigned width = 9;
    unsigned nextFree = 257;
    unsigned previous = b.take(9);
    unsigned previousFirst = previous & 0xFF;
    bool previousHolds = previous < 256;
    tally.steps = 1;
    tally.sum = previousFirst;
    while (tally.steps < steps) {
        // Topped up only when short of a code, as the fast decoder does.
        if (b.count < width) b.fill();
        unsigned code = b.take(width);
        while (code == 256) {
            if (b.count < width) b.fill();
            unsigned command = b.take(width);
            if (command == 1) width = width < 13 ? width + 1 : 13;
            if (command == 2) {
                const bool part = nextFree < SHRINK_CODES;
                nextFree = clearByNotes(t, nextFree);
                if (part) reworkRecords(t);
                previousHolds = false;  // the clear may have freed codes of the previous string
            }
            if (b.count < width) b.fill();
            code = b.take(width);
        }
        const uint32_t r = t->record[code];
        unsigned first = r >> 16 & 0xFF;
        bool held = true;
        if ((r & 0xFFFF) == FREE) {
            first = previousFirst;
            held = false;
        } else if (!(r & HOLDS)) [[unlikely]] {
            first = walkFirst(t, code, previous, &held);
        }
        if (nextFree < SHRINK_CODES) {
            t->record[nextFree] = makeRecord(previous, previousFirst, previousHolds);
            t->suffix[nextFree] = static_cast<uint8_t>(first);
            do ++nextFree;
            while (nextFree < SHRINK_CODES && prefixOf(t, nextFree) != FREE);
        }
        previous = code;
        previousFirst = first;
        previousHolds = held;
        tally.steps += 1;
        tally.sum += first;
    }
    tally.bits = b.consumed();
    return tally;
}

// ---------------------------------------------------------------------------------------------
// Reduce.

constexpr unsigned ESCAPE = 144;

// The follower sets as the data lists them, from byte value 255 down to 0.
struct FollowerSets {
    unsigned size[256];
    uint8_t followers[256][64];
};

void readFollowerSets(PlainBits& in, FollowerSets* sets) {
    memset(sets, 0, sizeof *sets);
    for (int value = 255; value >= 0; --value) {
        sets->size[value] = in.takeOrZero(6);
        for (unsigned slot = 0; slot < sets->size[value]; ++slot)
            sets->followers[value][slot] = static_cast<uint8_t>(in.takeOrZero(8));
    }
}

unsigned indexWidth(unsigned size) {
    unsigned width = 1;
    while ((1u << width) < size) ++width;
    return width;
}

// One follower-coded symbol after last, or false when the data ends within it.
bool readReduceSymbol(PlainBits& in, const FollowerSets& sets, unsigned last, unsigned* x) {
    const unsigned setSize = sets.size[last];
    if (setSize == 0) return in.take(8, x);
    unsigned plain = 0;
    if (!in.take(1, &plain)) return false;
    if (plain) return in.take(8, x);
    unsigned index = 0;
    if (!in.take(static_cast<int>(indexWidth(setSize)), &index)) return false;
    *x = sets.followers[last][index];
    return true;
}

// The whole Reduce decoder, plainly, into out: the follower layer, the escape layer and the
// copies, until size bytes are out. *symbolsStart is where the follower-coded symbols begin.
void countReduce(const std::vector<uint8_t>& data, int factor, size_t size, FollowerSets* sets, uint64_t* symbolsStart,
                 std::vector<uint8_t>* out, LimitTally* tally) {
    static const unsigned LENGTH_MASK[5] = {0, 127, 63, 31, 15};
    static const unsigned DISTANCE_SHIFT[5] = {0, 7, 6, 5, 4};
    static const unsigned DISTANCE_HIGH[5] = {0, 1, 3, 7, 15};
    PlainBits in{&data};
    readFollowerSets(in, sets);
    *symbolsStart = in.position;
    *tally = LimitTally{0, 0, in.position};
    unsigned last = 0;
    int state = 0;
    unsigned escape = 0;
    unsigned length = 0;
    while (out->size() < size) {
        unsigned x = 0;
        if (!readReduceSymbol(in, *sets, last, &x)) return;
        tally->steps += 1;
        tally->sum += x;
        tally->bits = in.position;
        switch (state) {
            case 0:
                if (x == ESCAPE) {
                    state = 1;
                } else {
                    out->push_back(static_cast<uint8_t>(x));
                }
                break;
            case 1:
                if (x == 0) {
                    out->push_back(ESCAPE);
                    state = 0;
                } else {
                    escape = x;
                    length = x & LENGTH_MASK[factor];
                    state = length == LENGTH_MASK[factor] ? 2 : 3;
                }
                break;
            case 2:
                length += x;
                state = 3;
                break;
            default: {
                const int64_t distance = ((escape >> DISTANCE_SHIFT[factor]) & DISTANCE_HIGH[factor]) * 256 + x + 1;
                int64_t from = static_cast<int64_t>(out->size()) - distance;
                for (unsigned n = length + 3; n > 0; --n, ++from) out->push_back(from < 0 ? 0 : (*out)[from]);
                state = 0;
            }
        }
        last = x;
    }
}

// The kernel's tables. A symbol x travels as its entry, x << 8 | taken, where taken is the number
// of bits an index into x's set costs with its flag bit (0 for an empty set). The entry is also
// the offset of x's row in rows: 64 slots of two bytes, slot j holding the entry of follower
// j mod 2^width, so that the next 6 bits of the data, doubled, pick the slot whatever the width.
// Row 0 starts 8 bytes past a cache line's start, wherever the tables lie, as in the decoder: the
// slots whose load straddles two lines are then far from a set's first slots.
struct ReduceKernelTables {
    uint16_t plain[256];
    uint8_t rows[256 * 256 + 128 + 64];
    uint32_t rowsStart;
};

void buildReduceTables(const FollowerSets& sets, ReduceKernelTables* t) {
    memset(t, 0, sizeof *t);
    t->rowsStart = static_cast<uint32_t>((8 - reinterpret_cast<uintptr_t>(t->rows)) & 63);
    uint8_t* const rows = t->rows + t->rowsStart;
    for (unsigned x = 0; x < 256; ++x)
        t->plain[x] = static_cast<uint16_t>(x << 8 | (sets.size[x] == 0 ? 0 : 1 + indexWidth(sets.size[x])));
    for (unsigned x = 0; x < 256; ++x) {
        const unsigned mask = sets.size[x] == 0 ? 0 : (1u << indexWidth(sets.size[x])) - 1;
        for (unsigned slot = 0; slot < 64; ++slot)
            memcpy(rows + t->plain[x] + 2 * slot, &t->plain[sets.followers[x][slot & mask]], 2);
    }
}

// Reduce's limit: the follower chain alone. Each symbol's row load needs the previous symbol's
// entry, and where its bits start needs the width of the symbol before; no escape is looked at,
// nothing is written and no CRC-32 is kept. Every Reduce decoder walks this chain, one symbol
// after the other, before it can do anything else with a symbol.
LimitTally reduceLimit(const uint8_t* data, uint64_t start, const ReduceKernelTables& t, uint64_t steps) {
    FastBits b(data + start / 8);
    b.fill();
    b.take(static_cast<unsigned>(start % 8));
    LimitTally tally;
    const uint8_t* const rows = t.rows + t.rowsStart;
    unsigned entry = t.plain[0];
    uint64_t sum = 0;
    for (uint64_t i = 0; i < steps; ++i) {
        if (b.count < 9) b.fill();
        const uint64_t v = b.bits;
        const unsigned taken = entry & 0xFF;
        unsigned used;
        if (taken == 0) {
            entry = t.plain[v & 0xFF];
            used = 8;
        } else if (v & 1) {
            entry = t.plain[(v >> 1) & 0xFF];
            used = 9;
        } else {
            uint16_t next;
            memcpy(&next, rows + entry + (v & 0x7E), 2);
            entry = next;
            used = taken;
        }
        b.bits = v >> used;
        b.count -= used;
        sum += entry >> 8;
    }
    tally.steps = steps;
    tally.sum = sum;
    tally.bits = b.consumed() + (start & ~uint64_t{7});
    return tally;
}

// ---------------------------------------------------------------------------------------------
// Implode.

struct Node {
    uint16_t first;  // 0 in a leaf
    uint16_t second;
};

// Reads one list of bit lengths and builds its tree in the format's own way (leaves of each
// length from the highest symbol down, joined two by two level by level). False when the list
// covers fewer than n or more than 256 symbols.
bool loadTree(PlainBits& in, int n, std::vector<Node>* tree) {
    int lengths[256];
    int filled = 0;
    int longest = 0;
    const unsigned groups = in.takeOrZero(8) + 1;
    for (unsigned g = 0; g < groups; ++g) {
        const int length = static_cast<int>(in.takeOrZero(4)) + 1;
        const int count = static_cast<int>(in.takeOrZero(4)) + 1;
        if (filled + count > 256) return false;
        if (length > longest) longest = length;
        for (int i = 0; i < count; ++i) lengths[filled++] = length;
    }
    if (filled < n) return false;
    // Sorted by length, equal lengths in symbol order; the tree takes them from the last.
    std::vector<int> order;
    for (int length = 1; length <= 16; ++length)
        for (int s = 0; s < n; ++s)
            if (lengths[s] == length) order.push_back(s);
    tree->assign(2 * static_cast<size_t>(n) + 2, Node{0, 0});
    int next = 1;
    int levelStart = 1;
    int cursor = n - 1;
    for (int length = longest; length >= 1; --length) {
        while (cursor >= 0 && lengths[order[static_cast<size_t>(cursor)]] == length) {
            (*tree)[static_cast<size_t>(next++)] = Node{0, static_cast<uint16_t>(order[static_cast<size_t>(cursor--)])};
        }
        const int levelEnd = next;
        if (length > 1)
            for (int k = levelStart; k <= levelEnd - 2; k += 2)
                (*tree)[static_cast<size_t>(next++)] = Node{static_cast<uint16_t>(k), static_cast<uint16_t>(k + 1)};
        levelStart = levelEnd;
    }
    if (next < 3) return false;
    (*tree)[0] = Node{static_cast<uint16_t>(next - 2), static_cast<uint16_t>(next - 1)};
    return true;
}

// A symbol by the tree, a bit at a time; false when the data ends within it or the walk leaves
// the tree.
bool walk(PlainBits& in, const std::vector<Node>& tree, unsigned* symbol) {
    size_t node = 0;
    for (int depth = 0; tree[node].first != 0; ++depth) {
        unsigned bit = 0;
        if (depth > 16 || !in.take(1, &bit)) return false;
        node = bit ? tree[node].second : tree[node].first;
        if (node >= tree.size()) return false;
    }
    *symbol = tree[node].second;
    return true;
}

struct ImplodeTrees {
    bool literalTree;
    unsigned lowBits;
    unsigned shortest;
    std::vector<Node> literal, length, distance;
};

// The whole Implode decoder, plainly, into out, until size bytes are out. A step is a literal
// or a copy; the sum is of the literals and of each copy's length and upper distance symbols.
bool countImplode(const std::vector<uint8_t>& data, uint16_t flags, size_t size, ImplodeTrees* trees,
                  uint64_t* symbolsStart, std::vector<uint8_t>* out, LimitTally* tally) {
    PlainBits in{&data};
    trees->literalTree = (flags & 4) != 0;
    trees->lowBits = (flags & 2) ? 7 : 6;
    trees->shortest = trees->literalTree ? 3 : 2;
    if (trees->literalTree && !loadTree(in, 256, &trees->literal)) return false;
    if (!loadTree(in, 64, &trees->length) || !loadTree(in, 64, &trees->distance)) return false;
    *symbolsStart = in.position;
    *tally = LimitTally{0, 0, in.position};
    while (out->size() < size) {
        unsigned flag = 0;
        if (!in.take(1, &flag)) return true;
        if (flag) {
            unsigned literal = 0;
            if (!(trees->literalTree ? walk(in, trees->literal, &literal) : in.take(8, &literal))) return true;
            out->push_back(static_cast<uint8_t>(literal));
            tally->sum += literal;
        } else {
            unsigned low = 0, high = 0, length = 0, extra = 0;
            if (!in.take(static_cast<int>(trees->lowBits), &low) || !walk(in, trees->distance, &high) ||
                !walk(in, trees->length, &length))
                return true;
            tally->sum += high + length;
            if (length == 63) {
                if (!in.take(8, &extra)) return true;
                length += extra;
            }
            int64_t from = static_cast<int64_t>(out->size()) - static_cast<int64_t>((high << trees->lowBits | low) + 1);
            for (unsigned n = length + trees->shortest; n > 0; --n, ++from) out->push_back(from < 0 ? 0 : (*out)[from]);
        }
        tally->steps += 1;
        tally->bits = in.position;
    }
    return true;
}

// A code table for the kernel: indexed by the next bits of the data (the first in bit 0, the one
// that picks the root's branch), each entry symbol << 5 | code length. The short table holds the
// codes of at most its bits and 0 for the longer ones, which the full 16-bit table answers.
struct CodeTable {
    unsigned bits;
    std::vector<uint16_t> shortTable, fullTable;
};

void fillCodes(const std::vector<Node>& tree, size_t node, unsigned depth, unsigned prefix, CodeTable* t) {
    if (tree[node].first == 0) {
        const uint16_t entry = static_cast<uint16_t>(tree[node].second << 5 | depth);
        for (unsigned i = prefix; i < t->fullTable.size(); i += 1u << depth) t->fullTable[i] = entry;
        if (depth <= t->bits)
            for (unsigned i = prefix; i < t->shortTable.size(); i += 1u << depth) t->shortTable[i] = entry;
        return;
    }
    fillCodes(tree, tree[node].first, depth + 1, prefix, t);
    fillCodes(tree, tree[node].second, depth + 1, prefix | 1u << depth, t);
}

CodeTable codeTable(const std::vector<Node>& tree, unsigned bits) {
    CodeTable t{bits, std::vector<uint16_t>(size_t{1} << bits, 0), std::vector<uint16_t>(size_t{1} << 16, 0)};
    if (!tree.empty()) fillCodes(tree, 0, 0, 0, &t);
    return t;
}

[[gnu::always_inline]] inline unsigned decodeCode(const CodeTable& t, FastBits& b) {
    unsigned entry = t.shortTable[b.bits & ((1u << t.bits) - 1)];
    if (entry == 0) [[unlikely]]
        entry = t.fullTable[b.bits & 0xFFFF];
    b.take(entry & 31);
    return entry >> 5;
}

// The literal table as the decoders index it: by the 12 bits after a literal's flag bit, which
// stands in bit 0 (see literalEntry), each entry's length counting the flag bit too; 0 for a
// code longer than 12 bits.
std::vector<uint16_t> flaggedLiterals(const CodeTable& literal) {
    std::vector<uint16_t> table(size_t{1} << 12, 0);
    for (size_t i = 0; i < table.size(); ++i)
        if (literal.shortTable[i] != 0) table[i] = static_cast<uint16_t>(literal.shortTable[i] + 1);
    return table;
}

// The copy pairs: indexed by the 12 bits after a copy's low distance bits, a distance code and
// the length code after it where both fit in them, length symbol << 10 | distance symbol << 4 |
// their bits; else 0.
std::vector<uint16_t> copyPairs(const CodeTable& distance, const CodeTable& length) {
    std::vector<uint16_t> pairs(size_t{1} << 12, 0);
    for (unsigned i = 0; i < pairs.size(); ++i) {
        const unsigned d = distance.fullTable[i];  // settled by i for a code of at most 12 bits
        if ((d & 31) >= 12) continue;
        const unsigned l = length.fullTable[i >> (d & 31)];
        const unsigned bits = (d & 31) + (l & 31);
        if (bits <= 12) pairs[i] = static_cast<uint16_t>((l >> 5) << 10 | (d >> 5) << 4 | bits);
    }
    return pairs;
}

struct ImplodeKernelTables {
    bool literalTree;
    unsigned lowBits;
    CodeTable literal, length, distance;
    std::vector<uint16_t> flaggedLiteral, pairs;
};

// A literal and its flag bit, in one lookup: the 12 bits after the flag, masked where they stand,
// are the byte offset of their entry.
[[gnu::always_inline]] inline unsigned literalEntry(const ImplodeKernelTables& t, const FastBits& b) {
    uint16_t entry;
    memcpy(&entry, reinterpret_cast<const uint8_t*>(t.flaggedLiteral.data()) + (b.bits & 0x1FFE), sizeof entry);
    return entry;
}

// Implode's limit: the symbol chain alone. Each step's flag bit, then its literal code or its
// low distance bits and distance and length codes, each starting where the one before ended;
// the copies are not made and nothing is written. Every Implode decoder reads these codes in
// this order before its output can move on. The lookups are the decoder's: a literal's flag and
// code in one, a copy's distance and length codes in one where they fit in 12 bits.
LimitTally implodeLimit(const uint8_t* data, uint64_t start, const ImplodeKernelTables& t, uint64_t steps) {
    FastBits b(data + start / 8);
    b.fill();
    b.take(static_cast<unsigned>(start % 8));
    LimitTally tally;
    uint64_t sum = 0;
    for (uint64_t i = 0; i < steps; ++i) {
        b.fill();  // 56 bits or more: the longest step takes 1 + 7 + 16 + 16 + 8 = 48
        if (b.bits & 1) {
            if (!t.literalTree) {
                sum += b.take(9) >> 1;
                continue;
            }
            const unsigned entry = literalEntry(t, b);
            if (entry == 0) [[unlikely]] {
                b.take(1);
                sum += decodeCode(t.literal, b);
                continue;
            }
            b.take(entry & 31);
            sum += entry >> 5;
        } else {
            b.take(1 + t.lowBits);
            const unsigned pair = t.pairs[b.bits & 0xFFF];
            unsigned high;
            unsigned length;
            if (pair != 0) {
                b.take(pair & 15);
                high = (pair >> 4) & 63;
                length = pair >> 10;
            } else {
                high = decodeCode(t.distance, b);
                length = decodeCode(t.length, b);
            }
            if (length == 63) b.take(8);
            sum += high + length;
        }
    }
    tally.steps = steps;
    tally.sum = sum;
    tally.bits = b.consumed() + (start & ~uint64_t{7});
    return tally;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

struct LimitStream {
    int method = 0;
    std::vector<uint8_t> data;  // the compressed data, with PADDING zero bytes after it
    uint64_t symbolsStart = 0;  // Reduce and Implode: the bit where the symbols begin
    LimitTally expected;
    std::unique_ptr<ReduceKernelTables> reduce;
    std::unique_ptr<ImplodeKernelTables> implode;
};

void LimitStreamDeleter::operator()(LimitStream* s) const { delete s; }

LimitStreamPtr prepareLimit(const MethodSetting& setting, const std::vector<uint8_t>& compressed,
                            const std::vector<uint8_t>& input, std::string* why) {
    LimitStreamPtr s(new LimitStream);
    s->method = setting.method;
    std::vector<uint8_t> out;
    out.reserve(input.size() + 512);
    if (setting.method == 1) {
        if (!countShrink(compressed, &out, &s->expected)) {
            *why = "the counting decoder met a code it cannot follow";
            return nullptr;
        }
    } else if (setting.method >= 2 && setting.method <= 5) {
        FollowerSets sets;
        countReduce(compressed, setting.method - 1, input.size(), &sets, &s->symbolsStart, &out, &s->expected);
        s->reduce = std::make_unique<ReduceKernelTables>();
        buildReduceTables(sets, s->reduce.get());
    } else if (setting.method == 6) {
        ImplodeTrees trees;
        if (!countImplode(compressed, setting.flags, input.size(), &trees, &s->symbolsStart, &out, &s->expected)) {
            *why = "the counting decoder could not read the code tables";
            return nullptr;
        }
        s->implode = std::make_unique<ImplodeKernelTables>();
        s->implode->literalTree = trees.literalTree;
        s->implode->lowBits = trees.lowBits;
        if (trees.literalTree) {
            s->implode->literal = codeTable(trees.literal, 12);
            s->implode->flaggedLiteral = flaggedLiterals(s->implode->literal);
        }
        s->implode->length = codeTable(trees.length, 10);
        s->implode->distance = codeTable(trees.distance, 10);
        s->implode->pairs = copyPairs(s->implode->distance, s->implode->length);
    } else {
        *why = "no limit kernel for this method";
        return nullptr;
    }
    if (out != input) {
        *why = "the counting decoder's output differs from the input";
        return nullptr;
    }
    s->data = compressed;
    s->data.resize(compressed.size() + PADDING, 0);
    return s;
}

LimitTally expectedTally(const LimitStream& stream) { return stream.expected; }

extern "C" void run_limit_kernel(const LimitStream* stream, LimitTally* tally) {
    const LimitStream& s = *stream;
    if (s.method == 1) {
        *tally = shrinkLimit(s.data.data(), s.expected.steps);
    } else if (s.reduce) {
        *tally = reduceLimit(s.data.data(), s.symbolsStart, *s.reduce, s.expected.steps);
    } else {
        *tally = implodeLimit(s.data.data(), s.symbolsStart, *s.implode, s.expected.steps);
    }
}
