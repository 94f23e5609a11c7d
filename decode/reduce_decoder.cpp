// Reduced members (methods 2 to 5, compression factor 1 to 4). Two layers: a byte stream coded
// with follower sets (each byte sent as an index into the set of bytes that tend to follow the
// previous byte, or as a plain 8-bit value), and on top of it the escape byte 144, which brings
// either a literal 144 or a copy of earlier output out of the sink's window.
//
// The inner loop keeps the bit reader, the input position and the sink in locals. While the bits
// of a symbol lie in the part of the input block that the bit reader would take in whole pairs
// (both bytes in the block and in the member), the symbol is decoded from a 64-bit lookahead
// filled from the block. The state of the 16-bit reader is a function of the bits consumed alone,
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
constexpr unsigned LONGEST_SYMBOL = 9;

// The decoding tables, rebuilt for every member.
//
// A symbol x is carried through the loop as its entry, x * 256 + c, where c is the number of bits
// an index into x's set takes with its flag bit (1 + the index width), or 0 when the set is empty.
// The entry is also the byte offset in rows of the 64 slots of x's set, two bytes each: slot j
// holds the entry of follower j mod 2^width. So the entry of the next symbol is read with the
// entry of the previous one and the next 6 bits of the stream, and it tells at once how the symbol
// after it is coded. plain holds the entry of every byte value, for symbols sent as 8 bits.
struct DecodeTables {
    uint8_t rows[256 * 256];
    uint16_t plain[256];
};

}  // namespace

static DecodeTables tables;
// The width of an index into each set (0 for an empty set), for the symbols read through takeBits.
static uint8_t followerIndexBits[256];

static inline unsigned entryByte(unsigned entry) { return entry >> 8; }

// The smallest width of at least 1 bit that can select any of size followers.
static uint8_t indexWidthFor(unsigned size) {
    uint8_t bits = 1;
    while ((1u << bits) < size) ++bits;
    return bits;
}

