// The Shrink decoder (method 1): an LZW code stream of 9- to 13-bit codes over a dictionary of
// 8192 codes, with the control code 256 that grows the code size (command 1) or partially clears
// the dictionary (command 2).
//
// Tables in the decoder work area: the prefix of every code in region A, its suffix byte in
// region B, and the decode stack in region C. A prefix of all ones marks a free code. The decoder
// keeps three tables of its own in static storage, rebuilt for every member: a record of each
// code's string, the next free code above each code, and the marks of the partial clear.

#include <bit>
#include <cstring>

#include "archive/input_buffer.h"
#include "decode/bit_reader.h"
#include "decode/decoders.h"
#include "decode/work_area.h"
#include "output/output_sink.h"

namespace {

constexpr unsigned CODE_COUNT = SHRINK_CODE_COUNT;  // 8192
constexpr unsigned CONTROL_CODE = 256;
constexpr unsigned FIRST_ENTRY = 257;
constexpr unsigned ENTRY_COUNT = CODE_COUNT - FIRST_ENTRY;
constexpr unsigned MIN_CODE_SIZE = 9;
constexpr unsigned MAX_CODE_SIZE = 13;
constexpr unsigned STACK_SIZE = sizeof(decoderWorkArea.shrink.stack);
constexpr uint16_t FREE_MARKER = 0xFFFF;
constexpr uint16_t OUTSIDE_TABLE = 0x7FFF;  // a free entry that the partial clear kept as a prefix

constexpr unsigned COMMAND_GROW = 1;
constexpr unsigned COMMAND_PARTIAL_CLEAR = 2;

static_assert(STACK_SIZE == CODE_COUNT);
static_assert(sizeof(decoderWorkArea.shrink.prefix[0]) == sizeof(uint16_t));

// A record of each code's string: its length and, when it is at most 8 bytes long, its bytes
// (first byte lowest, zeros above), made in a generation. For a code that is not free, a record
// of the current generation is a promise that walking the code now gives exactly that string, so
// that a short string is stored in the window in one move instead of unwound from the dictionary.
//
// The promise holds when the code's whole chain is made of entries that are not free: new entries
// only take free codes, so such a chain can change only when a partial clear frees one of its
// entries. A clear of the whole dictionary never does: each entry of a chain is the prefix of the
// entry before it and so stays. A clear of part of the dictionary can free the prefix of an entry
// above its range, so it begins a new generation, which ends every promise. A code whose walk
// meets a free code (its string then depends on the previous string) gets no current record, nor
// does a new entry whose prefix has none or is free. The record of a freed entry stays as it
// was; it is not consulted while the entry is free and is replaced when the code is defined again.
//
// The length is also a guide for walking the other codes: where in the window the walk starts
// writing, last byte first. A walk that does not end exactly on the first byte of that place is
// done again on the decode stack, which has the final say.
struct CodeString {
    uint64_t text;
    uint16_t length;
    uint32_t generation;  // current when not below `generation`
};
constexpr unsigned SHORT_STRING = sizeof(CodeString::text);
CodeString codeStrings[CODE_COUNT];
uint32_t generation;
// The literals (and 256, which only a damaged stream makes a prefix: its string is the byte 0)
// stand for themselves in every generation.
constexpr uint32_t EVERY_GENERATION = 0xFFFFFFFF;

// Ends every promise but those of the literals.
void newGeneration() {
    if (++generation == EVERY_GENERATION) {
        for (unsigned c = FIRST_ENTRY; c < CODE_COUNT; ++c) codeStrings[c].generation = 0;
        generation = 1;
    }
}

// For each code from 257 up, the lowest free code above it, or CODE_COUNT when there is none.
// Between two partial clears a code stops being free only when it becomes the next free code and
// is defined, so the free codes above the next free code stay the same, and the table built at
// the start of the member and after each clear gives every next free code in one step.
uint16_t freeAbove[CODE_COUNT];

// Builds freeAbove from code `top` - 1 down to 257 for the prefixes as they stand, given the
// lowest free code from `top` up; returns the lowest free code from 257 up.
unsigned chainFreeCodes(const uint16_t* prefix, unsigned top, unsigned next) {
    for (unsigned c = top; c-- > FIRST_ENTRY;) {
        freeAbove[c] = static_cast<uint16_t>(next);
        if (prefix[c] == FREE_MARKER) next = c;
    }
    return next;
}

// The partial clear's marks: 1 for a code in the cleared range that is the prefix of an entry in
// that range.
uint8_t isPrefix[CODE_COUNT];

// Frees every entry among the codes 257 to nextFree - 1 that is not the prefix of another entry
// in that range; suffixes stay as they are. None of those codes is free: the next free code is
// always the lowest free one from 257 up, or the lowest above the one defined last. A free code
// above the range that is such a prefix gets the prefix OUTSIDE_TABLE: it is no longer free, and
// walking it ends the member. Returns the new next free code. The work is bounded by the range,
// as the codes above it keep their next free codes unless one of them lost its free marker.
unsigned partialClear(uint16_t* prefix, unsigned nextFree) {
    if (nextFree == FIRST_ENTRY) return nextFree;
    memset(isPrefix + FIRST_ENTRY, 0, nextFree - FIRST_ENTRY);
    bool revived = false;
    for (unsigned c = FIRST_ENTRY; c < nextFree; ++c) {
        unsigned p = prefix[c];
        if (p < nextFree) {
            isPrefix[p] = 1;  // literals included, which are never looked at
        } else if (p < CODE_COUNT && prefix[p] == FREE_MARKER) {
            prefix[p] = OUTSIDE_TABLE;
            revived = true;
        }
    }
    for (unsigned c = FIRST_ENTRY; c < nextFree; ++c)
        prefix[c] = static_cast<uint16_t>(isPrefix[c] ? prefix[c] & OUTSIDE_TABLE : FREE_MARKER);
    if (nextFree < CODE_COUNT) newGeneration();
    if (revived) return chainFreeCodes(prefix, CODE_COUNT, CODE_COUNT);
    return chainFreeCodes(prefix, nextFree, nextFree);
}

// Stores the 8 bytes of a record's text, first byte first.
inline void storeText(uint8_t* out, uint64_t text) {
    if constexpr (std::endian::native == std::endian::little) {
        memcpy(out, &text, sizeof(text));
    } else {
        for (unsigned i = 0; i < sizeof(text); ++i) out[i] = static_cast<uint8_t>(text >> (8 * i));
    }
}

// The bit reader's state while a member is decoded: its buffer and count, and the bytes of the
// input block that may still be taken without a call, from next to end (both in the block and in
// the member). The bytes taken inline are handed back to the archive input before every call of
// the bit reader and when the member ends.
struct CodeReader {
    uint32_t buffer;
    int count;
    const uint8_t* next;
    const uint8_t* end;
};

inline void settle(CodeReader& r) {
    ArchiveInput& in = archiveInput;
    int taken = static_cast<int>(r.next - (in.blockBuffer + in.cursor));
    in.cursor += taken;
    in.bytesLeft = static_cast<int16_t>(in.bytesLeft - taken);
    in.compressedLeft -= taken;
}

inline void resume(CodeReader& r) {
    const ArchiveInput& in = archiveInput;
    int takeable = in.compressedLeft < in.bytesLeft ? in.compressedLeft : in.bytesLeft;
    r.next = in.blockBuffer + in.cursor;
    r.end = r.next + (takeable > 0 ? takeable : 0);
}

// takeBits(size): the same bits, refills and end-of-data flag. While two bytes can be taken from
// the block, the refill is done without a branch: the two bytes join the buffer only when the
// count is below the size. Only the other path can set inputExhausted.
inline unsigned readCode(CodeReader& r, unsigned size) {
    if (r.end - r.next >= 2) {
        unsigned refill = r.count < static_cast<int>(size);
        uint32_t incoming = static_cast<uint32_t>(r.next[0]) | (static_cast<uint32_t>(r.next[1]) << 8);
        uint32_t bits = r.buffer | ((incoming & (0u - refill)) << r.count);
        r.buffer = bits >> size;
        r.count += static_cast<int>(16 * refill - size);
        r.next += 2 * refill;
        return bits & ((1u << size) - 1);
    }
    settle(r);
    unsigned code = takeBitsLocal(r.buffer, r.count, static_cast<int>(size));
    resume(r);
    return code;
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
        uint16_t link = prefix[code];
        if (link == FREE_MARKER) {
            stack[--top] = firstByte;
            code = previousCode;
            metFree = true;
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

void decodeShrunkMember(CodeReader& reader) {
    // The prefix table is declared with signed entries; the decoder works on their bit patterns.
    uint16_t* prefix = reinterpret_cast<uint16_t*>(decoderWorkArea.shrink.prefix);
    uint8_t* suffix = decoderWorkArea.shrink.suffix;
    uint8_t* stack = decoderWorkArea.shrink.stack;
    uint8_t* const window = outputSink.windowBuffer;
    // A short string is stored with one 8-byte move while this much of the window is left.
    uint8_t* const shortStringEnd = window + WINDOW_SIZE - SHORT_STRING;

    memset(prefix + CONTROL_CODE, 0xFF, (CODE_COUNT - CONTROL_CODE) * sizeof(uint16_t));
    for (unsigned c = 0; c < CONTROL_CODE; ++c) {
        prefix[c] = 0;
        suffix[c] = static_cast<uint8_t>(c);
    }
    // Code 256 holds no entry, but a damaged stream can start with it and so make it the prefix
    // of the first entry; its suffix is the low byte of 256, as its own output was.
    suffix[CONTROL_CODE] = 0;
    for (unsigned c = FIRST_ENTRY; c < CODE_COUNT; ++c) freeAbove[c] = static_cast<uint16_t>(c + 1);
    for (unsigned c = 0; c < FIRST_ENTRY; ++c) codeStrings[c] = {static_cast<uint8_t>(c), 1, EVERY_GENERATION};
    newGeneration();
    uint32_t current = generation;

    unsigned codeSize = MIN_CODE_SIZE;
    unsigned nextFree = FIRST_ENTRY;

    unsigned code = readCode(reader, codeSize);
    if (bitReader.inputExhausted) return;
    putByte(static_cast<uint8_t>(code));
    // The sink's pendingCount, kept here as a place in the window between the calls of the sink.
    uint8_t* out = window + outputSink.pendingCount;
    unsigned previousCode = code;
    unsigned previousLength = 1;
    uint8_t firstByte = static_cast<uint8_t>(code);

    for (;;) {
        code = readCode(reader, codeSize);
        if (bitReader.inputExhausted) break;
        if (code == CONTROL_CODE) {
            bool ended = false;
            while (code == CONTROL_CODE && !ended) {
                unsigned command = readCode(reader, codeSize);
                if (command == COMMAND_GROW) {
                    // Codes wider than 13 bits would reach past the tables: the data is damaged.
                    if (codeSize == MAX_CODE_SIZE) break;
                    ++codeSize;
                } else if (command == COMMAND_PARTIAL_CLEAR) {
                    nextFree = partialClear(prefix, nextFree);
                    current = generation;
                }
                code = readCode(reader, codeSize);
                ended = bitReader.inputExhausted;
            }
            if (code == CONTROL_CODE || ended) break;
        }

        const CodeString record = codeStrings[code];
        unsigned length = record.length;
        if (record.generation >= current && length <= SHORT_STRING && prefix[code] != FREE_MARKER &&
            out < shortStringEnd) {
            // All 8 bytes are stored; those beyond the string lie below the flush point and are
            // overwritten by the strings that follow.
            storeText(out, record.text);
            firstByte = static_cast<uint8_t>(record.text);
            out += length;
        } else {
            // Unwound from the dictionary. A free code stands for the previous string followed
            // by its own first byte (the code about to be defined), one byte longer than the
            // previous string.
            const bool incomingFree = prefix[code] == FREE_MARKER;
            bool metFree = incomingFree;
            if (incomingFree) length = previousLength + 1;
            unsigned pending = static_cast<unsigned>(out - window);
            const uint8_t* text = nullptr;
            if (length - 1 < WINDOW_SIZE - 1 - pending) {
                // The string fits below the flush point: unwind it straight into the window,
                // from its last byte back to its first.
                uint8_t* cursor = out + length - 1;
                unsigned c = code;
                while (cursor != out && c - FIRST_ENTRY < ENTRY_COUNT) {
                    unsigned link = prefix[c];
                    uint8_t b = suffix[c];
                    if (link == FREE_MARKER) {
                        b = firstByte;
                        link = previousCode;
                        metFree = true;
                    }
                    *cursor-- = b;
                    c = link;
                }
                if (cursor == out && c < FIRST_ENTRY) {
                    firstByte = suffix[c];
                    *out = firstByte;
                    text = out;
                    out += length;
                }
            }
            if (text == nullptr) {
                metFree = incomingFree;
                unsigned top = unwindOnStack(prefix, suffix, stack, code, previousCode, firstByte, metFree);
                if (top == 0) break;
                length = STACK_SIZE - top;
                text = stack + top;
                if (pending + length < WINDOW_SIZE) {
                    memcpy(out, text, length);
                    out += length;
                } else {
                    outputSink.pendingCount = pending;
                    for (unsigned i = top; i < STACK_SIZE; ++i) putByte(stack[i]);
                    out = window + outputSink.pendingCount;
                }
            }
            // A walk over entries that are not free gives the same string until a clear.
            if (!incomingFree && code >= FIRST_ENTRY) {
                uint64_t bytes = 0;
                if (length <= SHORT_STRING)
                    for (unsigned i = 0; i < length; ++i) bytes |= static_cast<uint64_t>(text[i]) << (8 * i);
                codeStrings[code] = {bytes, static_cast<uint16_t>(length), metFree ? 0 : current};
            }
        }

        if (nextFree < CODE_COUNT) {
            // The new string is the previous one followed by this one's first byte; its record
            // is current when the previous string's is. (Looked at before the new entry is made,
            // which a damaged stream can make its own prefix.)
            const CodeString& base = codeStrings[previousCode];
            bool promised = base.generation >= current && prefix[previousCode] != FREE_MARKER;
            prefix[nextFree] = static_cast<uint16_t>(previousCode);
            suffix[nextFree] = firstByte;
            codeStrings[nextFree] = {base.text | (static_cast<uint64_t>(firstByte) << ((8 * previousLength) & 63)),
                                     static_cast<uint16_t>(previousLength + 1), promised ? current : 0};
            nextFree = freeAbove[nextFree];
        }
        previousCode = code;
        previousLength = length;
    }
    outputSink.pendingCount = static_cast<unsigned>(out - window);
}

}  // namespace

void runShrinkDecoder() {
    CodeReader reader{bitReader.bitBuffer, bitReader.bitCount, nullptr, nullptr};
    resume(reader);
    decodeShrunkMember(reader);
    settle(reader);
    bitReader.bitBuffer = static_cast<uint16_t>(reader.buffer);
    bitReader.bitCount = static_cast<int16_t>(reader.count);
}
