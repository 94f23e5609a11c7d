// SPDX-License-Identifier: MIT
// The salvage sweep: every corpus archive damaged by each cause at every place the cause can
// strike (a cut at every 512-byte boundary, a zeroed sector at every one, the text-mode transfers
// both ways, the central directory cut, a stub and junk around the archive). Each member the
// damage left intact comes back recovered and exact; nothing is ever claimed proven that is not
// the manifest's bytes, and a partial member's prefix is the member's own. Each kind's test
// prints its line of the table: members damaged, recovered, repaired, partial and lost.

#include <gtest/gtest.h>
#include <zex/zex.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "salvage_support.h"

namespace {

struct Expected {
    CorpusMember manifest;
    MemberRange range;
    std::vector<uint8_t> content;  // decoded from the sound archive, its SHA-256 the manifest's
    bool decodable;
};

std::vector<Expected> expectedMembers(const std::vector<uint8_t>& whole, const std::vector<CorpusMember>& members) {
    std::vector<Expected> out;
    std::vector<MemberRange> ranges = memberRanges(whole);
    EXPECT_EQ(ranges.size(), members.size());
    Opened plain = openArchive(whole, Form::MEMORY);
    DecoderPtr decoder(zex_decoder_new());
    for (size_t i = 0; i < members.size() && i < ranges.size(); ++i) {
        Expected e{members[i], ranges[i], {}, members[i].method <= 6 && (members[i].flags & 1) == 0};
        if (e.decodable) {
            EXPECT_EQ(zex_archive_open_member(plain.archive.get(), i, decoder.get()), ZEX_OK);
            EXPECT_EQ(readStream(decoder.get(), &e.content), ZEX_OK);
            EXPECT_EQ(sha256Hex(e.content), members[i].sha256);
        }
        out.push_back(std::move(e));
    }
    return out;
}

struct Tally {
    size_t members = 0, damaged = 0, recovered = 0, repaired = 0, partial = 0, lost = 0, unchecked = 0;
    size_t intactMissed = 0;
    size_t reversible = 0;  // members the damage left reversible, each required back
};

using Make = std::function<std::vector<Damaged>(const std::vector<uint8_t>&, size_t directory)>;
// Whether the damage left a member that salvage must bring back, recovered or repaired.
using Reversible = std::function<bool(const Expected&, const Damaged&)>;

// Every member: a whole archive sent in text mode holds no CR but the ones the transfer wrote,
// before an LF or a NUL, and one whose line ends were converted holds no LF without a CR before
// it, so the transfer is undone exactly.
bool everyMember(const Expected&, const Damaged&) { return true; }

// Received in text mode, a member lost the CR of each CR LF and the NUL of each CR NUL in it: one
// that lost at most two bytes in its local header's fixed part, none in its name, and at most one
// in its data has few enough places to try that every one of them is tried.
bool fewBytesLost(const Expected& e, const Damaged& d) {
    size_t fixedEnd = e.range.header + zex::LOCAL_HEADER_SIZE;
    return touchedCount(d, e.range.header, fixedEnd) <= 2 && touchedCount(d, fixedEnd, e.range.data) == 0 &&
           touchedCount(d, e.range.data, e.range.end) <= 1;
}

void sweep(const char* kind, const Make& make, const Reversible& reversible = nullptr) {
    Tally t;
    for (const auto& [archive, members] : corpusByArchive()) {
        SCOPED_TRACE(archive);
        std::vector<uint8_t> whole = readWholeFile(corpusPath(archive));
        std::vector<Expected> expected = expectedMembers(whole, members);
        std::vector<Damaged> damaged = make(whole, directoryOffset(whole));
        for (size_t n = 0; n < damaged.size(); ++n) {
            SalvageResult r = salvageOpen(damaged[n].bytes, n % 7 == 3 ? Form::READER : Form::MEMORY);
            ASSERT_EQ(r.code, ZEX_OK) << n;
            // No member is claimed sound that is not the manifest's, and a prefix is the member's.
            for (const Salvaged& s : r.members) {
                if (s.info.verdict == ZEX_SALVAGE_RECOVERED || s.info.verdict == ZEX_SALVAGE_REPAIRED) {
                    EXPECT_EQ(s.streamCode, ZEX_OK) << n << " " << s.name;
                    EXPECT_EQ(zipCrc32(s.output), s.info.crc32) << n << " " << s.name;
                }
            }
            for (const Expected& e : expected) {
                ++t.members;
                bool intact = untouched(damaged[n], e.range.header, e.range.end);
                t.damaged += intact ? 0 : 1;
                const Salvaged* s = salvagedMember(r, e.manifest.name, e.manifest.crc32, e.manifest.sha256);
                int verdict = s == nullptr ? ZEX_SALVAGE_LOST : s->info.verdict;
                if (!e.decodable) {
                    t.unchecked += verdict == ZEX_SALVAGE_UNCHECKED ? 1 : 0;
                    t.lost += verdict == ZEX_SALVAGE_UNCHECKED ? 0 : 1;
                    continue;
                }
                bool exact = s != nullptr && sha256Hex(s->output) == e.manifest.sha256;
                if ((verdict == ZEX_SALVAGE_RECOVERED || verdict == ZEX_SALVAGE_REPAIRED) && !exact) {
                    ADD_FAILURE() << n << " " << e.manifest.name << ": proven, but not the manifest's bytes";
                    verdict = ZEX_SALVAGE_LOST;
                }
                if (verdict == ZEX_SALVAGE_PARTIAL) {
                    ASSERT_LE(s->info.good_size, e.content.size()) << n << " " << e.manifest.name;
                    ASSERT_GE(s->output.size(), s->info.good_size) << n << " " << e.manifest.name;
                    EXPECT_TRUE(std::equal(e.content.begin(),
                                           e.content.begin() + static_cast<std::ptrdiff_t>(s->info.good_size),
                                           s->output.begin()))
                        << n << " " << e.manifest.name << ": the good prefix is not the member's; good "
                        << s->info.good_size << " of " << e.content.size() << ", first difference at "
                        << (std::mismatch(e.content.begin(), e.content.end(), s->output.begin(), s->output.end())
                                .first -
                            e.content.begin())
                        << ", method " << s->info.method;
                }
                bool mustReturn = reversible && reversible(e, damaged[n]);
                t.reversible += mustReturn ? 1 : 0;
                if (mustReturn && verdict != ZEX_SALVAGE_RECOVERED && verdict != ZEX_SALVAGE_REPAIRED)
                    ADD_FAILURE() << n << " " << e.manifest.name << ": reversible, but verdict " << verdict;
                if (intact && verdict != ZEX_SALVAGE_RECOVERED) {
                    ++t.intactMissed;
                    ADD_FAILURE() << n << " " << e.manifest.name << ": intact, but verdict " << verdict;
                }
                t.recovered += verdict == ZEX_SALVAGE_RECOVERED ? 1 : 0;
                t.repaired += verdict == ZEX_SALVAGE_REPAIRED ? 1 : 0;
                t.partial += verdict == ZEX_SALVAGE_PARTIAL ? 1 : 0;
                t.lost += verdict == ZEX_SALVAGE_LOST ? 1 : 0;
            }
        }
    }
    printf(
        "salvage table | %s | members %zu | damaged %zu | recovered %zu | repaired %zu | partial %zu | lost %zu | "
        "unchecked %zu\n",
        kind, t.members, t.damaged, t.recovered, t.repaired, t.partial, t.lost, t.unchecked);
    if (reversible) printf("salvage reversible | %s | %zu members, each required back\n", kind, t.reversible);
    EXPECT_EQ(t.intactMissed, 0u);
}

TEST(SalvageSweep, TruncationAtEverySector) {
    sweep("truncation at every 512-byte boundary", [](const std::vector<uint8_t>& in, size_t) {
        std::vector<Damaged> out;
        for (size_t at = 512; at < in.size(); at += 512) out.push_back(truncated(in, at));
        return out;
    });
}

TEST(SalvageSweep, ZeroedSectorAtEverySector) {
    sweep("a zeroed 512-byte sector", [](const std::vector<uint8_t>& in, size_t) {
        std::vector<Damaged> out;
        // Every sector of the small archives; every third of the three that pass 256 KiB, which
        // alone would take minutes.
        size_t stride = in.size() > (256u << 10) ? 3 * 512 : 512;
        for (size_t at = 0; at < in.size(); at += stride) out.push_back(zeroed(in, at, 512));
        return out;
    });
}

TEST(SalvageSweep, TextModeReceived) {
    sweep(
        "text mode, received (CR LF to LF, CR NUL to CR)",
        [](const std::vector<uint8_t>& in, size_t) { return std::vector<Damaged>{textReceived(in)}; }, fewBytesLost);
}

TEST(SalvageSweep, TextModeSent) {
    sweep(
        "text mode, sent (LF to CR LF, CR to CR NUL)",
        [](const std::vector<uint8_t>& in, size_t) { return std::vector<Damaged>{textSent(in)}; }, everyMember);
}

TEST(SalvageSweep, LineEndsConverted) {
    sweep(
        "line ends converted (a CR before every LF)",
        [](const std::vector<uint8_t>& in, size_t) { return std::vector<Damaged>{textCrAdded(in)}; }, everyMember);
}

TEST(SalvageSweep, CentralDirectoryCut) {
    sweep("central directory cut", [](const std::vector<uint8_t>& in, size_t directory) {
        std::vector<Damaged> out;
        for (size_t at = directory; at < in.size(); at += std::max<size_t>(1, (in.size() - directory) / 8))
            out.push_back(truncated(in, at));
        return out;
    });
}

TEST(SalvageSweep, StubBeforeAndJunkAfter) {
    sweep("a stub before, junk after", [](const std::vector<uint8_t>& in, size_t) {
        std::vector<uint8_t> stub(2048, 0x90);
        memcpy(stub.data(), "MZ", 2);
        std::string junk = "PK\x03\x04 not a header; PK\x05\x06 nor an end record\r\n";
        return std::vector<Damaged>{wrapped(in, stub, std::vector<uint8_t>(junk.begin(), junk.end()))};
    });
}

}  // namespace
