// SPDX-License-Identifier: MIT
// The fast Shrink decoder against the plain one: both run over the same member data, lent in the
// same blocks, and must leave the same output, CRC, bit reader and input position.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "tools/assertions.h"
#include "tools/corpus_reader.h"
#include "tools/shrink_encoder.h"
#include "tools/shrink_samples.h"
#include "tools/test_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Where the member's data lies in the file: `offset` bytes into it (so that the 512-byte blocks
// break the data at different points), followed by `after`, the bytes an archive would hold next.
struct Placement {
    unsigned offset = 0;
    Bytes after;
};

MemberStream shrunkMember(const Bytes& stream, const Placement& place) {
    return MemberStream{1, 0, stream, 0, static_cast<int>(place.offset), place.after};
}

std::vector<Bytes> corpusShrunkStreams() {
    std::vector<Bytes> streams;
    std::map<std::string, bool> seen;
    for (const CorpusMember& row : readCorpusManifest()) {
        if (row.method != 1 || seen[row.archive]) continue;
        seen[row.archive] = true;
        for (RawMember& m : readRawMembers(readWholeFile(corpusPath(row.archive))))
            if (m.method == 1) streams.push_back(std::move(m.compressed));
    }
    return streams;
}

// A code stream over a full dictionary: a literal, grows to 13 bits, then literals and codes
// already defined until every code from 257 to 8191 is in use; then one to three clears, each
// followed by literals, low codes (which a clear frees and the next entries take again) and codes
// from anywhere, many of them free.
Bytes fullDictionaryCodeStream(Rng& rng) {
    std::vector<std::pair<uint16_t, int>> codes = {{static_cast<uint16_t>(rng.below(256)), 9}};
    for (int width = 9; width < 13; ++width) codes.insert(codes.end(), {{256, width}, {1, width}});
    for (unsigned defined = 257; defined < 8192; ++defined) {
        bool literal = defined == 257 || rng.below(4) != 0;
        codes.push_back({static_cast<uint16_t>(literal ? rng.below(256) : 257 + rng.below(defined - 257)), 13});
    }
    for (uint32_t clears = 1 + rng.below(3); clears > 0; --clears) {
        codes.insert(codes.end(), {{256, 13}, {2, 13}});
        for (uint32_t n = rng.below(9000); n > 0; --n) {
            uint32_t kind = rng.below(10);
            uint32_t code = kind < 6 ? rng.below(256) : kind < 8 ? 257 + rng.below(300) : 257 + rng.below(8192 - 257);
            codes.push_back({static_cast<uint16_t>(code), 13});
        }
    }
    return packCodes(codes);
}

// A full dictionary that holds an entry whose prefix lies outside the table: 300, sent while free,
// becomes the prefix of 258, and the clear of part of the dictionary that follows leaves 300 out
// of the map with that prefix. The codes grow to 13 bits, and literals and codes already defined
// (300 aside, whose walk would end the member) fill every other code; then the whole dictionary
// is cleared with 300 in it. Literals follow, each after a code from anywhere or from the top,
// where the entries made last lie and the clear freed most.
Bytes fullDictionaryWithAPrefixOutsideTheTable(Rng& rng) {
    std::vector<std::pair<uint16_t, int>> codes = {{'a', 9}, {300, 9}, {'b', 9}, {256, 9}, {2, 9}};
    for (int width = 9; width < 13; ++width) codes.insert(codes.end(), {{256, width}, {1, width}});
    for (unsigned defined = 257; defined < 8192; ++defined) {
        if (defined == 300) continue;
        uint32_t code = defined == 257 || rng.below(4) != 0 ? rng.below(256) : 257 + rng.below(defined - 257);
        codes.push_back({static_cast<uint16_t>(code == 300 ? 'c' : code), 13});
    }
    codes.insert(codes.end(), {{256, 13}, {2, 13}});
    for (uint32_t n = rng.below(1500); n > 0; --n) {
        uint32_t code = rng.below(2) != 0 ? 257 + rng.below(8192 - 257) : 8191 - rng.below(64);
        codes.insert(codes.end(), {{static_cast<uint16_t>(rng.below(256)), 13}, {static_cast<uint16_t>(code), 13}});
    }
    return packCodes(codes);
}

const ShrinkEncoderOptions CLEAR_CHOICES[] = {
    {true, 0},     // clear when full
    {true, 97},    // clear often, over part of the dictionary
    {true, 2900},  // clear rarely, with defined codes above the cleared range
    {false, 0},    // never clear: the dictionary stays full
};

}  // namespace

