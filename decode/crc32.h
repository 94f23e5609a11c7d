#pragma once
// The CRC-32 of the ZIP format: reflected, polynomial 0xEDB88320, started at all ones and
// inverted at the end. crc32Update carries the inner value (not inverted) across calls.

#include <array>
#include <cstddef>
#include <cstdint>

namespace zex {

constexpr std::array<uint32_t, 256> makeCrc32Table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
inline constexpr std::array<uint32_t, 256> CRC32_TABLE = makeCrc32Table();

uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t n);

}  // namespace zex
