// SPDX-License-Identifier: MIT
// Reduced members (methods 2 to 5, compression factor 1 to 4). Two layers: a byte stream coded
// with follower sets (each byte sent as an index into the set of bytes that tend to follow the
// previous byte, or as a plain 8-bit value), and on top of it the escape byte 144, which brings
// either a literal 144 or a copy of earlier output out of the window.
//
// The data opens with the 256 follower sets, from byte value 255 down to 0: a 6-bit size, then
// that many 8-bit followers. Each symbol after them is read in the context of the previous one
// (0 before the first): when the previous symbol's set is empty, 8 plain bits; otherwise a flag
// bit, 1 for 8 plain bits, 0 for an index into the set as wide as the set's size needs.
//
// This is the fast form; the plain form in reference/reduce_plain.cpp, which reads every symbol
// through takeBits, is the reference it is held to. The fast form decodes symbols from a 64-bit
// lookahead filled from the bytes the bit reader lends (those it would take in whole pairs
// without asking for more input); the state of the 16-bit reader is a function of the bits
// consumed alone, so the lookahead settles it exactly whenever it stops. Near the end of the lent
// bytes or of the data, a symbol is read through takeBits itself.

#include <bit>
#include <cstddef>
#include <cstring>

#include "libzex/bit_reader.h"
#include "libzex/decoders.h"
#include "libzex/output_window.h"

