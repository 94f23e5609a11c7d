// SPDX-License-Identifier: MIT
// The test-only Reduce encoder, methods 2 to 5 (see reduce_encoder.h).
#include "tools/reduce_encoder.h"

#include <algorithm>
#include <cstdlib>

#include "tools/test_bytes.h"

// Produces Reduce data in two layers. The input first becomes a byte stream in which copies are
// escaped with 144; the followers of each byte in that stream are then counted, the chosen sets
// are written, and each byte is sent in the context of the one before it. The hand-made stream
// functions share this bit writer and symbol coding with the full encoder. Out-of-range sizes and
// factors abort instead of yielding a malformed stream.
void writeBits(ReduceBitWriter& w, uint32_t value, int n) {
    if (n < 0 || n > 24) abort();
    w.pending |= (value & ((1u << n) - 1)) << w.pendingBits;
    w.pendingBits += n;
    while (w.pendingBits >= 8) {
        w.bytes.push_back(static_cast<uint8_t>(w.pending));
        w.pending >>= 8;
        w.pendingBits -= 8;
    }
}

// Works on a copy and leaves the writer as it was, pending bits included. Bits above pendingBits
// are already zero, which supplies the padding.
std::vector<uint8_t> finishBits(ReduceBitWriter& w) {
    std::vector<uint8_t> out = w.bytes;
    if (w.pendingBits > 0) out.push_back(static_cast<uint8_t>(w.pending));
    return out;
}

// The smallest width that can number every slot: 2 followers take 1 bit, 3 take 2, 33 to 63 take
// 6. A single follower still costs one bit.
int followerIndexWidth(size_t setSize) {
    if (setSize == 0) return 0;
    int bits = 1;
    while ((size_t{1} << bits) < setSize) ++bits;
    return bits;
}

void writeFollowerSets(ReduceBitWriter& w, const FollowerSets& sets) {
    for (int value = 255; value >= 0; --value) {
        const std::vector<uint8_t>& set = sets[value];
        // The size field has 6 bits, so a 64th follower would wrap it to 0.
        if (set.size() > 63) abort();
        writeBits(w, static_cast<uint32_t>(set.size()), 6);
        for (uint8_t follower : set) writeBits(w, follower, 8);
    }
}

bool writeSymbol(ReduceBitWriter& w, const FollowerSets& sets, uint8_t previous, uint8_t symbol) {
    const std::vector<uint8_t>& set = sets[previous];
    if (set.empty()) {
        writeBits(w, symbol, 8);
        return false;
    }
    // The index is the slot in the order writeFollowerSets sent. In a set of three, the last
    // follower goes out as bit 0 and index 2 in two bits: 3 bits instead of 9.
    auto at = std::find(set.begin(), set.end(), symbol);
    if (at == set.end()) {
        writeBits(w, 1, 1);
        writeBits(w, symbol, 8);
        return false;
    }
    writeBits(w, 0, 1);
    writeBits(w, static_cast<uint32_t>(at - set.begin()), followerIndexWidth(set.size()));
    return true;
}

void writeSymbols(ReduceBitWriter& w, const FollowerSets& sets, const std::vector<uint8_t>& symbols) {
    uint8_t previous = 0;
    for (uint8_t symbol : symbols) {
        writeSymbol(w, sets, previous, symbol);
        previous = symbol;
    }
}

// Largest value of the escape byte's length field, which has 8 - factor bits: 127, 63, 31, 15. The
// upper factor bits hold the distance's high part.
static unsigned lengthMask(int factor) { return 127u >> (factor - 1); }

unsigned reduceLongestDistance(int factor) { return 256u << factor; }
unsigned reduceLongestCopy(int factor) { return lengthMask(factor) + 255 + 3; }

