// The Shrink decoder as it stood before the speed work, kept unchanged under another name so
// that the equivalence test can hold the production decoder to it byte for byte: the output, the
// CRC, the bits and bytes consumed and the end of decoding, damaged streams included.
//
// Tables in the decoder work area: the prefix of every code in region A, its suffix byte in
// region B, and the decode stack in region C. A prefix of all ones marks a free code.

#include <bit>
#include <cstring>

#include "decode/bit_reader.h"
#include "decode/decoders.h"
#include "decode/work_area.h"
#include "output/output_sink.h"
#include "tools/shrink_reference.h"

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

// The bit reader's buffer and count, held in locals while a member is decoded so that they stay
// in registers; written back around every refill and when the member ends.
struct CodeInput {
    uint32_t buffer;
    int count;
};

inline unsigned readCode(CodeInput& in, unsigned size) {
    if (in.count >= static_cast<int>(size)) {
        unsigned code = in.buffer & MASK_TABLE[size];
        in.buffer >>= size;
        in.count -= static_cast<int>(size);
        return code;
    }
    bitReader.bitBuffer = static_cast<uint16_t>(in.buffer);
    bitReader.bitCount = static_cast<int16_t>(in.count);
    unsigned code = refillTake(static_cast<int>(size));
    in.buffer = bitReader.bitBuffer;
    in.count = bitReader.bitCount;
    return code;
}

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

void decodeShrunkMember(CodeInput& in) {
    // The prefix table is declared with signed entries; the decoder works on their bit patterns.
    uint16_t* prefix = reinterpret_cast<uint16_t*>(decoderWorkArea.shrink.prefix);
    uint8_t* suffix = decoderWorkArea.shrink.suffix;
    uint8_t* stack = decoderWorkArea.shrink.stack;
    OutputSink& sink = outputSink;

    memset(prefix + CONTROL_CODE, 0xFF, (CODE_COUNT - CONTROL_CODE) * sizeof(uint16_t));
    for (unsigned c = 0; c < CONTROL_CODE; ++c) {
        prefix[c] = 0;
        suffix[c] = static_cast<uint8_t>(c);
    }
    // Code 256 holds no entry, but a damaged stream can start with it and so make it the prefix
    // of the first entry; its suffix is the low byte of 256, as its own output was.
    suffix[CONTROL_CODE] = 0;

    unsigned codeSize = MIN_CODE_SIZE;
    unsigned nextFree = FIRST_ENTRY;

    unsigned code = readCode(in, codeSize);
    if (bitReader.inputExhausted) return;
    putByte(static_cast<uint8_t>(code));
    unsigned previousCode = code;
    uint8_t firstByte = static_cast<uint8_t>(code);

    for (;;) {
        code = readCode(in, codeSize);
        if (bitReader.inputExhausted) return;
        while (code == CONTROL_CODE) {
            unsigned command = readCode(in, codeSize);
            if (command == COMMAND_GROW) {
                // Codes wider than 13 bits would reach past the tables: the data is damaged.
                if (codeSize == MAX_CODE_SIZE) return;
                ++codeSize;
            } else if (command == COMMAND_PARTIAL_CLEAR) {
                nextFree = partialClear(prefix, nextFree);
            }
            code = readCode(in, codeSize);
            if (bitReader.inputExhausted) return;
        }
        const unsigned incomingCode = code;

        // Unwind the string into the stack, last byte first. A free code stands for the previous
        // string followed by its own first byte (the code about to be defined). The walk ends on
        // a literal; it gives the member up on a chain longer than the stack or on a prefix that
        // lies outside the table, which only damaged data produces.
        unsigned top = STACK_SIZE;
        while (code - FIRST_ENTRY < CODE_COUNT - FIRST_ENTRY) {
            if (top == 0) return;
            uint16_t link = prefix[code];
            if (link == FREE_MARKER) {
                stack[--top] = firstByte;
                code = previousCode;
            } else {
                stack[--top] = suffix[code];
                code = link;
            }
        }
        if (code >= CODE_COUNT || top == 0) return;
        firstByte = suffix[code];
        stack[--top] = firstByte;

        unsigned length = STACK_SIZE - top;
        unsigned pending = sink.pendingCount;
        if (pending + length < WINDOW_SIZE) {
            // Most strings are a few bytes long: copy them without a call.
            uint8_t* out = sink.windowBuffer + pending;
            const uint8_t* from = stack + top;
            if (length <= 16) {
                for (unsigned i = 0; i < length; ++i) out[i] = from[i];
            } else {
                memcpy(out, from, length);
            }
            sink.pendingCount = pending + length;
        } else {
            for (unsigned i = top; i < STACK_SIZE; ++i) putByte(stack[i]);
        }

        if (nextFree < CODE_COUNT) {
            prefix[nextFree] = static_cast<uint16_t>(previousCode);
            suffix[nextFree] = firstByte;
            nextFree = lowestFreeCode(prefix, nextFree + 1);
        }
        previousCode = incomingCode;
        if (bitReader.inputExhausted) return;
    }
}

}  // namespace

void runShrinkReference() {
    CodeInput in{bitReader.bitBuffer, bitReader.bitCount};
    decodeShrunkMember(in);
    bitReader.bitBuffer = static_cast<uint16_t>(in.buffer);
    bitReader.bitCount = static_cast<int16_t>(in.count);
}
