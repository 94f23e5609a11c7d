// SPDX-License-Identifier: MIT
// The member's compressed bytes as the caller lends them, and the refill of the bit reader.

#include "libzex/bit_reader.h"

namespace zex {

void startInput(zex_decoder& d, zex_read_fn read, void* context, uint32_t compressedSize) {
    CompressedInput& in = d.input;
    in.chunk = in.next = in.end = nullptr;
    in.chunkOffset = 0;
    in.compressedLeft = compressedSize;
    in.sourceEnded = false;
    in.readFailed = false;
    in.read = read;
    in.readContext = context;
}

// A chunk of no bytes ends the data, and the caller is not asked again: a source that has ended
// stays ended for the rest of the member. A read error (ZEX_READ_FAILED, never a count) ends it
// the same way and is remembered for the verdict. The function is only called while the member
// has bytes left, so a source that ends here has ended early.
bool fetchChunk(zex_decoder& d) {
    CompressedInput& in = d.input;
    if (in.sourceEnded) return false;
    in.chunkOffset += static_cast<uint64_t>(in.end - in.chunk);
    const unsigned char* data = nullptr;
    size_t n = in.read(in.readContext, &data);
    if (n == 0 || n == ZEX_READ_FAILED || data == nullptr) {
        in.sourceEnded = true;
        in.readFailed = n == ZEX_READ_FAILED;
        in.chunk = in.next = in.end;
        return false;
    }
    in.chunk = in.next = data;
    in.end = data + n;
    return true;
}

void resetBitReader(zex_decoder& d) {
    d.bits.bitBuffer = 0;
    d.bits.bitCount = 0;
    d.bits.inputExhausted = false;
}

// Fetches two bytes, always both: a pair that lies in the chunk and in the member is taken at
// once, any other byte by byte. Bits past the end of the member's data are zero bits.
uint16_t refillTake(zex_decoder& d, int n) {
    BitReader& r = d.bits;
    uint16_t first = 0;
    uint16_t second = 0;
    int got;
    CompressedInput& in = d.input;
    if (takeableBytes(in) >= 2) {
        first = in.next[0];
        second = in.next[1];
        takeBytes(in, 2);
        got = 16;
    } else {
        got = readCompressedByte(d, &first);
        got += readCompressedByte(d, &second);
    }
    if (got == 0) r.inputExhausted = true;
    if (r.bitCount < 0) {
        // Everything handed out from here on lies past the end of the data.
        return 0;
    }
    int k = r.bitCount;
    ZEX_ASSERT(k < n && n <= 16);  // only a request the buffer cannot meet refills
    uint32_t incoming = static_cast<uint32_t>(first) | (static_cast<uint32_t>(second) << 8);
    uint16_t result = static_cast<uint16_t>(r.bitBuffer | ((incoming & MASK_TABLE[n - k]) << k));
    r.bitBuffer = static_cast<uint16_t>(incoming >> (n - k));
    r.bitCount = static_cast<int16_t>(got - (n - k));
    return result;
}

}  // namespace zex
