#include "decode/bit_reader.h"

#include "archive/input_buffer.h"

BitReader bitReader;

void resetBitReader() {
    bitReader.bitBuffer = 0;
    bitReader.bitCount = 0;
    bitReader.inputExhausted = false;
}

// Bits past the end of the member's data are zero bits.
uint16_t refillTake(int n) {
    BitReader& r = bitReader;
    uint16_t first = 0;
    uint16_t second = 0;
    int got;
    ArchiveInput& in = archiveInput;
    if (in.compressedLeft >= 2 && in.bytesLeft >= 2) {
        // Both bytes are in the block: the same as two byte reads, without the calls.
        first = in.blockBuffer[in.cursor];
        second = in.blockBuffer[in.cursor + 1];
        in.cursor += 2;
        in.bytesLeft = static_cast<int16_t>(in.bytesLeft - 2);
        in.compressedLeft -= 2;
        got = 16;
    } else {
        got = readCompressedByte(&first);
        got += readCompressedByte(&second);
    }
    if (got == 0) r.inputExhausted = true;
    if (r.bitCount < 0) {
        // Everything handed out from here on lies past the end of the data.
        return 0;
    }
    int k = r.bitCount;
    uint32_t incoming = static_cast<uint32_t>(first) | (static_cast<uint32_t>(second) << 8);
    uint16_t result = static_cast<uint16_t>(r.bitBuffer | ((incoming & MASK_TABLE[n - k]) << k));
    r.bitBuffer = static_cast<uint16_t>(incoming >> (n - k));
    r.bitCount = static_cast<int16_t>(got - (n - k));
    return result;
}
