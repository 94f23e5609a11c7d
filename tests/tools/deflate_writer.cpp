// SPDX-License-Identifier: MIT
// Raw Deflate streams and method 8 members, through zlib's deflate.

#include "tools/deflate_writer.h"

#if ZEX_DEFLATE

#include <zlib.h>

#include <cstdlib>

// Makes Deflate test data with zlib: a table of named level and strategy pairs, a one-shot
// compressor, and a wrapper that turns a stored member into a method 8 one.
const DeflateSetting DEFLATE_SETTINGS[6] = {
    {"Default", 6, Z_DEFAULT_STRATEGY}, {"Best", 9, Z_DEFAULT_STRATEGY},    {"StoredBlocks", 0, Z_DEFAULT_STRATEGY},
    {"FixedCodes", 6, Z_FIXED},         {"HuffmanOnly", 6, Z_HUFFMAN_ONLY}, {"RunLengths", 1, Z_RLE},
};

std::vector<uint8_t> deflateRaw(const std::vector<uint8_t>& data, int level, int strategy) {
    z_stream z{};
    // Negative window bits make zlib write a raw stream, without its header and checksum, as ZIP
    // members hold it.
    if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, strategy) != Z_OK) abort();
    // Room for the worst case lets a single Z_FINISH call complete the stream; anything else
    // aborts.
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

ZipMember deflatedMember(const std::string& name, const std::vector<uint8_t>& content, int level, int strategy) {
    ZipMember m = storedMember(name, content);
    // Only the data, compressed size, method and versions are replaced; the other fields stay as
    // storedMember set them.
    m.data = deflateRaw(content, level, strategy);
    m.compressedSize = static_cast<uint32_t>(m.data.size());
    m.method = 8;
    m.versionNeeded = 20;
    m.versionMadeBy = 20;
    return m;
}

#endif
