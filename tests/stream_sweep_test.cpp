// SPDX-License-Identifier: MIT
// Output on demand over damaged real members, as the damage sweep damages archives: every
// member's data cut at every length (at 61 lengths spread over it when it is longer than 2000
// bytes), and seeded single-byte corruptions of every member, each streamed at every read size
// and held to the callback form. The decoder keeps what the last run left in it (the equivalence
// tests fill it with garbage). Slow: run apart from the quick tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/corpus_streams.h"
#include "tools/decode_state.h"

namespace {

constexpr size_t EVERY_CUT_UP_TO = 2000;
constexpr size_t SPREAD_CUTS = 61;

std::vector<size_t> cutsOf(size_t size) {
    std::vector<size_t> cuts;
    if (size <= EVERY_CUT_UP_TO) {
        for (size_t cut = 0; cut < size; ++cut) cuts.push_back(cut);
    } else {
        for (size_t k = 0; k < SPREAD_CUTS; ++k) cuts.push_back(size * k / SPREAD_CUTS);
    }
    return cuts;
}

TEST(StreamSweep, EveryCutOfEveryCorpusMemberStreamsAsTheCallbackFormDecodesIt) {
    size_t runs = 0;
    for (const CorpusMemberStream& c : corpusMemberStreams()) {
        const size_t size = c.stream.compressed.size();
        for (size_t cut : cutsOf(size)) {
            MemberStream cutShort = c.stream;
            cutShort.compressed.resize(cut);
            cutShort.missingBytes = static_cast<uint32_t>(size - cut);
            SameOutcome same = compareStreamWithCallback(cutShort, 0, nullptr);
            ASSERT_TRUE(same.same) << c.row.archive << ": " << c.row.name << " cut to " << cut << ": "
                                   << same.difference;
            ++runs;
        }
    }
    EXPECT_GT(runs, 10000u);
}

TEST(StreamSweep, SingleByteCorruptionsOfEveryCorpusMemberStreamAsTheCallbackFormDecodesThem) {
    uint64_t x = 20261213;
    for (const CorpusMemberStream& c : corpusMemberStreams()) {
        const size_t size = c.stream.compressed.size();
        if (size == 0) continue;
        for (int i = 0; i < 20; ++i) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            MemberStream damaged = c.stream;
            const size_t at = (x >> 33) % size;
            damaged.compressed[at] ^= static_cast<uint8_t>(1 + (x >> 24) % 255);
            SameOutcome same = compareStreamWithCallback(damaged, 0, nullptr);
            ASSERT_TRUE(same.same) << c.row.archive << ": " << c.row.name << " byte " << at << ": " << same.difference;
        }
    }
}

}  // namespace
