// SPDX-License-Identifier: MIT
// The format limit kernels of the benchmark (format_limits.h says what each one times and why).
//
// What each kernel must see comes from the library's plain decoders (libzex/reference/), which
// decode the whole member, output and all, and count the steps of the format's chain as they go;
// the output must be the input. The kernels read the same compressed bytes through a 64-bit
// buffer filled eight bytes at a time, as the fast decoders do, so that they time the chain and
// not the reading. Reduce's and Implode's kernels build their tables from the follower sets and
// the trees that the plain decoder leaves in the decoder's work area.

#include "format_limits.h"

#include <cstring>

#include "libzex/bit_reader.h"
#include "libzex/decoder_state.h"
#include "libzex/output_window.h"
#include "libzex/reference/plain_decoders.h"
#include "zex/zex.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Reading.

// The kernels' reader: the fast decoders' lookahead (libzex/bit_reader.h), with at least 56 valid
// bits after fill, over the bytes from data to end. The data carries PADDING zero bytes after its
// end, so a fill never reads outside it; the kernels stop at their step count, before they could
// run through the padding.
constexpr size_t PADDING = 64;

struct FastBits : zex::Lookahead {
    FastBits(const uint8_t* data, const uint8_t* end)
        : zex::Lookahead{0, 0, data, end, zex::BitCursor{data, end, 0, 0}} {}
    [[gnu::always_inline]] void fill() { zex::refillLookahead(*this); }
    [[gnu::always_inline]] unsigned take(unsigned n) { return zex::takeLookahead(*this, static_cast<int>(n)); }
    uint64_t consumed() const { return zex::bitsConsumed(*this); }
};

// ---------------------------------------------------------------------------------------------
// Shrink.

// Shrink's limit: what the format forces on every decoder, and nothing else. Each code is read at
// its width, the width found from the control codes before it (a grow widens the codes; a partial
// clear changes only the dictionary, so its command is read and passed over); and the output's
// bytes are stored, 8192 at a time into the window, as one memset each. A decoder reads every
// code and stores every byte, and besides finds each code's string in the dictionary and keeps
// the dictionary, which this skips. The two parts run one after the other, each at its fastest.
LimitTally shrinkLimit(const uint8_t* data, const uint8_t* end, uint64_t steps, uint64_t outputSize, uint8_t* window) {
    LimitTally tally;
    FastBits b(data, end);
    if (steps > 0) {
        b.fill();
        int width = 9;
        uint64_t sum = b.take(9);
        for (uint64_t i = 1; i < steps; ++i) {
            // Topped up only when short of a code, as the fast decoder does.
            if (b.count < width) b.fill();
            unsigned code = b.take(static_cast<unsigned>(width));
            while (code == 256) {
                if (b.count < width) b.fill();
                const unsigned command = b.take(static_cast<unsigned>(width));
                if (command == 1) width = width < 13 ? width + 1 : 13;
                if (b.count < width) b.fill();
                code = b.take(static_cast<unsigned>(width));
            }
            sum += code;
        }
        tally.steps = steps;
        tally.sum = sum;
        tally.bits = b.consumed();
    }
    for (uint64_t done = 0; done < outputSize; done += zex::WINDOW_SIZE) {
        const uint64_t n = outputSize - done < zex::WINDOW_SIZE ? outputSize - done : zex::WINDOW_SIZE;
        memset(window, static_cast<int>(done >> 13), n);
    }
    return tally;
}

// ---------------------------------------------------------------------------------------------
// Reduce.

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

// From the follower sets the plain decoder read into the work area.
void buildReduceTables(const zex::ReduceWork& sets, ReduceKernelTables* t) {
    memset(t, 0, sizeof *t);
    t->rowsStart = static_cast<uint32_t>((8 - reinterpret_cast<uintptr_t>(t->rows)) & 63);
    uint8_t* const rows = t->rows + t->rowsStart;
    for (unsigned x = 0; x < 256; ++x) {
        const unsigned size = sets.setSize[x];
        t->plain[x] = static_cast<uint16_t>(x << 8 | (size == 0 ? 0 : 1 + zex::followerIndexWidth(size)));
    }
    for (unsigned x = 0; x < 256; ++x) {
        const unsigned size = sets.setSize[x];
        const unsigned mask = size == 0 ? 0 : (1u << zex::followerIndexWidth(size)) - 1;
        for (unsigned slot = 0; slot < 64; ++slot)
            memcpy(rows + t->plain[x] + 2 * slot, &t->plain[sets.followers[x][slot & mask]], 2);
    }
}

// Reduce's limit: the follower chain alone. Each symbol's row load needs the previous symbol's
// entry, and where its bits start needs the width of the symbol before; no escape is looked at,
// nothing is written and no CRC-32 is kept. Every Reduce decoder walks this chain, one symbol
// after the other, before it can do anything else with a symbol.
LimitTally reduceLimit(const uint8_t* data, const uint8_t* end, uint64_t start, const ReduceKernelTables& t,
                       uint64_t steps) {
    FastBits b(data + start / 8, end);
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
        b.count -= static_cast<int>(used);
        sum += entry >> 8;
    }
    tally.steps = steps;
    tally.sum = sum;
    tally.bits = b.consumed() + (start & ~uint64_t{7});
    return tally;
}

// ---------------------------------------------------------------------------------------------
// Implode.

// A code table for the kernel: indexed by the next bits of the data (the first in bit 0, the one
// that picks the root's branch), each entry symbol << 5 | code length. The short table holds the
// codes of at most its bits and 0 for the longer ones, which the full 16-bit table answers.
struct CodeTable {
    unsigned bits;
    std::vector<uint16_t> shortTable, fullTable;
};

