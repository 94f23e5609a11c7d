// SPDX-License-Identifier: MIT
// The Reduce decoder: round trips in every factor, the real corpus, hand-made streams that pin
// the follower sets and the escape sequences, and damaged data.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "tools/assertions.h"
#include "tools/corpus_reader.h"
#include "tools/decode_harness.h"
#include "tools/reduce_encoder.h"
#include "tools/test_bytes.h"

namespace {

// The range must lie inside v, as nothing checks it here.
std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t from, size_t count) {
    return std::vector<uint8_t>(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(from + count));
}

// Bytes free of 144, with a long period, for literal runs in hand-made streams.
std::vector<uint8_t> literalRun(size_t n) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        // The i / 251 term shifts the pattern as it goes on. Without it the run would repeat every
        // 256 bytes, and a copy from 256 bytes too far back would look right. 144 is replaced
        // because it would open an escape sequence.
        uint8_t b = static_cast<uint8_t>(i * 37 + i / 251);
        out[i] = b == 144 ? 145 : b;
    }
    return out;
}

// The symbols are what the decoder reads, not the output: a caller spells a copy out as 144, the
// escape byte, an extra length byte if needed, and the distance byte. Both writers must get the
// same sets, since these decide whether a symbol goes out as an index or as plain bits.
std::vector<uint8_t> streamOf(const FollowerSets& sets, const std::vector<uint8_t>& symbols) {
    ReduceBitWriter w;
    writeFollowerSets(w, sets);
    writeSymbols(w, sets, symbols);
    return finishBits(w);
}

// A counter left out here would not reach the total, and the check on it after the round trips
// would fail.
void addStats(ReduceEncodeStats& total, const ReduceEncodeStats& s) {
    total.literals += s.literals;
    total.escapedLiterals += s.escapedLiterals;
    total.copies += s.copies;
    total.extraLengthCopies += s.extraLengthCopies;
    total.longestDistanceCopies += s.longestDistanceCopies;
    total.longestCopies += s.longestCopies;
    total.indexSymbols += s.indexSymbols;
    total.flaggedPlainSymbols += s.flaggedPlainSymbols;
    total.barePlainSymbols += s.barePlainSymbols;
}

}  // namespace

TEST(ReduceRoundTrip, EveryFactorRestoresEveryInput) {
    const std::vector<ReduceRoundTripInput> inputs = reduceRoundTripInputs();
    for (int factor = 1; factor <= 4; ++factor) {
        // Summed per factor, so that a kind of copy missing at one factor is not hidden by another
        // factor that has it.
        ReduceEncodeStats total;
        for (const ReduceRoundTripInput& input : inputs) {
            // Full sets, tiny sets (most symbols sent plain after a 1 bit) and no sets at all.
            for (int maxFollowers : {63, 2, 0}) {
                SCOPED_TRACE(input.name + ", factor " + std::to_string(factor) + ", sets of up to " +
                             std::to_string(maxFollowers));
                ReduceEncodeStats stats;
                std::vector<uint8_t> stream = reduceEncode(input.data, factor, maxFollowers, &stats);
                addStats(total, stats);
                // Methods 2 to 5 are factors 1 to 4.
                DecodeResult r = decodeStream(factor + 1, 0, stream, static_cast<uint32_t>(input.data.size()));
                expectSameBytes(r.output, input.data);
                EXPECT_EQ(r.crc, crc32Of(input.data));
            }
        }
        // The inputs took the decoder through every kind of symbol and copy.
        SCOPED_TRACE("factor " + std::to_string(factor));
        EXPECT_GT(total.literals, 0u);
        EXPECT_GT(total.escapedLiterals, 0u);
        EXPECT_GT(total.copies, 0u);
        EXPECT_GT(total.extraLengthCopies, 0u);
        EXPECT_GT(total.longestDistanceCopies, 0u);
        EXPECT_GT(total.longestCopies, 0u);
        EXPECT_GT(total.indexSymbols, 0u);
        EXPECT_GT(total.flaggedPlainSymbols, 0u);
        EXPECT_GT(total.barePlainSymbols, 0u);
    }
}

