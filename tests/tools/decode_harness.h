#pragma once
// SPDX-License-Identifier: MIT
// Runs one member's compressed data through libzex's public interface, all of it lent at once,
// and collects the output.

#include <cstdint>
#include <vector>

struct DecodeResult {
    std::vector<uint8_t> output;
    uint32_t crc;  // CRC-32 of the output as the library computed it
};

// method: 0 to 6; flags: the general purpose flags (Implode uses bits 1 and 2).
DecodeResult decodeStream(int method, uint16_t flags, const std::vector<uint8_t>& compressed,
                          uint32_t uncompressedSize);

uint32_t crc32Of(const std::vector<uint8_t>& data);
