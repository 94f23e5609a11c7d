// SPDX-License-Identifier: MIT
// The Shrink decoder: round trips, the real corpus, hand-made code streams that pin growing,
// partial clearing and codes about to be defined, and damaged data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

#include "libzex/bit_reader.h"
#include "libzex/decoders.h"
#include "libzex/output_window.h"
#include "tools/assertions.h"
#include "tools/corpus_reader.h"
#include "tools/decode_harness.h"
#include "tools/decode_state.h"
#include "tools/member_io.h"
#include "tools/shrink_encoder.h"
#include "tools/shrink_samples.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Codes = std::vector<std::pair<uint16_t, int>>;

DecodeResult unshrink(const Bytes& stream) { return decodeStream(1, 0, stream, 0); }

// The fast decoder's pauses over a stream: the window as it stood at each pause (a full window)
// and at the member's end, as the engine would hand them on.
std::vector<std::string> windowsAtEachPause(const Bytes& stream) {
    static zex_decoder* d = zex_decoder_new();
    ChunkLender lender{stream.data(), stream.size(), SIZE_MAX, 0};
    zex_member member{1, 0, static_cast<uint32_t>(stream.size()), 0, 0};
    std::vector<std::string> windows;
    if (zex_stream_open(d, &member, lendChunks, &lender) != ZEX_OK) return windows;
    for (bool ended = false; !ended;) {
        ended = zex::resumeShrink(*d);
        windows.emplace_back(d->sink.window, d->sink.window + d->sink.pendingCount);
        d->sink.flushedCount += d->sink.pendingCount;
        d->sink.pendingCount = 0;
    }
    return windows;
}

// Literal or small codes, all 9 bits wide.
Codes nineBit(std::initializer_list<uint16_t> codes) {
    Codes out;
    for (uint16_t c : codes) out.push_back({c, 9});
    return out;
}

std::string asText(const Bytes& b) { return std::string(b.begin(), b.end()); }

