// The production Reduce decoder against the reference decoder (tests/tools/reduce_reference.cpp):
// for every input, valid or damaged, both must leave the same output, CRC, bit reader state and
// input position. Members start at offsets all over the input block, with unrelated bytes behind
// them, so that the data crosses block boundaries at either parity and a read past the member's
// data would show.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "archive/input_buffer.h"
#include "archive/zip_records.h"
#include "decode/bit_reader.h"
#include "decode/decoders.h"
#include "decode/work_area.h"
#include "output/output_sink.h"
#include "run/options.h"
#include "tools/corpus_reader.h"
#include "tools/memory_archive.h"
#include "tools/reduce_encoder.h"
#include "tools/reduce_reference.h"

namespace {

struct MemberInput {
    int method;
    std::vector<uint8_t> compressed;
    uint32_t uncompressedSize;
    int offset;                    // where the member's data starts in the archive, 0 to 511
    std::vector<uint8_t> behind;   // the archive's bytes after the member's data
};

struct MemberRun {
    std::vector<uint8_t> output;
    uint32_t crc;
    bool inputExhausted;
    uint16_t bitBuffer;
    int16_t bitCount;
    int32_t compressedLeft;
    int32_t inputPosition;
    bool operator==(const MemberRun&) const = default;
};

MemberRun runMember(const MemberInput& m, bool reference) {
    std::vector<uint8_t> archive(static_cast<size_t>(m.offset), 0x5A);
    archive.insert(archive.end(), m.compressed.begin(), m.compressed.end());
    archive.insert(archive.end(), m.behind.begin(), m.behind.end());
    openMemoryArchive(archive);
    if (!archive.empty() && !seekInput(m.offset)) abort();
    archiveInput.compressedLeft = static_cast<int32_t>(m.compressed.size());
    localHeader.method = static_cast<uint16_t>(m.method);
    localHeader.flags = 0;
    localHeader.uncompressedSize = m.uncompressedSize;
    int output = memfd_create("zex-output", 0);
    if (output < 0) abort();

    // Whatever an earlier member left in the work area must not matter.
    for (size_t i = 0; i < sizeof(decoderWorkArea.bytes); ++i) decoderWorkArea.bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    resetBitReader();
    resetSink();
    outputSink.outputHandle = output;
    if (reference) runReduceReference();
    else runReduceDecoder();
    MemberRun run;
    run.inputExhausted = bitReader.inputExhausted;
    run.bitBuffer = bitReader.bitBuffer;
    run.bitCount = bitReader.bitCount;
    run.compressedLeft = archiveInput.compressedLeft;
    run.inputPosition = inputPosition();
    finishSink();
    run.crc = ~outputSink.runningCrc;

    off_t size = lseek(output, 0, SEEK_END);
    run.output.resize(static_cast<size_t>(size));
    if (size > 0 && pread(output, run.output.data(), static_cast<size_t>(size), 0) != size) abort();
    close(output);
    outputSink.outputHandle = -1;
    closeMemoryArchive();
    return run;
}

// Runs both decoders; true when they agree. On a difference, says where.
::testing::AssertionResult sameAsReference(const MemberInput& m) {
    MemberRun expected = runMember(m, true);
    MemberRun actual = runMember(m, false);
    if (actual == expected) return ::testing::AssertionSuccess();
    size_t firstDifference = 0;
    while (firstDifference < actual.output.size() && firstDifference < expected.output.size() &&
           actual.output[firstDifference] == expected.output[firstDifference])
        ++firstDifference;
    return ::testing::AssertionFailure()
           << "method " << m.method << ", " << m.compressed.size() << " compressed bytes at offset " << m.offset
           << ", size " << m.uncompressedSize << ": output " << actual.output.size() << " bytes (reference "
           << expected.output.size() << "), first difference at " << firstDifference << "; exhausted "
           << actual.inputExhausted << " (" << expected.inputExhausted << "), bit buffer " << actual.bitBuffer << "/"
           << actual.bitCount << " (" << expected.bitBuffer << "/" << expected.bitCount << "), compressed left "
           << actual.compressedLeft << " (" << expected.compressedLeft << "), input position "
           << actual.inputPosition << " (" << expected.inputPosition << ")";
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(ReduceEquivalence, RoundTripInputsDecodeAsTheReferenceDoes) {
    std::mt19937 rng(5);
    for (const ReduceRoundTripInput& input : reduceRoundTripInputs()) {
        for (int factor = 1; factor <= 4; ++factor) {
            for (int maxFollowers : {63, 2, 0}) {
                SCOPED_TRACE(input.name + ", factor " + std::to_string(factor) + ", sets of up to " +
                             std::to_string(maxFollowers));
                MemberInput m{factor + 1, reduceEncode(input.data, factor, maxFollowers),
                              static_cast<uint32_t>(input.data.size()), static_cast<int>(rng() % 512),
                              reduceRandomBytes(rng() % 40, rng())};
                EXPECT_TRUE(sameAsReference(m));
            }
        }
    }
}

TEST(ReduceEquivalence, CorpusMembersDecodeAsTheReferenceDoes) {
    std::map<int, int> comparedByMethod;
    for (const CorpusMember& row : readCorpusManifest()) {
        if (row.method < 2 || row.method > 5) continue;
        std::vector<RawMember> members = readRawMembers(readWholeFile(corpusPath(row.archive)));
        ASSERT_LT(static_cast<size_t>(row.index), members.size());
        const RawMember& raw = members[static_cast<size_t>(row.index)];
        for (int offset : {0, 1, 510, 511}) {
            SCOPED_TRACE(row.archive + " " + row.name + " at offset " + std::to_string(offset));
            MemberInput m{raw.method, raw.compressed, raw.uncompressedSize, offset, {0x50, 0x4B, 0x03, 0x04}};
            EXPECT_EQ(runMember(m, false).crc, row.crc32);
            EXPECT_TRUE(sameAsReference(m));
        }
        ++comparedByMethod[row.method];
    }
    for (int method = 2; method <= 5; ++method) EXPECT_GT(comparedByMethod[method], 0) << "method " << method;
}

// Damaged streams of every kind: noise, well-formed sets followed by noise, valid streams with
// bytes changed, cut short, or cut and continued with noise; sizes that are right, short, long or
// the largest there is.
TEST(ReduceEquivalence, DamagedStreamsDecodeAsTheReferenceDoes) {
    std::mt19937 rng(2024);
    std::vector<std::vector<uint8_t>> valid;
    std::vector<uint32_t> validSizes;
    for (int factor = 1; factor <= 4; ++factor) {
        for (int maxFollowers : {63, 5, 0}) {
            std::vector<uint8_t> data = concat(reduceTextBytes(14000, static_cast<uint32_t>(factor)),
                                               reduceRandomBytes(1500, static_cast<uint32_t>(maxFollowers)));
            data = concat(data, std::vector<uint8_t>(600, 144));
            data = concat(data, reduceTextBytes(3000, 99));
            valid.push_back(reduceEncode(data, factor, maxFollowers));
            validSizes.push_back(static_cast<uint32_t>(data.size()));
        }
    }
    for (int i = 0; i < 3000; ++i) {
        MemberInput m;
        m.method = 2 + static_cast<int>(rng() % 4);
        m.offset = static_cast<int>(rng() % 512);
        m.behind = reduceRandomBytes(rng() % 8, rng());
        size_t pick = rng() % valid.size();
        uint32_t rightSize = validSizes[pick];
        switch (i % 6) {
            case 0:  // noise
                m.compressed = reduceRandomBytes(rng() % 1500, rng());
                break;
            case 1: {  // well-formed sets of random contents, then noise
                FollowerSets sets{};
                for (auto& set : sets) set = reduceRandomBytes(rng() % 4 == 0 ? rng() % 64 : rng() % 4, rng());
                ReduceBitWriter w;
                writeFollowerSets(w, sets);
                m.compressed = concat(finishBits(w), reduceRandomBytes(rng() % 4000, rng()));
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
                m.compressed = concat(m.compressed, reduceRandomBytes(rng() % 3000, rng()));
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
        ASSERT_TRUE(sameAsReference(m)) << "sample " << i;
    }
}
