#include <gtest/gtest.h>

#include "decode/bit_reader.h"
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

#include "archive/input_buffer.h"
#include "tools/memory_archive.h"

namespace {

// Runs a sequence of requests over the bytes, through takeBits or through the local form.
struct Trace {
    std::vector<uint16_t> values;
    std::vector<int> counts;
    std::vector<bool> exhausted;
};

Trace traceRequests(const std::vector<uint8_t>& bytes, int32_t memberBytes, const std::vector<int>& requests, bool local) {
    openMemoryArchive(bytes);
    seekInput(0);
    archiveInput.compressedLeft = memberBytes;
    resetBitReader();
    Trace t;
    uint32_t buffer = 0;
    int count = 0;
    for (int n : requests) {
        uint16_t v;
        if (local) {
            v = takeBitsLocal(buffer, count, n);
        } else {
            v = takeBits(n);
            count = bitReader.bitCount;
        }
        t.values.push_back(v);
        t.counts.push_back(count);
        t.exhausted.push_back(bitReader.inputExhausted);
    }
    closeMemoryArchive();
    return t;
}

TEST(BitReader, DeliversBitsLowestFirstAndFlagsTheEndOfTheData) {
    Trace t = traceRequests({0xA5, 0x0F}, 2, {4, 8, 4, 0, 1}, false);
    EXPECT_EQ(t.values, (std::vector<uint16_t>{0x5, 0xFA, 0x0, 0x0, 0x0}));
    EXPECT_EQ(t.exhausted, (std::vector<bool>{false, false, false, false, true}));
    Trace sixteen = traceRequests({0x34, 0x12}, 2, {16}, false);
    EXPECT_EQ(sixteen.values[0], 0x1234);
    Trace none = traceRequests({0x34}, 0, {1}, false);
    EXPECT_TRUE(none.exhausted[0]);
    // One byte and a first request of 9 bits: no flag yet, the count falls below 0; the next
    // request raises the flag. Bits past the end are zero bits.
    Trace one = traceRequests({0xFF, 0xFF}, 1, {9, 3}, false);
    EXPECT_EQ(one.values[0], 0xFF);
    EXPECT_EQ(one.counts[0], -1);
    EXPECT_EQ(one.exhausted, (std::vector<bool>{false, true}));
    EXPECT_EQ(one.values[1], 0);
}

TEST(BitReader, LocalFormMatchesTakeBitsAcrossBlockAndMemberEnds) {
    std::vector<uint8_t> bytes(1500);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    std::vector<int> requests;
    for (int i = 0; i < 1500; ++i) requests.push_back(1 + (i * 7) % 16);
    for (int32_t member : {0, 1, 2, 511, 512, 513, 1025, 1499, 1500, 4000}) {
        Trace a = traceRequests(bytes, member, requests, false);
        Trace b = traceRequests(bytes, member, requests, true);
        EXPECT_EQ(a.values, b.values) << member;
        EXPECT_EQ(a.exhausted, b.exhausted) << member;
    }
}

}  // namespace
