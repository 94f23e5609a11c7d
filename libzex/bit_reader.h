#pragma once
// SPDX-License-Identifier: MIT
// The member's compressed bytes and the least-significant-bit-first bit stream over them.
//
// The bits of each byte come lowest bit first, the bytes in order, and takeBits(n) returns the
// next n bits with the first one in bit 0. The reader holds at most 15 bits beyond what it has
// handed out, and fetches two bytes at a time, always both, even when one would do. Bits past
// the end of the data read as zero; the refill that finds no byte at all sets inputExhausted.
//
// The fast loops of the decoders read further ahead than that, straight from the bytes the
// caller lent. They go through one seam: lendBits gives them the reader's state and the bytes
// that takeBits would fetch in whole pairs without asking the caller for more (both bytes in the
// chunk and in the member), and settleBits puts back exactly the state that takeBits would have
// left after the same number of bits.

#include <cstddef>
#include <cstdint>

#include "libzex/byte_order.h"
#include "libzex/decoder_state.h"
#include "libzex/zex_assert.h"

namespace zex {

inline constexpr uint16_t MASK_TABLE[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
                                            0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

// Starts a member's input: nothing lent yet, compressedSize bytes to come.
void startInput(zex_decoder& d, zex_read_fn read, void* context, uint32_t compressedSize);
// Asks the caller for the next chunk; false when the data has ended.
bool fetchChunk(zex_decoder& d);
// The member's offset of the next byte to be taken.
inline uint64_t inputPosition(const zex_decoder& d) {
    return d.input.chunkOffset + static_cast<uint64_t>(d.input.next - d.input.chunk);
}

// The bytes that can be taken from next on without asking the caller: in the chunk and in the
// member.
inline size_t takeableBytes(const CompressedInput& in) {
    if (in.compressedLeft <= 0) return 0;
    size_t inChunk = static_cast<size_t>(in.end - in.next);
    return static_cast<uint64_t>(in.compressedLeft) < inChunk ? static_cast<size_t>(in.compressedLeft) : inChunk;
}

// Takes n bytes that takeableBytes has vouched for.
inline void takeBytes(CompressedInput& in, size_t n) {
    in.next += n;
    in.compressedLeft -= static_cast<int64_t>(n);
}

// One byte: 8 when it was stored in word, 0 when none was left.
inline int readCompressedByte(zex_decoder& d, uint16_t* word) {
    CompressedInput& in = d.input;
    if (in.compressedLeft <= 0) {
        if (in.compressedLeft > INT64_MIN) --in.compressedLeft;
        return 0;
    }
    --in.compressedLeft;
    if (in.next == in.end && !fetchChunk(d)) return 0;
    *word = *in.next++;
    return 8;
}

void resetBitReader(zex_decoder& d);
// The refill path of takeBits: entered when bitCount < n.
uint16_t refillTake(zex_decoder& d, int n);

inline uint16_t takeBits(zex_decoder& d, int n) {
    ZEX_ASSERT(n >= 0 && n <= 16);
    BitReader& r = d.bits;
    // While data lasts, the buffer holds its count of bits and nothing above them.
    ZEX_ASSERT(r.bitCount < 0 || (r.bitBuffer >> r.bitCount) == 0);
    if (r.bitCount >= n) {
        uint16_t result = r.bitBuffer & MASK_TABLE[n];
        r.bitBuffer = static_cast<uint16_t>(r.bitBuffer >> n);
        r.bitCount = static_cast<int16_t>(r.bitCount - n);
        return result;
    }
    return refillTake(d, n);
}

// What a fast loop borrows: the bytes [start, end) that takeBits would fetch in whole pairs
// without a call of the caller (an even count), and the reader's buffer and count at the time.
// A reader past the end of the data (a negative count) lends nothing.
struct BitCursor {
    const uint8_t* start;
    const uint8_t* end;
    uint32_t buffer;
    int count;
};

inline BitCursor lendBits(const zex_decoder& d) {
    const uint8_t* start = d.input.next;
    if (d.bits.bitCount < 0) return {start, start, 0, 0};
    return {start, start + (takeableBytes(d.input) & ~size_t{1}), d.bits.bitBuffer, d.bits.bitCount};
}

// Gives back a cursor after consumed bits were taken from it (at most its count plus the bits
// of its bytes): the reader holds what takeBits would, having fetched each pair only when a
// request needed it.
inline void settleBits(zex_decoder& d, const BitCursor& c, uint64_t consumed) {
    if (d.bits.bitCount < 0) return;  // nothing was lent
    BitReader& r = d.bits;
    if (consumed <= static_cast<uint64_t>(c.count)) {
        r.bitBuffer = static_cast<uint16_t>(c.buffer >> consumed);
        r.bitCount = static_cast<int16_t>(c.count - static_cast<int>(consumed));
        return;
    }
    uint64_t pairs = (consumed - static_cast<uint64_t>(c.count) + 15) >> 4;
    // The settle bound: the bits consumed came from the cursor's buffer and its own bytes.
    ZEX_ASSERT(2 * pairs <= static_cast<uint64_t>(c.end - c.start));
    int left = static_cast<int>(static_cast<uint64_t>(c.count) + 16 * pairs - consumed);
    const uint8_t* pair = c.start + 2 * pairs - 2;
    r.bitBuffer = static_cast<uint16_t>((pair[0] | pair[1] << 8) >> (16 - left));
    r.bitCount = static_cast<int16_t>(left);
    takeBytes(d.input, 2 * pairs);
}

// The fast loops' lookahead: up to 63 bits of the stream in a 64-bit word, filled eight bytes at a
// time from the bytes the bit reader lends. Each decoder's loop keeps one in a local, so that its
// fields live in registers; the functions below are all inline.
//
// The bits of bits above count are the stream's own next bits or zeros, never anything else, so
// loading the same bytes again at the same place changes nothing. The bits handed out are those
// takeBits would hand out, and settleLookahead puts the bit reader where takeBits would have left
// it after the same number of bits.
//
// In WebAssembly a decoder's loop that keeps a lookahead is a function of its own (ZEX_OWN_LOOP),
// never inlined into its caller. That keeps the engine's register allocator on the loop alone:
// inlined into the one function that runs every method, the loop's locals are spilled to the stack
// and reloaded on every step. Native compilers allocate the inlined loop well, and keep it.
//
// Such a loop must not hand its lookahead's address to a function kept out of line either: in
// WebAssembly a local whose address is taken lives in the module's memory, and the loop would
// store and load its bits there at every step. settleLookahead, which takes the lookahead by
// reference, is therefore always inlined there (ZEX_INLINE_IN_LOOP). Natively the compilers
// keep such a local in registers all the same, and the choice is theirs.
#if defined(__wasm__)
#define ZEX_OWN_LOOP [[gnu::noinline]]
#define ZEX_INLINE_IN_LOOP [[gnu::always_inline]]
#else
#define ZEX_OWN_LOOP
#define ZEX_INLINE_IN_LOOP
#endif

struct Lookahead {
    uint64_t bits;        // the next bits of the stream, the next one in bit 0
    int count;            // valid bits in bits; a careful step may take it below 0 on a copy
    const uint8_t* next;  // the next lent byte to go into bits
    const uint8_t* end;   // the end of the lent bytes
    BitCursor lent;       // what the bit reader lent
};

inline Lookahead lendLookahead(const zex_decoder& d) {
    const BitCursor lent = lendBits(d);
    // The fast loops reach the bytes in whole pairs, as takeBits would.
    ZEX_ASSERT(((lent.end - lent.start) & 1) == 0);
    return Lookahead{lent.buffer, lent.count, lent.start, lent.end, lent};
}

// True when eight lent bytes are left, as refillLookahead needs.
inline bool canRefill(const Lookahead& a) { return a.end - a.next >= 8; }

// Tops the lookahead up to 56 bits or more (at most 63) without a branch, whole bytes only. The
// load takes eight bytes; those it brings above the new count are the data's next ones.
[[gnu::always_inline]] inline void refillLookahead(Lookahead& a) {
    ZEX_ASSERT(canRefill(a) && a.count >= 0 && a.count <= 63);
    a.bits |= loadLittle64(a.next) << a.count;
    a.next += (63 - a.count) >> 3;
    a.count |= 56;
    ZEX_ASSERT(a.count >= 56 && a.count <= 63 && a.next <= a.end);
}

// Near the end of the lent bytes, where fewer than eight are left: the lookahead takes what there
// is a byte at a time, up to 56 bits or more (at most 63) like refillLookahead, or all the lent
// bytes.
inline void refillLookaheadCarefully(Lookahead& a) {
    ZEX_ASSERT(a.count >= 0 && a.count <= 63);
    while (a.count <= 55 && a.next < a.end) {
        a.bits |= static_cast<uint64_t>(*a.next++) << a.count;
        a.count += 8;
    }
}

// The next n bits (at most 32), which the lookahead holds; in the first form mask holds the low n
// bits, for a loop that keeps it in a register.
[[gnu::always_inline]] inline uint32_t takeLookahead(Lookahead& a, int n, uint32_t mask) {
    ZEX_ASSERT(n >= 0 && n <= 32 && mask == static_cast<uint32_t>((uint64_t{1} << n) - 1));
    const auto v = static_cast<uint32_t>(a.bits) & mask;
    a.bits >>= n;
    a.count -= n;
    return v;
}
[[gnu::always_inline]] inline uint32_t takeLookahead(Lookahead& a, int n) {
    ZEX_ASSERT(n >= 0 && n <= 32);
    const auto v = static_cast<uint32_t>(a.bits & ((uint64_t{1} << n) - 1));
    a.bits >>= n;
    a.count -= n;
    return v;
}

// The bits taken from the lookahead since it was lent.
inline uint64_t bitsConsumed(const Lookahead& a) {
    return static_cast<uint64_t>(a.next - a.lent.start) * 8 + static_cast<uint64_t>(a.lent.count) -
           static_cast<uint64_t>(a.count);
}

ZEX_INLINE_IN_LOOP inline void settleLookahead(zex_decoder& d, const Lookahead& a) {
    settleBits(d, a.lent, bitsConsumed(a));
}

}  // namespace zex
