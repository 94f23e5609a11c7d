#pragma once
// SPDX-License-Identifier: MIT
// Deflate (method 8) members for the tests, written by zlib's deflate as a raw stream (no zlib
// wrapper), as PKZIP 2 writes its members. Available when the library is built with Deflate
// (ZEX_DEFLATE).

#include <cstdint>
#include <string>
#include <vector>

#include "tools/zip_writer.h"

// How a stream is written: zlib's level (0 gives stored blocks) and strategy (Z_DEFAULT_STRATEGY
// 0, Z_FILTERED 1, Z_HUFFMAN_ONLY 2, Z_RLE 3, Z_FIXED 4: fixed Huffman codes only).
struct DeflateSetting {
    const char* name;
    int level;
    int strategy;
};

// Every kind of block the format has, each setting in its own row.
extern const DeflateSetting DEFLATE_SETTINGS[6];

// The raw Deflate stream of data.
std::vector<uint8_t> deflateRaw(const std::vector<uint8_t>& data, int level = 6, int strategy = 0);

// A method 8 member holding content: as storedMember, with the data deflated and version needed 2.0.
ZipMember deflatedMember(const std::string& name, const std::vector<uint8_t>& content, int level = 6, int strategy = 0);
