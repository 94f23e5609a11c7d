// SPDX-License-Identifier: MIT
// Salvage of damaged archives: the corpus's real archives and archives of the test encoders,
// damaged by each cause a collection meets, give back every member that the damage left
// intact, byte for byte (SHA-256 against the manifest), with its verdict and evidence; a sound
// archive gives what a plain open gives.

#include <gtest/gtest.h>
#include <zex/zex.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "salvage_support.h"
#include "tools/shrink_encoder.h"
#include "tools/zip_writer.h"

namespace {

struct DamageKind {
    const char* name;
    std::function<std::vector<Damaged>(const std::vector<uint8_t>&, size_t directory)> make;
};

// The damage of each kind that the quick run makes of one archive (the sweep makes more).
const std::vector<DamageKind>& quickDamage() {
    static const std::vector<DamageKind> kinds = {
        {"stub and junk",
         [](const std::vector<uint8_t>& in, size_t) {
             std::vector<uint8_t> stub(1536, 0x90);
             memcpy(stub.data(), "MZ", 2);
             return std::vector<Damaged>{wrapped(in, stub, std::vector<uint8_t>(700, 0x1A))};
         }},
        {"cut central directory",
         [](const std::vector<uint8_t>& in, size_t directory) {
             return std::vector<Damaged>{truncated(in, directory),
                                         truncated(in, directory + (in.size() - directory) / 2)};
         }},
        {"truncation",
         [](const std::vector<uint8_t>& in, size_t) {
             std::vector<Damaged> out;
             for (size_t at = 512; at < in.size(); at += 512 * (in.size() / 512 / 3 + 1))
                 out.push_back(truncated(in, at));
             return out;
         }},
        {"zeroed sector",
         [](const std::vector<uint8_t>& in, size_t) {
             std::vector<Damaged> out;
             for (size_t at = 0; at < in.size(); at += 512 * (in.size() / 512 / 3 + 1))
                 out.push_back(zeroed(in, at, 512));
             return out;
         }},
        {"text received",
         [](const std::vector<uint8_t>& in, size_t) { return std::vector<Damaged>{textReceived(in)}; }},
        {"text sent", [](const std::vector<uint8_t>& in, size_t) { return std::vector<Damaged>{textSent(in)}; }},
    };
    return kinds;
}

// The methods the library decodes are 0 to 6 (README); others cannot be proven by salvage.
bool decodedHere(const CorpusMember& m) { return m.method <= 6 && (m.flags & 1) == 0; }

size_t directoryOffset(const std::vector<uint8_t>& bytes) {
    zex_archive* a = nullptr;
    EXPECT_EQ(zex_archive_open_memory(bytes.data(), bytes.size(), 0, &a), ZEX_OK);
    size_t commentSize = 0;
    zex_archive_comment(a, &commentSize);
    zex_archive_close(a);
    return zex::decodeEndRecord(&bytes.at(bytes.size() - END_RECORD_SIZE - commentSize)).directoryOffset;
}

// Every member whose bytes the damage left alone comes back whole and recovered.
TEST(Salvage, CorpusDamageGivesBackEveryIntactMember) {
    for (const auto& [archive, members] : corpusByArchive()) {
        SCOPED_TRACE(archive);
        std::vector<uint8_t> whole = readWholeFile(corpusPath(archive));
        std::vector<MemberRange> ranges = memberRanges(whole);
        ASSERT_EQ(ranges.size(), members.size());
        for (const DamageKind& kind : quickDamage()) {
            SCOPED_TRACE(kind.name);
            std::vector<Damaged> damaged = kind.make(whole, directoryOffset(whole));
            for (size_t n = 0; n < damaged.size(); ++n) {
                SCOPED_TRACE(n);
                SalvageResult r = salvageOpen(damaged[n].bytes, n % 2 == 0 ? Form::MEMORY : Form::READER);
                ASSERT_EQ(r.code, ZEX_OK);
                for (size_t i = 0; i < members.size(); ++i) {
                    const CorpusMember& m = members[i];
                    if (!untouched(damaged[n], ranges[i].header, ranges[i].end)) continue;
                    SCOPED_TRACE(m.name);
                    const Salvaged* s = salvagedMember(r, m.name, m.crc32, m.sha256);
                    ASSERT_NE(s, nullptr);
                    if (!decodedHere(m)) {
                        EXPECT_EQ(s->info.verdict, ZEX_SALVAGE_UNCHECKED);
                        continue;
                    }
                    EXPECT_EQ(s->info.verdict, ZEX_SALVAGE_RECOVERED);
                    EXPECT_EQ(s->streamCode, ZEX_OK);
                    EXPECT_EQ(sha256Hex(s->output), m.sha256);
                    EXPECT_EQ(s->info.good_size, m.size);
                }
            }
        }
    }
}

// A sound archive salvaged is the archive a plain open gives: the same entries, each recovered
// where its central header says.
TEST(Salvage, SoundArchiveIsThePlainOne) {
    for (const auto& [archive, members] : corpusByArchive()) {
        SCOPED_TRACE(archive);
        std::vector<uint8_t> whole = readWholeFile(corpusPath(archive));
        Opened plain = openArchive(whole, Form::MEMORY);
        ASSERT_EQ(plain.code, ZEX_OK);
        for (Form form : BOTH_FORMS) {
            SalvageResult r = salvageOpen(whole, form);
            ASSERT_EQ(r.code, ZEX_OK);
            ASSERT_EQ(r.members.size(), zex_archive_count(plain.archive.get()));
            for (size_t i = 0; i < r.members.size(); ++i) {
                zex_entry e;
                zex_archive_entry(plain.archive.get(), i, &e);
                EXPECT_EQ(r.members[i].name, std::string(e.raw_name, e.raw_name + e.raw_name_size));
                EXPECT_EQ(r.members[i].info.header_offset, e.local_header_offset);
                if (!decodedHere(members[i])) {
                    EXPECT_EQ(r.members[i].info.verdict, ZEX_SALVAGE_UNCHECKED);
                    continue;
                }
                EXPECT_EQ(r.members[i].info.verdict, ZEX_SALVAGE_RECOVERED);
                EXPECT_EQ(sha256Hex(r.members[i].output), members[i].sha256);
            }
        }
    }
}

}  // namespace
