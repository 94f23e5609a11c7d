// SPDX-License-Identifier: MIT
// SHA-256 (FIPS 180-4). The message is taken in 64-byte blocks; each block is expanded to 64
// words and folded into the eight state words by 64 rounds. The last block carries a 1 bit, zero
// padding and the message's length in bits, big-endian.
//
// Two forms compress the blocks (sha256.h): the plain one below, word by word as the standard
// writes it, and one on the x86 SHA extensions, taken where CPUID says the processor has them.

#include "zextra/sha256.h"

#include <cassert>
#include <cstring>
#include <utility>

#if ZEXTRA_SHA256_EXTENSIONS
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

constexpr uint32_t ROUND_CONSTANTS[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

uint32_t rotateRight(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

// The plain form: one block.
void compressBlockPlain(uint32_t state[8], const unsigned char* block) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        w[i] = static_cast<uint32_t>(block[4 * i]) << 24 | static_cast<uint32_t>(block[4 * i + 1]) << 16 |
               static_cast<uint32_t>(block[4 * i + 2]) << 8 | static_cast<uint32_t>(block[4 * i + 3]);
    }
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = rotateRight(w[i - 15], 7) ^ rotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotateRight(w[i - 2], 17) ^ rotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t s1 = rotateRight(e, 6) ^ rotateRight(e, 11) ^ rotateRight(e, 25);
        uint32_t choice = (e & f) ^ (~e & g);
        uint32_t t1 = h + s1 + choice + ROUND_CONSTANTS[i] + w[i];
        uint32_t s0 = rotateRight(a, 2) ^ rotateRight(a, 13) ^ rotateRight(a, 22);
        uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        uint32_t t2 = s0 + majority;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

void compressBlocksPlain(uint32_t state[8], const unsigned char* blocks, size_t count) {
    for (size_t i = 0; i < count; ++i) compressBlockPlain(state, blocks + 64 * i);
}

#if ZEXTRA_SHA256_EXTENSIONS
// The SHA extensions' form. The instructions keep the eight working variables in two registers,
// ABEF and CDGH (a in the highest lane): sha256rnds2 runs two rounds on them, taking W+K for
// those rounds from the low two lanes of its third operand, so each group of four rounds is two
// of them with the high half of W+K shifted down in between. The schedule runs four words at a
// time: for the words W[t..t+3], sha256msg1 gives W[t-16..] + sigma0(W[t-15..]), the words
// W[t-7..t-4] are added from the two groups before (palignr), and sha256msg2 adds sigma1 of
// W[t-2] and W[t-1], the last two of which it works out within the group itself. With the groups
// of words held in four registers, the group g (rounds 4g to 4g+3) prepares the words of the
// group g+1 (for g from 3 to 14) and starts those of the group g+3 (for g from 1 to 12), after
// the last use of that register's old words.
#define ZEXTRA_SHA256_TARGET "sha,sse4.1"

struct ExtensionRegisters {
    __m128i abef, cdgh;
    __m128i words[4];  // the group g's words in words[g % 4]
};

template <int G>
__attribute__((target(ZEXTRA_SHA256_TARGET), always_inline)) inline void roundGroup(ExtensionRegisters& r,
                                                                                    const unsigned char* block) {
    // Message words are big-endian: each 32-bit lane is byte-reversed on loading.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i& current = r.words[G % 4];
    if constexpr (G < 4) {
        current = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * G)), byteSwap);
    }
    __m128i wk = _mm_add_epi32(current, _mm_loadu_si128(reinterpret_cast<const __m128i*>(ROUND_CONSTANTS + 4 * G)));
    r.cdgh = _mm_sha256rnds2_epu32(r.cdgh, r.abef, wk);
    if constexpr (G >= 3 && G <= 14) {
        __m128i& next = r.words[(G + 1) % 4];
        next = _mm_add_epi32(next, _mm_alignr_epi8(current, r.words[(G + 3) % 4], 4));
        next = _mm_sha256msg2_epu32(next, current);
    }
    r.abef = _mm_sha256rnds2_epu32(r.abef, r.cdgh, _mm_shuffle_epi32(wk, 0x0E));
    if constexpr (G >= 1 && G <= 12) {
        __m128i& previous = r.words[(G + 3) % 4];
        previous = _mm_sha256msg1_epu32(previous, current);
    }
}

template <int... G>
__attribute__((target(ZEXTRA_SHA256_TARGET), always_inline)) inline void allRoundGroups(
    ExtensionRegisters& r, const unsigned char* block, std::integer_sequence<int, G...> /*groups*/) {
    (roundGroup<G>(r, block), ...);
}

