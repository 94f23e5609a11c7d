// SPDX-License-Identifier: MIT
// The fast Reduce decoder against the plain one: for every input, valid or damaged, both must
// leave the same output, CRC, bit reader state and input position. Members start at offsets all over the input block,
// with unrelated bytes behind them, so that the data crosses block boundaries at either parity and a read past the
// member's data would show.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "tools/assertions.h"
#include "tools/corpus_reader.h"
#include "tools/reduce_encoder.h"
#include "tools/test_bytes.h"

namespace {

struct MemberInput {
    int method;
    std::vector<uint8_t> compressed;
    uint32_t uncompressedSize;
    int offset;                   // where the member's data starts in the archive, 0 to 511
    std::vector<uint8_t> behind;  // the archive's bytes after the member's data
};

MemberStream streamOf(const MemberInput& m) {
    return MemberStream{m.method, 0, m.compressed, m.uncompressedSize, m.offset, m.behind};
}

DecodeOutcome runMember(const MemberInput& m) { return decodeMemberStream(streamOf(m), zex::DecoderForm::FAST); }

::testing::AssertionResult sameForms(const MemberInput& m) {
    return sameForms(streamOf(m), static_cast<uint64_t>(m.offset) + 3);
}

}  // namespace

TEST(ReduceEquivalence, FastFormMatchesPlainOnRoundTripInputs) {
    std::mt19937 rng(5);
    for (const ReduceRoundTripInput& input : reduceRoundTripInputs()) {
        for (int factor = 1; factor <= 4; ++factor) {
            for (int maxFollowers : {63, 2, 0}) {
                SCOPED_TRACE(input.name + ", factor " + std::to_string(factor) + ", sets of up to " +
                             std::to_string(maxFollowers));
                MemberInput m{factor + 1, reduceEncode(input.data, factor, maxFollowers),
                              static_cast<uint32_t>(input.data.size()), static_cast<int>(rng() % 512),
                              randomBytes(rng() % 40, rng())};
                EXPECT_TRUE(sameForms(m));
            }
        }
    }
}

TEST(ReduceEquivalence, FastFormMatchesPlainOnCorpusMembers) {
    std::map<int, int> comparedByMethod;
    for (const CorpusMember& row : readCorpusManifest()) {
        if (row.method < 2 || row.method > 5) continue;
        std::vector<RawMember> members = readRawMembers(readWholeFile(corpusPath(row.archive)));
        ASSERT_LT(static_cast<size_t>(row.index), members.size());
        const RawMember& raw = members[static_cast<size_t>(row.index)];
        for (int offset : {0, 1, 510, 511}) {
            SCOPED_TRACE(row.archive + " " + row.name + " at offset " + std::to_string(offset));
            MemberInput m{raw.method, raw.compressed, raw.uncompressedSize, offset, {0x50, 0x4B, 0x03, 0x04}};
            EXPECT_EQ(runMember(m).crc, row.crc32);
            EXPECT_TRUE(sameForms(m));
        }
        ++comparedByMethod[row.method];
    }
    for (int method = 2; method <= 5; ++method) EXPECT_GT(comparedByMethod[method], 0) << "method " << method;
}