// 7936 literals, which define every entry from 257 to 8191 as two literals (257 + k is the k-th
// literal followed by the next), then 300, with the dictionary full, and a clear: every entry
// is a leaf, so all of them are freed and the next free code is 257 again; the previous code is
// 300. `output` receives what these codes produce.
Codes clearedFullDictionary(std::string& output) {
    Codes codes;
    for (int k = 0; k < 7936; ++k) {
        char literal = static_cast<char>('a' + k * 7 % 26);
        codes.push_back({static_cast<uint8_t>(literal), 9});
        output += literal;
    }
    codes.insert(codes.end(), {{300, 9}, {256, 9}, {2, 9}});
    output += output.substr(43, 2);
    return codes;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Round trips through our own encoder

TEST(ShrinkRoundTrip, EncodedInputsDecodeToTheSameBytes) {
    for (const ShrinkSample& c : roundTripSamples()) {
        SCOPED_TRACE(c.name);
        Bytes stream = shrinkEncode(c.data);
        DecodeResult r = unshrink(stream);
        expectSameBytes(r.output, c.data);
        EXPECT_EQ(r.crc, crc32Of(c.data));
    }
}

TEST(ShrinkRoundTrip, PartialClearsFreeAndReuseCodes) {
    const Bytes data = mixedData();
    struct Case {
        const char* name;
        ShrinkEncoderOptions options;
        int finalCodeSize;
    } cases[] = {
        {"clear when full", {true, 0}, 13},
        {"clear often, over part of the dictionary", {true, 97}, 10},
        {"clear rarely, with defined codes above the cleared range", {true, 2900}, 13},
        {"never clear: the dictionary stays full", {false, 0}, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShrinkEncoderStats stats;
        Bytes stream = shrinkEncode(data, c.options, &stats);
        EXPECT_EQ(stats.finalCodeSize, c.finalCodeSize);
        if (c.options.clearEvery > 0) {
            EXPECT_GT(stats.clearsOfPartRange, 5);
        }
        if (c.options.clearWhenFull) {
            EXPECT_GT(stats.partialClears, 5);
            EXPECT_GT(stats.reusedCodes, 1000);
        } else {
            EXPECT_EQ(stats.partialClears, 0);
            EXPECT_GT(stats.fullDictionaryCodes, 10000);
        }
        DecodeResult r = unshrink(stream);
        expectSameBytes(r.output, data);
        EXPECT_EQ(r.crc, crc32Of(data));
    }
}

// ---------------------------------------------------------------------------------------------
// Real archives

TEST(ShrinkCorpus, EveryShrunkMemberMatchesItsCrcAndSize) {
    std::map<std::string, std::vector<RawMember>> archives;
    int checked = 0;
    for (const CorpusMember& row : readCorpusManifest()) {
        if (row.method != 1) continue;
        SCOPED_TRACE(row.archive + " " + row.name);
        auto found = archives.find(row.archive);
        if (found == archives.end())
            found = archives.emplace(row.archive, readRawMembers(readWholeFile(corpusPath(row.archive)))).first;
        ASSERT_LT(static_cast<size_t>(row.index), found->second.size());
        const RawMember& m = found->second[static_cast<size_t>(row.index)];
        ASSERT_EQ(m.method, 1);
        DecodeResult r = decodeStream(m.method, m.flags, m.compressed, m.uncompressedSize);
        EXPECT_EQ(r.output.size(), row.size);
        EXPECT_EQ(r.crc, row.crc32);
        ++checked;
    }
    EXPECT_GE(checked, 10);
}

// ---------------------------------------------------------------------------------------------
// Hand-made code streams

TEST(ShrinkStreams, NoCompressedBytesGiveNoOutput) {
    DecodeResult r = unshrink({});
    EXPECT_TRUE(r.output.empty());
    EXPECT_EQ(r.crc, 0u);
}

TEST(ShrinkStreams, OneCodeGivesOneByte) {
    EXPECT_EQ(asText(unshrink(packCodes(nineBit({'Z'}))).output), "Z");
}

TEST(ShrinkStreams, CodeAboutToBeDefinedIsThePreviousStringAndItsFirstByte) {
    // A, B (257 = AB), 257 (258 = BA), 259 before it exists: AB + A, which becomes 259; then
    // 259 and 258 as defined entries.
    Bytes stream = packCodes(nineBit({'A', 'B', 257, 259, 259, 258}));
    EXPECT_EQ(asText(unshrink(stream).output), "A" "B" "AB" "ABA" "ABA" "BA");
}

TEST(ShrinkStreams, GrowCommandsWidenTheCodesUpTo13Bits) {
    Codes codes = {{'A', 9}};
    for (int width = 9; width < 13; ++width) {
        codes.push_back({256, width});
        codes.push_back({1, width});
        codes.push_back({static_cast<uint16_t>('B' + width - 9), width + 1});
    }
    codes.push_back({257, 13});  // 257 = AB
    EXPECT_EQ(asText(unshrink(packCodes(codes)).output), "ABCDEAB");
}

TEST(ShrinkStreams, OtherCommandsAreIgnored) {
    for (uint16_t command : {0, 3, 7, 256, 511}) {
        SCOPED_TRACE(command);
        // The width stays 9 and 257 is still the entry AB.
        Bytes stream = packCodes(nineBit({'A', 256, command, 'B', 257}));
        EXPECT_EQ(asText(unshrink(stream).output), "ABAB");
    }
}

TEST(ShrinkStreams, ControlSequencesInARowAreAllCarriedOut) {
    // A, B (257 = AB); grow to 10 bits; clear, which frees 257; C defines 257 = BC.
    Codes codes = nineBit({'A', 'B', 256, 1});
    codes.insert(codes.end(), {{256, 10}, {2, 10}, {'C', 10}, {257, 10}});
    EXPECT_EQ(asText(unshrink(packCodes(codes)).output), "ABCBC");
}

TEST(ShrinkStreams, PartialClearFreesOnlyEntriesThatAreNoPrefix) {
    // x, 257 (257 = xx, sent before it exists), x (258 = 257 + x), y (259 = x + y): next free 260.
    // The clear keeps 257, the prefix of 258, and frees 258 and 259. Then z defines 258 = yz and
    // w defines 259 = zw.
    Bytes stream = packCodes(nineBit({'x', 257, 'x', 'y', 256, 2, 'z', 'w', 257, 258, 259}));
    EXPECT_EQ(asText(unshrink(stream).output), "x" "xx" "x" "y" "z" "w" "xx" "yz" "zw");
}

TEST(ShrinkStreams, EntryOnAFreedPrefixTakesThePrefixsNewString) {
    // x defines 257 = 300 + x while 300 is free; the next 43 literals define 258 to 300, the last
    // as the two literals before it. 257 is then those two literals followed by x, not what 300
    // stood for before the clear.
    std::string expected;
    Codes codes = clearedFullDictionary(expected);
    codes.push_back({'x', 9});
    expected += 'x';
    for (int k = 0; k < 43; ++k) {
        char literal = static_cast<char>('A' + k % 26);
        codes.push_back({static_cast<uint8_t>(literal), 9});
        expected += literal;
    }
    codes.insert(codes.end(), {{257, 9}, {'z', 9}});
    expected += expected.substr(expected.size() - 2) + "x" + "z";
    EXPECT_EQ(asText(unshrink(packCodes(codes)).output), expected);
}

TEST(ShrinkStreams, StringAcrossTheFlushPointIsSplitWithoutLossOrRepeat) {
    // P, Q, 257, R, 259, S, 261, T leave 263 = PQRST after 14 bytes of output; literals then
    // bring the output to `before` bytes, and 263 follows.
    const std::string head = "P" "Q" "PQ" "R" "PQR" "S" "PQRS" "T";
    for (size_t before : {8186u, 8187u, 8188u, 8190u, 8191u, 8192u}) {
        SCOPED_TRACE(before);
        Codes codes = nineBit({'P', 'Q', 257, 'R', 259, 'S', 261, 'T'});
        std::string expected = head;
        for (size_t i = head.size(); i < before; ++i) {
            char c = static_cast<char>('a' + i % 23);
            codes.push_back({static_cast<uint16_t>(c), 9});
            expected += c;
        }
        codes.push_back({263, 9});
        for (char c : std::string("!tail")) codes.push_back({static_cast<uint16_t>(c), 9});
        expected += "PQRST!tail";
        Bytes stream = packCodes(codes);

        DecodeResult r = unshrink(stream);
        EXPECT_EQ(asText(r.output), expected);
        EXPECT_EQ(r.crc, crc32Of(bytesOf(expected)));

        // Exactly one pause, when the 8192nd byte was stored (the string that crosses the
        // window's end is split there); the rest is in the window at the end.
        std::vector<std::string> windows = windowsAtEachPause(stream);
        ASSERT_EQ(windows.size(), 2u);
        EXPECT_EQ(windows[0], expected.substr(0, zex::WINDOW_SIZE));
        EXPECT_EQ(windows[1], expected.substr(zex::WINDOW_SIZE));
    }
}

// ---------------------------------------------------------------------------------------------
// Damaged data

TEST(ShrinkDamaged, GrowBeyond13BitsEndsDecoding) {
    Codes codes = {{'A', 9}};
    for (int width = 9; width < 13; ++width) {
        codes.push_back({256, width});
        codes.push_back({1, width});
        codes.push_back({static_cast<uint16_t>('B' + width - 9), width + 1});
    }
    codes.insert(codes.end(), {{256, 13}, {1, 13}, {'F', 13}, {'G', 13}});
    EXPECT_EQ(asText(unshrink(packCodes(codes)).output), "ABCDE");
}

TEST(ShrinkDamaged, EntryThatIsItsOwnPrefixEndsDecoding) {
    // 258 arrives while the next free code is 257: aa, defining 257; the next free code is then
    // 258 and the previous code 258, so b defines 258 with itself as prefix. Sending 258 walks
    // that chain without end.
    Bytes stream = packCodes(nineBit({'a', 258, 'b', 258, 'c', 'd'}));
    EXPECT_EQ(asText(unshrink(stream).output), "aaab");
}

TEST(ShrinkDamaged, EntryMadeItsOwnPrefixAfterAClearEndsDecoding) {
    // After the clear: q defines 257; 259, free, gives qq and defines 258, so 259 is the previous
    // code when it becomes the next free code; r then defines 259 with itself as prefix. 259 had
    // been two literals before the clear; now walking it has no end.
    std::string expected;
    Codes codes = clearedFullDictionary(expected);
    codes.insert(codes.end(), {{'q', 9}, {259, 9}, {'r', 9}, {259, 9}, {'s', 9}});
    expected += "q" "qq" "r";
    EXPECT_EQ(asText(unshrink(packCodes(codes)).output), expected);
}

TEST(ShrinkDamaged, PrefixLeftOutsideTheTableEndsDecoding) {
    // 300 is sent while free and becomes the prefix of 258; the clear then takes the free mark
    // off 300, whose prefix becomes 0x7FFF. Walking 300 must stop there, not index with it.
    Bytes stream = packCodes(nineBit({'a', 300, 'b', 256, 2, 300, 'c'}));
    EXPECT_EQ(asText(unshrink(stream).output), "aaab");
}

TEST(ShrinkDamaged, RandomStreamsDecodeTheSameWayEveryTime) {
    Rng rng{77};
    std::vector<Bytes> streams;
    streams.reserve(4000);
    for (int i = 0; i < 2500; ++i) streams.push_back(randomBytes(1 + rng.below(400), 1000 + i));
    // Code streams built to reach the control paths, free codes and the upper code range.
    for (int i = 0; i < 1500; ++i) streams.push_back(randomCodeStream(rng));

    std::vector<DecodeResult> first;
    first.reserve(streams.size());
    for (const Bytes& s : streams) first.push_back(unshrink(s));
    // Decode again in the other order, with garbage in the work area and the tables.
    for (size_t i = streams.size(); i-- > 0;) {
        MemberStream member{1, 0, streams[i], 0, static_cast<int>(i % 512), {}};
        DecodeOutcome again = decodeMemberStream(member, zex::DecoderForm::FAST, i + 5);
        ASSERT_TRUE(again.output == first[i].output) << "stream " << i;
        ASSERT_EQ(again.crc, first[i].crc) << "stream " << i;
    }
}
