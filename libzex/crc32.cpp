// SPDX-License-Identifier: MIT
// The CRC-32 in three forms: slicing by eight (eight bytes a step, portable), by sixteen (in
// WebAssembly) and folding by carry-less multiplication (sixty-four bytes a step, where the
// processor has it).

#include "libzex/crc32.h"

#include <cstring>

#if ZEX_CRC32_FOLDING
#include <immintrin.h>
#endif
#if ZEX_CRC32_LANES
#include <wasm_simd128.h>
#endif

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

#if defined(__wasm__)

namespace {

// Slicing by sixteen, for WebAssembly, which has no carry-less multiplication: the same tables
// taken on to sixteen, so that sixteen bytes are folded with sixteen independent lookups. Twice
// the bytes per step of the eight-byte form halve the loop's dependent chain on crc; 16 KiB of
// tables stay in the first-level cache.
struct WideSlicedCrcTables {
    uint32_t t[16][256];
};

constexpr WideSlicedCrcTables makeWideSlicedTables() {
    WideSlicedCrcTables s{};
    for (int n = 0; n < 256; ++n) s.t[0][n] = CRC32_TABLE[static_cast<size_t>(n)];
    for (int k = 1; k < 16; ++k) {
        for (int n = 0; n < 256; ++n) {
            uint32_t c = s.t[k - 1][n];
            s.t[k][n] = CRC32_TABLE[c & 0xFF] ^ (c >> 8);
        }
    }
    return s;
}

constexpr WideSlicedCrcTables WIDE_SLICED = makeWideSlicedTables();

// Four little-endian bytes as a word (one load in WebAssembly, whose memory is little-endian).
inline uint32_t loadWord(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

}  // namespace

#endif

#if ZEX_CRC32_LANES

// The lane form, for WebAssembly with its 128-bit vectors, which have byte lookups in sixteen-entry
// tables (swizzle) but no carry-less multiplication.
//
// A run of 4096 bytes is cut into sixteen streams of 256 bytes, and vector lane s carries stream
// s: its CRC as four vectors (byte k of every stream's CRC in vector k), and the stream's next
// sixteen bytes as sixteen vectors (byte j of every stream's block in vector j), which sixteen
// rows loaded from the streams become once transposed. Each stream then takes slicing by sixteen
// a block at a time, all sixteen at once. The tables are linear (T[a ^ b] = T[a] ^ T[b], the
// CRC of a zero start being linear in the message), so T[b] = T[b & 15] ^ T[b & 0xF0]: each of
// the sixteen lookups becomes two lookups by a nibble, and each lookup of a 32-bit entry four
// lookups of its bytes, every one of them a swizzle over the sixteen streams.
//
// The streams are joined as the CRC of a concatenation is: with inner values, for a part B of
// 256 bytes after A, update(c, A B) = update(update(c, A), 256 zero bytes) ^ update(0, B), and
// the first term is linear in update(c, A): four lookups in tables made for 256 zero bytes.

namespace {

// The nibble tables: for the byte at place j of a block, the byte k of T_(15-j) at the sixteen
// low nibbles (half 0) and at the sixteen high nibbles (half 1).
struct LaneTables {
    uint8_t nibble[16][2][4][16];
    uint32_t zeros[4][256];  // the CRC of 256 zero bytes from the byte value b << 8k
};

constexpr LaneTables makeLaneTables() {
    LaneTables s{};
    for (int j = 0; j < 16; ++j)
        for (int half = 0; half < 2; ++half)
            for (int k = 0; k < 4; ++k)
                for (int i = 0; i < 16; ++i)
                    s.nibble[j][half][k][i] =
                        static_cast<uint8_t>(WIDE_SLICED.t[15 - j][half == 0 ? i : i << 4] >> (8 * k));
    // The zero bytes are run through once for each of the 32 bits; every entry is the sum of
    // its bits' images.
    uint32_t image[32] = {};
    for (int bit = 0; bit < 32; ++bit) {
        uint32_t c = uint32_t{1} << bit;
        for (size_t i = 0; i < 256; ++i) c = CRC32_TABLE[c & 0xFF] ^ (c >> 8);
        image[bit] = c;
    }
    for (int k = 0; k < 4; ++k)
        for (int b = 0; b < 256; ++b)
            for (int bit = 0; bit < 8; ++bit)
                if ((b >> bit) & 1) s.zeros[k][b] ^= image[8 * k + bit];
    return s;
}

constexpr LaneTables LANE_TABLES = makeLaneTables();

constexpr size_t LANE_STREAMS = 16;
constexpr size_t LANE_STREAM_BYTES = 256;
constexpr size_t LANE_RUN = LANE_STREAMS * LANE_STREAM_BYTES;

// Interleaves the first (HIGH false) or second halves of two rows byte by byte. Done to sixteen
// rows four times over, pairing row i with row i + 8, it transposes them: row r and column c, as
// the eight bits r c, are rotated left by one bit each time.
template <bool HIGH>
inline v128_t interleave(v128_t a, v128_t b) {
    if constexpr (HIGH) {
        return wasm_i8x16_shuffle(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    } else {
        return wasm_i8x16_shuffle(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    }
}

inline void transpose(v128_t (&rows)[16]) {
    for (int round = 0; round < 4; ++round) {
        v128_t t[16];
        for (int i = 0; i < 8; ++i) {
            t[2 * i] = interleave<false>(rows[i], rows[i + 8]);
            t[2 * i + 1] = interleave<true>(rows[i], rows[i + 8]);
        }
        for (int i = 0; i < 16; ++i) rows[i] = t[i];
    }
}

inline v128_t tableVector(int j, int half, int k) { return wasm_v128_load(LANE_TABLES.nibble[j][half][k]); }

// One run of LANE_RUN bytes, continued from crc.
inline uint32_t crc32Run(uint32_t crc, const uint8_t* data) {
    v128_t c[4];
    for (int k = 0; k < 4; ++k) c[k] = wasm_i32x4_make(static_cast<int32_t>((crc >> (8 * k)) & 0xFF), 0, 0, 0);
    const v128_t low = wasm_i8x16_splat(0x0F);
    for (size_t at = 0; at < LANE_STREAM_BYTES; at += 16) {
        v128_t v[16];
        for (size_t s = 0; s < LANE_STREAMS; ++s) v[s] = wasm_v128_load(data + s * LANE_STREAM_BYTES + at);
        transpose(v);
        for (int k = 0; k < 4; ++k) v[k] = wasm_v128_xor(v[k], c[k]);
        v128_t next[4] = {wasm_i64x2_splat(0), wasm_i64x2_splat(0), wasm_i64x2_splat(0), wasm_i64x2_splat(0)};
        for (int j = 0; j < 16; ++j) {
            const v128_t lo = wasm_v128_and(v[j], low);
            const v128_t hi = wasm_u8x16_shr(v[j], 4);
            for (int k = 0; k < 4; ++k) {
                next[k] = wasm_v128_xor(next[k], wasm_v128_xor(wasm_i8x16_swizzle(tableVector(j, 0, k), lo),
                                                               wasm_i8x16_swizzle(tableVector(j, 1, k), hi)));
            }
        }
        for (int k = 0; k < 4; ++k) c[k] = next[k];
    }
    uint8_t bytes[4][16];
    for (int k = 0; k < 4; ++k) wasm_v128_store(bytes[k], c[k]);
    uint32_t joined = 0;
    for (size_t s = 0; s < LANE_STREAMS; ++s) {
        const auto& z = LANE_TABLES.zeros;
        const uint32_t part = bytes[0][s] | static_cast<uint32_t>(bytes[1][s]) << 8 |
                              static_cast<uint32_t>(bytes[2][s]) << 16 | static_cast<uint32_t>(bytes[3][s]) << 24;
        // Stream 0 carries crc itself, and joined is 0 before it.
        joined = (s == 0 ? 0
                         : z[0][joined & 0xFF] ^ z[1][(joined >> 8) & 0xFF] ^ z[2][(joined >> 16) & 0xFF] ^
                               z[3][joined >> 24]) ^
                 part;
    }
    return joined;
}

}  // namespace

uint32_t crc32UpdateLanes(uint32_t crc, const uint8_t* data, size_t n) {
    while (n >= LANE_RUN) {
        crc = crc32Run(crc, data);
        data += LANE_RUN;
        n -= LANE_RUN;
    }
    return crc32UpdateTable(crc, data, n);
}

#endif

uint32_t crc32UpdateTable(uint32_t crc, const uint8_t* data, size_t n) {
    const auto& t = SLICED.t;
#if defined(__wasm__)
    const auto& w = WIDE_SLICED.t;
    while (n >= 16) {
        uint32_t a = crc ^ loadWord(data);
        uint32_t b = loadWord(data + 4);
        uint32_t c = loadWord(data + 8);
        uint32_t d = loadWord(data + 12);
        crc = w[15][a & 0xFF] ^ w[14][(a >> 8) & 0xFF] ^ w[13][(a >> 16) & 0xFF] ^ w[12][a >> 24] ^ w[11][b & 0xFF] ^
              w[10][(b >> 8) & 0xFF] ^ w[9][(b >> 16) & 0xFF] ^ w[8][b >> 24] ^ w[7][c & 0xFF] ^ w[6][(c >> 8) & 0xFF] ^
              w[5][(c >> 16) & 0xFF] ^ w[4][c >> 24] ^ w[3][d & 0xFF] ^ w[2][(d >> 8) & 0xFF] ^ w[1][(d >> 16) & 0xFF] ^
              w[0][d >> 24];
        data += 16;
        n -= 16;
    }
#endif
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

#if ZEX_CRC32_FOLDING

// The folding form, and why it equals the table form.
//
// Polynomials over GF(2). A string of m bits b[0] b[1] ... b[m-1], taken from each byte lowest
// bit first, is the polynomial B = sum b[i] x^(m-1-i): the first bit has the highest power.
// P = x^32 + x^26 + x^23 + x^22 + x^16 + x^12 + x^11 + x^10 + x^8 + x^7 + x^5 + x^4 + x^2 + x + 1,
// written as 0xEDB88320 with the coefficient of x^31-j in bit j (x^32 left out). A 32-bit
// value c stands for C = sum c[j] x^(31-j) the same way. The table form computes
//     update(C, M) = (C * x^(8n) + M * x^32) mod P                                        (1)
// for the n bytes M: each step of the bytewise loop is this for one byte.
//
// Lanes. Sixteen bytes loaded into a 128-bit lane put message bit i in lane bit i, so lane bit j
// is the coefficient of x^(127-j): the lane holds the block's polynomial X. Its low 64 bits,
// h, are the first half H, and its high 64 bits, l, the second half L: X = H * x^64 + L, with
// H = sum h[j] x^(63-j) and L = sum l[j] x^(63-j).
//
// Products. The carry-less product of 64-bit a and b has bit k = xor of a[i] b[j] over i+j = k.
// Read as a lane, bit k is the coefficient of x^(127-k) = x * x^(63-i) * x^(63-j): the product
// is x * A * B. A 32-bit constant c stands for K as above and, in a 64-bit half, for K * x^32,
// so clmul(h, c) = H * K * x^33 (degree at most 63 + 31 + 33 = 127: it fits a lane).
//
// Folding by T bits. Modulo P,
//     X * x^T = H * x^(T+64) + L * x^T
//             = H * x^(T+31) * x^33 + L * x^(T-33) * x^33
//             = clmul(h, x^(T+31) mod P) + clmul(l, x^(T-33) mod P)                       (2)
// so two products and an xor give a lane congruent to X * x^T: the block moved T bits further
// along the message, reduced to 128 bits again. Only the residue modulo P matters in (1), so
// a lane may stand for any message congruent to it.
//
// The run. With four lanes X0..X3 over the 64 bytes at offset k, and C the value carried in,
//     C * x^(8k) + M[0, k) * x^32 = (X0 x^384 + X1 x^256 + X2 x^128 + X3) * x^32 (mod P)   (3)
// holds at k = 64 once C is xored into the first 32 bits of X0 (as C * x^96 in X0, so as
// C * x^(96+384+32) = C * x^512 on the right). Folding each lane by T = 512 and xoring the next
// 64 bytes D0..D3 in keeps (3), since both sides become (old) * x^512 + D * x^32. Folding X0 by
// 128 into X1, that into X2 and that into X3 gives one lane X with (3) as X * x^32, and 16 bytes
// more at a time are taken in by folding by T = 128. At the end X * x^32 mod P is by (1) the
// table form over the 16 bytes of X from 0, and the tail of fewer than 16 bytes continues it.

// x^k mod P as a 32-bit value, bit j the coefficient of x^(31-j). x^0 is bit 31; multiplying by
// x moves every bit down one, and the bit leaving at the bottom is x^32, which P turns into
// 0xEDB88320.
constexpr uint32_t xPowerModP(unsigned k) {
    uint32_t r = 0x80000000u;
    for (unsigned i = 0; i < k; ++i) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    return r;
}

static_assert(xPowerModP(32) == 0xEDB88320u, "x^32 = P - x^32");
// The constants of (2): T = 512 folds across four lanes, T = 128 to the next lane.
constexpr uint32_t FOLD_512_HIGH = xPowerModP(512 + 31);
constexpr uint32_t FOLD_512_LOW = xPowerModP(512 - 33);
constexpr uint32_t FOLD_128_HIGH = xPowerModP(128 + 31);
constexpr uint32_t FOLD_128_LOW = xPowerModP(128 - 33);
static_assert(FOLD_512_HIGH == 0x8F352D95u && FOLD_512_LOW == 0x1D9513D7u);
static_assert(FOLD_128_HIGH == 0xAE689191u && FOLD_128_LOW == 0xCCAA009Eu);

namespace {

// Below this many bytes (after the head), the table form alone is as fast.
constexpr size_t FOLDING_MINIMUM = 64;

// Folds the bytes before the next multiple of `alignment` (or all n, when fewer) by the tables,
// and moves data and n past them.
inline uint32_t foldHeadByTable(uint32_t crc, const uint8_t*& data, size_t& n, size_t alignment) {
    size_t head = (alignment - reinterpret_cast<uintptr_t>(data) % alignment) % alignment;
    if (head > n) head = n;
    crc = crc32UpdateTable(crc, data, head);
    data += head;
    n -= head;
    return crc;
}

// Equation (2): the first half by the constant in the low half of k, the second by the high.
__attribute__((target("pclmul"))) inline __m128i fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("pclmul"))) inline __m128i load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// From four lanes over the 64 bytes before data, as in (3), to the CRC of everything.
__attribute__((target("pclmul"))) inline uint32_t foldOnFromLanes(__m128i x0, __m128i x1, __m128i x2, __m128i x3,
                                                                  const uint8_t* data, size_t n) {
    const __m128i k512 = _mm_set_epi64x(FOLD_512_LOW, FOLD_512_HIGH);
    const __m128i k128 = _mm_set_epi64x(FOLD_128_LOW, FOLD_128_HIGH);
    while (n >= 64) {
        x0 = _mm_xor_si128(fold(x0, k512), load(data));
        x1 = _mm_xor_si128(fold(x1, k512), load(data + 16));
        x2 = _mm_xor_si128(fold(x2, k512), load(data + 32));
        x3 = _mm_xor_si128(fold(x3, k512), load(data + 48));
        data += 64;
        n -= 64;
    }
    __m128i x = _mm_xor_si128(fold(x0, k128), x1);
    x = _mm_xor_si128(fold(x, k128), x2);
    x = _mm_xor_si128(fold(x, k128), x3);
    while (n >= 16) {
        x = _mm_xor_si128(fold(x, k128), load(data));
        data += 16;
        n -= 16;
    }

    uint8_t lane[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lane), x);
    return crc32UpdateTable(crc32UpdateTable(0, lane, sizeof lane), data, n);
}

}  // namespace

bool crc32FoldingSupported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul");
}

