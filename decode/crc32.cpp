// The CRC-32, eight bytes at a time.

#include "decode/crc32.h"

namespace zex {

namespace {

// Slicing by eight: table k gives the CRC of a byte followed by k zero bytes, so eight bytes are
// folded with eight independent lookups. The result is that of the byte-wise table method.
struct SlicedCrcTables {
    uint32_t t[8][256];
};

constexpr SlicedCrcTables makeSlicedTables() {
    SlicedCrcTables s{};
    for (int n = 0; n < 256; ++n) s.t[0][n] = CRC32_TABLE[static_cast<size_t>(n)];
    for (int k = 1; k < 8; ++k) {
        for (int n = 0; n < 256; ++n) {
            uint32_t c = s.t[k - 1][n];
            s.t[k][n] = CRC32_TABLE[c & 0xFF] ^ (c >> 8);
        }
    }
    return s;
}

constexpr SlicedCrcTables SLICED = makeSlicedTables();

}  // namespace

uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t n) {
    const auto& t = SLICED.t;
    while (n >= 8) {
        uint32_t low = crc ^ (static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                              static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24);
        uint32_t high = static_cast<uint32_t>(data[4]) | static_cast<uint32_t>(data[5]) << 8 |
                        static_cast<uint32_t>(data[6]) << 16 | static_cast<uint32_t>(data[7]) << 24;
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
              t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
        data += 8;
        n -= 8;
    }
    for (size_t i = 0; i < n; ++i) crc = CRC32_TABLE[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

}  // namespace zex
