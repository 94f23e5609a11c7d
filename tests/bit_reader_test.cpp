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
