#pragma once
// SPDX-License-Identifier: MIT
// Runs one member through either form of a decoder (the fast one or the plain one), with its
// compressed data lent as the archive input lends it from a given start (the rest of the first
// 512-byte block, then whole blocks, one or many at a time), and keeps beside the output the
// state that the decoder leaves in the bit reader and the input. The fast form must leave exactly
// what the plain form leaves, for every input and however it is lent, at every machine level the
// processor runs.

#include <cstdint>
#include <string>
#include <vector>

#include "libzex/decoders.h"

struct MemberStream {
    int method;
    uint16_t flags;
    std::vector<uint8_t> compressed;
    uint32_t uncompressedSize;
    int startOffset;              // the data's offset in the file, 0 to 511: its place in the blocks
    std::vector<uint8_t> behind;  // bytes that follow the data in the file
    uint32_t missingBytes = 0;    // the compressed size claims this many bytes more than the file holds
    int blocksPerLoan = 1;        // whole blocks lent at a time after the first block's rest
    uint32_t crc32 = 0;           // the CRC-32 the member's header gives
    // The level the fast form runs at (the plain form has one), as the library would choose it.
    zex::MachineLevel level = zex::bestMachineLevel();
};

// The machine levels this processor runs, the baseline first.
std::vector<zex::MachineLevel> machineLevelsHere();

struct DecodeOutcome {
    std::vector<uint8_t> output;
    uint32_t crc;
    int code;     // the result code
    int verdict;  // the detailed verdict of zex_decoder_report
    // The damage reason's text, empty without one; compared as text, since each compilation of a
    // decoder may hold its own copy of it.
    std::string reason;
    uint64_t bytesIn;
    bool inputExhausted;
    uint16_t bitBuffer;
    int16_t bitCount;
    int64_t compressedLeft;
    uint64_t inputPosition;  // offset in the member's data of the next byte not taken
    bool operator==(const DecodeOutcome&) const = default;
};

// Decodes with a decoder whose work area and tables hold garbage from garbageSeed, as another
// member could have left them.
DecodeOutcome decodeMemberStream(const MemberStream& member, zex::DecoderForm form, uint64_t garbageSeed = 1);
// Without garbage (garbageSeed 0) the decoder is as the last member left it, which is quicker.

// The fast form as the stream gives it: zex_stream_read with room for readSize bytes a call
// (SIZE_MAX: all of it at once), over the same lending. code is the stream's verdict in the codes
// of zex_decode.
DecodeOutcome streamMember(const MemberStream& member, size_t readSize, uint64_t garbageSeed = 1);

// The read sizes the stream is held to the callback form at: a byte, a few bytes, a window less
// one, a window, 64 KB and everything.
inline constexpr size_t STREAM_READ_SIZES[] = {1, 7, 8191, 8192, 65536, SIZE_MAX};

// Names the first difference between the fast and the plain form's outcomes, or succeeds;
// fast receives the fast form's outcome.
struct SameOutcome {
    bool same;
    std::string difference;
};
// The fast form runs at every machine level here (member.level is not looked at), at each twice,
// lent a block at a time and as many as the read-ahead holds, and once more as a stream read at
// one of STREAM_READ_SIZES (chosen by the seed), which must give all that the callback form
// gives; fast receives the outcome at the best level.
SameOutcome compareForms(const MemberStream& member, uint64_t garbageSeed, DecodeOutcome* fast);

// The stream at every one of STREAM_READ_SIZES against the callback form, at every machine level
// here (member.level is not looked at), and the callback form at each level against the best
// level's: the first level and read size at which the outcome differs, and how, or success.
// callback receives the callback form's outcome at the best level. Garbage is put in the decoder
// for each run unless garbageSeed is 0.
SameOutcome compareStreamWithCallback(const MemberStream& member, uint64_t garbageSeed, DecodeOutcome* callback);
