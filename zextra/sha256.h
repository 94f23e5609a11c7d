#pragma once
// SPDX-License-Identifier: MIT
// SHA-256 (FIPS 180-4), fed a piece at a time: the digest that a member's test record gives of
// its decoded content, so that a collection's report can be held against a manifest.

#include <cstddef>
#include <cstdint>
#include <string>

struct Sha256 {
    uint32_t state[8];
    unsigned char block[64];
    size_t blockUsed;     // bytes waiting in block, 0 to 63
    uint64_t totalBytes;  // bytes fed so far
};

void sha256Start(Sha256& hash);
void sha256Feed(Sha256& hash, const unsigned char* data, size_t size);
// The digest as 64 lower-case hex digits; the hash is spent afterwards.
std::string sha256Finish(Sha256& hash);
