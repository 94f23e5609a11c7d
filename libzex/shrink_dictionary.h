// SPDX-License-Identifier: MIT
// Shrink's dictionary (method 1): its codes, its control commands and its partial clear, the one
// definition that the fast and the plain decoder both use.
//
// Codes are 9 to 13 bits wide; the codes 0 to 255 stand for their own byte, 256 is the control
// code, and 257 to 8191 are the entries of the dictionary. The control code is followed by a
// command of the code's width: 1 grows the codes by a bit, 2 partially clears the dictionary.
//
// The dictionary is the prefix table of the work area (region A): the prefix of every code, all
// ones for a free code. The clear frees every entry among the codes 257 to nextFree - 1 that is
// not the prefix of another entry in that range; suffixes stay as they are. None of those codes
// is free beforehand: the next free code is always the lowest free one from 257 up.
//
// A free code above the range that an entry of the range names as its prefix (only a damaged
// stream makes one) is no longer free afterwards: it gets the prefix 0x7FFF, outside the
// dictionary, and a walk that reaches it ends the member.
//
// The marks are CODE_COUNT bytes of scratch (the fast form's ShrinkTables::isPrefix, the plain
// form's decode stack): mark c is set when the code c of the range is the prefix of an entry in
// the range, 0 otherwise; the marks outside the range are left as they come.
//
// Each decoder includes this file inside its own namespace (zex, or zex::x86_64_v3), the fast one inside its
// machine-level region (machine_level.h), after <cstdint>, <cstring>, decoder_state.h and zex_assert.h. So it includes
// nothing itself, and what it defines has internal linkage: every compilation has its own copy, built for its own
// machine level, and the loops of the x86-64-v3 form run at that level, as they would not from a header built for the
// baseline.

#ifndef ZEX_SHRINK_DICTIONARY_INCLUDED
#define ZEX_SHRINK_DICTIONARY_INCLUDED

constexpr unsigned CODE_COUNT = SHRINK_CODE_COUNT;  // 8192
constexpr unsigned CONTROL_CODE = 256;
constexpr unsigned FIRST_ENTRY = 257;
constexpr unsigned MIN_CODE_SIZE = 9;
constexpr unsigned MAX_CODE_SIZE = 13;
constexpr unsigned STACK_SIZE = sizeof(ShrinkWork::stack);
constexpr uint16_t FREE_MARKER = 0xFFFF;
constexpr uint16_t OUTSIDE_TABLE = 0x7FFF;  // a free entry that the partial clear kept as a prefix
static_assert(STACK_SIZE == CODE_COUNT && (1u << MAX_CODE_SIZE) == CODE_COUNT);

constexpr unsigned COMMAND_GROW = 1;
constexpr unsigned COMMAND_PARTIAL_CLEAR = 2;

// WebAssembly engines check for an interrupt at every turn of a loop. The clear's loops over the
// dictionary, a few instructions a turn, take four turns at a time there, so that the check comes
// once for four entries. Native compilers unroll or vectorise them as they see fit.
#if defined(__wasm__) && defined(__clang__)
#define ZEX_SHRINK_FOUR_A_TURN _Pragma("clang loop unroll_count(4)")
#else
#define ZEX_SHRINK_FOUR_A_TURN
#endif

// Marks for a clear of the range 257 to nextFree - 1. freeMap, when not null, is a map of the
// free codes (bit c % 64 of word c / 64 set for a free code c), which each code taken out of the
// free ones above the range leaves; the map over the range, and the new next free code, are the
// caller's to find.
static inline void markForClear(uint16_t* prefix, uint8_t* marks, unsigned nextFree, uint64_t* freeMap) {
    ZEX_ASSERT(nextFree >= FIRST_ENTRY && nextFree <= CODE_COUNT);
    memset(marks + FIRST_ENTRY, 0, nextFree - FIRST_ENTRY);
    if (nextFree == CODE_COUNT) {
        // A full table: the range is every entry, so every prefix is a code of the table
        // (literals included, whose marks are never looked at) or 0x7FFF, which marks the literal
        // 0 instead. Nothing else is asked of a prefix, so the data decides no branch.
        ZEX_SHRINK_FOUR_A_TURN
        for (unsigned c = FIRST_ENTRY; c < CODE_COUNT; ++c) {
            const unsigned p = prefix[c];
            ZEX_ASSERT(p < CODE_COUNT || p == OUTSIDE_TABLE);
            marks[p < CODE_COUNT ? p : 0] = 1;
        }
    } else {
        ZEX_SHRINK_FOUR_A_TURN
        for (unsigned c = FIRST_ENTRY; c < nextFree; ++c) {
            const unsigned p = prefix[c];
            ZEX_ASSERT(p != FREE_MARKER);  // no code of the range is free
            if (p < nextFree) {
                marks[p] = 1;  // literals included, which are never looked at
            } else if (p < CODE_COUNT && prefix[p] == FREE_MARKER) {
                prefix[p] = OUTSIDE_TABLE;
                if (freeMap != nullptr) freeMap[p / 64] &= ~(uint64_t{1} << (p % 64));
            }
        }
    }
}

// An entry of the range after the clear, given its mark: a marked entry keeps its prefix, the
// others become free, without a branch. The marks of the range are 0 or 1, so mark - 1 is 0 for a
// kept entry and all ones for a freed one.
static_assert(FREE_MARKER == static_cast<uint16_t>(~0u), "a freed entry is the all-ones mark - 1 gives");
static inline uint16_t clearedEntry(uint16_t prefix, uint8_t mark) {
    return static_cast<uint16_t>((prefix & OUTSIDE_TABLE) | (mark - 1u));
}

// Frees the entries of the range that are not marked.
static inline void freeUnmarked(uint16_t* prefix, const uint8_t* marks, unsigned nextFree) {
    ZEX_SHRINK_FOUR_A_TURN
    for (unsigned c = FIRST_ENTRY; c < nextFree; ++c) prefix[c] = clearedEntry(prefix[c], marks[c]);
}

// Clears the range 257 to nextFree - 1, marking in marks (markForClear, then freeUnmarked).
static inline void clearPartially(uint16_t* prefix, uint8_t* marks, unsigned nextFree, uint64_t* freeMap) {
    markForClear(prefix, marks, nextFree, freeMap);
    freeUnmarked(prefix, marks, nextFree);
}

#endif  // ZEX_SHRINK_DICTIONARY_INCLUDED
