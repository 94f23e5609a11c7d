#pragma once
// SPDX-License-Identifier: MIT
// The read and write functions the tests hand libzex: compressed bytes lent from memory in chunks
// of a chosen size, and decoded bytes appended to a vector.

#include <cstddef>
#include <cstdint>
#include <vector>

// Lends data[position, size) in chunks of at most `chunk` bytes (SIZE_MAX: all at once).
struct ChunkLender {
    const uint8_t* data;
    size_t size;
    size_t chunk;
    size_t position;
};

size_t lendChunks(void* lender, const unsigned char** data);
// context is a std::vector<uint8_t>*; never stops the decode.
int appendOutput(void* context, const unsigned char* data, size_t size);