// From a tree the plain decoder built in the work area (a node's first child 0 marks a leaf, its
// second word then the symbol).
void fillCodes(const zex::TreeNode* tree, size_t node, unsigned depth, unsigned prefix, CodeTable* t) {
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

CodeTable codeTable(const zex::TreeNode* tree, unsigned bits) {
    CodeTable t{bits, std::vector<uint16_t>(size_t{1} << bits, 0), std::vector<uint16_t>(size_t{1} << 16, 0)};
    fillCodes(tree, 0, 0, 0, &t);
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
LimitTally implodeLimit(const uint8_t* data, const uint8_t* end, uint64_t start, const ImplodeKernelTables& t,
                        uint64_t steps) {
    FastBits b(data + start / 8, end);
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
    std::vector<uint8_t> data;          // the compressed data, with PADDING zero bytes after it
    uint64_t symbolsStart = 0;          // Reduce and Implode: the bit where the symbols begin
    uint64_t outputSize = 0;            // Shrink: the bytes its limit stores
    std::unique_ptr<uint8_t[]> window;  // Shrink: where it stores them, WINDOW_SIZE bytes
    LimitTally expected;
    std::unique_ptr<ReduceKernelTables> reduce;
    std::unique_ptr<ImplodeKernelTables> implode;
};

void LimitStreamDeleter::operator()(LimitStream* s) const { delete s; }

namespace {

// The plain decoder's source and sink: the compressed data lent whole, the output collected.
struct PlainRun {
    const std::vector<uint8_t>* compressed;
    bool lent = false;
    std::vector<uint8_t> output;
};

size_t lendAll(void* context, const unsigned char** data) {
    auto* run = static_cast<PlainRun*>(context);
    if (run->lent) return 0;
    run->lent = true;
    *data = run->compressed->data();
    return run->compressed->size();
}

int collect(void* context, const unsigned char* data, size_t size) {
    auto* run = static_cast<PlainRun*>(context);
    run->output.insert(run->output.end(), data, data + size);
    return 0;
}

// Decodes the member with the library's plain decoder of its method, counting its steps; the
// decoder's work area is left as the decode left it.
void decodePlainly(zex_decoder& d, const MethodSetting& setting, PlainRun& run, size_t size, zex::PlainTally* tally) {
    zex::startInput(d, lendAll, &run, static_cast<uint32_t>(run.compressed->size()));
    zex::resetBitReader(d);
    zex::startOutput(d, collect, &run);
    d.member = zex::MemberParameters{setting.method, setting.flags, static_cast<uint32_t>(size)};
    d.account.damage = nullptr;
    d.account.limit = 0;
    if (setting.method == 1) {
        zex::runShrinkPlain(d, tally);
    } else if (setting.method == 6) {
        zex::runImplodePlain(d, tally);
    } else {
        zex::runReducePlain(d, tally);
    }
    zex::flushSink(d);
}

struct DecoderDeleter {
    void operator()(zex_decoder* d) const { zex_decoder_free(d); }
};

}  // namespace

LimitStreamPtr prepareLimit(const MethodSetting& setting, const std::vector<uint8_t>& compressed,
                            const std::vector<uint8_t>& input, std::string* why) {
    if (setting.method < 1 || setting.method > 6) {
        *why = "no limit kernel for this method";
        return nullptr;
    }
    std::unique_ptr<zex_decoder, DecoderDeleter> decoder(zex_decoder_new());
    if (!decoder) {
        *why = "no memory for a decoder";
        return nullptr;
    }
    zex_decoder& d = *decoder;
    PlainRun run{&compressed, false, {}};
    run.output.reserve(input.size());
    zex::PlainTally tally{};
    decodePlainly(d, setting, run, input.size(), &tally);
    if (run.output != input) {
        *why = "the plain decoder's output differs from the input";
        return nullptr;
    }
    LimitStreamPtr s(new LimitStream);
    s->method = setting.method;
    s->expected = LimitTally{tally.steps, tally.sum, tally.bits};
    s->symbolsStart = tally.tablesEnd;
    if (setting.method == 1) {
        s->outputSize = input.size();
        s->window = std::make_unique<uint8_t[]>(zex::WINDOW_SIZE);
    } else if (setting.method <= 5) {
        s->reduce = std::make_unique<ReduceKernelTables>();
        buildReduceTables(d.work.reduce, s->reduce.get());
    } else {
        const zex::ImplodeWork& trees = d.work.implode;
        s->implode = std::make_unique<ImplodeKernelTables>();
        s->implode->literalTree = (setting.flags & 4) != 0;
        s->implode->lowBits = (setting.flags & 2) != 0 ? 7 : 6;
        if (s->implode->literalTree) {
            s->implode->literal = codeTable(trees.literalTree, 12);
            s->implode->flaggedLiteral = flaggedLiterals(s->implode->literal);
        }
        s->implode->length = codeTable(trees.lengthTree, 10);
        s->implode->distance = codeTable(trees.distanceTree, 10);
        s->implode->pairs = copyPairs(s->implode->distance, s->implode->length);
    }
    s->data = compressed;
    s->data.resize(compressed.size() + PADDING, 0);
    return s;
}

LimitTally expectedTally(const LimitStream& stream) { return stream.expected; }

extern "C" void run_limit_kernel(const LimitStream* stream, LimitTally* tally) {
    const LimitStream& s = *stream;
    const uint8_t* const data = s.data.data();
    const uint8_t* const end = data + s.data.size();
    if (s.method == 1) {
        *tally = shrinkLimit(data, end, s.expected.steps, s.outputSize, s.window.get());
    } else if (s.reduce) {
        *tally = reduceLimit(data, end, s.symbolsStart, *s.reduce, s.expected.steps);
    } else {
        *tally = implodeLimit(data, end, s.symbolsStart, *s.implode, s.expected.steps);
    }
}
