#pragma once
// The least-significant-bit-first bit stream over a member's compressed bytes.

#include <cstdint>

#include "archive/input_buffer.h"

struct BitReader {
    uint16_t bitBuffer = 0;  // the next bit of the stream is bit 0
    int16_t bitCount = 0;    // valid bits; below 0 once bits past the end were handed out
    bool inputExhausted = false;
};

extern BitReader bitReader;

inline constexpr uint16_t MASK_TABLE[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F,
                                             0x003F, 0x007F, 0x00FF, 0x01FF, 0x03FF, 0x07FF,
                                             0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

void resetBitReader();
// The refill path of takeBits: entered when bitCount < n.
uint16_t refillTake(int n);

// takeBits for a decoder that keeps the bit state in locals (buffer holds count valid bits):
// the same bits, refills and end-of-data flag as takeBits on bitReader. The common refill, with
// both bytes in the input block, is done inline.
inline uint16_t takeBitsLocal(uint32_t& buffer, int& count, int n) {
    if (count >= n) {
        uint16_t result = static_cast<uint16_t>(buffer & MASK_TABLE[n]);
        buffer >>= n;
        count -= n;
        return result;
    }
    ArchiveInput& in = archiveInput;
    if (count >= 0 && in.compressedLeft >= 2 && in.bytesLeft >= 2) {
        uint32_t incoming = static_cast<uint32_t>(in.blockBuffer[in.cursor]) |
                            (static_cast<uint32_t>(in.blockBuffer[in.cursor + 1]) << 8);
        in.cursor += 2;
        in.bytesLeft = static_cast<int16_t>(in.bytesLeft - 2);
        in.compressedLeft -= 2;
        uint16_t result = static_cast<uint16_t>(buffer | ((incoming & MASK_TABLE[n - count]) << count));
        buffer = incoming >> (n - count);
        count = 16 - (n - count);
        return result;
    }
    bitReader.bitBuffer = static_cast<uint16_t>(buffer);
    bitReader.bitCount = static_cast<int16_t>(count);
    uint16_t result = refillTake(n);
    buffer = bitReader.bitBuffer;
    count = bitReader.bitCount;
    return result;
}

inline uint16_t takeBits(int n) {
    BitReader& r = bitReader;
    if (r.bitCount >= n) {
        uint16_t result = r.bitBuffer & MASK_TABLE[n];
        r.bitBuffer = static_cast<uint16_t>(r.bitBuffer >> n);
        r.bitCount = static_cast<int16_t>(r.bitCount - n);
        return result;
    }
    return refillTake(n);
}
