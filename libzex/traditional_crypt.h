#pragma once
// SPDX-License-Identifier: MIT
// PKWARE's traditional encryption, as PKZIP 1.x and 2.x applied it to a member's compressed
// data. Three 32-bit keys start as 0x12345678, 0x23456789 and 0x34567890 and take in the
// password's bytes one at a time; every plain byte then enciphers with a byte drawn from the
// third key and is taken into the keys in turn, so a stream can only be deciphered from its
// start, in order.
//
// An encrypted member's data begins with a 12-byte header: random bytes whose last one, once
// deciphered, is the high byte of the member's CRC-32, or of its DOS time when the sizes and
// CRC-32 follow the data (flag bit 3, for then the CRC-32 was not known when the header was
// written). The check rules out a wrong password 255 times in 256; a wrong one that passes
// deciphers to noise, which the decoder and the CRC-32 then judge.

#include <cstddef>
#include <cstdint>

namespace zex {

constexpr size_t CRYPT_HEADER_SIZE = 12;

struct CryptKeys {
    uint32_t k0, k1, k2;
};

// The keys after the password's bytes.
CryptKeys cryptKeysOf(const uint8_t* password, size_t size);

// Deciphers n bytes in place, carrying the keys on.
void decipherBytes(CryptKeys& keys, uint8_t* bytes, size_t n);

// Enciphers n bytes in place (the tests' writer uses it).
void encipherBytes(CryptKeys& keys, uint8_t* bytes, size_t n);

}  // namespace zex
