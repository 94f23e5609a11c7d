// SPDX-License-Identifier: MIT
// The Shrink decoder (method 1): an LZW code stream of 9- to 13-bit codes over a dictionary of
// 8192 codes, with the control code 256 that grows the code size (command 1) or partially clears
// the dictionary (command 2).
//
// Tables in the decoder work area: the prefix of every code in region A, its suffix byte in
// region B, and the decode stack in region C. A prefix of all ones marks a free code. This fast
// form keeps three tables of its own in the decoder's ShrinkTables: a record of each code's
// string, a map of the free codes (a bit for each code), and the marks of the partial clear
// (shrink_dictionary.h, which the plain form carries out too).
//
// It is held to the plain form in reference/shrink_plain.cpp, which takes every code through
// takeBits and unwinds every string on the stack: both leave the same output and the same reader
// and input state for every input.

#include <bit>
#include <cstring>

#include "libzex/bit_reader.h"
#include "libzex/decoders.h"
#include "libzex/output_window.h"
#include "libzex/zex_assert.h"

namespace zex {
ZEX_MACHINE_LEVEL_BEGIN

// Built here, for this compilation's machine level.
#include "libzex/shrink_dictionary.h"

namespace {

constexpr unsigned ENTRY_COUNT = CODE_COUNT - FIRST_ENTRY;

// What the fast form finds impossible in the data. Decoding goes on (or ends) as it always does;
// the text only explains a wrong CRC-32.
constexpr const char* GROW_BEYOND_13_BITS = "Shrink: a command to grow the codes beyond 13 bits";
constexpr const char* UNDEFINED_CODE = "Shrink: a code that is not defined yet";
constexpr const char* ENDLESS_STRING = "Shrink: a code whose string does not end within the dictionary";
constexpr const char* FIRST_CODE_NOT_LITERAL = "Shrink: a first code that is not a byte";

// A record of each code's string: its length and, when it is at most 8 bytes long, its bytes
// (first byte lowest, zeros above; a longer string's text is never looked at), made in a
// generation. The tag holds the generation above the length; a record is current when it was made
// in the table's generation for a string of at most 8 bytes, that is when its tag lies 1 to 8
// above the tag of the generation with length 0. For a code that is not free and current, the
// record is a promise that walking the code now gives exactly that string, so that
// a short string is stored in the window in one move instead of unwound from the dictionary.
//
// The promise holds when the code's whole chain is made of entries that are not free: new entries
// only take free codes, so such a chain can change only when a partial clear frees one of its
// entries. A clear of the whole dictionary never does: each entry of a chain is the prefix of the
// entry before it and so stays. A clear of part of the dictionary can free the prefix of an entry above its range, so
// it begins a new generation, which ends every promise. A code whose walk meets a free code (its string then depends on
// the previous string) gets no current record, nor does a new entry whose prefix has none. The record of a freed entry
// stays as it was; it is not consulted while the entry is free and is replaced when the code is defined again.
//
// The length is also a guide for walking the other codes: where in the window the walk starts
// writing, last byte first. A walk that does not end exactly on the first byte of that place is
// done again on the decode stack, which has the final say.
constexpr unsigned SHORT_STRING = sizeof(ShrinkTables::texts[0]);
constexpr unsigned TAG_SHIFT = 16;  // the tag's low bits hold the length, 1 to 8192
constexpr uint32_t LENGTH_MASK = (1u << TAG_SHIFT) - 1;
static_assert(STACK_SIZE <= LENGTH_MASK);
constexpr uint32_t LAST_GENERATION = 0xFFFFFFFFu >> TAG_SHIFT;
constexpr uint32_t NO_PROMISE = 0;

inline uint32_t tagOf(uint32_t generation, unsigned length) { return generation << TAG_SHIFT | length; }

// Whether a record's tag is current, given the tag of the generation with length 0. (No record
// has the length 0 in a generation: the one without promises is 0.)
inline bool isCurrent(uint32_t tag, uint32_t current) { return tag - current <= SHORT_STRING; }

// Ends every promise but those of the literals (and of 256, which only a damaged stream makes a
// prefix: its string is the byte 0), which stand for themselves in every generation.
void newGeneration(ShrinkTables& t) {
    if (++t.generation > LAST_GENERATION) {
        for (unsigned c = FIRST_ENTRY; c < CODE_COUNT; ++c) t.tags[c] = NO_PROMISE;
        t.generation = 1;
    }
    for (unsigned c = 0; c < FIRST_ENTRY; ++c) t.tags[c] = tagOf(t.generation, 1);
}

// The map of the free codes (ShrinkTables::freeCodes): bit c % 64 of word c / 64 is set when the
// code c from 257 up is free. The next free code is always the lowest free one from 257 up: it
// starts as 257, the partial clear sets it so, and defining it leaves every code below the new
// lowest one in use. So the next one is found in the map from the code just defined up, most
// often in the same word.
constexpr unsigned MAP_BITS = 64;
constexpr unsigned MAP_WORDS = CODE_COUNT / MAP_BITS;
static_assert(CODE_COUNT % MAP_BITS == 0 && FIRST_ENTRY % 8 == 1);

// The lowest free code from `from` up, or CODE_COUNT when there is none.
unsigned lowestMappedCode(const ShrinkTables& t, unsigned from) {
    if (from >= CODE_COUNT) return CODE_COUNT;
    unsigned w = from / MAP_BITS;
    uint64_t bits = t.freeCodes[w] & (~uint64_t{0} << (from % MAP_BITS));
    while (bits == 0) {
        if (++w == MAP_WORDS) return CODE_COUNT;
        bits = t.freeCodes[w];
    }
    return w * MAP_BITS + static_cast<unsigned>(std::countr_zero(bits));
}

// Defines the next free code in the map; returns the one after it.
inline unsigned takeFreeCode(ShrinkTables& t, unsigned nextFree) {
    const unsigned w = nextFree / MAP_BITS;
    // The next free code is the lowest free one: free itself, and none below it in its word.
    ZEX_ASSERT(nextFree >= FIRST_ENTRY && nextFree < CODE_COUNT);
    ZEX_ASSERT((t.freeCodes[w] & ((uint64_t{2} << (nextFree % MAP_BITS)) - 1)) == uint64_t{1} << (nextFree % MAP_BITS));
    // So its bit is the word's lowest, and the lowest left after it is the next free code.
    uint64_t bits = t.freeCodes[w];
    bits &= bits - 1;
    t.freeCodes[w] = bits;
    if (bits != 0) [[likely]]
        return (nextFree & ~(MAP_BITS - 1)) + static_cast<unsigned>(std::countr_zero(bits));
    return lowestMappedCode(t, (w + 1) * MAP_BITS);
}

// Eight marks of the partial clear as eight bits, the first mark lowest. Only the low bit of each
// byte is kept, as the bytes outside the cleared range can hold anything (the tables are shared
// with the other decoders); the multiplication then moves the bit of byte i to bit 56 + i,
// without carries.
inline unsigned gatherMarks(const uint8_t* marks) {
    const uint64_t word = loadLittle64(marks);
    return static_cast<unsigned>(((word & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56);
}

// A code read once the data has ended carries this mark above its bits.
constexpr unsigned EXHAUSTED = 1u << 16;

// The decoder has a form for WebAssembly beside the native one, each where it is the faster
// (both are held to the plain form by the equivalence test, which web/ci-test runs in
// WebAssembly too):
//   - In WebAssembly a structure that is passed or returned by value goes through memory, and the
//     decoding loop's lookahead would live there if it crossed a call. So there the careful read
//     below takes the bit reader itself, settled before and lent again after, and the loop's
//     helpers are always inlined, as a call would take the address of the state they change.
//     The loop's most common step also has a loop of its own (COMMON_STEP_LOOP), which carries
//     less state than the whole loop: an engine leaves a loop about twelve registers and spills
//     the rest on every step. The partial clear frees the unmarked entries four to a 64-bit word
//     (freeUnmarkedInClear), as the module has no vector instructions.
//   - Native compilers keep the lookahead in registers across the careful read's call by value,
//     vectorise the clear's loop, and there the other forms cost 1 to 10% instead.
#if defined(__wasm__)
#define ZEX_SHRINK_INLINE [[gnu::always_inline]]
#define ZEX_SHRINK_LAMBDA_INLINE __attribute__((always_inline))
constexpr bool COMMON_STEP_LOOP = true;

// The last bytes of the lent span: through takeBits, for its refills and end-of-data flag. Only
// takeBits itself can set inputExhausted, and the code then carries the mark EXHAUSTED. The caller
// settles its lookahead before and lends a new one after, so that no lookahead crosses the call.
[[gnu::noinline]] unsigned takeCodeCarefully(zex_decoder& d, unsigned size) {
    const unsigned code = takeBits(d, static_cast<int>(size));
    return code | (d.bits.inputExhausted ? EXHAUSTED : 0);
}

// settleLookahead, given a copy of what was lent rather than the lookahead itself, so that the
// loop's lookahead never has its address taken.
[[gnu::always_inline]] inline void settleReader(zex_decoder& d, const Lookahead& a) {
    const BitCursor lent = a.lent;
    settleBits(d, lent, bitsConsumed(a));
}

// The careful read of readCode.
[[gnu::always_inline]] inline unsigned readCodeNearTheEnd(zex_decoder& d, Lookahead& a, unsigned size) {
    settleReader(d, a);
    const unsigned code = takeCodeCarefully(d, size);
    a = lendLookahead(d);
    return code;
}

// The partial clear's freeUnmarked, four entries at a time in 64-bit words: clearedEntry in each
// 16-bit lane, the four marks (0 or 1) spread to the lanes, each then 0xFFFF for an entry to free,
// without a carry between the lanes. The lanes of a word loaded from the prefixes are in their
// order in memory, as WebAssembly is little-endian.
inline void freeUnmarkedInClear(uint16_t* prefix, const uint8_t* marks, unsigned nextFree) {
    unsigned c = FIRST_ENTRY;
    for (; c < nextFree && c % 4 != 0; ++c) prefix[c] = clearedEntry(prefix[c], marks[c]);
    for (; c + 4 <= nextFree; c += 4) {
        uint64_t lanes = loadLittle32(marks + c);
        lanes = (lanes | lanes << 16) & 0x0000FFFF0000FFFFull;
        lanes = (lanes | lanes << 8) & 0x00FF00FF00FF00FFull;
        const uint64_t freed = (lanes ^ 0x0001000100010001ull) * 0xFFFF;
        uint64_t word;
        memcpy(&word, prefix + c, sizeof(word));
        word = (word & 0x7FFF7FFF7FFF7FFFull) | freed;
        memcpy(prefix + c, &word, sizeof(word));
    }
    for (; c < nextFree; ++c) prefix[c] = clearedEntry(prefix[c], marks[c]);
}
#else
#define ZEX_SHRINK_INLINE
#define ZEX_SHRINK_LAMBDA_INLINE
constexpr bool COMMON_STEP_LOOP = false;

// The last bytes of the lent span: through takeBits, for its refills and end-of-data flag. Only
// takeBits itself can set inputExhausted, and the code then carries the mark EXHAUSTED. (The
// lookahead goes in and out by value, so that the decoding loop keeps its own in registers.)
struct CarefulCode {
    Lookahead lookahead;
    unsigned code;
};
[[gnu::noinline]] CarefulCode readCodeCarefully(zex_decoder& d, Lookahead a, unsigned size) {
    settleLookahead(d, a);
    unsigned code = takeBits(d, static_cast<int>(size));
    return CarefulCode{lendLookahead(d), code | (d.bits.inputExhausted ? EXHAUSTED : 0)};
}

inline void settleReader(zex_decoder& d, const Lookahead& a) { settleLookahead(d, a); }

// The careful read of readCode.
inline unsigned readCodeNearTheEnd(zex_decoder& d, Lookahead& a, unsigned size) {
    CarefulCode careful = readCodeCarefully(d, a, size);
    a = careful.lookahead;
    return careful.code;
}

// The partial clear's freeUnmarked, whose loop the compiler vectorises.
inline void freeUnmarkedInClear(uint16_t* prefix, const uint8_t* marks, unsigned nextFree) {
    freeUnmarked(prefix, marks, nextFree);
}
#endif

// The partial clear (shrink_dictionary.h), with the map of the free codes kept: a code above the
// range that the clear takes out of the free ones leaves the map at once, and the map over the
// range is set from the marks. The marks lie in the tables beside the map, so that the compiler
// sees that writing the one does not change the other, and runs the map's loop many words at a
// time. Returns the new next free code.
[[gnu::noinline]] unsigned partialClear(ShrinkTables& t, uint16_t* prefix, unsigned nextFree) {
    uint8_t* const isPrefix = t.isPrefix;
    if (nextFree == FIRST_ENTRY) return nextFree;
    markForClear(prefix, isPrefix, nextFree, t.freeCodes);
    freeUnmarkedInClear(prefix, isPrefix, nextFree);
    // The map over the range, a word at a time: the codes not marked are free now. (The marks
    // outside the range are not looked at.)
    for (unsigned w = FIRST_ENTRY / MAP_BITS; w * MAP_BITS < nextFree; ++w) {
        uint64_t freed = 0;
        for (unsigned i = 0; i < MAP_BITS; i += 8)
            freed |= static_cast<uint64_t>(gatherMarks(isPrefix + w * MAP_BITS + i) ^ 0xFFu) << i;
        uint64_t range = ~uint64_t{0};
        if (w * MAP_BITS < FIRST_ENTRY) range <<= FIRST_ENTRY % MAP_BITS;
        if ((w + 1) * MAP_BITS > nextFree) range &= (uint64_t{1} << (nextFree % MAP_BITS)) - 1;
        t.freeCodes[w] = (t.freeCodes[w] & ~range) | (freed & range);
    }
    if (nextFree < CODE_COUNT) {
        newGeneration(t);
    } else if constexpr (COMMON_STEP_LOOP) {
        // A clear of the whole dictionary keeps the records, and those of the entries it frees
        // would stay current. The common step loop takes a code with a current record for a
        // defined one, so in this form a free code has none.
        for (unsigned c = FIRST_ENTRY; c < CODE_COUNT; ++c)
            if (prefix[c] == FREE_MARKER) t.tags[c] = NO_PROMISE;
    }
    return lowestMappedCode(t, FIRST_ENTRY);
}

// Stores the 8 bytes of a record's text, first byte first.
inline void storeText(uint8_t* out, uint64_t text) {
    if constexpr (std::endian::native == std::endian::little) {
        memcpy(out, &text, sizeof(text));
    } else {
        for (unsigned i = 0; i < sizeof(text); ++i) out[i] = static_cast<uint8_t>(text >> (8 * i));
    }
}

// A code of `size` bits that the lookahead holds. mask holds the low `size` bits.
ZEX_SHRINK_INLINE inline unsigned takeCode(Lookahead& a, unsigned size, unsigned mask) {
    ZEX_ASSERT(a.count >= static_cast<int>(size));
    return takeLookahead(a, static_cast<int>(size), mask);
}

// takeBits(size), with the mark EXHAUSTED when the data has ended. The lookahead is topped up only
// when it holds fewer bits than the code: to 56 bits or more while 8 bytes can be taken, which
// holds four codes of any width (at most 13 bits).
ZEX_SHRINK_INLINE inline unsigned readCode(zex_decoder& d, Lookahead& a, unsigned size, unsigned mask) {
    if (a.count < static_cast<int>(size)) [[unlikely]] {
        if (!canRefill(a)) return readCodeNearTheEnd(d, a, size);
        refillLookahead(a);
    }
    return takeCode(a, size, mask);
}

// One step of a walk through the dictionary: the last byte of code c's string, and c becomes the
// code of the rest. A free code stands for the previous string followed by its first byte.
inline uint8_t walkStep(const uint16_t* prefix, const uint8_t* suffix, unsigned& c, unsigned previousCode,
                        uint8_t firstByte, bool& metFree) {
    unsigned link = prefix[c];
    uint8_t b = suffix[c];
    if (link == FREE_MARKER) {
        b = firstByte;
        link = previousCode;
        metFree = true;
    }
    c = link;
    return b;
}

// Unwinds a code's string through the dictionary onto the decode stack, last byte first, for
// strings that reach the flush point and for those whose length is not the one recorded. A free
// code stands for the previous string followed by its first byte. Returns the top of the stack,
// or 0 when the member is given up: a chain longer than the stack, or a prefix outside the table.
// metFree is set when the walk passes a free code.
unsigned unwindOnStack(const uint16_t* prefix, const uint8_t* suffix, uint8_t* stack, unsigned code,
                       unsigned previousCode, uint8_t& firstByte, bool& metFree) {
    unsigned top = STACK_SIZE;
    while (code - FIRST_ENTRY < ENTRY_COUNT) {
        if (top == 0) return 0;
        stack[--top] = walkStep(prefix, suffix, code, previousCode, firstByte, metFree);
    }
    if (code >= CODE_COUNT || top == 0) return 0;
    firstByte = suffix[code];
    stack[--top] = firstByte;
    return top;
}

// A long string (more than 8 bytes) in the window, its last byte at `last` and code c's string
// before it: unwound from the dictionary down to its first 8 bytes, then those stored in one move
// from the current record of 8 bytes of the code reached there, whose walk gives exactly them.
// False when the walk goes otherwise: it meets a free code or a prefix outside the table, or
// finds no such record there (a walk that ends early meets the literals, whose records hold one
// byte); the caller then unwinds the string in full.
inline bool unwindToShortString(const ShrinkWork& w, const ShrinkTables& t, uint8_t* out, uint8_t* last, unsigned c,
                                uint32_t current) {
    ZEX_ASSERT(last >= out + SHORT_STRING - 1 && c < CODE_COUNT);
    for (uint8_t* cursor = last; cursor != out + SHORT_STRING - 1; --cursor) {
        const unsigned link = w.prefix[c];
        if (link >= CODE_COUNT) return false;
        *cursor = w.suffix[c];
        c = link;
    }
    if (w.prefix[c] >= CODE_COUNT || t.tags[c] != current + SHORT_STRING) return false;
    storeText(out, t.texts[c]);
    return true;
}

// A code that is not stored from a record: its string unwound from the dictionary at out, where
// guide is the length recorded for it. Gives the place after it, the string's text and tag as
// the decoding loop keeps them, or ok false when the member ends here (given up, or the writer
// stopped). Kept out of the loop, which keeps its registers for the strings stored from records.
struct UnwoundCode {
    uint8_t* out;
    uint64_t text;
    uint32_t tag;
    bool ok;
};
[[gnu::noinline]] UnwoundCode unwindCode(zex_decoder& d, uint8_t* out, unsigned code, unsigned guide,
                                         unsigned previousCode, uint64_t previousText, unsigned previousLength,
                                         uint32_t current, unsigned nextFree) {
    ShrinkTables& t = d.tables.shrink;
    auto& texts = t.texts;
    auto& tags = t.tags;
    auto& prefix = d.work.shrink.prefix;
    auto& suffix = d.work.shrink.suffix;
    auto& stack = d.work.shrink.stack;
    auto& window = d.sink.window;
    // Unwound from the dictionary. A free code stands for the previous string followed
    // by its own first byte (the code about to be defined), one byte longer than the
    // previous string.
    uint8_t firstByte = static_cast<uint8_t>(previousText);
    unsigned length = guide;
    const bool incomingFree = prefix[code] == FREE_MARKER;
    // Only the code about to be defined may arrive undefined.
    if (incomingFree && code != nextFree) noteDamage(d, UNDEFINED_CODE);
    bool metFree = incomingFree;
    if (incomingFree) length = previousLength + 1;
    unsigned pending = static_cast<unsigned>(out - window);
    const uint8_t* unwound = nullptr;
    if (length - 1 < WINDOW_SIZE - 1 - pending) {
        // The string fits below the flush point: unwind it straight into the window, from its
        // last byte back to its first, a long one down to its first 8 bytes when it can. The
        // decoding loop has tried that for a long string of a defined code already; the code
        // about to be defined gives the previous string's first byte, then that string.
        bool fromRecord = false;
        if (incomingFree && length > SHORT_STRING) {
            uint8_t* const last = out + length - 1;
            *last = firstByte;
            fromRecord = unwindToShortString(d.work.shrink, t, out, last - 1, previousCode, current);
        }
        if (fromRecord) {
            firstByte = out[0];
            unwound = out;
            out += length;
        } else {
            uint8_t* cursor = out + length - 1;
            unsigned c = code;
            while (cursor != out && c - FIRST_ENTRY < ENTRY_COUNT)
                *cursor-- = walkStep(prefix, suffix, c, previousCode, firstByte, metFree);
            if (cursor == out && c < FIRST_ENTRY) {
                firstByte = suffix[c];
                *out = firstByte;
                unwound = out;
                out += length;
            }
        }
    }
    if (unwound == nullptr) {
        metFree = incomingFree;
        unsigned top = unwindOnStack(prefix, suffix, stack, code, previousCode, firstByte, metFree);
        if (top == 0) {
            noteDamage(d, ENDLESS_STRING);
            return {out, 0, 0, false};
        }
        length = STACK_SIZE - top;
        unwound = stack + top;
        if (pending + length < WINDOW_SIZE) {
            memcpy(out, unwound, length);
            out += length;
        } else {
            // The window fills: the rest of the string stays on the stack, which nothing touches
            // before the decoder resumes.
            const unsigned fit = WINDOW_SIZE - pending;
            memcpy(out, unwound, fit);
            out += fit;
            d.progress.copy = PendingCopy{top + fit, length - fit, true};
        }
    }
    uint64_t text = firstByte;
    if (length <= SHORT_STRING)
        for (unsigned i = 1; i < length; ++i) text |= static_cast<uint64_t>(unwound[i]) << (8 * i);
    // A walk over entries that are not free gives the same string until a clear. (The
    // record of a free code is made when the code is defined, below.)
    const uint32_t tag = metFree || length > SHORT_STRING ? length : current | length;
    if (!incomingFree && code >= FIRST_ENTRY) {
        texts[code] = text;
        tags[code] = tag;
    }
    return {out, text, tag, true};
}

// Sets the dictionary up for a member and decodes its first code, which is output as it is.
// False when the data ends before it.
bool startShrunkMember(zex_decoder& d) {
    ShrinkTables& t = d.tables.shrink;
    auto& texts = t.texts;
    auto& tags = t.tags;
    auto& prefix = d.work.shrink.prefix;
    auto& suffix = d.work.shrink.suffix;

    memset(prefix + CONTROL_CODE, 0xFF, (CODE_COUNT - CONTROL_CODE) * sizeof(uint16_t));
    for (unsigned c = 0; c < CONTROL_CODE; ++c) {
        prefix[c] = 0;
        suffix[c] = static_cast<uint8_t>(c);
    }
    // Code 256 holds no entry, but a damaged stream can start with it and so make it the prefix
    // of the first entry; its suffix is the low byte of 256, as its own output was.
    suffix[CONTROL_CODE] = 0;
    // Every code from 257 up is free.
    for (unsigned w = 0; w < MAP_WORDS; ++w) t.freeCodes[w] = w < CONTROL_CODE / MAP_BITS ? 0 : ~uint64_t{0};
    t.freeCodes[CONTROL_CODE / MAP_BITS] &= ~(uint64_t{1} << (CONTROL_CODE % MAP_BITS));
    for (unsigned c = 0; c < FIRST_ENTRY; ++c) texts[c] = static_cast<uint8_t>(c);
    newGeneration(t);

    Lookahead reader = lendLookahead(d);
    unsigned code = readCode(d, reader, MIN_CODE_SIZE, (1u << MIN_CODE_SIZE) - 1);
    settleReader(d, reader);
    if (code >= EXHAUSTED) return false;
    if (code >= CONTROL_CODE) noteDamage(d, FIRST_CODE_NOT_LITERAL);
    ZEX_ASSERT(d.sink.pendingCount == 0);
    d.sink.window[0] = static_cast<uint8_t>(code);
    d.sink.pendingCount = 1;
    // The previous code and its string as it was decoded, with the tag of its record (see the
    // loop below).
    d.progress.shrink =
        ShrinkProgress{code & 0xFF, tags[code], MIN_CODE_SIZE, FIRST_ENTRY, static_cast<uint16_t>(code)};
    return true;
}

// Decodes from where the member stands until the window is full (false) or the data ends
// (true).
ZEX_OWN_LOOP bool decodeShrunkMember(zex_decoder& d) {
    // The tables are reached through the decoder, all at fixed places from it, so that the loop
    // needs one register for them all.
    ShrinkTables& t = d.tables.shrink;
    auto& texts = t.texts;
    auto& tags = t.tags;
    auto& prefix = d.work.shrink.prefix;
    auto& suffix = d.work.shrink.suffix;
    auto& window = d.sink.window;
    // A short string is stored with one 8-byte move while this much of the window is left.
    uint8_t* const shortStringEnd = window + WINDOW_SIZE - SHORT_STRING;
    uint32_t current = tagOf(t.generation, 0);

    ShrinkProgress& progress = d.progress.shrink;
    unsigned codeSize = progress.codeSize;
    unsigned codeMask = (1u << codeSize) - 1;
    unsigned nextFree = progress.nextFree;
    // The previous code and its string as it was decoded, with the tag of its record: the new
    // entry is that string followed by the first byte of the string decoded now. The tag is
    // current when the text is the whole string and the code's walk gives it; the text's low byte
    // is always the string's first byte.
    unsigned previousCode = progress.previousCode;
    uint64_t previousText = progress.previousText;
    uint32_t previousTag = progress.previousTag;

    // The reader is the loop's own, and is settled at the end.
    Lookahead reader = lendLookahead(d);
    // The place in the output window.
    uint8_t* out = outputPlace(d);
    bool ended = true;
    bool undefinedCodeSeen = false;

    // After a code's string is out: the new entry is the previous string followed by this one's
    // first byte, and its record the previous string's with that byte added: the tag one higher,
    // so that it is current when the previous string's is and it is still short. Then the code is
    // the previous one.
    auto defineAndMoveOn = [&](unsigned code, uint64_t text, uint32_t tag) ZEX_SHRINK_LAMBDA_INLINE {
        if (nextFree < CODE_COUNT) [[likely]] {
            prefix[nextFree] = static_cast<uint16_t>(previousCode);
            suffix[nextFree] = static_cast<uint8_t>(text);
            // The shift by the previous length modulo 8, taken from the tag's low bits.
            texts[nextFree] = previousText | (text & 0xFF) << ((8 * previousTag) & 63);
            tags[nextFree] = previousTag + 1;
            nextFree = takeFreeCode(t, nextFree);
        }
        previousCode = code;
        previousText = text;
        previousTag = tag;
    };

    for (;;) {
        // The common step in a loop of its own, with the least state: a defined code whose record
        // is current, stored in one move. Four of them to a refill, which leaves 56 bits or more
        // (four codes of any width), and to a check of the window, as each stores at most 8
        // bytes. Any other code is left in the lookahead for the steps below.
        if constexpr (COMMON_STEP_LOOP) {
            const auto commonStep = [&]() ZEX_SHRINK_LAMBDA_INLINE {
                const unsigned code = static_cast<unsigned>(reader.bits) & codeMask;
                const uint32_t tag = tags[code];
                // A free code has no current record in this form (partialClear); the control code,
                // which holds no entry, has one, as the byte 0 it stands for as a prefix.
                if (code == CONTROL_CODE || !isCurrent(tag, current)) return false;
                takeCode(reader, codeSize, codeMask);
                const uint64_t text = texts[code];
                storeText(out, text);
                out += tag - current;
                defineAndMoveOn(code, text, tag);
                return true;
            };
            uint8_t* const groupEnd = window + WINDOW_SIZE - 4 * SHORT_STRING;
            while (out < groupEnd && canRefill(reader)) {
                refillLookahead(reader);
                if (!commonStep() || !commonStep() || !commonStep() || !commonStep()) break;
            }
        }
        // Most codes are in the lookahead already; only a read that is not can meet the data's end.
        unsigned code;
        if (reader.count >= static_cast<int>(codeSize)) [[likely]] {
            code = takeCode(reader, codeSize, codeMask);
        } else {
            code = readCode(d, reader, codeSize, codeMask);
            if (code >= EXHAUSTED) break;
        }
        if (code == CONTROL_CODE) [[unlikely]] {
            bool stop = false;
            while (code == CONTROL_CODE && !stop) {
                unsigned command = readCode(d, reader, codeSize, codeMask) & ~EXHAUSTED;
                if (command == COMMAND_GROW) {
                    // Codes wider than 13 bits would reach past the tables: the data is damaged.
                    if (codeSize == MAX_CODE_SIZE) {
                        noteDamage(d, GROW_BEYOND_13_BITS);
                        break;
                    }
                    ++codeSize;
                    codeMask = (1u << codeSize) - 1;
                } else if (command == COMMAND_PARTIAL_CLEAR) {
                    nextFree = partialClear(t, prefix, nextFree);
                    current = tagOf(t.generation, 0);
                    // The clear may have freed the previous code.
                    previousTag &= LENGTH_MASK;
                }
                code = readCode(d, reader, codeSize, codeMask);
                stop = code >= EXHAUSTED;
            }
            if (code == CONTROL_CODE || stop) break;
        }

        const unsigned previousLength = previousTag & LENGTH_MASK;
        const uint32_t tag = tags[code];
        if (isCurrent(tag, current) && prefix[code] != FREE_MARKER && out < shortStringEnd) [[likely]] {
            // All 8 bytes are stored; those beyond the string lie below the window's end and are
            // overwritten by the strings that follow.
            // Only a short string has a current record, so it ends before the flush point.
            ZEX_ASSERT((tag & LENGTH_MASK) <= SHORT_STRING && out + SHORT_STRING <= window + WINDOW_SIZE);
            const uint64_t text = texts[code];
            storeText(out, text);
            out += tag - current;
            defineAndMoveOn(code, text, tag);
        } else if (prefix[code] == FREE_MARKER && isCurrent(previousTag, current) && previousLength < SHORT_STRING &&
                   out < shortStringEnd) {
            // A free code stands for the previous string followed by its own first byte, which
            // stays the first byte. When the code is the one defined next, that is its string;
            // no other code may arrive undefined.
            unsigned length = previousLength + 1;
            uint64_t text = previousText | (previousText & 0xFF) << (8 * previousLength);
            undefinedCodeSeen |= code != nextFree;
            ZEX_ASSERT(length <= SHORT_STRING && out + SHORT_STRING <= window + WINDOW_SIZE);
            storeText(out, text);
            out += length;
            defineAndMoveOn(code, text, code == nextFree ? current | length : length);
        } else if (const unsigned length = tag & LENGTH_MASK;
                   length > SHORT_STRING && length < static_cast<size_t>(window + WINDOW_SIZE - out) &&
                   unwindToShortString(d.work.shrink, t, out, out + length - 1, code, current)) {
            // A long string whose first 8 bytes have a record: its text is its first byte.
            const uint8_t firstByte = out[0];
            out += length;
            defineAndMoveOn(code, firstByte, length);
        } else {
            const UnwoundCode unwound = unwindCode(d, out, code, tag & LENGTH_MASK, previousCode, previousText,
                                                   previousLength, current, nextFree);
            out = unwound.out;
            if (!unwound.ok) break;
            defineAndMoveOn(code, unwound.text, unwound.tag);
            // Only a string unwound on the stack reaches the window's end (the others are stored
            // below it); its rest waits as the pending copy.
            if (out == flushPoint(d)) {
                ended = false;
                break;
            }
        }
    }
    if (undefinedCodeSeen) noteDamage(d, UNDEFINED_CODE);
    settleOutput(d, out);
    settleReader(d, reader);
    progress = ShrinkProgress{previousText, previousTag, static_cast<uint16_t>(codeSize),
                              static_cast<uint16_t>(nextFree), static_cast<uint16_t>(previousCode)};
    return ended;
}

// The records of the codes' strings outlive a member, as a promise kept by the generations; when
// another decoder has used the tables since, nothing in them is a record.
void claimTables(zex_decoder& d) {
    if (d.tablesOwner == TablesOwner::SHRINK) return;
    memset(d.tables.shrink.tags, 0, sizeof(d.tables.shrink.tags));
    d.tables.shrink.generation = 0;
    d.tablesOwner = TablesOwner::SHRINK;
}

}  // namespace

// Aligned to a cache line, so that the decoding loop inlined in it lies the same way in every
// build, whatever code comes before it (a shift of 16 bytes cost 1 to 2% of Shrink's speed).
[[gnu::aligned(64)]] bool resumeShrink(zex_decoder& d) {
    MemberProgress& p = d.progress;
    if (p.phase == MemberPhase::START) {
        p.phase = MemberPhase::RUNNING;
        claimTables(d);
        if (!startShrunkMember(d)) return true;
    } else if (p.copy.left > 0 && !resumePendingCopy(d)) {
        return false;
    }
    return decodeShrunkMember(d);
}

ZEX_MACHINE_LEVEL_END
}  // namespace zex
