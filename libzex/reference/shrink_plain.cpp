// SPDX-License-Identifier: MIT
// The plain Shrink decoder (method 1): LZW over a dictionary of 8192 codes.
//
// Codes are 9 bits wide at first. Codes 0 to 255 stand for their own byte; code 256 is the
// control code, and every other code is an entry of the dictionary, a prefix code followed by a
// suffix byte, defined as the stream goes: after each string decoded, the next free code becomes
// the previous string followed by the first byte of this one. A code that is still free when it
// arrives is the one about to be defined, whose string is the previous string followed by its
// own first byte.
//
// The control code is followed by a command of the same width: 1 makes every later code one bit
// wider (up to 13), 2 partially clears the dictionary (frees every entry that is not the prefix
// of another), and any other command does nothing.
//
// The dictionary lies in the work area: the prefix of each code in region A (all ones marks a
// free code), its suffix in region B, and the decode stack, onto which a string is unwound from
// its last byte back to its first, in region C.
//
// The member ends when a code read finds the data exhausted. Damaged data ends it too: a grow
// past 13 bits, a string longer than the stack, or a prefix outside the dictionary (which only
// the partial clear of a damaged stream makes). A command read when the data has run out is still
// carried out.

#include <cstring>

#include "libzex/bit_reader.h"
#include "libzex/output_window.h"
#include "libzex/reference/plain_decoders.h"
#include "libzex/zex_assert.h"

namespace zex {

#include "libzex/shrink_dictionary.h"

namespace {

struct Shrinker {
    uint16_t* prefix;  // region A
    uint8_t* suffix;   // region B
    uint8_t* stack;    // region C
    unsigned codeSize;
    unsigned nextFree;      // 8192 when the dictionary is full
    unsigned previousCode;  // the code decoded last
    uint8_t firstByte;      // the first byte of the string decoded last
};

// Every code from 256 up free, every literal its own byte. Code 256 holds no entry, but a damaged
// stream can start with it and so make it the prefix of the first entry: its string is then the
// byte 0, the low byte of 256, as its own output was.
Shrinker startDictionary(zex_decoder& d) {
    Shrinker s{d.work.shrink.prefix, d.work.shrink.suffix, d.work.shrink.stack, MIN_CODE_SIZE, FIRST_ENTRY, 0, 0};
    for (unsigned c = CONTROL_CODE; c < CODE_COUNT; ++c) s.prefix[c] = FREE_MARKER;
    for (unsigned c = 0; c < CONTROL_CODE; ++c) {
        s.prefix[c] = 0;
        s.suffix[c] = static_cast<uint8_t>(c);
    }
    s.suffix[CONTROL_CODE] = 0;
    return s;
}

// The lowest free code from `from` up, or 8192 when there is none.
unsigned lowestFreeCode(const uint16_t* prefix, unsigned from) {
    while (from < CODE_COUNT && prefix[from] != FREE_MARKER) ++from;
    return from;
}

// Command 2: the partial clear of shrink_dictionary.h, its marks on the decode stack (this form keeps
// no map of the free codes). Returns the new next free code, the lowest free one.
unsigned partialClear(Shrinker& s) {
    clearPartially(s.prefix, s.stack, s.nextFree, nullptr);
    return lowestFreeCode(s.prefix, FIRST_ENTRY);
}

// The next code that is not the control code, with the control sequences before it carried out.
// False when the member ends: a code read found the data exhausted, or a grow would take the
// codes past 13 bits (the data is damaged).
bool readDataCode(zex_decoder& d, Shrinker& s, unsigned& code) {
    code = takeBits(d, static_cast<int>(s.codeSize));
    if (d.bits.inputExhausted) return false;
    while (code == CONTROL_CODE) {
        unsigned command = takeBits(d, static_cast<int>(s.codeSize));
        if (command == COMMAND_GROW) {
            if (s.codeSize == MAX_CODE_SIZE) return false;
            ++s.codeSize;
        } else if (command == COMMAND_PARTIAL_CLEAR) {
            s.nextFree = partialClear(s);
        }
        code = takeBits(d, static_cast<int>(s.codeSize));
        if (d.bits.inputExhausted) return false;
    }
    ZEX_ASSERT(s.codeSize <= MAX_CODE_SIZE && code < CODE_COUNT);
    return true;
}

// Unwinds code's string onto the stack, last byte first, and sets *top to its first byte. The
// walk follows the prefixes down to a literal; a free code on the way stands for the previous
// string followed by its first byte. The literal's byte becomes the first byte. False when the
// member is given up: the string would not fit the stack, or a prefix lies outside the dictionary.
bool unwindString(Shrinker& s, unsigned code, unsigned* top) {
    unsigned t = STACK_SIZE;
    while (code >= FIRST_ENTRY && code < CODE_COUNT) {
        if (t == 0) return false;
        if (s.prefix[code] == FREE_MARKER) {
            s.stack[--t] = s.firstByte;
            code = s.previousCode;
        } else {
            s.stack[--t] = s.suffix[code];
            code = s.prefix[code];
        }
    }
    if (code >= CODE_COUNT || t == 0) return false;
    s.firstByte = s.suffix[code];
    s.stack[--t] = s.firstByte;
    *top = t;
    return true;
}

// The next free code becomes the previous string followed by the first byte of the string just
// decoded; the next free code after it is the lowest free one above it.
void addEntry(Shrinker& s) {
    if (s.nextFree >= CODE_COUNT) return;
    ZEX_ASSERT(s.nextFree >= FIRST_ENTRY && s.prefix[s.nextFree] == FREE_MARKER);
    s.prefix[s.nextFree] = static_cast<uint16_t>(s.previousCode);
    s.suffix[s.nextFree] = s.firstByte;
    s.nextFree = lowestFreeCode(s.prefix, s.nextFree + 1);
}

}  // namespace

// The first code is put out as its low byte (it is not checked to be a literal); then each data
// code's string is unwound, put out, and makes a new entry.
void runShrinkPlain(zex_decoder& d, PlainTally* tally) {
    Shrinker s = startDictionary(d);
    unsigned code = takeBits(d, MIN_CODE_SIZE);
    if (d.bits.inputExhausted) return;
    putByte(d, static_cast<uint8_t>(code));
    countStep(tally, d, code);
    s.previousCode = code;
    s.firstByte = static_cast<uint8_t>(code);
    for (;;) {
        if (!readDataCode(d, s, code)) return;
        unsigned top = 0;
        if (!unwindString(s, code, &top)) return;
        for (unsigned i = top; i < STACK_SIZE; ++i) putByte(d, s.stack[i]);
        if (d.sink.stopped) return;
        addEntry(s);
        s.previousCode = code;
        countStep(tally, d, code);
        if (d.bits.inputExhausted) return;
    }
}

}  // namespace zex