// Every slot is cleared first, so that an index beyond its set's size (damaged data) reads a
// zero byte rather than whatever an earlier member left there.
static void readFollowerSets() {
    uint8_t (*followers)[REDUCE_SLOTS] = decoderWorkArea.reduce.followers;
    memset(followers, 0, sizeof(decoderWorkArea.reduce.followers));
    for (int value = 255; value >= 0; --value) {
        unsigned size = takeBits(6);
        followerIndexBits[value] = size == 0 ? 0 : indexWidthFor(size);
        for (unsigned slot = 0; slot < size; ++slot) followers[value][slot] = static_cast<uint8_t>(takeBits(8));
    }
    for (unsigned value = 0; value < 256; ++value) {
        unsigned width = followerIndexBits[value];
        tables.plain[value] = static_cast<uint16_t>(value * 256 + (width == 0 ? 0 : 1 + width));
    }
    for (unsigned value = 0; value < 256; ++value) {
        unsigned mask = (1u << followerIndexBits[value]) - 1;
        uint8_t* row = tables.rows + tables.plain[value];
        for (unsigned slot = 0; slot < REDUCE_SLOTS; ++slot)
            memcpy(row + 2 * slot, &tables.plain[followers[value][slot & mask]], sizeof(uint16_t));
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

static inline unsigned load16(const uint8_t* p) {
    uint16_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// The bit reader and the input position, held in locals by the decoder's loop.
//
// The base is the reader's state when the lookahead was set up: bitBuffer with bitCount bits, then
// the bytes of the block from the input cursor on. The bytes from the cursor up to fastEnd are
// those that the reader would fetch in pairs without a call (both bytes in the block and in the
// member); a symbol is decoded from the lookahead only while its bits lie within them, which holds
// whenever count is at least the longest symbol.
struct LocalBits {
    uint64_t bits;   // the next bits of the stream, the next one in bit 0
    unsigned count;  // valid bits in bits; the bits above them are stream bits too, or zero
    int next;        // block index of the next byte to go into bits
    int fastLimit;   // fastEnd - 8: bits can take eight bytes at once while next <= fastLimit
    const uint8_t* block;
    int baseCursor;
    int baseCount;   // negative: past the end of the data, every symbol goes through takeBits
    uint32_t baseBuffer;
};

// Sets the lookahead up from the bit reader's state and the input block.
[[gnu::noinline]] static LocalBits startLocalBits() {
    const ArchiveInput& in = archiveInput;
    LocalBits b;
    b.block = in.blockBuffer;
    b.baseCursor = in.cursor;
    b.baseCount = bitReader.bitCount;
    b.baseBuffer = bitReader.bitBuffer;
    b.next = in.cursor;
    int usable = in.bytesLeft < in.compressedLeft ? in.bytesLeft : in.compressedLeft;
    if (usable < 0 || b.baseCount < 0) usable = 0;
    b.fastLimit = in.cursor + (usable & ~1) - 8;
    b.bits = b.baseCount < 0 ? 0 : b.baseBuffer;
    b.count = b.baseCount < 0 ? 0 : static_cast<unsigned>(b.baseCount);
    return b;
}

// Puts the bit reader and the input where takeBits would have left them after the bits consumed
// since set-up: each pair fetched only when a request needed it, bitCount from 0 to 15.
[[gnu::noinline]] static void storeLocalBits(LocalBits b) {
    if (b.baseCount < 0) return;
    int consumed = (b.next - b.baseCursor) * 8 + b.baseCount - static_cast<int>(b.count);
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

// At least eight usable bytes (next <= fastLimit): bits gets at least 56 valid bits.
[[gnu::always_inline]] static inline void fillLocalBits(LocalBits& b) {
    b.bits |= load64(b.block + b.next) << b.count;
    b.next += static_cast<int>((63 - b.count) >> 3);
    b.count |= 56;
}

// Fewer than eight usable bytes: bits takes what there is. False when the bits of the longest
// symbol are not all there.
static bool fillLocalBitsCarefully(LocalBits& b) {
    while (b.count <= 56 && b.next < b.fastLimit + 8) {
        b.bits |= static_cast<uint64_t>(b.block[b.next++]) << b.count;
        b.count += 8;
    }
    return b.count >= LONGEST_SYMBOL;
}

// Whether a symbol is an index or a plain byte follows the data, so the choice between the two is
// made without a branch: ifSet when bit 0 of v is set, else ifClear, for both pairs at once.
[[gnu::always_inline]] static inline void chooseByBit0(uint64_t v, unsigned& first, unsigned firstIfClear,
                                                       unsigned& second, unsigned secondIfClear) {
#if defined(__GNUC__) && defined(__x86_64__)
    asm("test $1, %k[v]\n\tcmovz %k[a], %k[first]\n\tcmovz %k[b], %k[second]"
        : [first] "+r"(first), [second] "+r"(second)
        : [v] "r"(v), [a] "rm"(firstIfClear), [b] "rm"(secondIfClear)
        : "cc");
#else
    if ((v & 1) == 0) {
        first = firstIfClear;
        second = secondIfClear;
    }
#endif
}

// Decodes the symbol after the one whose entry is given; bits holds at least the longest symbol.
[[gnu::always_inline]] static inline unsigned decodeSymbol(LocalBits& b, unsigned entry) {
    uint64_t v = b.bits;
    unsigned indexBits = entry & 7;
    if (indexBits == 0) [[unlikely]] {
        // An empty set: 8 plain bits.
        b.bits = v >> 8;
        b.count -= 8;
        return tables.plain[v & 0xFF];
    }
    // Bit 0 set: a plain byte in the next 8 bits. Clear: an index into the set.
    unsigned result = load16(reinterpret_cast<const uint8_t*>(tables.plain) + (v & 0x1FE));
    unsigned taken = LONGEST_SYMBOL;
    chooseByBit0(v, result, load16(tables.rows + entry + (v & 0x7E)), taken, indexBits);
    b.bits = v >> taken;
    b.count -= taken;
    return result;
}

struct SlowStep {
    LocalBits b;
    unsigned entry;
};

// A symbol through takeBits, for the ends of the block and of the data.
[[gnu::noinline]] static SlowStep stepSlowly(LocalBits b, unsigned entry) {
    storeLocalBits(b);
    unsigned x = readSymbolSlowly(entryByte(entry));
    return {startLocalBits(), tables.plain[x]};
}

// The next symbol into entry. False when the compressed data had run out before it: decoding ends.
[[gnu::always_inline]] static inline bool readSymbol(LocalBits& b, unsigned& entry) {
    if (b.count < LONGEST_SYMBOL) [[unlikely]] {
        if (b.next <= b.fastLimit) {
            fillLocalBits(b);
        } else if (!fillLocalBitsCarefully(b)) {
            // Past the end of the data the bit count is negative, so every symbol comes here.
            if (bitReader.inputExhausted) return false;
            SlowStep step = stepSlowly(b, entry);
            b = step.b;
            entry = step.entry;
            return true;
        }
    }
    entry = decodeSymbol(b, entry);
    return true;
}

[[gnu::noinline]] static void flushFullWindow() {
    outputSink.pendingCount = WINDOW_SIZE;
    flushSink();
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

    uint8_t* const window = outputSink.windowBuffer;
    uint8_t* out = window + outputSink.pendingCount;
    uint32_t flushed = outputSink.flushedCount;
    // out reaches outLimit when the buffer is full or the uncompressed size has been produced.
    uint8_t* outLimit = window + (size - flushed < WINDOW_SIZE ? size - flushed : WINDOW_SIZE);
    LocalBits b = startLocalBits();
    unsigned entry = tables.plain[0];  // the previous symbol; 0 before the first

// After out has reached outLimit: flush a full buffer, stop at the uncompressed size.
#define REDUCE_PASS_LIMIT()                                                                 \
    do {                                                                                    \
        if (out == window + WINDOW_SIZE) {                                                  \
            flushFullWindow();                                                              \
            out = window;                                                                   \
            flushed = outputSink.flushedCount;                                              \
        }                                                                                   \
        uint32_t pending = static_cast<uint32_t>(out - window);                             \
        if (flushed + pending >= size) goto finished;                                       \
        outLimit = window + (size - flushed < WINDOW_SIZE ? size - flushed : WINDOW_SIZE);  \
    } while (0)

    for (;;) {
        // Plain bytes, four symbols to a fill of the lookahead while it lasts.
        if (b.next <= b.fastLimit) [[likely]] {
            fillLocalBits(b);
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k) {
                entry = decodeSymbol(b, entry);
                if (entryByte(entry) == ESCAPE_BYTE) [[unlikely]] goto escape;
                *out++ = static_cast<uint8_t>(entryByte(entry));
                if (out >= outLimit) [[unlikely]] REDUCE_PASS_LIMIT();
            }
            continue;
        }
        if (!readSymbol(b, entry)) goto finished;
        if (entryByte(entry) != ESCAPE_BYTE) {
            *out++ = static_cast<uint8_t>(entryByte(entry));
            if (out >= outLimit) REDUCE_PASS_LIMIT();
            continue;
        }

    escape:
        // 144, then 0 for a literal 144, or the escape byte, an extra length byte if the escape
        // byte's length part calls for one, and the distance byte.
        if (!readSymbol(b, entry)) goto finished;
        if (entryByte(entry) == 0) {
            *out++ = ESCAPE_BYTE;
            if (out >= outLimit) REDUCE_PASS_LIMIT();
            continue;
        }
        {
            const unsigned escape = entryByte(entry);
            unsigned n = escape & lengthMask;
            if (n == lengthMask) {
                if (!readSymbol(b, entry)) goto finished;
                n += entryByte(entry);
            }
            n += 3;
            if (!readSymbol(b, entry)) goto finished;
            const unsigned distance = (((escape >> distanceShift) & distanceHighMask) << 8) + entryByte(entry) + 1;

            uint32_t pending = static_cast<uint32_t>(out - window);
            // flushed is a multiple of the buffer size, so the source index follows from pending.
            uint32_t source = (pending - distance) & WINDOW_MASK;
            if (distance <= flushed + pending && source + n + 16 <= WINDOW_SIZE &&
                pending + n + 16 <= WINDOW_SIZE) [[likely]] {
                // Neither run reaches the end of the buffer. A short copy whose source lies wholly
                // behind its destination is one 16-byte move; a longer one moves eight bytes at a
                // time when the distance is at least eight, each step reading only bytes already
                // in place, the same as byte by byte. The moves may write up to 15 bytes past the
                // copy, into the part of the buffer the next bytes go to, which holds nothing a
                // copy can still reach (a copy reaches back at most 4096 bytes).
                const uint8_t* in = window + source;
                if (n <= 16 && n <= distance) [[likely]] {
                    uint8_t chunk[16];
                    memcpy(chunk, in, 16);
                    memcpy(out, chunk, 16);
                } else if (distance >= 8) {
                    for (unsigned i = 0; i < n; i += 8) memcpy(out + i, in + i, 8);
                } else if (distance == 1) {
                    memset(out, *in, n);
                } else {
                    for (unsigned i = 0; i < n; ++i) out[i] = in[i];
                }
                out += n;
                if (out >= outLimit) REDUCE_PASS_LIMIT();
                continue;
            }
            // The general copy: bytes before the member's start are zeros, the source wraps from
            // the end of the buffer to its start, and the output is flushed as the buffer fills.
            uint32_t produced = flushed + pending;
            if (distance > produced) {
                unsigned zeros = distance - produced;
                if (zeros > n) zeros = n;
                n -= zeros;
                while (zeros-- > 0) {
                    *out++ = 0;
                    if (out == window + WINDOW_SIZE) {
                        flushFullWindow();
                        out = window;
                        flushed = outputSink.flushedCount;
                    }
                }
                source = 0;
            }
            while (n-- > 0) {
                uint8_t byte = window[source];
                source = (source + 1) & WINDOW_MASK;
                *out++ = byte;
                if (out == window + WINDOW_SIZE) {
                    flushFullWindow();
                    out = window;
                    flushed = outputSink.flushedCount;
                }
            }
            pending = static_cast<uint32_t>(out - window);
            if (flushed + pending >= size) goto finished;
            outLimit = window + (size - flushed < WINDOW_SIZE ? size - flushed : WINDOW_SIZE);
        }
    }
#undef REDUCE_PASS_LIMIT

finished:
    storeLocalBits(b);
    outputSink.pendingCount = static_cast<uint32_t>(out - window);
}