namespace {

constexpr uint8_t ESCAPE = 144;
constexpr int HASH_BITS = 16;
constexpr int CHAIN_DEPTH = 128;

unsigned hashAt(const std::vector<uint8_t>& d, size_t i) {
    // Different triples can share a hash; this costs only time, since the parse compares the real
    // bytes. The caller must make sure that i + 2 is inside the data.
    return ((d[i] << 8) ^ (d[i + 1] << 4) ^ d[i + 2] ^ (d[i + 2] << 11)) & ((1u << HASH_BITS) - 1);
}

// The most recent position of each 3-byte hash, and for every position the one before it.
struct MatchChains {
    std::vector<int32_t> head;
    std::vector<int32_t> previous;
};

void insertPosition(MatchChains& chains, const std::vector<uint8_t>& d, size_t i) {
    // The last two positions have no full three-byte prefix to hash.
    if (i + 2 >= d.size()) return;
    unsigned h = hashAt(d, i);
    chains.previous[i] = chains.head[h];
    chains.head[h] = static_cast<int32_t>(i);
}

// The inner layer: plain bytes, 144 as 144 0, and copies as 144, escape byte, [extra length byte],
// distance byte. A greedy parse over hash chains of 3-byte prefixes.
std::vector<uint8_t> escapeLayer(const std::vector<uint8_t>& data, int factor, ReduceEncodeStats& stats) {
    const unsigned maxDistance = reduceLongestDistance(factor);
    const unsigned maxLength = reduceLongestCopy(factor);
    const unsigned mask = lengthMask(factor);
    const size_t n = data.size();
    MatchChains chains{std::vector<int32_t>(size_t{1} << HASH_BITS, -1), std::vector<int32_t>(n, -1)};
    std::vector<int32_t>& head = chains.head;
    std::vector<int32_t>& previous = chains.previous;

    std::vector<uint8_t> symbols;
    size_t i = 0;
    while (i < n) {
        unsigned bestLength = 0;
        unsigned bestDistance = 0;
        if (i + 2 < n) {
            size_t limit = std::min<size_t>(maxLength, n - i);
            int depth = 0;
            for (int32_t at = head[hashAt(data, i)]; at >= 0 && depth < CHAIN_DEPTH; at = previous[at], ++depth) {
                unsigned distance = static_cast<unsigned>(i - static_cast<size_t>(at));
                // Positions along a chain only get older, so the rest are too far as well.
                if (distance > maxDistance) break;
                unsigned length = 0;
                while (length < limit && data[at + length] == data[i + length]) ++length;
                // Length 3 within 256 bytes would need the escape byte 0, which means a literal 144.
                if (length == 3 && distance <= 256) continue;
                if (length > bestLength) {
                    bestLength = length;
                    bestDistance = distance;
                }
            }
        }
        // Hash collisions can leave a best length of 1 or 2, which the format cannot express as a
        // copy.
        if (bestLength >= 3) {
            // Factor 2, distance 700, length 80: extra is 77, high 2 and low 187, the length field
            // is full at 63, so the bytes are 144, 191, 14, 187.
            unsigned extra = bestLength - 3;
            unsigned high = (bestDistance - 1) >> 8;
            uint8_t low = static_cast<uint8_t>(bestDistance - 1);
            uint8_t lengthField = static_cast<uint8_t>(std::min(extra, mask));
            symbols.push_back(ESCAPE);
            symbols.push_back(static_cast<uint8_t>((high << (8 - factor)) | lengthField));
            // A full length field always calls for the extra byte, so extra equal to mask sends a
            // 0.
            if (extra >= mask) {
                symbols.push_back(static_cast<uint8_t>(extra - mask));
                ++stats.extraLengthCopies;
            }
            symbols.push_back(low);
            ++stats.copies;
            if (bestDistance == maxDistance) ++stats.longestDistanceCopies;
            if (bestLength == maxLength) ++stats.longestCopies;
            // Enters each position the copy covers, so later matches may begin inside it.
            for (size_t k = 0; k < bestLength; ++k) insertPosition(chains, data, i + k);
            i += bestLength;
        } else {
            symbols.push_back(data[i]);
            if (data[i] == ESCAPE) {
                symbols.push_back(0);
                ++stats.escapedLiterals;
            } else {
                ++stats.literals;
            }
            insertPosition(chains, data, i);
            ++i;
        }
    }
    return symbols;
}

// For every context, the most frequent followers (ties to the lower byte value).
FollowerSets chooseFollowerSets(const std::vector<uint8_t>& symbols, int maxFollowers) {
    // One row of 256 counters for each preceding byte; the first symbol counts as following byte
    // 0, as it does when written.
    std::vector<uint32_t> counts(256 * 256, 0);
    uint8_t previous = 0;
    for (uint8_t s : symbols) {
        ++counts[previous * 256 + s];
        previous = s;
    }
    FollowerSets sets;
    for (int context = 0; context < 256; ++context) {
        std::vector<uint8_t> seen;
        for (int s = 0; s < 256; ++s)
            if (counts[context * 256 + s] > 0) seen.push_back(static_cast<uint8_t>(s));
        // seen is in ascending byte order, and the stable sort keeps that order among equal
        // counts.
        std::stable_sort(seen.begin(), seen.end(),
                         [&](uint8_t a, uint8_t b) { return counts[context * 256 + a] > counts[context * 256 + b]; });
        if (seen.size() > static_cast<size_t>(maxFollowers)) seen.resize(static_cast<size_t>(maxFollowers));
        sets[context] = seen;
    }
    return sets;
}

}  // namespace

