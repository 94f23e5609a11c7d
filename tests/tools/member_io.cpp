// SPDX-License-Identifier: MIT
// The tests' read and write functions for libzex.
#include "tools/member_io.h"

// Lends pointers straight into the lender's memory, without copying, and moves its position on, so
// that exhausted data shows as a loan of 0; decoded bytes are collected by appending.
size_t lendChunks(void* lender, const unsigned char** data) {
    ChunkLender& l = *static_cast<ChunkLender*>(lender);
    size_t n = l.size - l.position;
    if (n > l.chunk) n = l.chunk;
    *data = l.data + l.position;
    l.position += n;
    return n;
}

int appendOutput(void* context, const unsigned char* data, size_t size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), data, data + size);
    return 0;
}