namespace zex {

namespace {

constexpr unsigned ESCAPE_BYTE = 144;

// What an escape byte e says about a copy, for compression factor f (indexed by f - 1): the
// length part (e AND the length mask, plus the 3 every copy has) in bits 0 to 7, bit 8 set when
// the length part calls for an extra length byte (it equals the mask), and in bits 16 to 31 the
// high part of the distance times 256, plus 1.
constexpr unsigned LENGTH_MASK[4] = {127, 63, 31, 15};
constexpr unsigned DISTANCE_SHIFT[4] = {7, 6, 5, 4};
constexpr unsigned DISTANCE_HIGH_MASK[4] = {1, 3, 7, 15};
constexpr unsigned EXTRA_LENGTH_BYTE = 0x100;

struct CopyTable {
    uint32_t byEscape[4][256];
};

constexpr CopyTable makeCopyTable() {
    CopyTable t{};
    for (int f = 0; f < 4; ++f) {
        for (unsigned e = 0; e < 256; ++e) {
            unsigned length = e & LENGTH_MASK[f];
            unsigned distanceBase = (((e >> DISTANCE_SHIFT[f]) & DISTANCE_HIGH_MASK[f]) << 8) + 1;
            t.byEscape[f][e] = (length + 3) | (length == LENGTH_MASK[f] ? EXTRA_LENGTH_BYTE : 0) | distanceBase << 16;
        }
    }
    return t;
}

constexpr CopyTable COPY_TABLE = makeCopyTable();

constexpr unsigned copyLength(uint32_t copy) { return copy & 0xFF; }
constexpr bool copyHasExtraLength(uint32_t copy) { return (copy & EXTRA_LENGTH_BYTE) != 0; }
constexpr unsigned copyDistanceBase(uint32_t copy) { return copy >> 16; }
// The bit budget: the longest length part, 127 + 3, below bit 8, and the largest distance base,
// 15 * 256 + 1, in the upper half.
static_assert(127 + 3 < EXTRA_LENGTH_BYTE && 15 * 256 + 1 <= UINT16_MAX);

// The farthest a copy reaches: the largest distance base and a distance byte of 255.
constexpr uint32_t FARTHEST_COPY = (DISTANCE_HIGH_MASK[3] + 1) * 256;
static_assert(FARTHEST_COPY == 4096);

// The most bits one symbol takes: a flag bit and 8 plain bits.
constexpr unsigned LONGEST_SYMBOL = 9;

}  // namespace

// A symbol x is carried through the loop as its entry, x * 256 + c, where c is the number of bits
// an index into x's set takes with its flag bit (1 + the index width), or 0 when the set is empty.
// The entry is also the byte offset in rows of the 64 slots of x's set, two bytes each: slot j
// holds the entry of follower j mod 2^width. So the entry of the next symbol is read with the
// entry of the previous one and the next 6 bits of the stream, and it tells at once how the symbol
// after it is coded. plain holds the entry of every byte value, for symbols sent as 8 bits.
//
//   bits 0 to 2   c, the bits of an index into x's set with its flag bit, or 0
//   bits 8 to 15  x
//
// A slot is two bytes, so the slot picked by the six index bits above the flag bit, v & 0x7E
// for the stream's next bits v, is already its byte offset in the row: indexColumn. Likewise a
// plain byte's entry lies at twice the byte in plain: plainColumn, from the eight bits above the
// flag bit, (v >> 1 & 0xFF) * 2.
constexpr unsigned ENTRY_INDEX_BITS = 0x7;
static inline unsigned entryByte(size_t entry) { return static_cast<unsigned>(entry >> 8); }
static inline unsigned entryIndexBits(size_t entry) { return static_cast<unsigned>(entry & ENTRY_INDEX_BITS); }
static inline size_t indexColumn(uint64_t v) { return static_cast<size_t>(v & 0x7E); }
static inline size_t plainColumn(uint64_t v) { return static_cast<size_t>(v & 0x1FE); }
// The bit budget: a flag bit and a 6-bit index fit c's three bits, a byte and c fit an entry,
// and the offset of a row's last slot stays inside the rows.
static_assert(1 + 6 <= ENTRY_INDEX_BITS);
static_assert(255 * 256 + ENTRY_INDEX_BITS <= UINT16_MAX);
static_assert(255 * 256 + ENTRY_INDEX_BITS + 2 * (REDUCE_SLOTS - 1) + 2 <= sizeof(ReduceTables::rows));

// Where row 0 starts in rows. A slot at an odd offset (the rows of an odd c) straddles two cache
// lines when it holds a line's last byte, which makes the load of the next entry, the one each
// symbol waits for, a split load: two slots of each such row, 32 apart, wherever the rows lie.
// Which two follows from where rows lies in its cache line, which the decoder's memory decides.
// Row 0 is placed ROWS_LINE_OFFSET bytes past a line's start, which puts them at slots 24 to 26
// and 56 to 58, far from the first ones, which a compressor that orders each set by frequency
// fills with the most frequent followers. (Placed at 56, they fall on slots 0 to 2: measured on
// the benchmark's inputs, 7 to 13% slower.) The rows keep room for the move (see the
// static_assert below), and the move is chosen once, with the tables, so that the entries and
// the rows stay together.
constexpr uintptr_t CACHE_LINE = 64;
constexpr uintptr_t ROWS_LINE_OFFSET = 8;
static inline uint32_t rowsStartFor(const uint8_t* rows) {
    return static_cast<uint32_t>((ROWS_LINE_OFFSET - reinterpret_cast<uintptr_t>(rows)) & (CACHE_LINE - 1));
}
static inline const uint8_t* rowsOf(const ReduceTables& tables) { return tables.rows + tables.rowsStart; }
static_assert((CACHE_LINE - 1) + 255 * 256 + ENTRY_INDEX_BITS + 2 * (REDUCE_SLOTS - 1) + 2 <=
              sizeof(ReduceTables::rows));

// The smallest width of at least 1 bit that can select any of size followers.
static uint8_t indexWidthFor(unsigned size) {
    uint8_t bits = 1;
    while ((1u << bits) < size) ++bits;
    return bits;
}

// Reads the follower sets and builds the decoding tables from them, for every member: the
// ReduceTables, with followerIndexBits the width of an index into each set (0 for an empty set),
// for the symbols read through takeBits. Every slot is cleared first, so that an index beyond
// its set's size (damaged data) reads a zero byte rather than whatever an earlier member left
// there. Returns the number of full sets (63 followers).
static unsigned readFollowerSets(zex_decoder& d) {
    d.tablesOwner = TablesOwner::REDUCE;
    ReduceTables& tables = d.tables.reduce;
    tables.rowsStart = rowsStartFor(tables.rows);
    uint8_t* const followerIndexBits = tables.followerIndexBits;
    uint8_t(*followers)[REDUCE_SLOTS] = d.work.reduce.followers;
    memset(followers, 0, sizeof(d.work.reduce.followers));
    unsigned fullSets = 0;
    for (int value = 255; value >= 0; --value) {
        unsigned size = takeBits(d, 6);
        followerIndexBits[value] = size == 0 ? 0 : indexWidthFor(size);
        if (size == REDUCE_SLOTS - 1) ++fullSets;
        for (unsigned slot = 0; slot < size; ++slot) followers[value][slot] = static_cast<uint8_t>(takeBits(d, 8));
    }
    for (unsigned value = 0; value < 256; ++value) {
        unsigned width = followerIndexBits[value];
        ZEX_ASSERT(width <= 6);
        tables.plain[value] = static_cast<uint16_t>(value * 256 + (width == 0 ? 0 : 1 + width));
        ZEX_ASSERT(entryIndexBits(tables.plain[value]) == (width == 0 ? 0 : 1 + width));
    }
    for (unsigned value = 0; value < 256; ++value) {
        unsigned mask = (1u << followerIndexBits[value]) - 1;
        uint8_t* row = tables.rows + tables.rowsStart + tables.plain[value];
        for (unsigned slot = 0; slot < REDUCE_SLOTS; ++slot)
            memcpy(row + 2 * slot, &tables.plain[followers[value][slot & mask]], sizeof(uint16_t));
    }
    return fullSets;
}

// One symbol through takeBits, in the context of the previous symbol.
[[gnu::noinline]] static unsigned readSymbolCarefully(zex_decoder& d, unsigned last) {
    unsigned width = d.tables.reduce.followerIndexBits[last];
    if (width == 0 || takeBits(d, 1) != 0) return takeBits(d, 8);
    return d.work.reduce.followers[last][takeBits(d, static_cast<int>(width))];
}

static inline unsigned load16(const uint8_t* p) {
    uint16_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// The lookahead (see bit_reader.h), held in a local by the decoder's loop. A symbol is decoded
// from it only while its bits lie within the lent bytes, which holds whenever count is at least
// the longest symbol.

// Fewer than eight lent bytes: the lookahead takes what there is. False when the bits of the
// longest symbol are not all there.
static bool refillCarefully(Lookahead& a) {
    refillLookaheadCarefully(a);
    return a.count >= static_cast<int>(LONGEST_SYMBOL);
}

// Decodes the symbol after the one whose entry is given; bits holds at least the longest symbol.
//
// Bit 0 set: a plain byte in the next 8 bits. Clear: an index into the set, in the next
// indexBits - 1 bits. Both readings are looked up from the bits alone but the index's, and the
// next symbol's entry depends on this one's through a single row load.
//
// Two ways to pick between them. A branch costs nothing while the flag bits are foreseeable (most
// symbols come from their sets), and it frees a plain byte from the chain of entries. When they
// are not, each miss costs more than picking by a mask: each reading is then a place that depends
// on the bits alone and an offset from it (for an index, its column of the rows and the previous
// entry; for a plain byte, its entry in plain and 0), so only the offset waits for the previous
// entry.
template <bool PICK_BY_MASK>
[[gnu::always_inline]] static inline size_t decodeSymbol(const ReduceTables& tables, const uint8_t* rows, Lookahead& b,
                                                         size_t entry) {
    ZEX_ASSERT(b.count >= static_cast<int>(LONGEST_SYMBOL));
    uint64_t v = b.bits;
    unsigned indexBits = entryIndexBits(entry);
    if (indexBits == 0) [[unlikely]] {
        // An empty set: 8 plain bits.
        b.bits = v >> 8;
        b.count -= 8;
        return tables.plain[v & 0xFF];
    }
    size_t result;
    unsigned taken;
    if constexpr (PICK_BY_MASK) {
        const size_t plainMask = 0 - static_cast<size_t>(v & 1);
        // Places as offsets in the tables, both rows and plain lying inside them.
        const uint8_t* const base = reinterpret_cast<const uint8_t*>(&tables);
        const size_t column = static_cast<size_t>(rows - base) + indexColumn(v);
        const size_t plainAt = offsetof(ReduceTables, plain) + plainColumn(v);
        const size_t place = column ^ ((column ^ plainAt) & plainMask);
        result = load16(base + place + (entry & ~plainMask));
        taken = (indexBits & ~static_cast<unsigned>(plainMask)) | (LONGEST_SYMBOL & static_cast<unsigned>(plainMask));
    } else {
        result = load16(reinterpret_cast<const uint8_t*>(tables.plain) + plainColumn(v));
        taken = LONGEST_SYMBOL;
        if ((v & 1) == 0) [[likely]] {
            result = load16(rows + indexColumn(v) + entry);
            taken = indexBits;
        }
    }
    b.bits = v >> taken;
    b.count -= static_cast<int>(taken);
    return result;
}

#if !defined(__wasm__)
struct CarefulStep {
    Lookahead b;
    size_t entry;
};

// A symbol through takeBits, for the ends of the input and of the data. (The lookahead goes in
// and out by value, so that the decoding loop keeps its own in registers.)
[[gnu::noinline]] static CarefulStep stepCarefully(zex_decoder& d, Lookahead b, size_t entry) {
    settleLookahead(d, b);
    unsigned x = readSymbolCarefully(d, entryByte(entry));
    return {lendLookahead(d), d.tables.reduce.plain[x]};
}
#endif

// The next symbol into entry. False when the compressed data had run out before it: decoding ends.
[[gnu::always_inline]] static inline bool readSymbol(zex_decoder& d, Lookahead& b, size_t& entry) {
    if (b.count < static_cast<int>(LONGEST_SYMBOL)) [[unlikely]] {
        if (canRefill(b)) {
            refillLookahead(b);
        } else if (!refillCarefully(b)) {
            // Past the end of the data the bit count is negative, so every symbol comes here.
            if (d.bits.inputExhausted) return false;
#if defined(__wasm__)
            // WebAssembly passes and returns a structure through memory, and the compiler hands
            // the callee the loop's own lookahead, which would then live in memory for the whole
            // loop. The same step with the lookahead settled and lent here, around the symbol.
            settleLookahead(d, b);
            entry = d.tables.reduce.plain[readSymbolCarefully(d, entryByte(entry))];
            b = lendLookahead(d);
#else
            CarefulStep step = stepCarefully(d, b, entry);
            b = step.b;
            entry = step.entry;
#endif
            return true;
        }
    }
    entry = decodeSymbol<false>(d.tables.reduce, rowsOf(d.tables.reduce), b, entry);
    return true;
}

// Where the output stands: out the next byte's place in the window, limit the place at which the
// window is full or the uncompressed size has been produced, whichever comes first; null when the
// size has been produced or the window is full, and decoding stops.
struct OutputPlace {
    uint8_t* out;
    uint8_t* limit;
};

static inline uint8_t* outputLimit(const zex_decoder& d, uint8_t* window) {
    uint32_t left = d.member.uncompressedSize - d.sink.flushedCount;
    return window + (left < WINDOW_SIZE ? left : WINDOW_SIZE);
}

static inline bool sizeProduced(const zex_decoder& d, const uint8_t* out) {
    return d.sink.flushedCount + static_cast<uint32_t>(out - d.sink.window) >= d.member.uncompressedSize;
}

// The limit for a place: null when decoding stops there.
static inline uint8_t* limitAt(zex_decoder& d, uint8_t* out) {
    if (out == flushPoint(d) || sizeProduced(d, out)) return nullptr;
    return outputLimit(d, d.sink.window);
}

static inline OutputPlace placeAt(zex_decoder& d, uint8_t* out) { return {out, limitAt(d, out)}; }

// The two calls out of the decoding loop below return one pointer each, never an OutputPlace: a
// structure returned by a function kept out of line comes back through memory in WebAssembly,
// and the loop's place would then live in memory, loaded and stored for every byte.

// out has reached the limit: tells where decoding goes on, the new limit.
[[gnu::noinline]] static uint8_t* passLimit(zex_decoder& d, uint8_t* out) { return limitAt(d, out); }

// A copy that reaches the flush point or whose source wraps: byte by byte, its rest left as the
// pending copy when the window fills. Returns the place after the bytes written.
[[gnu::noinline]] static uint8_t* copyCarefully(zex_decoder& d, uint8_t* out, unsigned n, unsigned distance) {
    uint8_t* const window = d.sink.window;
    return window + copyMatchCarefully(d, static_cast<uint32_t>(out - window), distance, n);
}

// A copy of n bytes (3 to 385) from distance bytes back (1 to 4096). Most lie wholly inside the
// window, behind the flush point, and go by the fast copy.
[[gnu::always_inline]] static inline OutputPlace copyBytes(zex_decoder& d, uint8_t* out, uint8_t* outLimit, unsigned n,
                                                           unsigned distance) {
    uint8_t* const window = d.sink.window;
    const uint32_t pending = static_cast<uint32_t>(out - window);
    // The flushed count is a multiple of the window size, so the source follows from pending.
    const uint32_t source = (pending - distance) & WINDOW_MASK;
    if (source + n > WINDOW_SIZE || pending + n > WINDOW_SIZE) [[unlikely]] {
        out = copyCarefully(d, out, n, distance);
        return {out, passLimit(d, out)};
    }
    copyMatch<FARTHEST_COPY>(window, pending, source, n);
    out += n;
    if (out >= outLimit) [[unlikely]]
        return {out, passLimit(d, out)};
    return {out, outLimit};
}

// The open road: a pass of the loop below decodes as many symbols as one fill of the lookahead
// surely holds (at least 56 bits, six symbols of at most 9) and, when one of them is the escape
// byte, the rest of its escape sequence (at most three symbols more, for which one more fill
// surely does). Two fills take at most 14 bytes and read 8 from where the second starts: a pass
// needs 16 lent bytes. It writes at most five plain bytes and then a literal 144 or a short copy,
// which goes as one move of 16 bytes; any other copy goes by copyBytes, which checks its own
// room. So a pass starting OPEN_ROAD_ROOM bytes or more before the limit ends before it, and the
// pause at the limit is left to the careful steps.
constexpr int SYMBOLS_PER_FILL = 56 / LONGEST_SYMBOL;
constexpr unsigned SHORT_COPY = SHORT_RUN;
constexpr ptrdiff_t OPEN_ROAD_INPUT = 16;
constexpr ptrdiff_t OPEN_ROAD_ROOM = (SYMBOLS_PER_FILL - 1) + SHORT_COPY + 1;

// Decodes the escape sequence's next symbol on the open road, with a fill when the bits left may
// not hold it (the pass's second fill; see above). The symbols after an escape byte are picked by
// a branch, as readSymbol picks them.
[[gnu::always_inline]] static inline size_t decodeEscapePart(const ReduceTables& tables, const uint8_t* rows,
                                                             Lookahead& b, size_t entry) {
    if (b.count < static_cast<int>(LONGEST_SYMBOL)) [[unlikely]]
        refillLookahead(b);
    return decodeSymbol<false>(tables, rows, b, entry);
}

// The fast form. Plain bytes are decoded six to a fill of the lookahead while the lent input
// lasts; the escape byte 144 is followed by 0 for a literal 144, or by the escape byte proper, an
// extra length byte when its length part calls for one, and the distance byte.
//
// Far from the limit and from the end of the lent bytes it runs the open road, with no check of
// room per byte or per symbol; near them it goes one symbol (or one escape sequence) at a time,
// each symbol through readSymbol and each byte checked against the limit.
//
// It runs until the window is full (false) or the member has ended (true): the uncompressed size
// produced, or the data used up.
template <bool PICK_BY_MASK>
ZEX_OWN_LOOP static bool decodeReducedMember(zex_decoder& d, const uint32_t* copyByEscape) {
    const ReduceTables& tables = d.tables.reduce;
    const uint8_t* const rows = rowsOf(tables);
    uint8_t* const window = d.sink.window;

    OutputPlace place = placeAt(d, outputPlace(d));
    Lookahead b = lendLookahead(d);
    size_t entry = d.progress.reduce.entry;  // the previous symbol
    bool dataUsedUp = false;

    while (place.limit != nullptr) {
        if (place.limit - place.out >= OPEN_ROAD_ROOM && b.end - b.next >= OPEN_ROAD_INPUT) {
            const uint8_t* const roadEnd = place.limit - OPEN_ROAD_ROOM;
            const uint8_t* const inputEnd = b.end - OPEN_ROAD_INPUT;
            do {
                refillLookahead(b);
                bool escaped = false;
                for (int k = 0; k < SYMBOLS_PER_FILL; ++k) {
                    entry = decodeSymbol<PICK_BY_MASK>(tables, rows, b, entry);
                    if (entryByte(entry) == ESCAPE_BYTE) [[unlikely]] {
                        escaped = true;
                        break;
                    }
                    *place.out++ = static_cast<uint8_t>(entryByte(entry));
                }
                if (!escaped) continue;
                entry = decodeEscapePart(tables, rows, b, entry);
                if (entryByte(entry) == 0) [[unlikely]] {
                    *place.out++ = ESCAPE_BYTE;
                    continue;
                }
                const uint32_t copy = copyByEscape[entryByte(entry)];
                unsigned n = copyLength(copy);
                if (copyHasExtraLength(copy)) [[unlikely]] {
                    entry = decodeEscapePart(tables, rows, b, entry);
                    n += entryByte(entry);
                }
                entry = decodeEscapePart(tables, rows, b, entry);
                const unsigned distance = copyDistanceBase(copy) + entryByte(entry);
                const auto pending = static_cast<uint32_t>(place.out - window);
                // The flushed count is a multiple of the window size, so the source follows from
                // pending. A short copy whose source lies wholly behind it (or wholly ahead of it,
                // bytes of the window before, or the zeros before the member's start) is one move
                // of 16 bytes read before any is written: copyMatch's first case, with its bounds
                // held by the open road and checked here for the source.
                const uint32_t source = (pending - distance) & WINDOW_MASK;
                if (n <= (distance < SHORT_COPY ? distance : SHORT_COPY) && source <= WINDOW_SIZE - SHORT_COPY)
                    [[likely]] {
                    ZEX_ASSERT(pending + SHORT_COPY <= WINDOW_SIZE);
                    moveShortRun(place.out, window + source);
                    place.out += n;
                } else {
                    place = copyBytes(d, place.out, place.limit, n, distance);
                    if (place.limit == nullptr) break;
                }
            } while (place.out <= roadEnd && b.next <= inputEnd);
            continue;
        }

        // A careful step.
        if (!readSymbol(d, b, entry)) {
            dataUsedUp = true;
            break;
        }
        if (entryByte(entry) != ESCAPE_BYTE) {
            *place.out++ = static_cast<uint8_t>(entryByte(entry));
            if (place.out >= place.limit) place.limit = passLimit(d, place.out);
            continue;
        }
        if (!readSymbol(d, b, entry)) {
            dataUsedUp = true;
            break;
        }
        if (entryByte(entry) == 0) [[unlikely]] {
            *place.out++ = ESCAPE_BYTE;
            if (place.out >= place.limit) place.limit = passLimit(d, place.out);
            continue;
        }
        const uint32_t copy = copyByEscape[entryByte(entry)];
        unsigned n = copyLength(copy);
        if (copyHasExtraLength(copy)) [[unlikely]] {
            if (!readSymbol(d, b, entry)) {
                dataUsedUp = true;
                break;
            }
            n += entryByte(entry);
        }
        if (!readSymbol(d, b, entry)) {
            dataUsedUp = true;
            break;
        }
        place = copyBytes(d, place.out, place.limit, n, copyDistanceBase(copy) + entryByte(entry));
    }
    settleLookahead(d, b);
    settleOutput(d, place.out);
    d.progress.reduce.entry = static_cast<uint32_t>(entry);
    return dataUsedUp || (d.progress.copy.left == 0 && sizeProduced(d, place.out));
}

bool resumeReduce(zex_decoder& d) {
    const unsigned factorIndex = static_cast<unsigned>(d.member.method) - 2u;
    if (factorIndex > 3) return true;
    const uint32_t* const copyByEscape = COPY_TABLE.byEscape[factorIndex];

    MemberProgress& p = d.progress;
    if (p.phase == MemberPhase::START) {
        p.phase = MemberPhase::RUNNING;
        unsigned fullSets = readFollowerSets(d);
        if (bytesProduced(d) >= d.member.uncompressedSize) return true;
        // A full set tells of a byte with more followers than a set holds: the others come as
        // plain bytes with the flag, mixed with the indexes in no foreseeable order. When nearly
        // every set is full (7 in 8), that mix is common enough for the mask to pay.
        constexpr unsigned MOSTLY_FULL_SETS = 224;
        p.reduce = ReduceProgress{d.tables.reduce.plain[0], fullSets >= MOSTLY_FULL_SETS};  // 0 before the first
    } else if (p.copy.left > 0) {
        // A copy that the full window cut short; the member may end with it.
        if (!resumePendingCopy(d)) return false;
        if (bytesProduced(d) >= d.member.uncompressedSize) return true;
    }
    if (p.reduce.pickByMask) return decodeReducedMember<true>(d, copyByEscape);
    return decodeReducedMember<false>(d, copyByEscape);
}

}  // namespace zex