std::vector<uint8_t> reduceEncode(const std::vector<uint8_t>& data, int factor, int maxFollowers,
                                  ReduceEncodeStats* stats) {
    if (factor < 1 || factor > 4 || maxFollowers < 0 || maxFollowers > 63) abort();
    ReduceEncodeStats local;
    std::vector<uint8_t> symbols = escapeLayer(data, factor, local);
    FollowerSets sets = chooseFollowerSets(symbols, maxFollowers);

    ReduceBitWriter w;
    writeFollowerSets(w, sets);
    // Must start at 0 like the counting in chooseFollowerSets, so that each symbol meets the set
    // chosen for its context.
    uint8_t previous = 0;
    for (uint8_t s : symbols) {
        // A false result covers two forms, told apart by whether the context's set is empty.
        if (writeSymbol(w, sets, previous, s))
            ++local.indexSymbols;
        else if (sets[previous].empty())
            ++local.barePlainSymbols;
        else
            ++local.flaggedPlainSymbols;
        previous = s;
    }
    // Replaces the caller's counts instead of adding to them.
    if (stats != nullptr) *stats = local;
    return finishBits(w);
}

std::vector<ReduceRoundTripInput> reduceRoundTripInputs() {
    std::vector<uint8_t> allValues;
    // Even rounds rise and odd ones fall, so a byte value gets different followers from one round
    // to the next.
    for (int round = 0; round < 8; ++round)
        for (int v = 0; v < 256; ++v) allValues.push_back(static_cast<uint8_t>(round % 2 == 0 ? v : 255 - v));
    for (int i = 0; i < 600; ++i) allValues.push_back(i % 3 == 0 ? 7 : 144);
    allValues = concat({allValues, std::vector<uint8_t>(500, 144)});

    const std::vector<uint8_t> runs =
        concat({std::vector<uint8_t>(100000, 'a'), std::vector<uint8_t>(5000, 144), std::vector<uint8_t>(3000, 0)});

    // Blocks repeated at exactly the longest distance of each factor.
    std::vector<uint8_t> mixed = textLike(120000, 1);
    for (unsigned factor = 1; factor <= 4; ++factor) {
        // The block is as long as the factor's longest distance, so its repeat starts exactly that
        // far back: 512 for factor 1, 4096 for factor 4. Smaller factors cannot reach it.
        std::vector<uint8_t> block = randomBytes(reduceLongestDistance(static_cast<int>(factor)), 10 + factor);
        mixed = concat({mixed, block, block});
    }
    mixed = concat({mixed, randomBytes(30000, 2), runs, allValues});
    // A rising ramp broken at every seventh byte by the slowly changing high part: i = 700 gives
    // 2, i = 701 gives 189.
    for (uint32_t i = 0; i < 20000; ++i) mixed.push_back(static_cast<uint8_t>(i % 7 == 0 ? i >> 8 : i));
    mixed = concat({mixed, textLike(60000, 3)});

    return {
        {"empty", {}},
        {"one byte", {'x'}},
        {"8191 bytes", textLike(8191, 4)},
        {"8192 bytes", textLike(8192, 5)},
        {"8193 bytes", textLike(8193, 6)},
        {"text", textLike(50000, 7)},
        {"all byte values and many 144", allValues},
        {"long runs", runs},
        {"random", randomBytes(20000, 8)},
        {"mixed", mixed},
    };
}
