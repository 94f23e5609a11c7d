#pragma once
// SPDX-License-Identifier: MIT
// SHA-256 (FIPS 180-4), fed a piece at a time: the digest that a member's test record gives of
// its decoded content, so that a collection's report can be held against a manifest.
//
// The blocks are compressed in one of two forms. The plain form is portable C++ and the
// reference. On x86-64 built with GCC or Clang there is a second one, on the processor's SHA
// extensions (SHA-NI: two rounds an instruction, the message schedule in two more), which
// sha256Start takes wherever the processor has them. Both give the same digest for every input.

#include <cstddef>
#include <cstdint>
#include <string>

// A build may define ZEXTRA_SHA256_EXTENSIONS as 0 itself for the plain form alone.
#ifndef ZEXTRA_SHA256_EXTENSIONS
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZEXTRA_SHA256_EXTENSIONS 1
#else
#define ZEXTRA_SHA256_EXTENSIONS 0
#endif
#endif

enum class Sha256Form : uint8_t { PLAIN, EXTENSIONS };

struct Sha256 {
    uint32_t state[8];
    unsigned char block[64];
    size_t blockUsed;     // bytes waiting in block, 0 to 63
    uint64_t totalBytes;  // bytes fed so far
    Sha256Form form;      // how the blocks are compressed
};

// Starts a digest in the fastest form this build has and this processor runs.
void sha256Start(Sha256& hash);
void sha256Feed(Sha256& hash, const unsigned char* data, size_t size);
// The digest as 64 lower-case hex digits; the hash is spent afterwards.
std::string sha256Finish(Sha256& hash);

// True when this build has the form and this processor runs it (the plain form runs everywhere).
bool sha256FormRuns(Sha256Form form);
// Sets the form of a started hash, for the tests, which hold one form to the other; false, and
// nothing changed, when the form does not run here.
bool sha256SetForm(Sha256& hash, Sha256Form form);
