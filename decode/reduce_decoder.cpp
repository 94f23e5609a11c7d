// Reduced members (methods 2 to 5, compression factor 1 to 4). Two layers: a byte stream coded
// with follower sets (each byte sent as an index into the set of bytes that tend to follow the
// previous byte, or as a plain 8-bit value), and on top of it the escape byte 144, which brings
// either a literal 144 or a copy of earlier output out of the sink's window.
//
// The inner loop keeps the bit reader, the input position and the sink in locals. While the bits
// of a symbol lie in the part of the input block that the bit reader would take in whole pairs
// (both bytes in the block and in the member), the symbol is decoded from a 64-bit lookahead
// filled from the block; the state of the 16-bit reader is a function of the bits consumed alone,
// so it is rebuilt exactly whenever it is needed. Near the end of a block or of the member's data
// a symbol is read through takeBits itself.

#include <bit>
#include <cstring>

#include "archive/input_buffer.h"
#include "archive/zip_records.h"
#include "decode/bit_reader.h"
#include "decode/decoders.h"
#include "decode/work_area.h"
#include "output/output_sink.h"

namespace {

constexpr unsigned ESCAPE_BYTE = 144;

// Indexed by compression factor minus 1.
constexpr unsigned LENGTH_MASK[4] = {127, 63, 31, 15};  // also the value that calls for an extra length byte
constexpr unsigned DISTANCE_SHIFT[4] = {7, 6, 5, 4};
constexpr unsigned DISTANCE_HIGH_MASK[4] = {1, 3, 7, 15};

// The most bits one symbol takes: a flag bit and 8 plain bits.
constexpr int LONGEST_SYMBOL = 9;

}  // namespace

// The width of an index into each set (0 for an empty set).
static uint8_t followerIndexBits[256];

// The smallest width of at least 1 bit that can select any of size followers.
static uint8_t indexWidthFor(unsigned size) {
    uint8_t bits = 1;
    while ((1u << bits) < size) ++bits;
    return bits;
}

// Every slot is cleared first, so that an index beyond its set's size (damaged data) reads a
// zero byte rather than whatever an earlier member left there. Then each set of width w is
// repeated over its 64 slots (slot j holds slot j mod 2^w), so that the decoder can index a set
// with the next 6 bits of the stream whatever its width; slots 0 to 2^w - 1 keep their values.
static void readFollowerSets() {
    uint8_t (*followers)[REDUCE_SLOTS] = decoderWorkArea.reduce.followers;
    memset(followers, 0, sizeof(decoderWorkArea.reduce.followers));
    for (int value = 255; value >= 0; --value) {
        unsigned size = takeBits(6);
        followerIndexBits[value] = size == 0 ? 0 : indexWidthFor(size);
        for (unsigned slot = 0; slot < size; ++slot) followers[value][slot] = static_cast<uint8_t>(takeBits(8));
    }
    for (int value = 0; value < 256; ++value) {
        unsigned used = 1u << followerIndexBits[value];
        for (unsigned slot = used; slot < REDUCE_SLOTS; ++slot)
            followers[value][slot] = followers[value][slot & (used - 1)];
    }
}

// One symbol through takeBits, in the context of the previous symbol.
[[gnu::noinline]] static unsigned readSymbolSlowly(unsigned last) {
    unsigned width = followerIndexBits[last];
    if (width == 0 || takeBits(1) != 0) return takeBits(8);
    return decoderWorkArea.reduce.followers[last][takeBits(static_cast<int>(width))];
}

static inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// The bit reader and the input position, held in locals by the decoder's loop.
//
// base: the reader's state when the lookahead was last set up (bitBuffer with bitCount bits, the
// input cursor). From there the stream goes on with the bytes of the block at cursor. The bytes
// from cursor up to fastEnd are those that the reader would fetch in pairs without a call; a
// symbol is decoded from the lookahead only while its bits lie within them.
struct LocalBits {
    uint64_t bits;      // the next bits of the stream, the next one in bit 0
    int count;          // valid bits in bits (bits above them are stream bits too, or zero)
    int position;       // block index of the next byte to go into bits
    int fastEnd;        // block index just past the bytes that may be used
    int baseCursor;     // the reader's state at set-up
    int baseCount;
    uint32_t baseBuffer;
    const uint8_t* block;
};

