#pragma once
// SPDX-License-Identifier: MIT
// A Reduce encoder for tests (methods 2 to 5, compression factor 1 to 4), built for being plainly
// correct rather than for small output, and the least-significant-bit-first bit writer that
// hand-made streams are written with.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Bits go out lowest first; each byte is filled from bit 0 up.
struct ReduceBitWriter {
    std::vector<uint8_t> bytes;
    uint32_t pending = 0;  // bits not yet stored in bytes, the oldest in bit 0
    int pendingBits = 0;
};

// Appends the low n bits of value (n from 0 to 24), bit 0 first.
void writeBits(ReduceBitWriter& w, uint32_t value, int n);
// The stream so far, its last byte padded with zero bits.
std::vector<uint8_t> finishBits(ReduceBitWriter& w);

// For every byte value, the followers in slot order (at most 63).
using FollowerSets = std::array<std::vector<uint8_t>, 256>;

// Bits of an index into a set of the given size: at least 1, 0 for an empty set.
int followerIndexWidth(size_t setSize);
// The 256 sets, from byte value 255 down to 0: a 6-bit size, then each follower in 8 bits.
void writeFollowerSets(ReduceBitWriter& w, const FollowerSets& sets);
// One symbol in the context of the previous one: 8 plain bits when that set is empty, otherwise
// bit 0 and the index when the symbol is in the set, or bit 1 and 8 plain bits. True when an index
// was written.
bool writeSymbol(ReduceBitWriter& w, const FollowerSets& sets, uint8_t previous, uint8_t symbol);
// A run of symbols, the first in the context of byte 0.
void writeSymbols(ReduceBitWriter& w, const FollowerSets& sets, const std::vector<uint8_t>& symbols);

// The copy limits of a compression factor (1 to 4).
unsigned reduceLongestDistance(int factor);  // 512, 1024, 2048, 4096
unsigned reduceLongestCopy(int factor);      // 385, 321, 289, 273

// What an encoding used, so that tests can see which paths a round trip went through.
struct ReduceEncodeStats {
    uint32_t literals = 0;         // plain bytes other than 144
    uint32_t escapedLiterals = 0;  // 144 sent as 144, 0
    uint32_t copies = 0;
    uint32_t extraLengthCopies = 0;      // copies with an extra length byte
    uint32_t longestDistanceCopies = 0;  // copies at the factor's longest distance
    uint32_t longestCopies = 0;          // copies of the factor's longest length
    uint32_t indexSymbols = 0;           // sent as bit 0 and a follower index
    uint32_t flaggedPlainSymbols = 0;    // sent as bit 1 and 8 bits
    uint32_t barePlainSymbols = 0;       // sent as 8 bits, the set being empty
};

// The compressed data of a member of method factor + 1. Follower sets hold at most maxFollowers
// bytes each (0 leaves every set empty), chosen as the most frequent followers in the byte stream.
std::vector<uint8_t> reduceEncode(const std::vector<uint8_t>& data, int factor, int maxFollowers = 63,
                                  ReduceEncodeStats* stats = nullptr);

struct ReduceRoundTripInput {
    std::string name;
    std::vector<uint8_t> data;
};

// Inputs whose encodings take a decoder through every kind of symbol and copy at every factor:
// buffer-sized edges, text, every byte value, runs of 144, long runs, noise, and blocks repeated at
// each factor's longest distance.
std::vector<ReduceRoundTripInput> reduceRoundTripInputs();
