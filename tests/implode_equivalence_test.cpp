// SPDX-License-Identifier: MIT
// The table form of the Implode decoder against the plain one-bit tree walk: for good data and
// damaged data, from every place in the 512-byte input blocks, the two must give the same output
// and leave the bit reader and the input in the same state.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tools/assertions.h"
#include "tools/corpus_reader.h"
#include "tools/implode_encoder.h"
#include "tools/test_bytes.h"

namespace {

const uint16_t ALL_FLAGS[] = {0, 2, 4, 6};

struct ImplodeMember {
    uint16_t flags;
    std::vector<uint8_t> compressed;
    uint32_t uncompressedSize;
    int startOffset;        // the data's offset in the file, 0 to 511: its place in the 512-byte blocks
    uint32_t missingBytes;  // when not 0 the file ends with the data, this many bytes short of the
                            // compressed size; else other bytes follow the data in the file
};

// Decodes member both ways; outcome receives the table form's outcome.
::testing::AssertionResult sameForms(const ImplodeMember& member, DecodeOutcome* outcome) {
    static const std::vector<uint8_t> FILLER = {0x50, 0x4B, 0x01, 0x02, 0x14, 0x00, 0x3C, 0x99, 0x07};
    MemberStream stream{6,      member.flags,       member.compressed, member.uncompressedSize, member.startOffset,
                        FILLER, member.missingBytes};
    return sameForms(stream, static_cast<uint64_t>(member.startOffset) + 11, outcome);
}

const int START_OFFSETS[] = {0, 1, 2, 255, 509, 511};

TEST(ImplodeEquivalence, FastFormMatchesPlainOnSamplesFromEveryStart) {
    for (const ImplodeSample& sample : implodeSamples()) {
        for (uint16_t flags : ALL_FLAGS) {
            std::vector<uint8_t> compressed = implodeEncode(sample.data, flags);
            for (int offset : START_OFFSETS) {
                SCOPED_TRACE(std::string(sample.name) + ", flags " + std::to_string(flags) + ", offset " +
                             std::to_string(offset));
                ImplodeMember member{flags, compressed, static_cast<uint32_t>(sample.data.size()), offset, 0};
                DecodeOutcome outcome;
                ASSERT_TRUE(sameForms(member, &outcome));
                expectSameBytes(outcome.output, sample.data);
            }
        }
    }
}

TEST(ImplodeEquivalence, FastFormMatchesPlainOnCorpusMembers) {
    std::map<std::string, std::vector<RawMember>> archives;
    for (const CorpusMember& row : readCorpusManifest()) {
        if (row.method != 6) continue;
        if (!archives.count(row.archive))
            archives[row.archive] = readRawMembers(readWholeFile(corpusPath(row.archive)));
        const RawMember& m = archives[row.archive].at(static_cast<size_t>(row.index));
        for (int offset : {0, 1, 2, 511, (row.index * 97 + 13) % 512}) {
            SCOPED_TRACE(row.archive + " " + row.name + ", offset " + std::to_string(offset));
            ImplodeMember member{m.flags, m.compressed, m.uncompressedSize, offset, 0};
            DecodeOutcome outcome;
            ASSERT_TRUE(sameForms(member, &outcome));
            EXPECT_EQ(outcome.crc, row.crc32);
        }
    }
}

// Every place at which the data can end: in the lists, in a code, between two steps, with an odd
// or even count of bytes, with the bytes around the member in the same block or not there at all.
TEST(ImplodeEquivalence, FastFormMatchesPlainOnDataCutAtEveryLength) {
    for (uint16_t flags : ALL_FLAGS) {
        std::vector<uint8_t> data = textLike(2500, 40 + flags);
        std::vector<uint8_t> compressed = implodeEncode(data, flags);
        for (size_t length = 0; length <= compressed.size(); ++length) {
            std::vector<uint8_t> cut(compressed.begin(), compressed.begin() + static_cast<long>(length));
            int offset = static_cast<int>((length * 37) % 512);
            uint32_t missing = (length % 3 == 0) ? static_cast<uint32_t>(length % 7 + 1) : 0;
            ImplodeMember member{flags, cut, 0xFFFFFFFFu, offset, missing};
            DecodeOutcome outcome;
            ASSERT_TRUE(sameForms(member, &outcome)) << "flags " << flags << ", " << length << " bytes";
            if (length < compressed.size()) {
                ASSERT_TRUE(outcome.inputExhausted);
            }
        }
    }
}

std::vector<uint8_t> mixedSample(uint32_t seed) {
    std::vector<uint8_t> out = textLike(5000, seed);
    std::vector<uint8_t> noise = randomBytes(2500, seed + 1);
    out.insert(out.end(), noise.begin(), noise.end());
    out.insert(out.end(), 1500, static_cast<uint8_t>(seed));
    std::vector<uint8_t> more = textLike(4000, seed + 2);
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

TEST(ImplodeEquivalence, FastFormMatchesPlainOnRandomlyDamagedStreams) {
    struct Base {
        uint16_t flags;
        uint32_t size;
        std::vector<uint8_t> compressed;
    };
    std::vector<Base> bases;
    for (uint16_t flags : ALL_FLAGS) {
        for (const std::vector<uint8_t>& data : {textLike(12000, 60 + flags), mixedSample(70 + flags)})
            bases.push_back(Base{flags, static_cast<uint32_t>(data.size()), implodeEncode(data, flags)});
    }
    std::mt19937 rng(19890301);
    int exhausted = 0;
    int completed = 0;
    for (int round = 0; round < 3000; ++round) {
        const Base& base = bases[rng() % bases.size()];
        ImplodeMember member{base.flags, base.compressed, base.size, static_cast<int>(rng() % 512), 0};
        std::vector<uint8_t>& c = member.compressed;
        const char* kind = "";
        switch (rng() % 5) {
            case 0: {
                kind = "bytes changed";
                for (uint32_t k = rng() % 8 + 1; k > 0; --k)
                    c[rng() % c.size()] ^= static_cast<uint8_t>(rng() % 255 + 1);
                break;
            }
            case 1:
            case 2: {
                // Cut anywhere, or in or just behind the lists; half the time random bytes follow.
                kind = "cut";
                size_t at = (rng() % 2) ? rng() % (c.size() + 1) : rng() % 120;
                c.resize(at);
                if (rng() % 2) {
                    kind = "cut, random tail";
                    std::vector<uint8_t> tail = randomBytes(rng() % 1500 + 1, static_cast<uint32_t>(rng()));
                    c.insert(c.end(), tail.begin(), tail.end());
                }
                break;
            }
            case 3: {
                kind = "cut, file shorter than the data";
                c.resize(rng() % (c.size() + 1));
                member.missingBytes = rng() % 600 + 1;
                break;
            }
            default: {
                kind = "random bytes";
                c = randomBytes(rng() % 800, static_cast<uint32_t>(rng()));
                break;
            }
        }
        switch (rng() % 3) {
            case 0: break;
            case 1: member.uncompressedSize = 0xFFFFFFFFu; break;
            default: member.uncompressedSize = rng() % (2 * base.size + 2); break;
        }
        DecodeOutcome outcome;
        ASSERT_TRUE(sameForms(member, &outcome))
            << "round " << round << ": " << kind << ", flags " << member.flags << ", offset " << member.startOffset
            << ", size " << member.uncompressedSize;
        if (!outcome.output.empty()) (outcome.inputExhausted ? exhausted : completed)++;
    }
    // Both endings were met often, with output behind them.
    EXPECT_GT(exhausted, 300);
    EXPECT_GT(completed, 300);
}

}  // namespace