TEST(ReduceCorpus, EveryReducedMemberMatchesItsCrcAndLength) {
    std::map<std::string, std::vector<RawMember>> archives;
    std::map<int, int> decodedByMethod;
    for (const CorpusMember& row : readCorpusManifest()) {
        if (row.method < 2 || row.method > 5) continue;
        SCOPED_TRACE(row.archive + " " + row.name);
        // Many rows can name the same archive, so each is read and split into members once.
        if (archives.count(row.archive) == 0) archives[row.archive] = readRawMembers(readWholeFile(corpusPath(row.archive)));
        const std::vector<RawMember>& members = archives[row.archive];
        ASSERT_LT(static_cast<size_t>(row.index), members.size());
        const RawMember& m = members[static_cast<size_t>(row.index)];
        ASSERT_EQ(m.method, row.method);
        DecodeResult r = decodeStream(m.method, m.flags, m.compressed, m.uncompressedSize);
        EXPECT_EQ(r.output.size(), row.size);
        // The decoder's own CRC and one computed afresh from the output are both compared, which
        // tells wrong output from a wrong running CRC.
        EXPECT_EQ(r.crc, row.crc32);
        EXPECT_EQ(crc32Of(r.output), row.crc32);
        ++decodedByMethod[row.method];
    }
    // Without this, a corpus that lacks one of the methods would pass unnoticed; a method never
    // counted reads as 0 here.
    for (int method = 2; method <= 5; ++method) EXPECT_GT(decodedByMethod[method], 0) << "method " << method;
}

