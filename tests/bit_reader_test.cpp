// SPDX-License-Identifier: MIT
// The decode harness, the corpus reader, and the bit reader with the seam its fast readers use.
#include <gtest/gtest.h>

#include "libzex/bit_reader.h"
#include "tools/decode_harness.h"

TEST(DecodeHarness, StoredMemberPassesThrough) {
    std::vector<uint8_t> data = {'a', 'b', '\n', 'c'};
    DecodeResult r = decodeStream(0, 0, data, 4);
    EXPECT_EQ(r.output, data);
    EXPECT_EQ(r.crc, crc32Of(data));
}

#include "tools/corpus_reader.h"

TEST(CorpusReader, StoredMembersOfTheCorpusPassThrough) {
    int stored = 0;
    for (const CorpusMember& row : readCorpusManifest()) {
        if (row.method != 0 || row.index != 0) continue;
        std::vector<RawMember> members = readRawMembers(readWholeFile(corpusPath(row.archive)));
        for (const RawMember& m : members) {
            if (m.method != 0) continue;
            DecodeResult r = decodeStream(0, m.flags, m.compressed, m.uncompressedSize);
            EXPECT_EQ(r.crc, m.crc32) << row.archive;
            ++stored;
        }
    }
    EXPECT_GT(stored, 0);
}

#include "libzex/decoder_state.h"
#include "tools/member_io.h"

namespace {

// Runs a sequence of requests over the bytes, lent in chunks of chunkSize, with memberBytes as the
// compressed size: through takeBits; through the fast loops' seam (SEAM): each request is served
// from the lent bytes whenever they hold its bits, and the reader settled after it; or through the
// lookahead (LOOKAHEAD): lent, refilled when eight bytes are lent, taken from when it holds the
// request's bits, and settled.
enum class Route { TAKE_BITS, SEAM, LOOKAHEAD };

struct Trace {
    std::vector<uint16_t> values;
    std::vector<int> counts;
    std::vector<bool> exhausted;
    std::vector<uint64_t> positions;
};

Trace traceRequests(const std::vector<uint8_t>& bytes, uint32_t memberBytes, const std::vector<int>& requests,
                    Route route, size_t chunkSize = 512) {
    static zex_decoder* d = zex_decoder_new();
    ChunkLender lender{bytes.data(), bytes.size(), chunkSize, 0};
    zex::startInput(*d, lendChunks, &lender, memberBytes);
    zex::resetBitReader(*d);
    Trace t;
    for (int n : requests) {
        uint16_t v;
        zex::Lookahead a = zex::lendLookahead(*d);
        if (route == Route::LOOKAHEAD && zex::canRefill(a)) zex::refillLookahead(a);
        zex::BitCursor c = zex::lendBits(*d);
        if (route == Route::LOOKAHEAD && a.count >= n) {
            v = static_cast<uint16_t>(zex::takeLookahead(a, n));
            zex::settleLookahead(*d, a);
        } else if (route == Route::SEAM && c.count + 8 * (c.end - c.start) >= n) {
            uint64_t bits = c.buffer;
            for (int i = 0; c.start + i < c.end && i < 6; ++i)
                bits |= static_cast<uint64_t>(c.start[i]) << (c.count + 8 * i);
            v = static_cast<uint16_t>(bits & zex::MASK_TABLE[n]);
            zex::settleBits(*d, c, static_cast<uint64_t>(n));
        } else {
            v = zex::takeBits(*d, n);
        }
        t.values.push_back(v);
        t.counts.push_back(d->bits.bitCount);
        t.exhausted.push_back(d->bits.inputExhausted);
        t.positions.push_back(zex::inputPosition(*d));
    }
    return t;
}

TEST(BitReader, DeliversBitsLowestFirstAndFlagsTheEndOfTheData) {
    Trace t = traceRequests({0xA5, 0x0F}, 2, {4, 8, 4, 0, 1}, Route::TAKE_BITS);
    EXPECT_EQ(t.values, (std::vector<uint16_t>{0x5, 0xFA, 0x0, 0x0, 0x0}));
    EXPECT_EQ(t.exhausted, (std::vector<bool>{false, false, false, false, true}));
    Trace sixteen = traceRequests({0x34, 0x12}, 2, {16}, Route::TAKE_BITS);
    EXPECT_EQ(sixteen.values[0], 0x1234);
    Trace none = traceRequests({0x34}, 0, {1}, Route::TAKE_BITS);
    EXPECT_TRUE(none.exhausted[0]);
    // One byte and a first request of 9 bits: no flag yet, the count falls below 0; the next
    // request raises the flag. Bits past the end are zero bits.
    Trace one = traceRequests({0xFF, 0xFF}, 1, {9, 3}, Route::TAKE_BITS);
    EXPECT_EQ(one.values[0], 0xFF);
    EXPECT_EQ(one.counts[0], -1);
    EXPECT_EQ(one.exhausted, (std::vector<bool>{false, true}));
    EXPECT_EQ(one.values[1], 0);
}

// The seam and the lookahead over it lend only whole pairs inside the chunk and the member, and
// settle to the state that takeBits leaves: the same values, counts, flags and input positions,
// across chunk ends of either parity and member ends.
TEST(BitReader, SeamAndLookaheadMatchTakeBitsAcrossChunkAndMemberEnds) {
    std::vector<uint8_t> bytes(1500);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    std::vector<int> requests;
    requests.reserve(1500);
    for (int i = 0; i < 1500; ++i) requests.push_back(1 + (i * 7) % 16);
    for (size_t chunk : {1u, 2u, 3u, 511u, 512u, 4096u}) {
        for (uint32_t member : {0u, 1u, 2u, 511u, 512u, 513u, 1025u, 1499u, 1500u, 4000u}) {
            Trace a = traceRequests(bytes, member, requests, Route::TAKE_BITS, chunk);
            for (Route route : {Route::SEAM, Route::LOOKAHEAD}) {
                Trace b = traceRequests(bytes, member, requests, route, chunk);
                const int r = static_cast<int>(route);
                EXPECT_EQ(a.values, b.values) << member << " " << chunk << " route " << r;
                EXPECT_EQ(a.counts, b.counts) << member << " " << chunk << " route " << r;
                EXPECT_EQ(a.exhausted, b.exhausted) << member << " " << chunk << " route " << r;
                EXPECT_EQ(a.positions, b.positions) << member << " " << chunk << " route " << r;
            }
        }
    }
}

}  // namespace
