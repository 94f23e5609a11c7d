#pragma once
// Runs one Implode member through either form of the decoder, from a given place in the input
// blocks, and keeps beside the output the state that the decoder leaves in the bit reader and
// the input buffer.

#include <cstdint>
#include <vector>

struct ImplodeMember {
    uint16_t flags;
    std::vector<uint8_t> compressed;
    uint32_t uncompressedSize;
    int startOffset;        // the data's offset in the file, 0 to 511: its place in the 512-byte blocks
    uint32_t missingBytes;  // when not 0 the file ends with the data, this many bytes short of the
                            // compressed size; else other bytes follow the data in the file
};

struct ImplodeOutcome {
    std::vector<uint8_t> output;
    uint32_t crc;
    bool inputExhausted;
    uint16_t bitBuffer;
    int16_t bitCount;
    int32_t compressedLeft;
    int32_t inputPosition;  // archive offset of the next unread byte of the block
    int16_t bytesLeft;
};

enum class ImplodeForm { Tables, OneBit };

ImplodeOutcome decodeImplodeMember(const ImplodeMember& member, ImplodeForm form);
