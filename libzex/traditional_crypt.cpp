// SPDX-License-Identifier: MIT
// PKWARE's traditional encryption: the keys, and the byte-by-byte cipher over them.

#include "libzex/traditional_crypt.h"

#include "libzex/crc32.h"

namespace zex {
namespace {

// One byte into a CRC-32 register, without the final inversion: the keys' own step.
inline uint32_t crcByte(uint32_t crc, uint8_t b) { return CRC32_TABLE[(crc ^ b) & 0xFF] ^ (crc >> 8); }

inline void takeIntoKeys(CryptKeys& k, uint8_t plain) {
    k.k0 = crcByte(k.k0, plain);
    k.k1 = (k.k1 + (k.k0 & 0xFF)) * 134775813u + 1;
    k.k2 = crcByte(k.k2, static_cast<uint8_t>(k.k1 >> 24));
}

// The byte the next plain byte is combined with: from the low 16 bits of the third key.
inline uint8_t streamByte(const CryptKeys& k) {
    const uint32_t t = (k.k2 | 2) & 0xFFFF;
    return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

}  // namespace

CryptKeys cryptKeysOf(const uint8_t* password, size_t size) {
    CryptKeys k{0x12345678u, 0x23456789u, 0x34567890u};
    for (size_t i = 0; i < size; ++i) takeIntoKeys(k, password[i]);
    return k;
}

void decipherBytes(CryptKeys& keys, uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const uint8_t plain = bytes[i] ^ streamByte(keys);
        takeIntoKeys(keys, plain);
        bytes[i] = plain;
    }
}

void encipherBytes(CryptKeys& keys, uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const uint8_t plain = bytes[i];
        bytes[i] = plain ^ streamByte(keys);
        takeIntoKeys(keys, plain);
    }
}

}  // namespace zex
