// SPDX-License-Identifier: MIT
// One decoder object used for member after member, in every order of methods: what a member
// decodes to must not depend on what the decoder decoded before, nor on a member whose writer
// stopped it halfway. (The Shrink decoder keeps records of its strings from member to member and
// the decoders share their tables, so this is where a stale table would show.)

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "tools/corpus_reader.h"
#include "tools/member_io.h"
#include "zex/zex.h"

namespace {

struct Decoded {
    int code;
    std::vector<uint8_t> output;
    uint32_t crc;
};

// Stops at the first chunk.
int stopAtOnce(void*, const unsigned char*, size_t) { return 1; }

Decoded decodeWith(zex_decoder* decoder, const RawMember& m, zex_write_fn write = appendOutput) {
    zex_member member{m.method, m.flags, static_cast<uint32_t>(m.compressed.size()), m.uncompressedSize, m.crc32};
    // 700 bytes at a time, so that every member crosses chunk ends.
    ChunkLender lender{m.compressed.data(), m.compressed.size(), 700, 0};
    Decoded d;
    zex_result result;
    d.code = zex_decode(decoder, &member, lendChunks, &lender, write, &d.output, &result);
    d.crc = result.crc32;
    return d;
}

TEST(DecoderReuse, MembersDecodeTheSameWhateverCameBefore) {
    std::vector<RawMember> members;
    std::map<std::string, bool> seen;
    for (const CorpusMember& row : readCorpusManifest()) {
        if (seen[row.archive]) continue;
        seen[row.archive] = true;
        for (RawMember& m : readRawMembers(readWholeFile(corpusPath(row.archive))))
            if (m.method <= 6 && m.compressed.size() < 400000) members.push_back(std::move(m));
    }
    std::map<int, int> methods;
    for (const RawMember& m : members) ++methods[m.method];
    for (int method = 0; method <= 6; ++method) ASSERT_GT(methods[method], 0) << "method " << method;

    // Each member alone, with a decoder of its own.
    std::vector<Decoded> alone;
    for (const RawMember& m : members) {
        zex_decoder* fresh = zex_decoder_new();
        ASSERT_NE(fresh, nullptr);
        alone.push_back(decodeWith(fresh, m));
        zex_decoder_free(fresh);
        EXPECT_EQ(alone.back().code, ZEX_OK);
    }

    // The same members through one decoder, in shuffled orders, with stopped members between.
    zex_decoder* shared = zex_decoder_new();
    ASSERT_NE(shared, nullptr);
    std::mt19937 rng(7);
    for (int round = 0; round < 3; ++round) {
        std::vector<size_t> order(members.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        for (size_t i : order) {
            if (rng() % 4 == 0) {
                const RawMember& other = members[rng() % members.size()];
                Decoded stopped = decodeWith(shared, other, stopAtOnce);
                if (other.uncompressedSize > 0) {
                    EXPECT_EQ(stopped.code, ZEX_STOPPED);
                }
            }
            Decoded again = decodeWith(shared, members[i]);
            ASSERT_EQ(again.code, alone[i].code) << "member " << i << ", round " << round;
            ASSERT_TRUE(again.output == alone[i].output) << "member " << i << ", round " << round;
            ASSERT_EQ(again.crc, alone[i].crc) << "member " << i << ", round " << round;
        }
    }
    zex_decoder_free(shared);
}

}  // namespace
