// The reference Reduce decoder: the straightforward form, kept unchanged as the yardstick for
// the production decoder (see reduce_reference.h).

#include "tools/reduce_reference.h"

#include <cstring>

#include "archive/zip_records.h"
#include "decode/bit_reader.h"
#include "decode/work_area.h"
#include "output/output_sink.h"

namespace {

constexpr unsigned ESCAPE_BYTE = 144;

// Indexed by compression factor minus 1.
constexpr unsigned LENGTH_MASK[4] = {127, 63, 31, 15};  // also the value that calls for an extra length byte
constexpr unsigned DISTANCE_SHIFT[4] = {7, 6, 5, 4};
constexpr unsigned DISTANCE_HIGH_MASK[4] = {1, 3, 7, 15};

enum EscapeState { PLAIN, ESCAPE_SEEN, LENGTH_BYTE_EXPECTED, DISTANCE_BYTE_EXPECTED };

}  // namespace

// Set sizes (0 to 63) and the width of an index into each set (0 for an empty set).
static uint8_t followerSetSize[256];
static uint8_t followerIndexBits[256];

// The smallest width of at least 1 bit that can select any of size followers.
static uint8_t indexWidthFor(unsigned size) {
    uint8_t bits = 1;
    while ((1u << bits) < size) ++bits;
    return bits;
}

// Every slot is cleared first, so that an index beyond its set's size (damaged data) reads a
// zero byte rather than whatever an earlier member left there. An index is at most 6 bits, so it
// never leaves its set's 64 slots.
static void readFollowerSets() {
    uint8_t (*followers)[REDUCE_SLOTS] = decoderWorkArea.reduce.followers;
    memset(followers, 0, sizeof(decoderWorkArea.reduce.followers));
    for (int value = 255; value >= 0; --value) {
        unsigned size = takeBits(6);
        followerSetSize[value] = static_cast<uint8_t>(size);
        followerIndexBits[value] = size == 0 ? 0 : indexWidthFor(size);
        for (unsigned slot = 0; slot < followerSetSize[value]; ++slot)
            followers[value][slot] = static_cast<uint8_t>(takeBits(8));
    }
}

// One symbol of the follower-coded stream, in the context of the previous symbol.
static inline unsigned readSymbol(unsigned last) {
    unsigned width = followerIndexBits[last];
    if (width == 0 || takeBits(1) != 0) return takeBits(8);
    return decoderWorkArea.reduce.followers[last][takeBits(static_cast<int>(width))];
}

// Copies n bytes from distance bytes back, forward one byte at a time, so that a distance shorter
// than the length repeats the last distance bytes. Bytes before the member's start are zeros.
static void copyFromWindow(unsigned n, unsigned distance) {
    OutputSink& sink = outputSink;
    uint32_t produced = bytesProduced();
    uint32_t source;
    if (distance > produced) {
        unsigned zeros = distance - produced;
        if (zeros > n) zeros = n;
        n -= zeros;
        while (zeros-- > 0) putByte(0);
        source = 0;
    } else {
        source = (produced - distance) & WINDOW_MASK;
    }
    // Neither run reaches the end of the buffer: no wrap of the source and no flush on the way.
    if (source + n < WINDOW_SIZE && sink.pendingCount + n < WINDOW_SIZE) {
        uint8_t* out = sink.windowBuffer + sink.pendingCount;
        const uint8_t* in = sink.windowBuffer + source;
        for (unsigned i = 0; i < n; ++i) out[i] = in[i];
        sink.pendingCount += n;
        return;
    }
    while (n-- > 0) {
        uint8_t b = sink.windowBuffer[source];
        source = (source + 1) & WINDOW_MASK;
        putByte(b);
    }
}

void runReduceReference() {
    const unsigned factorIndex = localHeader.method - 2u;
    if (factorIndex > 3) return;
    const uint32_t size = localHeader.uncompressedSize;
    const unsigned lengthMask = LENGTH_MASK[factorIndex];
    const unsigned distanceShift = DISTANCE_SHIFT[factorIndex];
    const unsigned distanceHighMask = DISTANCE_HIGH_MASK[factorIndex];

    readFollowerSets();
    if (bytesProduced() >= size) return;

    unsigned last = 0;
    EscapeState state = PLAIN;
    unsigned escape = 0;
    unsigned length = 0;
    while (!bitReader.inputExhausted) {
        unsigned x = readSymbol(last);
        switch (state) {
            case PLAIN:
                if (x == ESCAPE_BYTE) state = ESCAPE_SEEN;
                else putByte(static_cast<uint8_t>(x));
                break;
            case ESCAPE_SEEN:
                if (x == 0) {
                    putByte(ESCAPE_BYTE);
                    state = PLAIN;
                } else {
                    escape = x;
                    length = x & lengthMask;
                    state = length == lengthMask ? LENGTH_BYTE_EXPECTED : DISTANCE_BYTE_EXPECTED;
                }
                break;
            case LENGTH_BYTE_EXPECTED:
                length += x;
                state = DISTANCE_BYTE_EXPECTED;
                break;
            case DISTANCE_BYTE_EXPECTED:
                copyFromWindow(length + 3, (((escape >> distanceShift) & distanceHighMask) << 8) + x + 1);
                state = PLAIN;
                break;
        }
        // The escape byte, the extra length byte and the distance byte are context too.
        last = x;
        if (bytesProduced() >= size) break;
    }
}
