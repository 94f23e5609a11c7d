#pragma once
// SPDX-License-Identifier: MIT
// Little-endian loads and stores of eight bytes: the first byte in bits 0 to 7, on any machine.
// The fast decoders read their lookahead and move window bytes through these. The byte swap for a
// big-endian machine is written out in standard C++ (compilers make one instruction of it), so
// that the header builds with any compiler.

#include <bit>
#include <cstdint>
#include <cstring>

namespace zex {

inline uint64_t swapBytes64(uint64_t v) {
    v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
    v = ((v & 0x0000FFFF0000FFFFull) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFull);
    return (v << 32) | (v >> 32);
}

inline uint64_t loadLittle64(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = swapBytes64(v);
    return v;
}

inline void storeLittle64(uint8_t* p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::big) v = swapBytes64(v);
    memcpy(p, &v, sizeof v);
}

}  // namespace zex