// Sets the lookahead up from the bit reader's state and the input block.
static inline void startLocalBits(LocalBits& b) {
    const ArchiveInput& in = archiveInput;
    b.block = in.blockBuffer;
    b.baseCursor = in.cursor;
    b.baseCount = bitReader.bitCount;
    b.baseBuffer = bitReader.bitBuffer;
    int usable = in.bytesLeft < in.compressedLeft ? in.bytesLeft : in.compressedLeft;
    if (usable < 0) usable = 0;
    b.fastEnd = in.cursor + (usable & ~1);
    b.position = in.cursor;
    if (b.baseCount < 0) {
        // Past the end of the data: every symbol goes through takeBits.
        b.bits = 0;
        b.count = 0;
        b.fastEnd = in.cursor;
    } else {
        b.bits = b.baseBuffer;
        b.count = b.baseCount;
    }
}

// Puts the bit reader and the input where takeBits would have left them after the bits consumed
// since set-up: every pair fetched only when a request needed it, bitCount from 0 to 15.
static inline void storeLocalBits(const LocalBits& b) {
    if (b.baseCount < 0) return;
    int consumed = (b.position - b.baseCursor) * 8 + b.baseCount - b.count;
    if (consumed <= b.baseCount) {
        bitReader.bitBuffer = static_cast<uint16_t>(b.baseBuffer >> consumed);
        bitReader.bitCount = static_cast<int16_t>(b.baseCount - consumed);
        return;
    }
    int pairs = (consumed - b.baseCount + 15) >> 4;
    int left = b.baseCount + 16 * pairs - consumed;
    int cursor = b.baseCursor + 2 * pairs;
    uint32_t pair = static_cast<uint32_t>(b.block[cursor - 2]) | static_cast<uint32_t>(b.block[cursor - 1]) << 8;
    bitReader.bitBuffer = static_cast<uint16_t>(pair >> (16 - left));
    bitReader.bitCount = static_cast<int16_t>(left);
    ArchiveInput& in = archiveInput;
    in.cursor = cursor;
    in.bytesLeft = static_cast<int16_t>(in.bytesLeft - 2 * pairs);
    in.compressedLeft -= 2 * pairs;
}

// Brings bits to at least 56 valid bits, or to every usable byte. False when fewer than the bits
// of the longest symbol are left to decode from the lookahead.
static inline bool fillLocalBits(LocalBits& b) {
    if (b.position + 8 <= b.fastEnd) {
        b.bits |= load64(b.block + b.position) << b.count;
        b.position += (63 - b.count) >> 3;
        b.count |= 56;
        return true;
    }
    while (b.count <= 56 && b.position < b.fastEnd) {
        b.bits |= static_cast<uint64_t>(b.block[b.position++]) << b.count;
        b.count += 8;
    }
    return b.count >= LONGEST_SYMBOL;
}

