// The reduce decoder over a raw member stream: the first bytes choose the flags and the
// uncompressed size, the rest is the compressed data.
#include <cstdlib>

#include "tools/decode_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    int method = 2 + (data[0] & 3);
    uint16_t flags = static_cast<uint16_t>(data[0] & 0x06);
    uint32_t uncompressedSize = static_cast<uint32_t>(data[1] | (data[2] << 8)) * 4;
    std::vector<uint8_t> compressed(data + 3, data + size);
    DecodeResult first = decodeStream(method, flags, compressed, uncompressedSize);
    DecodeResult second = decodeStream(method, flags, compressed, uncompressedSize);
    if (first.output != second.output || first.crc != second.crc) abort();
    return 0;
}