__attribute__((target("pclmul"))) uint32_t crc32UpdateFolded(uint32_t crc, const uint8_t* data, size_t n) {
    // The head up to a 16-byte boundary by the tables, so no load of the run splits a line.
    crc = foldHeadByTable(crc, data, n, 16);
    if (n < FOLDING_MINIMUM) return crc32UpdateTable(crc, data, n);

    __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = load(data + 16);
    __m128i x2 = load(data + 32);
    __m128i x3 = load(data + 48);
    data += 64;
    n -= 64;
    return foldOnFromLanes(x0, x1, x2, x3, data, n);
}

// The wide folding form: four 512-bit registers, each four lanes, so sixteen lanes over 256
// bytes. Lane i of register r holds the block 4r + i, and every lane moves by T = 16 * 128 =
// 2048 bits, to the same lane of the same register, by (2) in each 128-bit lane at once. That
// keeps (3) with sixteen terms in place of four, just as there. Folding register 0 by T = 512 into
// register 1, that into 2 and that into 3 moves each lane onto the lane four blocks later, and
// leaves four lanes as in (3), which the form above carries on.
constexpr uint32_t FOLD_2048_HIGH = xPowerModP(2048 + 31);
constexpr uint32_t FOLD_2048_LOW = xPowerModP(2048 - 33);
static_assert(FOLD_2048_HIGH == 0xCE3371CBu && FOLD_2048_LOW == 0xE95C1271u);

