// SPDX-License-Identifier: MIT
// The Implode decoder: round trips in every flag setting, the real corpus, hand-made streams
// that pin the code construction and copies, and damaged data.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tools/assertions.h"
#include "tools/corpus_reader.h"
#include "tools/decode_harness.h"
#include "tools/implode_encoder.h"
#include "tools/test_bytes.h"

namespace {

const uint16_t ALL_FLAGS[] = {0, 2, 4, 6};

DecodeResult implode(uint16_t flags, const std::vector<uint8_t>& compressed, uint32_t size) {
    return decodeStream(6, flags, compressed, size);
}

// ---------------------------------------------------------------------------------------------
// Round trips through the test encoder.

TEST(ImplodeRoundTrip, EveryFlagCombinationRestoresTheInput) {
    for (const ImplodeSample& input : implodeSamples()) {
        for (uint16_t flags : ALL_FLAGS) {
            SCOPED_TRACE(std::string(input.name) + ", flags " + std::to_string(flags));
            std::vector<uint8_t> compressed = implodeEncode(input.data, flags);
            DecodeResult r = implode(flags, compressed, static_cast<uint32_t>(input.data.size()));
            expectSameBytes(r.output, input.data);
            EXPECT_EQ(r.crc, crc32Of(input.data));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The real archives.

TEST(ImplodeCorpus, EveryImplodedMemberMatchesItsCrcAndSize) {
    std::map<std::string, std::vector<RawMember>> archives;
    std::set<uint16_t> flagsSeen;
    int decoded = 0;
    for (const CorpusMember& row : readCorpusManifest()) {
        if (row.method != 6) continue;
        SCOPED_TRACE(row.archive + " " + row.name);
        if (!archives.count(row.archive))
            archives[row.archive] = readRawMembers(readWholeFile(corpusPath(row.archive)));
        const std::vector<RawMember>& members = archives[row.archive];
        ASSERT_LT(static_cast<size_t>(row.index), members.size());
        const RawMember& m = members[row.index];
        ASSERT_EQ(m.method, 6);
        DecodeResult r = implode(m.flags, m.compressed, m.uncompressedSize);
        EXPECT_EQ(r.output.size(), row.size);
        EXPECT_EQ(r.crc, row.crc32);
        EXPECT_EQ(crc32Of(r.output), row.crc32);
        flagsSeen.insert(m.flags & 6);
        ++decoded;
    }
    EXPECT_GT(decoded, 0);
    EXPECT_EQ(flagsSeen, (std::set<uint16_t>{0, 6}));  // the two layouts found in real archives
}

// ---------------------------------------------------------------------------------------------
// Hand-made streams. They use uniform trees unless a case says otherwise: every literal 8 bits
// long (byte b has the code 255 - b), every length and distance symbol 6 bits long (symbol k has
// the code 63 - k). Beside the stream, expected collects the output that the data stands for:
// a copy repeats earlier output and reads zeros before the member's start.

const std::vector<uint8_t> UNIFORM_LITERAL_LIST = {15, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7,
                                                   0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7};
const std::vector<uint8_t> UNIFORM_SMALL_LIST = {3, 0xF5, 0xF5, 0xF5, 0xF5};

struct HandStream {
    uint16_t flags;
    BitWriter w;
    std::vector<uint8_t> expected;
};

void putList(HandStream* h, const std::vector<uint8_t>& list) {
    for (uint8_t b : list) putBits(&h->w, b, 8);
}

HandStream startStream(uint16_t flags) {
    HandStream h{flags, {}, {}};
    if (flags & 4) putList(&h, UNIFORM_LITERAL_LIST);
    putList(&h, UNIFORM_SMALL_LIST);
    putList(&h, UNIFORM_SMALL_LIST);
    return h;
}

void literal(HandStream* h, uint8_t b) {
    putBits(&h->w, 1, 1);
    if (h->flags & 4) {
        putCode(&h->w, 255u - b, 8);
    } else {
        putBits(&h->w, b, 8);
    }
    h->expected.push_back(b);
}

void literals(HandStream* h, const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) literal(h, b);
}

// The copy's length symbol and extra byte, written with the uniform length tree.
void putLength(HandStream* h, uint32_t length) {
    uint32_t len = length - ((h->flags & 4) ? 3 : 2);
    if (len > 63 + 255) ADD_FAILURE() << "no copy is " << length << " bytes long";
    if (len >= 63) {
        putCode(&h->w, 0, 6);
        putBits(&h->w, len - 63, 8);
    } else {
        putCode(&h->w, 63 - len, 6);
    }
}

void expectCopy(HandStream* h, uint32_t distance, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        size_t at = h->expected.size();
        h->expected.push_back(at >= distance ? h->expected[at - distance] : 0);
    }
}

void copy(HandStream* h, uint32_t distance, uint32_t length) {
    int lowBits = (h->flags & 2) ? 7 : 6;
    putBits(&h->w, 0, 1);
    putBits(&h->w, distance - 1, lowBits);
    putCode(&h->w, 63 - ((distance - 1) >> lowBits), 6);
    putLength(h, length);
    expectCopy(h, distance, length);
}

std::vector<uint8_t> counting(size_t n) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return out;
}

TEST(ImplodeHandMade, EachFlagCombinationReadsItsOwnLayout) {
    // Distances with upper bits (65 = 1 << 6 | 0, plus 1; 129 = 1 << 7 | 0, plus 1) and the
    // shortest copy: a decoder that reads the wrong number of low bits, expects the wrong lists
    // or adds the wrong shortest length gets out of step.
    for (uint16_t flags : ALL_FLAGS) {
        SCOPED_TRACE(flags);
        HandStream h = startStream(flags);
        literals(&h, counting(200));
        copy(&h, 65, 3);
        copy(&h, 129, 4);
        literal(&h, 'x');
        copy(&h, 1, (flags & 4) ? 3 : 2);
        DecodeResult r = implode(flags, finishBits(&h.w), static_cast<uint32_t>(h.expected.size()));
        expectSameBytes(r.output, h.expected);
        std::vector<uint8_t> tail(r.output.end() - ((flags & 4) ? 4 : 3), r.output.end());
        EXPECT_EQ(tail, std::vector<uint8_t>((flags & 4) ? 4 : 3, 'x'));
    }
}

TEST(ImplodeHandMade, ShortCasesGiveTheirExactOutput) {
    struct Case {
        const char* name;
        uint16_t flags;
        void (*build)(HandStream*);
        uint32_t size;
        std::string expected;
    };
    const Case cases[] = {
        {"copy before the start reads zeros", 0,
         [](HandStream* h) {
             literals(h, bytesOf("ab"));
             copy(h, 5, 5);
         },
         7, std::string("ab\0\0\0ab", 7)},
        {"distance 1 repeats the last byte", 6,
         [](HandStream* h) {
             literals(h, bytesOf("xyz"));
             copy(h, 3, 3);
             copy(h, 1, 4);
         },
         10, "xyzxyzzzzz"},
        {"uncompressed size 0 outputs nothing", 6,
         [](HandStream* h) { literals(h, bytesOf("abc")); }, 0, ""},
        {"the size stops decoding though bits remain", 0,
         [](HandStream* h) { literals(h, bytesOf("abcdef")); }, 2, "ab"},
        {"a copy running past the size is written in full", 2,
         [](HandStream* h) {
             literals(h, bytesOf("ab"));
             copy(h, 2, 4);
             literal(h, 'z');
         },
         3, "ababab"},
        {"length symbol 63 with extra byte 0", 0,
         [](HandStream* h) {
             literal(h, 'q');
             copy(h, 1, 63 + 0 + 2);
         },
         66, std::string(66, 'q')},
        {"length symbol 63 with extra byte 255, shortest copy 3", 6,
         [](HandStream* h) {
             literal(h, 'q');
             copy(h, 1, 63 + 255 + 3);
         },
         322, std::string(322, 'q')},
        {"length symbol 63 with extra byte 255, shortest copy 2", 2,
         [](HandStream* h) {
             literal(h, 'r');
             copy(h, 1, 63 + 255 + 2);
             literal(h, 's');
         },
         322, std::string(321, 'r') + "s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandStream h = startStream(c.flags);
        c.build(&h);
        DecodeResult r = implode(c.flags, finishBits(&h.w), c.size);
        expectSameBytes(r.output, bytesOf(c.expected));
        EXPECT_EQ(r.crc, crc32Of(r.output));
    }
}

TEST(ImplodeHandMade, UniformListGivesSymbolKTheCode63MinusK) {
    // The list 3, F5 F5 F5 F5 gives all 64 symbols 6 bits. Every distance symbol and every
    // length symbol is used once, each with its own code.
    for (uint16_t flags : {uint16_t{0}, uint16_t{6}}) {
        SCOPED_TRACE(flags);
        int lowBits = (flags & 2) ? 7 : 6;
        uint32_t shortest = (flags & 4) ? 3 : 2;
        HandStream h = startStream(flags);
        literals(&h, randomBytes(64u << lowBits, 11));
        for (uint32_t k = 0; k < 64; ++k) {
            uint32_t distance = ((k << lowBits) | (k * 5 % (1u << lowBits))) + 1;
            copy(&h, distance, shortest + (k * 37 % 63));
        }
        DecodeResult r = implode(flags, finishBits(&h.w), static_cast<uint32_t>(h.expected.size()));
        expectSameBytes(r.output, h.expected);
    }
}

TEST(ImplodeHandMade, BitLengthsTwoOneThreeGiveTheCodesOfTheExample) {
    // Length tree: symbols 0 to 2 get 2, 1 and 3 bits, and the space of the code 000 is shared
    // by symbols 3 to 5 (8 bits) and 6 to 63 (9 bits), so that the set stays complete. Symbol 0
    // has the code 01, symbol 1 the code 1, symbol 2 the code 001, symbol 3 the code 00011111.
    // Groups: (2 bits, 1), (1, 1), (3, 1), (8, 3), (9, 16), (9, 16), (9, 16), (9, 10).
    const std::vector<uint8_t> lengthList = {7, 0x01, 0x00, 0x02, 0x27, 0xF8, 0xF8, 0xF8, 0x98};
    HandStream h{0, {}, {}};
    putList(&h, lengthList);
    putList(&h, UNIFORM_SMALL_LIST);
    auto copyOfLastByte = [&](const char* lengthCode) {
        putBits(&h.w, 0, 1);       // a copy
        putBits(&h.w, 0, 6);       // low distance bits 0
        putCode(&h.w, 63, 6);      // distance symbol 0: distance 1
        for (const char* c = lengthCode; *c; ++c) putBits(&h.w, *c == '1', 1);
    };
    literal(&h, 'a');
    copyOfLastByte("1");  // symbol 1: 3 bytes
    literal(&h, 'b');
    copyOfLastByte("01");  // symbol 0: 2 bytes
    literal(&h, 'c');
    copyOfLastByte("001");  // symbol 2: 4 bytes
    literal(&h, 'd');
    copyOfLastByte("00011111");  // symbol 3: 5 bytes
    std::string expected = "aaaabbbccccc" + std::string("dddddd");
    DecodeResult r = implode(0, finishBits(&h.w), static_cast<uint32_t>(expected.size()));
    expectSameBytes(r.output, bytesOf(expected));
}

TEST(ImplodeHandMade, CopiesAtTheEndOfTheWindowWrapAndCrossTheFlush) {
    struct Case {
        const char* name;
        uint16_t flags;
        size_t before;  // literal bytes ahead of the copy
        uint32_t distance;
        uint32_t length;
    };
    const Case cases[] = {
        {"distance 8192 reads the slot about to be written", 2, 8192, 8192, 5},
        {"distance 8192 at the start of a chunk, literal tree", 6, 16384, 8192, 300},
        {"distance 8192 in the middle of a chunk", 2, 9000, 8192, 40},
        {"source wraps from 8191 to 0", 0, 8202, 12, 5},
        {"long source run wraps", 6, 8200, 100, 200},
        {"output crosses the flush point", 0, 8190, 100, 6},
        {"both cross, overlapping", 2, 8180, 3, 320},
        {"output ends exactly at the flush point", 0, 8100, 50, 92},
        {"4K distance across the flush point", 0, 8000, 4096, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandStream h = startStream(c.flags);
        literals(&h, randomBytes(c.before, static_cast<uint32_t>(c.before)));
        copy(&h, c.distance, c.length);
        literals(&h, bytesOf("end"));
        DecodeResult r = implode(c.flags, finishBits(&h.w), static_cast<uint32_t>(h.expected.size()));
        expectSameBytes(r.output, h.expected);
        EXPECT_EQ(r.crc, crc32Of(h.expected));
    }
}

TEST(ImplodeHandMade, DistanceOf8192ReadsTheSlotsPastAShortCopy) {
    // With the 8K window every slot is still to be read: the bytes just past a short copy are
    // those a copy from 8192 back reads a few steps later.
    for (uint16_t flags : {uint16_t{2}, uint16_t{6}}) {
        SCOPED_TRACE(flags);
        HandStream h = startStream(flags);
        literals(&h, randomBytes(9000, 9000));
        copy(&h, 7, 3);
        literal(&h, 'x');
        copy(&h, 8192, 24);
        DecodeResult r = implode(flags, finishBits(&h.w), static_cast<uint32_t>(h.expected.size()));
        expectSameBytes(r.output, h.expected);
    }
}

TEST(ImplodeHandMade, SurplusSymbolsOfASmallTreeTakeNoPart) {
    // 64 symbols of 6 bits, then 16 and 64 more of 16 bits: they raise the longest bit length
    // but stay out of the tree.
    for (const std::vector<uint8_t>& list :
         {std::vector<uint8_t>{4, 0xF5, 0xF5, 0xF5, 0xF5, 0xFF},
          std::vector<uint8_t>{7, 0xF5, 0xF5, 0xF5, 0xF5, 0xFF, 0xFF, 0xFF, 0xFF}}) {
        HandStream h{0, {}, {}};
        putList(&h, list);
        putList(&h, list);
        literals(&h, bytesOf("hello "));
        copy(&h, 6, 30);
        DecodeResult r = implode(0, finishBits(&h.w), static_cast<uint32_t>(h.expected.size()));
        expectSameBytes(r.output, h.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Damaged data.

TEST(ImplodeDamaged, UnusableListsEndTheMemberBeforeAnyOutput) {
    struct Case {
        const char* name;
        uint16_t flags;
        std::vector<uint8_t> literalList;
        std::vector<uint8_t> lengthList;
        std::vector<uint8_t> distanceList;
    };
    const std::vector<uint8_t> U = UNIFORM_SMALL_LIST;
    const std::vector<uint8_t> L = UNIFORM_LITERAL_LIST;
    std::vector<uint8_t> tooMany = {16};
    for (int i = 0; i < 17; ++i) tooMany.push_back(0xF5);
    std::vector<uint8_t> literalsTooFew = {14};
    for (int i = 0; i < 15; ++i) literalsTooFew.push_back(0xF7);
    std::vector<uint8_t> literalsOversubscribed = {15};
    for (int i = 0; i < 16; ++i) literalsOversubscribed.push_back(0xF6);
    const Case cases[] = {
        {"distance list covers 48 symbols", 0, {}, U, {2, 0xF5, 0xF5, 0xF5}},
        {"length list covers 63 symbols", 0, {}, {3, 0xF5, 0xF5, 0xF5, 0xE5}, U},
        {"literal list covers 240 symbols", 4, literalsTooFew, U, U},
        {"length list covers 272 symbols", 0, {}, tooMany, U},
        {"distance list covers 257 symbols", 2, {}, U,
         {16, 0xF5, 0xF5, 0xF5, 0xF5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
          0xFF, 0xFF, 0x0F}},
        {"over-subscribed: 64 symbols of 5 bits", 0, {}, {3, 0xF4, 0xF4, 0xF4, 0xF4}, U},
        {"over-subscribed: 256 literals of 7 bits", 6, literalsOversubscribed, U, U},
        {"over-subscribed: a 1-bit code on top of 63 of 6 bits", 0, {}, U, {4, 0x00, 0xF5, 0xF5, 0xF5, 0xE5}},
        {"incomplete: 64 symbols of 7 bits", 0, {}, U, {3, 0xF6, 0xF6, 0xF6, 0xF6}},
        {"incomplete: 63 symbols of 6 bits and one of 7", 2, {}, {4, 0xF5, 0xF5, 0xF5, 0xE5, 0x06}, U},
        {"incomplete: all symbols of 16 bits", 0, {}, U, {3, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandStream h{c.flags, {}, {}};
        putList(&h, c.literalList);
        putList(&h, c.lengthList);
        putList(&h, c.distanceList);
        for (int i = 0; i < 40; ++i) literal(&h, 'k');  // data a usable tree would turn into output
        DecodeResult r = implode(c.flags, finishBits(&h.w), 1000);
        EXPECT_TRUE(r.output.empty());
    }
}

TEST(ImplodeDamaged, TruncatedStreamWithHugeSizeEndsAtTheEndOfTheData) {
    std::vector<uint8_t> data = textLike(100000, 21);
    for (uint16_t flags : ALL_FLAGS) {
        SCOPED_TRACE(flags);
        std::vector<uint8_t> compressed = implodeEncode(data, flags);
        compressed.resize(compressed.size() / 2);
        DecodeResult r = implode(flags, compressed, 0xFFFFFFFFu);
        ASSERT_GT(r.output.size(), 321u);
        ASSERT_LT(r.output.size(), data.size());
        // All but the last symbol came from real bits.
        size_t sure = r.output.size() - 321;
        EXPECT_TRUE(std::equal(r.output.begin(), r.output.begin() + static_cast<long>(sure), data.begin()));
    }
}

TEST(ImplodeDamaged, RandomStreamsDecodeTheSameWayTwice) {
    struct Run {
        uint16_t flags;
        std::vector<uint8_t> compressed;
        uint32_t size;
        DecodeResult first;
    };
    std::mt19937 rng(20240601);
    std::vector<Run> runs;
    int withOutput = 0;
    for (int round = 0; round < 3000; ++round) {
        Run run;
        run.flags = ALL_FLAGS[round % 4];
        if (round % 2 == 0) {
            // Usable trees, then random data: the main loop meets arbitrary symbols.
            HandStream h = startStream(run.flags);
            run.compressed = finishBits(&h.w);
        }
        std::vector<uint8_t> body = randomBytes(rng() % 600, static_cast<uint32_t>(rng()));
        run.compressed.insert(run.compressed.end(), body.begin(), body.end());
        run.size = (round % 3 == 0) ? 0xFFFFFFFFu : rng() % 70000;
        run.first = implode(run.flags, run.compressed, run.size);
        ASSERT_EQ(run.first.crc, crc32Of(run.first.output)) << "round " << round;
        // A copy may run past the size, but no further than one longest copy.
        ASSERT_LE(run.first.output.size(), static_cast<uint64_t>(run.size) + 320) << "round " << round;
        if (!run.first.output.empty()) ++withOutput;
        runs.push_back(std::move(run));
    }
    EXPECT_GT(withOutput, 1000);  // the main loop ran on most streams with usable trees
    // Again in the opposite order, so that each decoding follows a different one than before.
    for (size_t i = runs.size(); i-- > 0;) {
        const Run& run = runs[i];
        DecodeResult again = implode(run.flags, run.compressed, run.size);
        ASSERT_EQ(again.output, run.first.output) << "round " << i;
        ASSERT_EQ(again.crc, run.first.crc) << "round " << i;
    }
}

}  // namespace