void runReduceDecoder() {
    const unsigned factorIndex = localHeader.method - 2u;
    if (factorIndex > 3) return;
    const uint32_t size = localHeader.uncompressedSize;
    const unsigned lengthMask = LENGTH_MASK[factorIndex];
    const unsigned distanceShift = DISTANCE_SHIFT[factorIndex];
    const unsigned distanceHighMask = DISTANCE_HIGH_MASK[factorIndex];

    readFollowerSets();
    if (bytesProduced() >= size) return;

    const uint8_t* const followers = &decoderWorkArea.reduce.followers[0][0];
    uint8_t* const window = outputSink.windowBuffer;
    uint32_t pending = outputSink.pendingCount;
    uint32_t flushed = outputSink.flushedCount;
    // pending reaches limit when the buffer is full or the uncompressed size has been produced.
    uint32_t limit = size - flushed < WINDOW_SIZE ? size - flushed : WINDOW_SIZE;
    bool exhausted = bitReader.inputExhausted;
    LocalBits b;
    startLocalBits(b);

    unsigned last = 0;
    unsigned x;

// The next symbol into x, in the context of last.
#define REDUCE_READ_SYMBOL()                                                                   \
    do {                                                                                       \
        if (exhausted) goto finished;                                                          \
        if (fillLocalBits(b)) [[likely]] {                                                     \
            unsigned width = followerIndexBits[last];                                          \
            unsigned hasSet = width != 0;                                                      \
            unsigned fromSet = followers[last * REDUCE_SLOTS + ((b.bits >> 1) & 63)];          \
            unsigned plainByte = static_cast<unsigned>(b.bits >> hasSet) & 0xFF;               \
            bool plain = (hasSet == 0) | (static_cast<unsigned>(b.bits) & 1);                  \
            x = plain ? plainByte : fromSet;                                                   \
            unsigned taken = plain ? 8 + hasSet : 1 + width;                                   \
            b.bits >>= taken;                                                                  \
            b.count -= static_cast<int>(taken);                                                \
        } else {                                                                               \
            storeLocalBits(b);                                                                 \
            x = readSymbolSlowly(last);                                                        \
            exhausted = bitReader.inputExhausted;                                              \
            startLocalBits(b);                                                                 \
        }                                                                                      \
        last = x;                                                                              \
    } while (0)

// pending has reached limit: flush a full buffer, stop at the uncompressed size.
#define REDUCE_CHECK_LIMIT()                                                                   \
    do {                                                                                       \
        if (pending >= limit) {                                                                \
            if (pending == WINDOW_SIZE) {                                                      \
                outputSink.pendingCount = pending;                                             \
                flushSink();                                                                   \
                pending = outputSink.pendingCount;                                             \
                flushed = outputSink.flushedCount;                                             \
            }                                                                                  \
            if (flushed + pending >= size) goto finished;                                      \
            limit = size - flushed < WINDOW_SIZE ? size - flushed : WINDOW_SIZE;               \
        }                                                                                      \
    } while (0)

    for (;;) {
        REDUCE_READ_SYMBOL();
        if (x != ESCAPE_BYTE) [[likely]] {
            window[pending++] = static_cast<uint8_t>(x);
            REDUCE_CHECK_LIMIT();
            continue;
        }
        REDUCE_READ_SYMBOL();
        if (x == 0) {
            window[pending++] = ESCAPE_BYTE;
            REDUCE_CHECK_LIMIT();
            continue;
        }
        const unsigned escape = x;
        unsigned length = x & lengthMask;
        if (length == lengthMask) {
            REDUCE_READ_SYMBOL();
            length += x;
        }
        REDUCE_READ_SYMBOL();
        unsigned n = length + 3;
        const unsigned distance = (((escape >> distanceShift) & distanceHighMask) << 8) + x + 1;

        // flushed is a multiple of the buffer size, so the source index follows from pending.
        uint32_t source = (pending - distance) & WINDOW_MASK;
        if (distance <= flushed + pending && source + n + 8 <= WINDOW_SIZE && pending + n + 8 <= WINDOW_SIZE)
            [[likely]] {
            // Neither run reaches the end of the buffer. Eight bytes at a time when the distance
            // is at least eight: each step reads only bytes already in place, the same as byte by
            // byte. The steps may write up to seven bytes past the copy, into the part of the
            // buffer the next bytes go to, which holds nothing a copy can still reach.
            uint8_t* out = window + pending;
            const uint8_t* in = window + source;
            if (distance >= 8) {
                for (unsigned i = 0; i < n; i += 8) memcpy(out + i, in + i, 8);
            } else if (distance == 1) {
                memset(out, *in, n);
            } else {
                for (unsigned i = 0; i < n; ++i) out[i] = in[i];
            }
            pending += n;
            REDUCE_CHECK_LIMIT();
            continue;
        }
        // The general copy: bytes before the member's start are zeros, the source wraps from the
        // end of the buffer to its start, and the output is flushed as the buffer fills.
        uint32_t produced = flushed + pending;
        if (distance > produced) {
            unsigned zeros = distance - produced;
            if (zeros > n) zeros = n;
            n -= zeros;
            while (zeros-- > 0) {
                window[pending++] = 0;
                if (pending == WINDOW_SIZE) {
                    outputSink.pendingCount = pending;
                    flushSink();
                    pending = outputSink.pendingCount;
                    flushed = outputSink.flushedCount;
                }
            }
            source = 0;
        }
        while (n-- > 0) {
            uint8_t byte = window[source];
            source = (source + 1) & WINDOW_MASK;
            window[pending++] = byte;
            if (pending == WINDOW_SIZE) {
                outputSink.pendingCount = pending;
                flushSink();
                pending = outputSink.pendingCount;
                flushed = outputSink.flushedCount;
            }
        }
        if (flushed + pending >= size) goto finished;
        limit = size - flushed < WINDOW_SIZE ? size - flushed : WINDOW_SIZE;
    }

#undef REDUCE_READ_SYMBOL
#undef REDUCE_CHECK_LIMIT

finished:
    storeLocalBits(b);
    outputSink.pendingCount = pending;
}
