#pragma once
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
// The marks are CODE_COUNT bytes of scratch, the decode stack (region C), which holds nothing
// between two strings: mark c is set when the code c of the range is the prefix of an entry in
// the range, 0 otherwise; the marks outside the range are left as they come.

#include <cstdint>
#include <cstring>

#include "libzex/decoder_state.h"
#include "libzex/zex_assert.h"

namespace zex {

constexpr unsigned SHRINK_FIRST_ENTRY = 257;
constexpr uint16_t SHRINK_FREE_MARKER = 0xFFFF;
constexpr uint16_t SHRINK_OUTSIDE_TABLE = 0x7FFF;  // a free entry that the partial clear kept as a prefix

// Clears the range 257 to nextFree - 1, marking in marks; revived(p) is called for each free code p
// above the range that is given the prefix 0x7FFF. The caller finds the new next free code.
template <typename Revived>
inline void clearPartially(uint16_t* prefix, uint8_t* marks, unsigned nextFree, Revived&& revived) {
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
                revived(p);
            }
        }
    }
    for (unsigned c = SHRINK_FIRST_ENTRY; c < nextFree; ++c)
        prefix[c] = static_cast<uint16_t>(marks[c] != 0 ? prefix[c] & SHRINK_OUTSIDE_TABLE : SHRINK_FREE_MARKER);
}

}  // namespace zex
