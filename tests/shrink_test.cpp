#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "archive/input_buffer.h"
#include "decode/bit_reader.h"
#include "decode/decoders.h"
#include "decode/work_area.h"
#include "output/output_sink.h"
#include "run/options.h"
#include "run/working_buffers.h"
#include "tools/corpus_reader.h"
#include "tools/decode_harness.h"
#include "tools/shrink_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Codes = std::vector<std::pair<uint16_t, int>>;

// A small generator of our own, so that the data is the same on every platform.
struct Rng {
    uint64_t state;
    uint32_t next() {
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 16);
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes textLike(size_t size, uint64_t seed) {
    static const char* const WORDS[] = {
        "the",      "archive", "member",  "of",     "and",       "a",        "to",     "directory",
        "file",     "is",      "in",      "data",   "extract",   "with",     "for",    "compressed",
        "header",   "name",    "that",    "output", "bytes",     "on",       "by",     "each",
        "disk",     "program", "when",    "it",     "Shrinking", "dictionary", "code", "string",
        "MS-DOS",   "1989",    "PKWARE",  "table",  "window",    "length",   "CRC-32", "size"};
    Rng rng{seed};
    std::string out;
    while (out.size() < size) {
        out += WORDS[rng.below(sizeof(WORDS) / sizeof(WORDS[0]))];
        uint32_t r = rng.below(20);
        out += r == 0 ? ".\r\n" : r == 1 ? ", " : " ";
    }
    out.resize(size);
    return bytesOf(out);
}

Bytes randomBytes(size_t size, uint64_t seed) {
    Rng rng{seed};
    Bytes out(size);
    for (uint8_t& b : out) b = static_cast<uint8_t>(rng.next());
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Text, noise, runs and a repeated binary record: enough to fill the dictionary many times.
Bytes mixedData() {
    Bytes records;
    for (uint32_t i = 0; i < 4000; ++i) {
        uint8_t rec[12] = {0x4D, 0x5A, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0, 0, 0xFF, 0xFF,
                           static_cast<uint8_t>(i * 7), 0x90, 0x90, 0xC3};
        records.insert(records.end(), rec, rec + sizeof(rec));
    }
    return concat({textLike(120000, 1), randomBytes(60000, 2), Bytes(30000, ' '), records,
                   textLike(80000, 3), randomBytes(20000, 4), Bytes(5000, 0), textLike(40000, 5)});
}

DecodeResult unshrink(const Bytes& stream) { return decodeStream(1, 0, stream, 0); }

// Runs the decoder over a stream in test mode and leaves the sink as the decoder left it, without
// the final flush, so that its counts and window can be looked at.
void decodeLeavingSinkOpen(const Bytes& stream) {
    resetRunState();
    if (!allocateWorkingBuffers(false)) abort();
    runOptions.testOnly = 1;
    int input = memfd_create("zex-shrink-test", 0);
    if (input < 0 || write(input, stream.data(), stream.size()) != static_cast<ssize_t>(stream.size())) abort();
    lseek(input, 0, SEEK_SET);
    archiveInput.archiveHandle = input;
    archiveInput.blockStart = -INPUT_BLOCK_SIZE;
    archiveInput.compressedLeft = static_cast<int32_t>(stream.size());
    resetBitReader();
    resetSink();
    runShrinkDecoder();
    close(input);
    archiveInput.archiveHandle = -1;
}

// Literal or small codes, all 9 bits wide.
Codes nineBit(std::initializer_list<uint16_t> codes) {
    Codes out;
    for (uint16_t c : codes) out.push_back({c, 9});
    return out;
}

std::string asText(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Round trips through our own encoder

TEST(ShrinkRoundTrip, EncodedInputsDecodeToTheSameBytes) {
    Bytes allValues;
    for (int round = 0; round < 4; ++round)
        for (int v = 0; v < 256; ++v) allValues.push_back(static_cast<uint8_t>(round % 2 ? 255 - v : v));
    struct Case {
        const char* name;
        Bytes data;
    } cases[] = {
        {"empty", {}},
        {"one byte", {'Q'}},
        {"8191 bytes", textLike(8191, 10)},
        {"8192 bytes", textLike(8192, 11)},
        {"8193 bytes", textLike(8193, 12)},
        {"text", textLike(200000, 13)},
        {"all byte values", allValues},
        {"run of one byte", Bytes(300000, 'A')},
        {"random", randomBytes(65536, 14)},
        {"mixed", mixedData()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes stream = shrinkEncode(c.data);
        DecodeResult r = unshrink(stream);
        EXPECT_EQ(r.output.size(), c.data.size());
        EXPECT_TRUE(r.output == c.data);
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
        EXPECT_EQ(r.output.size(), data.size());
        EXPECT_TRUE(r.output == data);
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

        // Exactly one flush, when the 8192nd byte was stored; the rest waits in the window.
        decodeLeavingSinkOpen(stream);
        EXPECT_EQ(outputSink.flushedCount, WINDOW_SIZE);
        ASSERT_EQ(outputSink.pendingCount, expected.size() - WINDOW_SIZE);
        EXPECT_EQ(~outputSink.runningCrc, crc32Of(bytesOf(expected.substr(0, WINDOW_SIZE))));
        EXPECT_EQ(std::string(outputSink.windowBuffer, outputSink.windowBuffer + outputSink.pendingCount),
                  expected.substr(WINDOW_SIZE));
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

TEST(ShrinkDamaged, PrefixLeftOutsideTheTableEndsDecoding) {
    // 300 is sent while free and becomes the prefix of 258; the clear then takes the free mark
    // off 300, whose prefix becomes 0x7FFF. Walking 300 must stop there, not index with it.
    Bytes stream = packCodes(nineBit({'a', 300, 'b', 256, 2, 300, 'c'}));
    EXPECT_EQ(asText(unshrink(stream).output), "aaab");
}

TEST(ShrinkDamaged, RandomStreamsDecodeTheSameWayEveryTime) {
    Rng rng{77};
    std::vector<Bytes> streams;
    for (int i = 0; i < 2500; ++i) streams.push_back(randomBytes(1 + rng.below(400), 1000 + i));
    // Code streams built to reach the control paths, free codes and the upper code range.
    for (int i = 0; i < 1500; ++i) {
        Codes codes;
        int width = 9;
        int count = 1 + static_cast<int>(rng.below(600));
        for (int k = 0; k < count; ++k) {
            uint32_t kind = rng.below(10);
            uint16_t limit = static_cast<uint16_t>(1u << width);
            if (kind < 4) {
                codes.push_back({static_cast<uint16_t>(rng.below(256)), width});
            } else if (kind < 7) {
                codes.push_back({static_cast<uint16_t>(257 + rng.below(std::min<uint32_t>(limit - 257, 40 + k))), width});
            } else if (kind < 9) {
                uint16_t command = rng.below(4) == 0 ? static_cast<uint16_t>(rng.below(limit)) : static_cast<uint16_t>(1 + rng.below(2));
                codes.push_back({256, width});
                codes.push_back({command, width});
                if (command == 1 && width < 13) ++width;
            } else {
                codes.push_back({static_cast<uint16_t>(rng.below(limit)), width});
            }
        }
        streams.push_back(packCodes(codes));
    }

    std::vector<DecodeResult> first;
    for (const Bytes& s : streams) first.push_back(unshrink(s));
    // Leave garbage in the work area and decode again in the other order.
    Rng garbage{5};
    for (size_t i = streams.size(); i-- > 0;) {
        for (uint8_t& b : decoderWorkArea.bytes) b = static_cast<uint8_t>(garbage.next());
        DecodeResult again = unshrink(streams[i]);
        ASSERT_TRUE(again.output == first[i].output) << "stream " << i;
        ASSERT_EQ(again.crc, first[i].crc) << "stream " << i;
    }
}