namespace {

constexpr size_t WIDE_FOLDING_MINIMUM = 256;

// (2) in each lane, xored with the next data d in the same instruction (0x96 is the truth table
// of a xor b xor c).
__attribute__((target("pclmul,avx512f,vpclmulqdq"))) inline __m512i foldWide(__m512i x, __m512i k, __m512i d) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11), d,
                                     0x96);
}

__attribute__((target("pclmul,avx512f,vpclmulqdq"))) inline __m512i loadWide(const uint8_t* p) {
    return _mm512_loadu_si512(p);
}

}  // namespace

bool crc32WideFoldingSupported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("vpclmulqdq");
}

__attribute__((target("pclmul,avx512f,vpclmulqdq"))) uint32_t crc32UpdateFoldedWide(uint32_t crc, const uint8_t* data,
                                                                                    size_t n) {
    // The head up to a 64-byte boundary by the tables.
    crc = foldHeadByTable(crc, data, n, 64);
    // Too short for four wide registers: the narrow form, whose head is empty from here.
    if (n < WIDE_FOLDING_MINIMUM) return crc32UpdateFolded(crc, data, n);

    const __m512i k2048 = _mm512_set_epi64(FOLD_2048_LOW, FOLD_2048_HIGH, FOLD_2048_LOW, FOLD_2048_HIGH, FOLD_2048_LOW,
                                           FOLD_2048_HIGH, FOLD_2048_LOW, FOLD_2048_HIGH);
    const __m512i k512 = _mm512_set_epi64(FOLD_512_LOW, FOLD_512_HIGH, FOLD_512_LOW, FOLD_512_HIGH, FOLD_512_LOW,
                                          FOLD_512_HIGH, FOLD_512_LOW, FOLD_512_HIGH);
    __m512i y0 = _mm512_xor_si512(loadWide(data), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
    __m512i y1 = loadWide(data + 64);
    __m512i y2 = loadWide(data + 128);
    __m512i y3 = loadWide(data + 192);
    data += 256;
    n -= 256;
    while (n >= 256) {
        y0 = foldWide(y0, k2048, loadWide(data));
        y1 = foldWide(y1, k2048, loadWide(data + 64));
        y2 = foldWide(y2, k2048, loadWide(data + 128));
        y3 = foldWide(y3, k2048, loadWide(data + 192));
        data += 256;
        n -= 256;
    }
    __m512i y = foldWide(y0, k512, y1);
    y = foldWide(y, k512, y2);
    y = foldWide(y, k512, y3);
    uint8_t lanes[64];
    _mm512_storeu_si512(lanes, y);
    return foldOnFromLanes(load(lanes), load(lanes + 16), load(lanes + 32), load(lanes + 48), data, n);
}

#endif

#if ZEX_CRC32_FOLDING
namespace {

enum class CrcForm { Table, Folded, FoldedWide };

CrcForm fastestForm() {
    if (crc32WideFoldingSupported()) return CrcForm::FoldedWide;
    if (crc32FoldingSupported()) return CrcForm::Folded;
    return CrcForm::Table;
}

}  // namespace
#endif

// The form is chosen on every call long enough to fold: the processor's features are read from
// what the runtime found at start-up, a few loads, and the library keeps no state of its own
// (nor needs the C++ runtime's guarded statics, so that C programs can link it statically).
uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t n) {
#if ZEX_CRC32_FOLDING
    if (n >= FOLDING_MINIMUM) {
        CrcForm form = fastestForm();
        if (form == CrcForm::FoldedWide) return crc32UpdateFoldedWide(crc, data, n);
        if (form == CrcForm::Folded) return crc32UpdateFolded(crc, data, n);
    }
#endif
#if ZEX_CRC32_LANES
    if (n >= LANE_RUN) return crc32UpdateLanes(crc, data, n);
#endif
    return crc32UpdateTable(crc, data, n);
}

}  // namespace zex