namespace {

// The expected output can be longer than uncompressedSize, because a copy that has begun is
// finished even when it passes the size.
struct HandCase {
    std::string name;
    int method;
    std::vector<uint8_t> stream;
    uint32_t uncompressedSize;
    std::vector<uint8_t> expected;
};

std::vector<HandCase> handCases() {
    const FollowerSets noSets{};
    std::vector<HandCase> cases;

    {
        FollowerSets sets{};
        sets[0] = {'a', 'b'};
        sets['a'] = {'b'};
        cases.push_back({"size 0 outputs nothing", 2, streamOf(sets, bytesOf("ab")), 0, {}});
    }
    {
        // The header is written by hand to pin its layout: 256 counts of 6 bits, from the set of
        // 255 down to that of 0, which take 192 bytes.
        ReduceBitWriter w;
        for (int value = 255; value >= 0; --value) writeBits(w, 0, 6);
        writeBits(w, 'H', 8);
        writeBits(w, 'i', 8);
        cases.push_back({"all sets empty: symbols are 8 plain bits", 3, finishBits(w), 2, bytesOf("Hi")});
    }
    {
        // The index bit matters although one follower leaves no choice. A decoder that skipped it
        // would be one bit behind, take the 0 before the later 1 flag as index form, and give 'A'
        // where 'Z' belongs.
        ReduceBitWriter w;
        for (int value = 255; value >= 1; --value) writeBits(w, 0, 6);
        writeBits(w, 1, 6);  // the set of 0: one follower, 'A'
        writeBits(w, 'A', 8);
        writeBits(w, 0, 1);  // context 0: index form, 1-bit index 0
        writeBits(w, 0, 1);
        writeBits(w, 0, 8);  // context 'A' is empty: 8 bits, byte 0
        writeBits(w, 1, 1);  // context 0 again: plain form
        writeBits(w, 'Z', 8);
        writeBits(w, 'C', 8);  // context 'Z' is empty
        cases.push_back({"a set of size 1 takes a 1-bit index", 4, finishBits(w), 4, {'A', 0, 'Z', 'C'}});
    }
    {
        // 'Z' after the pair is sent as index 0 of the set of 0; in the set of 144 it would be 'Q'.
        FollowerSets sets{};
        // The size is 2, not 3, since the pair 144 0 yields one byte.
        sets[0] = {'Z'};
        sets[144] = {'Q', 0};
        cases.push_back({"144 0 is a literal 144, and 0 the next context", 2, streamOf(sets, {144, 0, 'Z'}), 2,
                         {144, 'Z'}});
    }
    {
        // At factor 1 the low 7 bits of the escape byte are the length and the top bit is the
        // distance's high part. 0x85 gives 5 + 3 = 8 bytes from 256 + 10 + 1 = 267 back.
        std::vector<uint8_t> prefix = literalRun(300);
        cases.push_back({"factor 1, escape 0x85: 8 bytes from 256 + X + 1 back", 2,
                         streamOf(noSets, concat({prefix, {144, 0x85, 10}})), 308,
                         concat({prefix, slice(prefix, 300 - 267, 8)})});
    }
    {
        // The copy takes 127 + 200 + 3 = 330 bytes from 3 back, so it soon reads bytes it has just
        // written. The expected output is therefore built from itself, byte by byte.
        std::vector<uint8_t> expected = bytesOf("abc");
        for (int i = 0; i < 330; ++i) expected.push_back(expected[static_cast<size_t>(i)]);
        cases.push_back({"factor 1, escape 0x7F: extra length byte, 127 + E + 3 bytes", 2,
                         streamOf(noSets, {'a', 'b', 'c', 144, 0x7F, 200, 2}), 333, expected});
    }
    {
        // At factor 4 only 4 bits hold the length. 0x3F splits into distance part 3 and the full
        // length part 15, so an extra byte follows: 15 + 5 + 3 = 23 bytes from 3 * 256 + 20 + 1 =
        // 789 back.
        std::vector<uint8_t> prefix = literalRun(1000);
        cases.push_back({"factor 4, escape 0x3F: extra length byte, 3 * 256 + X + 1 back", 5,
                         streamOf(noSets, concat({prefix, {144, 0x3F, 5, 20}})), 1023,
                         concat({prefix, slice(prefix, 1000 - 789, 23)})});
    }
    cases.push_back({"distance 1 repeats the last byte", 3, streamOf(noSets, {'B', 144, 0x02, 0}), 6,
                     bytesOf("BBBBBB")});
    // Five bytes from 4 back, at position 2, start at -2: two zeros, then 'a' and 'b', then the
    // zero the copy itself wrote at position 2.
    cases.push_back({"a copy reaching before the start gives zeros", 2, streamOf(noSets, {'a', 'b', 144, 0x02, 3}),
                     7, {'a', 'b', 0, 0, 'a', 'b', 0}});
    {
        // The source is 12 back, at 8188. Four bytes come from the end of the 8192-byte window and
        // four from its start, which the second round has already overwritten.
        std::vector<uint8_t> prefix = literalRun(8200);
        cases.push_back({"the source run wraps from 8191 to 0", 2, streamOf(noSets, concat({prefix, {144, 0x05, 11}})),
                         8208, concat({prefix, slice(prefix, 8188, 8)})});
    }
    {
        // Two of the ten bytes fit before 8192, and the other eight go to the start of the window.
        // The source at 8090 does not wrap.
        std::vector<uint8_t> prefix = literalRun(8190);
        cases.push_back({"the output run crosses the flush point", 2,
                         streamOf(noSets, concat({prefix, {144, 0x07, 99}})), 8200,
                         concat({prefix, slice(prefix, 8090, 10)})});
        // With distance 1 the source stays one byte behind the output, so the two cross the
        // window's end one step apart.
        cases.push_back({"source and output runs wrap together", 2,
                         streamOf(noSets, concat({prefix, {144, 0x07, 0}})), 8200,
                         concat({prefix, std::vector<uint8_t>(10, prefix[8189])})});
    }
    {
        // 8187 + 5 is exactly 8192, so the window is full with nothing left of the copy.
        std::vector<uint8_t> prefix = literalRun(8187);
        // The bytes after it must start the buffer afresh: the last copy reads them at index 0.
        cases.push_back({"a copy ending exactly at the flush point", 2,
                         streamOf(noSets, concat({prefix, {144, 0x02, 9, 'x', 'y', 144, 0x02, 1}})), 8199,
                         concat({prefix, slice(prefix, 8177, 5), bytesOf("xyxyxyx")})});
    }
    cases.push_back({"reaching the size ends decoding though bits remain", 2, streamOf(noSets, bytesOf("abcdef")), 3,
                     bytesOf("abc")});
    // The size 4 falls inside the five-byte copy that starts at position 2. The copy runs on to 7
    // bytes, and decoding stops before the first 'z'.
    cases.push_back({"a copy running past the size is written in full", 2,
                     streamOf(noSets, {'a', 'b', 144, 0x02, 0, 'z', 'z'}), 4, bytesOf("abbbbbb")});
    return cases;
}

}  // namespace

