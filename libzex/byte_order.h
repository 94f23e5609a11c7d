#pragma once
// SPDX-License-Identifier: MIT
// Little-endian loads and stores: the first byte in bits 0 to 7, on any machine. This is the one
// reader of little-endian numbers in the tree: the ZIP records' 16- and 32-bit fields (through
// libzex/zip_format.h) and the fast decoders' eight-byte lookahead and window moves. The byte swap
// for a big-endian machine is written out in standard C++ (compilers make one instruction of it),
// so that the header builds with any compiler.

#include <bit>
#include <cstdint>
#include <cstring>

namespace zex {

// Two and four bytes, assembled byte by byte: the fields of a record lie at any offset, and the
// shifts mean the same on every machine.
inline uint16_t loadLittle16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t loadLittle32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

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
