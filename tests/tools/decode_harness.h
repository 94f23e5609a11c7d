#pragma once
// Runs one member's compressed data through the real decoders, bit reader, input buffer and
// output sink, without an archive around it.

#include <cstdint>
#include <vector>

struct DecodeResult {
    std::vector<uint8_t> output;
    uint32_t crc;  // CRC-32 of the output as the sink computed it
};

// method: 0 to 6; flags: the local header's general purpose flags (Implode uses bits 1 and 2).
DecodeResult decodeStream(int method, uint16_t flags, const std::vector<uint8_t>& compressed,
                          uint32_t uncompressedSize);

uint32_t crc32Of(const std::vector<uint8_t>& data);
