// SPDX-License-Identifier: MIT
// The plain Reduce decoder (methods 2 to 5, compression factor f = method - 1, 1 to 4).
//
// Two layers. The outer one is a byte stream coded with follower sets. The data opens with the
// 256 sets, from byte value 255 down to 0: a 6-bit size (0 to 63), then that many 8-bit
// followers. Each symbol after them is read in the context of the previous symbol (0 before the
// first): when the previous symbol's set is empty, 8 plain bits; otherwise a flag bit, 1 for 8
// plain bits, 0 for an index into the set, as wide as the set's size needs (at least 1 bit).
//
// The inner layer turns the symbols into output. The escape byte 144 is followed by 0 for a
// literal 144, or by the escape byte proper: its low bits are the copy's length part (the length
// mask of f: 127, 63, 31 or 15; a length part equal to the mask calls for an extra length byte
// that is added to it), its high bits the distance's high part (the distance shift of f: 7, 6, 5
// or 4). Then comes the distance's low byte. A copy is length part + 3 bytes long, from
// (high part * 256) + low byte + 1 bytes back. Every symbol, whatever it meant, is the context
// of the next.
//
// A copy reads the window a byte before it writes one, forward, so that a distance shorter than
// the length repeats the last bytes; the part of a copy that lies before the member's first byte
// is zeros. The member ends when the uncompressed size has been produced (tested after the sets
// and after every symbol), or at the top of the loop when the data is exhausted: the symbol
// during whose reading the data ran out is still acted on.
//
// The followers lie in region A of the work area, 64 slots for each byte value, and the sizes of
// the sets at the start of region B; every slot is
// cleared first, so that an index beyond its set's size (damaged data) reads a zero byte rather
// than what an earlier member left there. An index is at most 6 bits: it never leaves the slots.

#include "libzex/bit_reader.h"
#include "libzex/output_window.h"
#include "libzex/reference/plain_decoders.h"
#include "libzex/zex_assert.h"

#include <cstring>

namespace zex {

namespace {

constexpr unsigned ESCAPE_BYTE = 144;
constexpr unsigned SHORTEST_COPY = 3;

// By compression factor 1 to 4, at f - 1.
constexpr unsigned LENGTH_MASK[4] = {127, 63, 31, 15};
constexpr unsigned DISTANCE_SHIFT[4] = {7, 6, 5, 4};
constexpr unsigned DISTANCE_HIGH_MASK[4] = {1, 3, 7, 15};

}  // namespace

int followerIndexWidth(unsigned size) {
    int bits = 1;
    while ((1u << bits) < size) ++bits;
    return bits;
}

namespace {

void readFollowerSets(zex_decoder& d) {
    ReduceWork& w = d.work.reduce;
    memset(w.followers, 0, sizeof(w.followers));
    for (int value = 255; value >= 0; --value) {
        w.setSize[value] = static_cast<uint8_t>(takeBits(d, 6));
        for (unsigned slot = 0; slot < w.setSize[value]; ++slot)
            w.followers[value][slot] = static_cast<uint8_t>(takeBits(d, 8));
    }
}

// One symbol, in the context of the previous one.
unsigned readSymbol(zex_decoder& d, unsigned last) {
    unsigned size = d.work.reduce.setSize[last];
    if (size == 0 || takeBits(d, 1) == 1) return takeBits(d, 8);
    unsigned index = takeBits(d, followerIndexWidth(size));
    ZEX_ASSERT(index < REDUCE_SLOTS);
    return d.work.reduce.followers[last][index];
}

// The escape sequence as a small machine over the symbols.
enum class Expecting { PLAIN_SYMBOL, ESCAPE_BYTE, LENGTH_BYTE, DISTANCE_BYTE };

struct Escape {
    unsigned factor;  // 1 to 4
    Expecting next;
    unsigned escapeByte;
    unsigned length;  // the length part, before the 3 every copy has
};

void actOnSymbol(zex_decoder& d, Escape& e, unsigned x) {
    const unsigned f = e.factor - 1;
    switch (e.next) {
        case Expecting::PLAIN_SYMBOL:
            if (x == ESCAPE_BYTE)
                e.next = Expecting::ESCAPE_BYTE;
            else
                putByte(d, static_cast<uint8_t>(x));
            break;
        case Expecting::ESCAPE_BYTE:
            if (x == 0) {
                putByte(d, ESCAPE_BYTE);
                e.next = Expecting::PLAIN_SYMBOL;
                break;
            }
            e.escapeByte = x;
            e.length = x & LENGTH_MASK[f];
            e.next = e.length == LENGTH_MASK[f] ? Expecting::LENGTH_BYTE : Expecting::DISTANCE_BYTE;
            break;
        case Expecting::LENGTH_BYTE:
            e.length += x;
            e.next = Expecting::DISTANCE_BYTE;
            break;
        case Expecting::DISTANCE_BYTE: {
            unsigned high = (e.escapeByte >> DISTANCE_SHIFT[f]) & DISTANCE_HIGH_MASK[f];
            copyMatchPlainly(d, e.length + SHORTEST_COPY, high * 256 + x + 1);
            e.next = Expecting::PLAIN_SYMBOL;
            break;
        }
    }
}

}  // namespace

void runReducePlain(zex_decoder& d, PlainTally* tally) {
    const unsigned factor = static_cast<unsigned>(d.member.method) - 1;
    ZEX_ASSERT(factor >= 1 && factor <= 4);
    const uint32_t size = d.member.uncompressedSize;
    readFollowerSets(d);
    if (tally != nullptr) tally->tablesEnd = tally->bits = bitsTaken(d);
    if (bytesProduced(d) >= size) return;
    Escape escape{factor, Expecting::PLAIN_SYMBOL, 0, 0};
    unsigned last = 0;
    while (!d.bits.inputExhausted && !d.sink.stopped) {
        unsigned x = readSymbol(d, last);
        actOnSymbol(d, escape, x);
        last = x;
        countStep(tally, d, x);
        if (bytesProduced(d) >= size) return;
    }
}

}  // namespace zex