// Damaged streams of every kind: noise, well-formed sets followed by noise, valid streams with
// bytes changed, cut short, or cut and continued with noise; sizes that are right, short, long or
// the largest there is.
TEST(ReduceEquivalence, FastFormMatchesPlainOnDamagedStreams) {
    std::mt19937 rng(2024);
    std::vector<std::vector<uint8_t>> valid;
    std::vector<uint32_t> validSizes;
    for (int factor = 1; factor <= 4; ++factor) {
        for (int maxFollowers : {63, 5, 0}) {
            std::vector<uint8_t> data = concat({textLike(14000, static_cast<uint32_t>(factor)),
                                                randomBytes(1500, static_cast<uint32_t>(maxFollowers))});
            data = concat({data, std::vector<uint8_t>(600, 144)});
            data = concat({data, textLike(3000, 99)});
            valid.push_back(reduceEncode(data, factor, maxFollowers));
            validSizes.push_back(static_cast<uint32_t>(data.size()));
        }
        // Every byte followed by more than 63 others: the sets are full, which the fast form
        // decodes with its other way of reading the flag bit.
        std::vector<uint8_t> data = randomBytes(40000, 7u + static_cast<uint32_t>(factor));
        valid.push_back(reduceEncode(data, factor, 63));
        validSizes.push_back(static_cast<uint32_t>(data.size()));
    }
    for (int i = 0; i < 3000; ++i) {
        MemberInput m;
        m.method = 2 + static_cast<int>(rng() % 4);
        m.offset = static_cast<int>(rng() % 512);
        m.behind = randomBytes(rng() % 8, rng());
        size_t pick = rng() % valid.size();
        uint32_t rightSize = validSizes[pick];
        switch (i % 6) {
            case 0:  // noise
                m.compressed = randomBytes(rng() % 1500, rng());
                break;
            case 1: {  // well-formed sets of random contents, then noise
                FollowerSets sets{};
                for (auto& set : sets) set = randomBytes(rng() % 4 == 0 ? rng() % 64 : rng() % 4, rng());
                ReduceBitWriter w;
                writeFollowerSets(w, sets);
                m.compressed = concat({finishBits(w), randomBytes(rng() % 4000, rng())});
                break;
            }
            case 2:  // bytes changed
                m.compressed = valid[pick];
                for (uint32_t k = 0, n = 1 + rng() % 6; k < n; ++k)
                    m.compressed[rng() % m.compressed.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
                break;
            case 3:  // cut short
                m.compressed = valid[pick];
                m.compressed.resize(rng() % m.compressed.size());
                break;
            case 4:  // cut and continued with noise
                m.compressed = valid[pick];
                m.compressed.resize(rng() % m.compressed.size());
                m.compressed = concat({m.compressed, randomBytes(rng() % 3000, rng())});
                break;
            default:  // intact, with a wrong size or a wrong factor
                m.compressed = valid[pick];
                break;
        }
        switch (rng() % 4) {
            case 0: m.uncompressedSize = rightSize; break;
            case 1: m.uncompressedSize = rng() % (rightSize + 1); break;
            case 2: m.uncompressedSize = rightSize + rng() % 20000; break;
            default: m.uncompressedSize = 0xFFFFFFFFu; break;
        }
        ASSERT_TRUE(sameForms(m)) << "sample " << i;
    }
}

namespace {

// The symbols of a copy of length bytes from distance bytes back at a factor: the escape byte
// 144, the escape byte proper (the length part below the distance's high part), an extra length
// byte when the length part is full, and the distance byte. Empty when the escape byte proper
// would be 0, which stands for a literal 144 instead.
std::vector<uint8_t> copySymbols(int factor, unsigned length, unsigned distance) {
    const unsigned lengthMask = 127u >> (factor - 1);
    const unsigned lengthPart = length - 3 < lengthMask ? length - 3 : lengthMask;
    const unsigned escape = ((distance - 1) >> 8) << (8 - factor) | lengthPart;
    if (escape == 0) return {};
    std::vector<uint8_t> symbols{144, static_cast<uint8_t>(escape)};
    if (lengthPart == lengthMask) symbols.push_back(static_cast<uint8_t>(length - 3 - lengthMask));
    symbols.push_back(static_cast<uint8_t>((distance - 1) & 0xFF));
    return symbols;
}

}  // namespace

// Copies of every kind at every place near the window's start and end, where the fast form
// changes between its open road and its careful steps: short and long, overlapping their source
// or not, the source behind the copy, ahead of it in the window's previous round, or before the
// member's start (zeros), and the source or the copy running over the window's end.
TEST(ReduceEquivalence, FastFormMatchesPlainOnCopiesAtEveryPlace) {
    FollowerSets sets{};
    for (unsigned v = 0; v < 256; ++v)
        sets[v] = {static_cast<uint8_t>(v + 37), 144, 0, static_cast<uint8_t>(v * 3), static_cast<uint8_t>(v + 1)};
    std::vector<uint8_t> run(8240);
    for (size_t i = 0; i < run.size(); ++i) {
        const auto b = static_cast<uint8_t>(i * 37 + i / 251);
        run[i] = b == 144 ? 145 : b;  // no escape among the literals
    }
    std::vector<size_t> starts;
    for (size_t p = 0; p <= 24; ++p) starts.push_back(p);
    for (size_t p = 8192 - 48; p <= 8192 + 24; ++p) starts.push_back(p);
    std::mt19937 rng(17);
    int copies = 0;
    for (int factor = 1; factor <= 4; ++factor) {
        const unsigned farthest = reduceLongestDistance(factor);
        for (size_t start : starts) {
            std::vector<uint8_t> symbols(run.begin(), run.begin() + static_cast<long>(start));
            size_t size = start;
            for (unsigned length : {3u, 4u, 15u, 16u, 17u, 30u, reduceLongestCopy(factor)}) {
                for (unsigned distance : {1u, 2u, 3u, 15u, 16u, 17u, 40u, 256u, 257u, farthest}) {
                    const std::vector<uint8_t> copy = copySymbols(factor, length, distance);
                    if (copy.empty()) continue;
                    symbols.insert(symbols.end(), copy.begin(), copy.end());
                    const auto literal = static_cast<uint8_t>(rng());
                    symbols.push_back(literal == 144 ? 145 : literal);
                    size += length + 1;
                    ++copies;
                }
            }
            symbols = concat({symbols, std::vector<uint8_t>(run.begin(), run.begin() + 64)});
            size += 64;
            ReduceBitWriter w;
            writeFollowerSets(w, sets);
            writeSymbols(w, sets, symbols);
            MemberInput m{factor + 1, finishBits(w), static_cast<uint32_t>(size), static_cast<int>(rng() % 512),
                          randomBytes(rng() % 40, rng())};
            SCOPED_TRACE("factor " + std::to_string(factor) + ", copies from byte " + std::to_string(start));
            ASSERT_TRUE(sameForms(m));
        }
    }
    EXPECT_GT(copies, 20000);
}
