#pragma once
// SPDX-License-Identifier: MIT
// Little-endian loads and stores of eight bytes: the first byte in bits 0 to 7, on any machine.
// The fast decoders read their lookahead and move window bytes through these.

#include <bit>
#include <cstdint>
#include <cstring>

namespace zex {

inline uint64_t loadLittle64(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

inline void storeLittle64(uint8_t* p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    memcpy(p, &v, sizeof v);
}

}  // namespace zex
