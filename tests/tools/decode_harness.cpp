// SPDX-License-Identifier: MIT
// The simple decode harness: the public interface over memory.

#include "tools/decode_harness.h"

#include <cstdint>
#include <cstdlib>

#include "libzex/crc32.h"
#include "tools/member_io.h"
#include "zex/zex.h"

// Decodes a member in memory with one decoder, created on the first call and reused by later ones,
// so calls must not overlap. The member is given a CRC-32 of 0 and the result code is dropped;
// callers judge by output and crc.
DecodeResult decodeStream(int method, uint16_t flags, const std::vector<uint8_t>& compressed,
                          uint32_t uncompressedSize) {
    static zex_decoder* decoder = zex_decoder_new();
    if (decoder == nullptr) abort();
    zex_member member{method, flags, static_cast<uint32_t>(compressed.size()), uncompressedSize, 0};
    ChunkLender lender{compressed.data(), compressed.size(), SIZE_MAX, 0};
    DecodeResult result;
    zex_result r;
    zex_decode(decoder, &member, lendChunks, &lender, appendOutput, &result.output, &r);
    result.crc = r.crc32;
    return result;
}

// Starts from all ones and inverts at the end, as CRC-32 requires.
uint32_t crc32Of(const std::vector<uint8_t>& data) { return ~zex::crc32Update(0xFFFFFFFFu, data.data(), data.size()); }
