#pragma once
// SPDX-License-Identifier: MIT
// A test-only Implode (method 6) encoder, and the least-significant-bit-first bit writer that
// hand-made compressed streams are written with.

#include <cstddef>
#include <cstdint>
#include <vector>

struct BitWriter {
    std::vector<uint8_t> bytes;
    uint32_t pending = 0;  // bits not yet in bytes, the oldest in bit 0
    int pendingCount = 0;
};

// Appends the n low bits of value (n from 0 to 24), bit 0 first.
void putBits(BitWriter* w, uint32_t value, int n);
// Appends a prefix code of length bits, most significant bit first: the order in which the
// decoder's tree walk reads it.
void putCode(BitWriter* w, uint32_t code, int length);
// The bytes written, the last one padded with zero bits.
std::vector<uint8_t> finishBits(BitWriter* w);

// Bit lengths from 1 to 16 for n symbols (2 to 256) that form a complete prefix code, shorter
// for the more frequent symbols; every symbol gets a code, also one of frequency 0.
void computeBitLengths(const uint32_t* frequencies, int n, uint8_t* bitLengths);
// Writes the run-length packed list of the n bit lengths: the number of groups minus 1, then
// one byte per group of up to 16 equal lengths (low nibble length - 1, high nibble count - 1).
void putBitLengthList(BitWriter* w, const uint8_t* bitLengths, int n);
// The code of each symbol, as the decoder's tree assigns it to a complete set of bit lengths.
void assignCodes(const uint8_t* bitLengths, int n, uint16_t* codes);

// Compresses data as method 6 with the general purpose flags given: bit 1 (value 2) selects the
// 8K dictionary with 7 low distance bits, bit 2 (value 4) the literal tree and shortest copy 3.
std::vector<uint8_t> implodeEncode(const std::vector<uint8_t>& data, uint16_t flags);

struct ImplodeSample {
    const char* name;
    std::vector<uint8_t> data;
};

// The round-trip inputs: nothing, one byte, sizes around the window, text, every byte value,
// long runs, random bytes and a long mix of them.
std::vector<ImplodeSample> implodeSamples();
