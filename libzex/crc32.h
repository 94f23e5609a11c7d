#pragma once
// SPDX-License-Identifier: MIT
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

// The CRC of data[0, n) continued from the inner value crc, by the fastest form this processor
// has: the folding form below where the processor multiplies without carries, else the tables.
uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t n);

// The two forms, exposed so the tests can hold one against the other. Both give the same
// result as crc32Update for every input.
//
// The table form (slicing by eight): portable, the plain reference.
uint32_t crc32UpdateTable(uint32_t crc, const uint8_t* data, size_t n);

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZEX_CRC32_FOLDING 1
// True when this processor has the carry-less multiplication the folding form needs.
bool crc32FoldingSupported();
// The folding form: carry-less multiplication folds 64 bytes at a time. Call it only when
// crc32FoldingSupported() is true.
uint32_t crc32UpdateFolded(uint32_t crc, const uint8_t* data, size_t n);
// The same folding four times as wide, where the processor multiplies four lanes at once. Call
// it only when crc32WideFoldingSupported() is true.
bool crc32WideFoldingSupported();
uint32_t crc32UpdateFoldedWide(uint32_t crc, const uint8_t* data, size_t n);
#else
#define ZEX_CRC32_FOLDING 0
#endif

#if defined(__wasm_simd128__)
#define ZEX_CRC32_LANES 1
// The lane form, for WebAssembly's vectors: sixteen streams of a 4096-byte run at once, by
// lookups of nibbles, joined at the run's end; the rest by the table form.
uint32_t crc32UpdateLanes(uint32_t crc, const uint8_t* data, size_t n);
#else
#define ZEX_CRC32_LANES 0
#endif

}  // namespace zex