__attribute__((target(ZEXTRA_SHA256_TARGET))) void compressBlocksExtensions(uint32_t state[8],
                                                                            const unsigned char* blocks, size_t count) {
    // state[0..3] is a b c d (a in the lowest lane), state[4..7] e f g h.
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    ExtensionRegisters r{};
    r.abef = _mm_alignr_epi8(cdab, efgh, 8);
    r.cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (size_t i = 0; i < count; ++i) {
        __m128i abefBefore = r.abef;
        __m128i cdghBefore = r.cdgh;
        allRoundGroups(r, blocks + 64 * i, std::make_integer_sequence<int, 16>{});
        r.abef = _mm_add_epi32(r.abef, abefBefore);
        r.cdgh = _mm_add_epi32(r.cdgh, cdghBefore);
    }
    __m128i feba = _mm_shuffle_epi32(r.abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(r.cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// CPUID leaf 1 for SSSE3 and SSE4.1 (the byte shuffles and the blend), leaf 7 for SHA. The
// instructions use the XMM registers alone, which every x86-64 system saves, so no word from the
// system is needed beside the processor's. Asked once: CPUID is slow, and traps under a
// hypervisor.
bool extensionsRun() {
    static const bool runs = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
        if ((ecx & bit_SSSE3) == 0 || (ecx & bit_SSE4_1) == 0) return false;
        if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
        return (ebx & bit_SHA) != 0;
    }();
    return runs;
}
#endif

void compressBlocks(Sha256& hash, const unsigned char* blocks, size_t count) {
#if ZEXTRA_SHA256_EXTENSIONS
    if (hash.form == Sha256Form::EXTENSIONS) {
        compressBlocksExtensions(hash.state, blocks, count);
        return;
    }
#endif
    compressBlocksPlain(hash.state, blocks, count);
}

}  // namespace

bool sha256FormRuns(Sha256Form form) {
    switch (form) {
        case Sha256Form::PLAIN: return true;
        case Sha256Form::EXTENSIONS:
#if ZEXTRA_SHA256_EXTENSIONS
            return extensionsRun();
#else
            return false;
#endif
    }
    return false;
}

bool sha256SetForm(Sha256& hash, Sha256Form form) {
    if (!sha256FormRuns(form)) return false;
    hash.form = form;
    return true;
}

void sha256Start(Sha256& hash) {
    static constexpr uint32_t INITIAL[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(hash.state, INITIAL, sizeof INITIAL);
    hash.blockUsed = 0;
    hash.totalBytes = 0;
    hash.form = sha256FormRuns(Sha256Form::EXTENSIONS) ? Sha256Form::EXTENSIONS : Sha256Form::PLAIN;
}

void sha256Feed(Sha256& hash, const unsigned char* data, size_t size) {
    hash.totalBytes += size;
    // Top up a block begun by an earlier piece.
    if (hash.blockUsed > 0) {
        size_t take = 64 - hash.blockUsed;
        if (take > size) take = size;
        std::memcpy(hash.block + hash.blockUsed, data, take);
        hash.blockUsed += take;
        data += take;
        size -= take;
        if (hash.blockUsed < 64) return;
        compressBlocks(hash, hash.block, 1);
        hash.blockUsed = 0;
    }
    // Whole blocks straight from the piece, then what is left waits in the block.
    size_t whole = size / 64;
    if (whole > 0) compressBlocks(hash, data, whole);
    data += 64 * whole;
    size -= 64 * whole;
    std::memcpy(hash.block, data, size);
    hash.blockUsed = size;
}

std::string sha256Finish(Sha256& hash) {
    assert(hash.blockUsed < 64);
    uint64_t bits = hash.totalBytes * 8;
    hash.block[hash.blockUsed++] = 0x80;
    if (hash.blockUsed > 56) {
        std::memset(hash.block + hash.blockUsed, 0, 64 - hash.blockUsed);
        compressBlocks(hash, hash.block, 1);
        hash.blockUsed = 0;
    }
    std::memset(hash.block + hash.blockUsed, 0, 56 - hash.blockUsed);
    for (int i = 0; i < 8; ++i) hash.block[56 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    compressBlocks(hash, hash.block, 1);
    static const char HEX[] = "0123456789abcdef";
    std::string digest;
    digest.reserve(64);
    for (uint32_t word : hash.state) {
        for (int shift = 28; shift >= 0; shift -= 4) digest += HEX[(word >> shift) & 15];
    }
    return digest;
}
