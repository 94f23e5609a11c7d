// SPDX-License-Identifier: MIT
// Shrink's partial clear (method 1, the control code 256 followed by the command 2), the one
// definition that the fast and the plain decoder both carry out.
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
// Each decoder includes this file inside its own namespace, the fast one inside its machine-level
// region (machine_level.h), after <cstdint>, <cstring>, decoder_state.h and zex_assert.h. So it
// includes nothing itself, and what it defines has internal linkage: every compilation has its
// own copy, built for its own machine level, and the loops of the x86-64-v3 form run at that
// level, as they would not from a header built for the baseline.

#ifndef ZEX_SHRINK_CLEAR_INCLUDED
#define ZEX_SHRINK_CLEAR_INCLUDED

constexpr unsigned SHRINK_FIRST_ENTRY = 257;
constexpr uint16_t SHRINK_FREE_MARKER = 0xFFFF;
constexpr uint16_t SHRINK_OUTSIDE_TABLE = 0x7FFF;  // a free entry that the partial clear kept as a prefix

// Clears the range 257 to nextFree - 1, marking in marks. freeMap, when not null, is a map of the
// free codes (bit c % 64 of word c / 64 set for a free code c), which each code taken out of the
// free ones above the range leaves; the map over the range, and the new next free code, are the
// caller's to find.
static inline void clearPartially(uint16_t* prefix, uint8_t* marks, unsigned nextFree, uint64_t* freeMap) {
    constexpr unsigned CODE_COUNT = SHRINK_CODE_COUNT;
    ZEX_ASSERT(nextFree >= SHRINK_FIRST_ENTRY && nextFree <= CODE_COUNT);
    memset(marks + SHRINK_FIRST_ENTRY, 0, nextFree - SHRINK_FIRST_ENTRY);
    if (nextFree == CODE_COUNT) {
        // A full table: the range is every entry, so every prefix is a code of the table
        // (literals included, whose marks are never looked at) or 0x7FFF, which marks the literal
        // 0 instead. Nothing else is asked of a prefix, so the data decides no branch.
        for (unsigned c = SHRINK_FIRST_ENTRY; c < CODE_COUNT; ++c) {
            const unsigned p = prefix[c];
            ZEX_ASSERT(p < CODE_COUNT || p == SHRINK_OUTSIDE_TABLE);
            marks[p < CODE_COUNT ? p : 0] = 1;
        }
    } else {
        for (unsigned c = SHRINK_FIRST_ENTRY; c < nextFree; ++c) {
            const unsigned p = prefix[c];
            ZEX_ASSERT(p != SHRINK_FREE_MARKER);  // no code of the range is free
            if (p < nextFree) {
                marks[p] = 1;  // literals included, which are never looked at
            } else if (p < CODE_COUNT && prefix[p] == SHRINK_FREE_MARKER) {
                prefix[p] = SHRINK_OUTSIDE_TABLE;
                if (freeMap != nullptr) freeMap[p / 64] &= ~(uint64_t{1} << (p % 64));
            }
        }
    }
    for (unsigned c = SHRINK_FIRST_ENTRY; c < nextFree; ++c)
        prefix[c] = static_cast<uint16_t>(marks[c] != 0 ? prefix[c] & SHRINK_OUTSIDE_TABLE : SHRINK_FREE_MARKER);
}

#endif  // ZEX_SHRINK_CLEAR_INCLUDED
