// The Shrink decoder (method 1): an LZW code stream of 9- to 13-bit codes over a dictionary of
// 8192 codes, with the control code 256 that grows the code size (command 1) or partially clears
// the dictionary (command 2).
//
// Tables in the decoder work area: the prefix of every code in region A, its suffix byte in
// region B, and the decode stack in region C. A prefix of all ones marks a free code.

#include <bit>
#include <cstring>

#include "decode/bit_reader.h"
#include "decode/decoders.h"
#include "decode/work_area.h"
#include "output/output_sink.h"

namespace {

constexpr unsigned CODE_COUNT = SHRINK_CODE_COUNT;  // 8192
constexpr unsigned CONTROL_CODE = 256;
constexpr unsigned FIRST_ENTRY = 257;
constexpr unsigned MIN_CODE_SIZE = 9;
constexpr unsigned MAX_CODE_SIZE = 13;
constexpr unsigned STACK_SIZE = sizeof(decoderWorkArea.shrink.stack);
constexpr uint16_t FREE_MARKER = 0xFFFF;
constexpr uint16_t KEEP_MARK = 0x8000;  // set on the cleared range, taken off again from the prefixes in it

constexpr unsigned COMMAND_GROW = 1;
constexpr unsigned COMMAND_PARTIAL_CLEAR = 2;

static_assert(STACK_SIZE == CODE_COUNT);
static_assert(sizeof(decoderWorkArea.shrink.prefix[0]) == sizeof(uint16_t));

// The length of each code's string when the code was defined, or when a walk last measured it.
// It tells where in the window the walk of a string starts writing, last byte first; it is only a
// guide, since a string can change after its code was defined (a prefix freed and defined again,
// or a chain through free codes in damaged data). A walk that ends anywhere else than on the
// first byte of the guessed place is done again on the decode stack, which has the final say.
uint16_t stringLength[CODE_COUNT];

// The lowest free code from `from` up, or CODE_COUNT when every one of them is in use. Runs of
// codes in use are passed over four entries at a time.
inline unsigned lowestFreeCode(const uint16_t* prefix, unsigned from) {
    constexpr uint64_t LANE_ONES = 0x0001000100010001ull;
    constexpr uint64_t LANE_TOPS = 0x8000800080008000ull;
    if constexpr (std::endian::native == std::endian::little) {
        while (from + 4 <= CODE_COUNT) {
            uint64_t lanes;
            memcpy(&lanes, prefix + from, sizeof(lanes));
            uint64_t inverted = ~lanes;  // a free entry becomes a zero lane
            uint64_t zeroLanes = (inverted - LANE_ONES) & ~inverted & LANE_TOPS;
            // The lowest flagged lane is always a true zero lane.
            if (zeroLanes != 0) return from + static_cast<unsigned>(std::countr_zero(zeroLanes)) / 16;
            from += 4;
        }
    }
    while (from < CODE_COUNT && prefix[from] != FREE_MARKER) ++from;
    return from;
}

// Frees every entry among the codes 257 to nextFree - 1 that is not the prefix of another entry
// in that range; suffixes stay as they are. Returns the new next free code.
unsigned partialClear(uint16_t* prefix, unsigned nextFree) {
    if (nextFree > FIRST_ENTRY) {
        for (unsigned c = FIRST_ENTRY; c < nextFree; ++c) prefix[c] |= KEEP_MARK;
        for (unsigned c = FIRST_ENTRY; c < nextFree; ++c) {
            // A free entry gives 0x7FFF here, which lies outside the table and is skipped.
            unsigned p = prefix[c] & 0x7FFFu;
            if (p >= FIRST_ENTRY && p < CODE_COUNT) prefix[p] &= static_cast<uint16_t>(~KEEP_MARK);
        }
        // Entries still marked become free: all ones where bit 15 is set, unchanged elsewhere.
        for (unsigned c = FIRST_ENTRY; c < nextFree; ++c) {
            prefix[c] = static_cast<uint16_t>(prefix[c] | (0u - (prefix[c] >> 15)));
        }
    }
    return lowestFreeCode(prefix, FIRST_ENTRY);
}

// The walk of steps 8 to 10 on the decode stack, for strings that reach the flush point and for
// those whose length is not the one recorded. Returns the top of the stack, or 0 when the member
// is given up: a chain longer than the stack, or a prefix outside the table.
unsigned unwindOnStack(const uint16_t* prefix, const uint8_t* suffix, uint8_t* stack, unsigned code,
                       unsigned previousCode, uint8_t& firstByte) {
    unsigned top = STACK_SIZE;
    while (code - FIRST_ENTRY < CODE_COUNT - FIRST_ENTRY) {
        if (top == 0) return 0;
        uint16_t link = prefix[code];
        if (link == FREE_MARKER) {
            stack[--top] = firstByte;
            code = previousCode;
        } else {
            stack[--top] = suffix[code];
            code = link;
        }
    }
    if (code >= CODE_COUNT || top == 0) return 0;
    firstByte = suffix[code];
    stack[--top] = firstByte;
    return top;
}

void decodeShrunkMember(uint32_t& buffer, int& count) {
    // The prefix table is declared with signed entries; the decoder works on their bit patterns.
    uint16_t* prefix = reinterpret_cast<uint16_t*>(decoderWorkArea.shrink.prefix);
    uint8_t* suffix = decoderWorkArea.shrink.suffix;
    uint8_t* stack = decoderWorkArea.shrink.stack;
    uint8_t* const window = outputSink.windowBuffer;

    memset(prefix + CONTROL_CODE, 0xFF, (CODE_COUNT - CONTROL_CODE) * sizeof(uint16_t));
    for (unsigned c = 0; c < CONTROL_CODE; ++c) {
        prefix[c] = 0;
        suffix[c] = static_cast<uint8_t>(c);
        stringLength[c] = 1;
    }
    // Code 256 holds no entry, but a damaged stream can start with it and so make it the prefix
    // of the first entry; its suffix is the low byte of 256, as its own output was.
    suffix[CONTROL_CODE] = 0;
    stringLength[CONTROL_CODE] = 1;

    unsigned codeSize = MIN_CODE_SIZE;
    unsigned nextFree = FIRST_ENTRY;

    unsigned code = takeBitsLocal(buffer, count, static_cast<int>(codeSize));
    if (bitReader.inputExhausted) return;
    putByte(static_cast<uint8_t>(code));
    unsigned previousCode = code;
    unsigned previousLength = 1;
    uint8_t firstByte = static_cast<uint8_t>(code);
    // The sink's pendingCount, kept here between the calls of the sink.
    unsigned pending = outputSink.pendingCount;

    for (;;) {
        code = takeBitsLocal(buffer, count, static_cast<int>(codeSize));
        if (bitReader.inputExhausted) break;
        if (code == CONTROL_CODE) {
            bool ended = false;
            while (code == CONTROL_CODE) {
                unsigned command = takeBitsLocal(buffer, count, static_cast<int>(codeSize));
                if (command == COMMAND_GROW) {
                    // Codes wider than 13 bits would reach past the tables: the data is damaged.
                    if (codeSize == MAX_CODE_SIZE) {
                        ended = true;
                        break;
                    }
                    ++codeSize;
                } else if (command == COMMAND_PARTIAL_CLEAR) {
                    nextFree = partialClear(prefix, nextFree);
                }
                code = takeBitsLocal(buffer, count, static_cast<int>(codeSize));
                if (bitReader.inputExhausted) {
                    ended = true;
                    break;
                }
            }
            if (ended) break;
        }

        // A free code stands for the previous string followed by its own first byte (the code
        // about to be defined), one byte longer than the previous string.
        const bool incomingFree = prefix[code] == FREE_MARKER;
        unsigned length = incomingFree ? previousLength + 1 : stringLength[code];
        bool placed = false;
        if (length - 1 < WINDOW_SIZE - 1 - pending) {
            // The string fits below the flush point: unwind it straight into the window, from
            // its last byte back to its first.
            uint8_t* const start = window + pending;
            uint8_t* out = start + length - 1;
            unsigned c = code;
            while (out != start && c - FIRST_ENTRY < CODE_COUNT - FIRST_ENTRY) {
                unsigned link = prefix[c];
                uint8_t b = suffix[c];
                if (link == FREE_MARKER) {
                    b = firstByte;
                    link = previousCode;
                }
                *out-- = b;
                c = link;
            }
            if (out == start && c < FIRST_ENTRY) {
                firstByte = suffix[c];
                *start = firstByte;
                pending += length;
                placed = true;
            }
        }
        if (!placed) {
            unsigned top = unwindOnStack(prefix, suffix, stack, code, previousCode, firstByte);
            if (top == 0) break;
            length = STACK_SIZE - top;
            if (!incomingFree) stringLength[code] = static_cast<uint16_t>(length);
            if (pending + length < WINDOW_SIZE) {
                memcpy(window + pending, stack + top, length);
                pending += length;
            } else {
                outputSink.pendingCount = pending;
                for (unsigned i = top; i < STACK_SIZE; ++i) putByte(stack[i]);
                pending = outputSink.pendingCount;
            }
        }

        if (nextFree < CODE_COUNT) {
            prefix[nextFree] = static_cast<uint16_t>(previousCode);
            suffix[nextFree] = firstByte;
            stringLength[nextFree] = static_cast<uint16_t>(previousLength + 1);
            nextFree = lowestFreeCode(prefix, nextFree + 1);
        }
        previousCode = code;
        previousLength = length;
    }
    outputSink.pendingCount = pending;
}

}  // namespace

void runShrinkDecoder() {
    uint32_t buffer = bitReader.bitBuffer;
    int count = bitReader.bitCount;
    decodeShrunkMember(buffer, count);
    bitReader.bitBuffer = static_cast<uint16_t>(buffer);
    bitReader.bitCount = static_cast<int16_t>(count);
}