TEST(ShrinkEquivalence, FastFormMatchesPlainOnRoundTripInputs) {
    Rng rng{3};
    std::vector<std::pair<std::string, Bytes>> inputs;
    for (ShrinkSample& s : roundTripSamples()) inputs.push_back({s.name, std::move(s.data)});
    for (const auto& [name, data] : inputs) {
        for (const ShrinkEncoderOptions& options : CLEAR_CHOICES) {
            SCOPED_TRACE(name + ", clear every " + std::to_string(options.clearEvery) +
                         (options.clearWhenFull ? ", when full" : ", never when full"));
            Placement place{rng.below(512), randomBytes(rng.below(4), rng.next())};
            DecodeOutcome ours;
            ASSERT_TRUE(sameForms(shrunkMember(shrinkEncode(data, options), place), rng.next(), &ours));
            // Both decoders produce the data, not merely the same thing.
            expectSameBytes(ours.output, data);
        }
    }
}

TEST(ShrinkEquivalence, FastFormMatchesPlainOnCorpusMembers) {
    std::vector<Bytes> streams = corpusShrunkStreams();
    ASSERT_FALSE(streams.empty());
    Rng rng{4};
    for (size_t i = 0; i < streams.size(); ++i) {
        Placement place{rng.below(512), randomBytes(30, rng.next())};
        ASSERT_TRUE(sameForms(shrunkMember(streams[i], place), rng.next())) << "corpus member " << i;
    }
}

TEST(ShrinkEquivalence, FastFormMatchesPlainOnDamagedStreams) {
    std::vector<Bytes> bases = corpusShrunkStreams();
    for (const ShrinkEncoderOptions& options : CLEAR_CHOICES) {
        bases.push_back(shrinkEncode(textLike(40000, 41), options));
        Bytes mixed = randomBytes(3000, 42);
        Bytes text = textLike(20000, 43);
        mixed.insert(mixed.end(), text.begin(), text.end());
        bases.push_back(shrinkEncode(mixed, options));
    }
    bases.push_back(shrinkEncode(Bytes(50000, 'z')));

    Rng rng{5};
    for (int i = 0; i < 3000; ++i) {
        Bytes stream = bases[rng.below(static_cast<uint32_t>(bases.size()))];
        uint32_t kind = rng.below(4);
        if (kind != 1) {  // flipped bytes
            for (uint32_t n = 1 + rng.below(4); n > 0 && !stream.empty(); --n)
                stream[rng.below(static_cast<uint32_t>(stream.size()))] ^= static_cast<uint8_t>(1 + rng.below(255));
        }
        if (kind >= 1) {  // cut short
            stream.resize(rng.below(static_cast<uint32_t>(stream.size()) + 1));
        }
        if (kind == 3) {  // a random tail after the cut
            Bytes tail = randomBytes(1 + rng.below(600), rng.next());
            stream.insert(stream.end(), tail.begin(), tail.end());
        }
        Placement place{rng.below(512), randomBytes(rng.below(5), rng.next())};
        ASSERT_TRUE(sameForms(shrunkMember(stream, place), rng.next())) << "damaged stream " << i << ", kind " << kind;
    }
    // Full dictionaries cleared, with free codes sent and entries made on them.
    for (int i = 0; i < 150; ++i) {
        Placement place{rng.below(512), randomBytes(rng.below(5), rng.next())};
        ASSERT_TRUE(sameForms(shrunkMember(fullDictionaryCodeStream(rng), place), rng.next()))
            << "full dictionary stream " << i;
    }
    for (int i = 0; i < 20; ++i) {
        Placement place{rng.below(512), randomBytes(rng.below(5), rng.next())};
        ASSERT_TRUE(sameForms(shrunkMember(fullDictionaryWithAPrefixOutsideTheTable(rng), place), rng.next()))
            << "full dictionary with a prefix outside the table " << i;
    }
    // Noise, and code streams that reach the control paths and free codes.
    for (int i = 0; i < 2000; ++i) {
        Bytes stream = i % 2 ? randomCodeStream(rng) : randomBytes(1 + rng.below(700), rng.next());
        Placement place{rng.below(512), randomBytes(rng.below(5), rng.next())};
        ASSERT_TRUE(sameForms(shrunkMember(stream, place), rng.next())) << "random stream " << i;
    }
}