TEST(ReduceHandMade, EdgeCasesDecodeAsDefined) {
    for (const HandCase& c : handCases()) {
        SCOPED_TRACE(c.name);
        DecodeResult r = decodeStream(c.method, 0, c.stream, c.uncompressedSize);
        expectSameBytes(r.output, c.expected);
        EXPECT_EQ(r.crc, crc32Of(c.expected));
    }
}

// The two decodes must run in this order. The first leaves 0xAA in all 63 places of the sets of 0
// and 'A'; the second has smaller sets there and uses indexes beyond their sizes, which must give
// 0 and not the old 0xAA.
TEST(ReduceDamagedData, IndexBeyondSetSizeReadsZeroAfterAnEarlierMemberFilledTheSlot) {
    FollowerSets full{};
    full[0] = std::vector<uint8_t>(63, 0xAA);
    full['A'] = std::vector<uint8_t>(63, 0xAA);
    DecodeResult first = decodeStream(2, 0, streamOf(full, {0xAA, 'A', 0xAA}), 3);
    ASSERT_EQ(first.output, std::vector<uint8_t>({0xAA, 'A', 0xAA}));

    FollowerSets small{};
    small[0] = {'A'};
    // 33 followers need a 6-bit index, which can name up to 63, so 33 to 63 lie beyond the set.
    small['A'] = std::vector<uint8_t>(33, 'B');
    ReduceBitWriter w;
    writeFollowerSets(w, small);
    writeBits(w, 0, 1);  // context 0, size 1: index 1
    writeBits(w, 1, 1);
    writeBits(w, 0, 1);  // context 0 (the byte just read): index 0
    writeBits(w, 0, 1);
    writeBits(w, 0, 1);  // context 'A', size 33: 6-bit index 40
    writeBits(w, 40, 6);
    DecodeResult second = decodeStream(2, 0, finishBits(w), 3);
    EXPECT_EQ(second.output, std::vector<uint8_t>({0, 'A', 0}));
}

TEST(ReduceDamagedData, TruncatedStreamWithHugeSizeEndsPromptly) {
    std::vector<uint8_t> data = textLike(200000, 9);
    std::vector<uint8_t> stream = reduceEncode(data, 2);
    stream.resize(stream.size() / 2);
    // This size cannot be reached, so the end of the input has to stop the decoder.
    DecodeResult r = decodeStream(3, 0, stream, 0xFFFFFFFFu);
    // Fatal on failure, because the comparison below reads 20000 bytes of the output.
    ASSERT_GT(r.output.size(), 20000u);
    // Output longer than the original would mean that decoding went on well past the cut.
    EXPECT_LT(r.output.size(), data.size());
    // Only the start is compared, as the bits around the cut may decode to something else.
    EXPECT_TRUE(std::equal(r.output.begin(), r.output.begin() + 20000, data.begin()));
}
