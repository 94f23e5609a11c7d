// SPDX-License-Identifier: MIT
// Salvage of damaged archives: the corpus's real archives and archives of the test encoders,
// damaged by each cause a collection meets, give back every member that the damage left
// intact, byte for byte (SHA-256 against the manifest), with its verdict and evidence; a sound
// archive gives what a plain open gives.

#include <gtest/gtest.h>
#include <zex/zex.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "salvage_support.h"
#include "tools/shrink_encoder.h"
#include "tools/test_bytes.h"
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
                // The evidence says where it was found: in the central directory, its data after
                // its local header's 30 bytes, name and extra field.
                EXPECT_EQ(r.members[i].info.has_central, 1);
                const uint8_t* local = whole.data() + e.local_header_offset;
                EXPECT_EQ(r.members[i].info.data_offset,
                          e.local_header_offset + 30 + (local[26] | local[27] << 8) + (local[28] | local[29] << 8));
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

// Archives the test writer makes, each with one kind of trouble.

std::vector<uint8_t> textBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = static_cast<uint8_t>("etaoin shrdlu\r\n"[(seed >> 16) % 15]);
    }
    return out;
}

ZipMember shrunkMember(const std::string& name, const std::vector<uint8_t>& content) {
    ZipMember m = storedMember(name, content);
    m.method = 1;
    m.data = shrinkEncode(content);
    m.compressedSize = static_cast<uint32_t>(m.data.size());
    m.uncompressedSize = static_cast<uint32_t>(content.size());
    return m;
}

// Flag bit 3: the local header's CRC-32 and sizes are zero and a descriptor follows the data,
// with its signature or without.
ZipMember withDescriptor(ZipMember m, bool signature) {
    std::vector<uint8_t> descriptor;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) descriptor.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    if (signature) put32(zex::DATA_DESCRIPTOR_SIGNATURE);
    put32(m.crc32);
    put32(static_cast<uint32_t>(m.data.size()));
    put32(m.uncompressedSize);
    m.compressedSize = static_cast<uint32_t>(m.data.size());
    m.data.insert(m.data.end(), descriptor.begin(), descriptor.end());
    m.flags = zex::FLAG_DATA_DESCRIPTOR;
    m.localCrc32 = 0;
    m.localCompressedSize = 0;
    m.localUncompressedSize = 0;
    return m;
}

const Salvaged* byName(const SalvageResult& r, const std::string& name) {
    for (const Salvaged& s : r.members)
        if (s.name == name) return &s;
    return nullptr;
}

// Members with data descriptors and no central directory: each ends at the descriptor that
// its data meets, and the signatures inside a stored member that is itself an archive are its
// data, not members.
TEST(Salvage, DescriptorsAndSignaturesInsideData) {
    std::vector<uint8_t> a = textBytes(3000, 1);
    std::vector<uint8_t> b = textBytes(5000, 2);
    ZipArchive inner;
    inner.members = {storedMember("INNER1.TXT", "PK\x03\x04 inside"), storedMember("INNER2.TXT", "more")};
    std::vector<uint8_t> innerBytes = buildArchive(inner);
    ZipArchive zip;
    zip.members = {withDescriptor(shrunkMember("A.TXT", a), true), withDescriptor(storedMember("B.TXT", b), false),
                   storedMember("INNER.ZIP", innerBytes), withDescriptor(shrunkMember("C.TXT", b), true)};
    ZipLayout layout;
    std::vector<uint8_t> whole = buildArchive(zip, &layout);
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(layout.centralStart));
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> expected = {
        {"A.TXT", a}, {"B.TXT", b}, {"INNER.ZIP", innerBytes}, {"C.TXT", b}};
    for (Form form : BOTH_FORMS) {
        SalvageResult r = salvageOpen(cut, form);
        ASSERT_EQ(r.code, ZEX_OK);
        ASSERT_EQ(r.members.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(expected[i].first);
            EXPECT_EQ(r.members[i].name, expected[i].first);
            EXPECT_EQ(r.members[i].info.verdict, ZEX_SALVAGE_RECOVERED);
            EXPECT_EQ(r.members[i].info.has_central, 0);
            EXPECT_EQ(r.members[i].info.header_offset, layout.localOffsets[i]);
            EXPECT_EQ(r.members[i].info.data_offset, layout.dataOffsets[i]);
            EXPECT_EQ(r.members[i].streamCode, ZEX_OK);
            EXPECT_EQ(r.members[i].output, expected[i].second);
        }
    }
}

// The local header's method and flags are the ones the data is proven with, whatever a
// surviving central header says; a central header whose member is gone is a lost entry.
TEST(Salvage, CentralHeadersAreCrossChecked) {
    std::vector<uint8_t> a = textBytes(2000, 3);
    ZipArchive zip;
    zip.members = {storedMember("A.TXT", a), storedMember("GONE.TXT", "never seen")};
    zip.members[0].method = 6;  // the central header lies
    zip.members[0].localMethod = 0;
    ZipLayout layout;
    std::vector<uint8_t> bytes = buildArchive(zip, &layout);
    memset(&bytes[layout.localOffsets[1]], 0, 4);  // the second local header's signature is gone
    SalvageResult r = salvageOpen(bytes, Form::MEMORY);
    ASSERT_EQ(r.code, ZEX_OK);
    ASSERT_EQ(r.members.size(), 2u);
    EXPECT_EQ(r.members[0].info.verdict, ZEX_SALVAGE_RECOVERED);
    EXPECT_EQ(r.members[0].info.has_central, 1);
    EXPECT_EQ(r.members[0].info.method, 0);
    EXPECT_EQ(r.members[0].output, a);
    EXPECT_EQ(r.members[1].name, "GONE.TXT");
    EXPECT_EQ(r.members[1].info.verdict, ZEX_SALVAGE_LOST);
    EXPECT_STREQ(r.members[1].info.reason, "its local header was not found");
    EXPECT_EQ(r.members[1].info.header_offset, UINT64_MAX);
    EXPECT_EQ(r.members[1].streamCode, ZEX_BAD_ARCHIVE);
}

// A text-mode transfer's damage, each way, undone in a member's data and proven by its CRC-32:
// the repairs name the offsets in the damaged archive where a byte was put back or taken out.
TEST(Salvage, TextModeDamageIsUndone) {
    std::vector<uint8_t> content = textBytes(4000, 4);
    ZipMember member = storedMember("NOTES.TXT", content);
    ZipArchive zip;
    zip.members = {member};
    ZipLayout layout;
    std::vector<uint8_t> whole = buildArchive(zip, &layout);
    size_t crlf = 0;
    for (size_t i = 0; i + 1 < content.size(); ++i) crlf += content[i] == CR && content[i + 1] == LF ? 1 : 0;
    ASSERT_GT(crlf, 0u);

    // One CR LF lost in the data (as a partial transfer or an editor leaves it).
    size_t lf = layout.dataOffsets[0];
    while (!(whole[lf] == CR && whole[lf + 1] == LF)) ++lf;
    std::vector<uint8_t> lost = whole;
    lost.erase(lost.begin() + static_cast<std::ptrdiff_t>(lf));
    SalvageResult r = salvageOpen(lost, Form::MEMORY);
    ASSERT_EQ(r.code, ZEX_OK);
    const Salvaged* s = byName(r, "NOTES.TXT");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->info.verdict, ZEX_SALVAGE_REPAIRED);
    EXPECT_EQ(s->info.repair_kind, ZEX_REPAIR_CR_RESTORED);
    ASSERT_EQ(s->info.repair_count, 1u);
    EXPECT_EQ(s->info.repair_offsets[0], lf);  // the LF's offset, before which the CR went back
    EXPECT_EQ(s->output, content);

    // The whole archive sent in text mode: every CR and LF grew a byte.
    Damaged sent = textSent(whole);
    r = salvageOpen(sent.bytes, Form::READER);
    ASSERT_EQ(r.code, ZEX_OK);
    s = byName(r, "NOTES.TXT");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->info.verdict, ZEX_SALVAGE_REPAIRED);
    EXPECT_EQ(s->info.repair_kind & ~(ZEX_REPAIR_CR_REMOVED | ZEX_REPAIR_NUL_REMOVED), 0);
    EXPECT_EQ(s->info.repair_count, touchedCount(sent, layout.localOffsets[0], whole.size()) -
                                        touchedCount(sent, layout.centralStart, whole.size()));
    EXPECT_EQ(s->output, content);

    // The whole archive through a line-end conversion: a CR before every LF, so the content's own
    // CR LF became CR CR LF, which no transfer by the network's rules writes.
    Damaged converted = textCrAdded(whole);
    r = salvageOpen(converted.bytes, Form::MEMORY);
    ASSERT_EQ(r.code, ZEX_OK);
    s = byName(r, "NOTES.TXT");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->info.verdict, ZEX_SALVAGE_REPAIRED);
    EXPECT_EQ(s->info.repair_kind, ZEX_REPAIR_CR_REMOVED);
    EXPECT_EQ(s->info.repair_count, touchedCount(converted, layout.localOffsets[0], whole.size()) -
                                        touchedCount(converted, layout.centralStart, whole.size()));
    EXPECT_EQ(s->output, content);
}

// A received transfer of a real archive: each member whose repair is found comes back exact, and a
// member whose search the bound stops does not take the work of the members after it (the
// repair of the second member, one CR put back, needs far less than the first one's hopeless
// search would have used).
TEST(Salvage, OneHopelessSearchLeavesWorkForTheRest) {
    const std::string archive = "sharpcompress__Zip.reduce1.zip";
    std::vector<uint8_t> whole = readWholeFile(corpusPath(archive));
    Damaged received = textReceived(whole);
    std::vector<MemberRange> ranges = memberRanges(whole);
    const std::vector<CorpusMember> members = corpusByArchive().at(archive);
    ASSERT_EQ(members.size(), 3u);
    ASSERT_EQ(touchedCount(received, ranges[1].header, ranges[1].end), 4u);  // TEST.EXE
    ASSERT_EQ(touchedCount(received, ranges[2].header, ranges[2].end), 1u);  // TEST.JPG
    SalvageResult r = salvageOpen(received.bytes, Form::MEMORY);
    ASSERT_EQ(r.code, ZEX_OK);
    const Salvaged* jpg = salvagedMember(r, members[2].name, members[2].crc32, members[2].sha256);
    ASSERT_NE(jpg, nullptr);
    EXPECT_EQ(jpg->info.verdict, ZEX_SALVAGE_REPAIRED);
    EXPECT_EQ(jpg->info.repair_count, 1u);
    EXPECT_EQ(jpg->info.repair_kind & ~(ZEX_REPAIR_CR_RESTORED | ZEX_REPAIR_NUL_RESTORED), 0);
    EXPECT_EQ(sha256Hex(jpg->output), members[2].sha256);
    const Salvaged* exe = salvagedMember(r, members[1].name, members[1].crc32, members[1].sha256);
    ASSERT_NE(exe, nullptr);
    if (exe->info.verdict != ZEX_SALVAGE_REPAIRED) {
        EXPECT_EQ(exe->info.search_gave_up, 1);
        EXPECT_STREQ(exe->info.reason, "CRC-32 mismatch; the repair search gave up at its bound");
    } else {
        EXPECT_EQ(sha256Hex(exe->output), members[1].sha256);
    }
}

// A stored text with CR LF line ends, received in text mode: every line lost its CR, more bytes
// than a repair names offsets for. Each LF but two bare ones is a place, and the CRC-32 finds
// which; all the CRs go back.
TEST(Salvage, EveryLineOfAStoredTextGetsItsCrBack) {
    std::string text;
    for (int line = 0; line < 20; ++line) {
        text += "line " + std::to_string(line) + (line % 9 == 4 ? "\n" : "\r\n");
    }
    std::vector<uint8_t> content(text.begin(), text.end());
    ZipArchive zip;
    zip.members = {storedMember("LINES.TXT", content), shrunkMember("AFTER.TXT", textBytes(3000, 6))};
    ZipLayout layout;
    std::vector<uint8_t> whole = buildArchive(zip, &layout);
    Damaged received = textReceived(whole);
    size_t dataEnd = layout.dataOffsets[0] + content.size();
    size_t lost = touchedCount(received, layout.dataOffsets[0], dataEnd);
    ASSERT_EQ(lost, 18u);
    ASSERT_EQ(touchedCount(received, 0, layout.dataOffsets[0]), 0u);  // the header and name are whole
    SalvageResult r = salvageOpen(received.bytes, Form::MEMORY);
    ASSERT_EQ(r.code, ZEX_OK);
    const Salvaged* s = byName(r, "LINES.TXT");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->info.verdict, ZEX_SALVAGE_REPAIRED);
    EXPECT_EQ(s->info.repair_kind, ZEX_REPAIR_CR_RESTORED);
    EXPECT_EQ(s->info.repair_count, lost);
    EXPECT_EQ(s->output, content);
    // The first offsets named are those of the first LFs that lost their CR, in the damaged archive.
    size_t named = 0;
    for (size_t i = layout.dataOffsets[0], at = layout.dataOffsets[0]; i < dataEnd && named < ZEX_SALVAGE_MAX_REPAIRS;
         ++i) {
        if (received.touched[i]) {
            EXPECT_EQ(s->info.repair_offsets[named], at) << named;  // the LF now stands where the CR stood
            ++named;
        } else {
            ++at;
        }
    }
    EXPECT_EQ(named, static_cast<size_t>(ZEX_SALVAGE_MAX_REPAIRS));
}

// Central headers that a received transfer shortened: PKZ110's directory lost bytes in the
// fixed parts of ten of its fifteen headers (sizes of 13, CR NUL, among them), which read out of
// line would give names made of their neighbours' bytes. Each is repaired by the line of the
// records, and every entry has a name of the manifest.
TEST(Salvage, CentralHeadersShortenedInTransferAreRepaired) {
    const std::string archive = "defacto2-server__PKZ110.ZIP";
    std::vector<uint8_t> whole = readWholeFile(corpusPath(archive));
    Damaged received = textReceived(whole);
    size_t directory = directoryOffset(whole);
    ASSERT_GE(touchedCount(received, directory, whole.size()), 10u);
    const std::vector<CorpusMember> members = corpusByArchive().at(archive);
    SalvageResult r = salvageOpen(received.bytes, Form::MEMORY);
    ASSERT_EQ(r.code, ZEX_OK);
    ASSERT_EQ(r.members.size(), members.size());
    for (size_t i = 0; i < members.size(); ++i) {
        SCOPED_TRACE(members[i].name);
        EXPECT_EQ(r.members[i].name, members[i].name);
        EXPECT_EQ(r.members[i].info.has_central, 1);
        EXPECT_EQ(r.members[i].info.crc32, members[i].crc32);
    }
    zex_archive_options options = ZEX_ARCHIVE_OPTIONS_INIT;
    options.flags = ZEX_OPEN_SALVAGE;
    zex_archive* a = nullptr;
    ASSERT_EQ(zex_archive_open_memory2(received.bytes.data(), received.bytes.size(), &options, &a), ZEX_OK);
    ArchivePtr opened(a);
    zex_salvage_summary summary;
    ASSERT_EQ(zex_archive_salvage_summary(a, &summary, sizeof summary), ZEX_OK);
    EXPECT_EQ(summary.unreadable_centrals, 0u);
}

// A caller that decodes every member anyway may leave a sound archive's members unproven at
// the open: the entries and verdicts are the sound archive's, and the caller's decode is the
// proof. A member whose data is damaged behind a sound directory is then left for that decode to
// find out (a walk of the archive, without the flag, calls it otherwise), and an archive whose
// directory does not read soundly is salvaged as without the flag.
TEST(Salvage, AnUnprovenOpenLeavesASoundArchivesProofToTheCallersDecode) {
    const unsigned UNPROVEN = ZEX_OPEN_SALVAGE | ZEX_OPEN_SALVAGE_UNPROVEN;
    auto sameMembers = [](const SalvageResult& a, const SalvageResult& b) {
        ASSERT_EQ(a.members.size(), b.members.size());
        for (size_t i = 0; i < a.members.size(); ++i) {
            SCOPED_TRACE(a.members[i].name);
            const zex_salvage_info &x = a.members[i].info, &y = b.members[i].info;
            EXPECT_EQ(a.members[i].name, b.members[i].name);
            EXPECT_EQ(x.verdict, y.verdict);
            EXPECT_EQ(x.header_offset, y.header_offset);
            EXPECT_EQ(x.data_offset, y.data_offset);
            EXPECT_EQ(x.has_central, y.has_central);
            EXPECT_EQ(x.crc32, y.crc32);
            EXPECT_EQ(x.output_crc32, y.output_crc32);
            EXPECT_EQ(x.good_size, y.good_size);
            EXPECT_EQ(x.compressed_found, y.compressed_found);
            EXPECT_EQ(a.members[i].streamCode, b.members[i].streamCode);
            EXPECT_EQ(a.members[i].output, b.members[i].output);
        }
    };
    std::set<std::string> archives;
    for (const CorpusMember& member : readCorpusManifest()) archives.insert(member.archive);
    for (const std::string& archive : archives) {
        SCOPED_TRACE(archive);
        std::vector<uint8_t> whole = readWholeFile(corpusPath(archive));
        SalvageResult proven = salvageOpen(whole, Form::MEMORY);
        SalvageResult unproven = salvageOpen(whole, Form::READER, UNPROVEN);
        ASSERT_EQ(unproven.code, ZEX_OK);
        EXPECT_EQ(unproven.summary.unproven, 1);
        EXPECT_EQ(proven.summary.unproven, 0);
        sameMembers(proven, unproven);
    }
    const std::vector<uint8_t> sound = readWholeFile(corpusPath("sharpcompress__Zip.implode.zip"));
    zex_archive* plain = nullptr;
    ASSERT_EQ(zex_archive_open_memory(sound.data(), sound.size(), 0, &plain), ZEX_OK);
    zex_entry first;
    ASSERT_EQ(zex_archive_entry2(plain, 0, &first, sizeof first), ZEX_OK);
    zex_archive_close(plain);
    const size_t middle = static_cast<size_t>(first.local_header_offset) + first.compressed_size / 2;
    for (Form form : BOTH_FORMS) {
        const std::vector<uint8_t> damaged = zeroed(sound, middle, 512).bytes;
        SalvageResult walked = salvageOpen(damaged, form);
        SalvageResult unproven = salvageOpen(damaged, form, UNPROVEN);
        ASSERT_EQ(unproven.code, ZEX_OK);
        EXPECT_EQ(unproven.summary.unproven, 1);
        ASSERT_EQ(unproven.members.size(), 3u);
        EXPECT_EQ(unproven.members[0].info.verdict, ZEX_SALVAGE_RECOVERED);
        EXPECT_NE(unproven.members[0].streamCode, ZEX_OK) << "the caller's decode finds the damage";
        ASSERT_FALSE(walked.members.empty());
        EXPECT_EQ(walked.summary.unproven, 0);
        EXPECT_NE(walked.members[0].info.verdict, ZEX_SALVAGE_RECOVERED);
        // Cut short, the directory is gone: salvaged as without the flag.
        const std::vector<uint8_t> cut = truncated(sound, sound.size() * 3 / 5).bytes;
        SalvageResult cutWalked = salvageOpen(cut, form);
        SalvageResult cutUnproven = salvageOpen(cut, form, UNPROVEN);
        EXPECT_EQ(cutUnproven.summary.unproven, 0);
        sameMembers(cutWalked, cutUnproven);
    }
    zex_archive_options options = ZEX_ARCHIVE_OPTIONS_INIT;
    options.flags = ZEX_OPEN_SALVAGE_UNPROVEN;
    zex_archive* a = nullptr;
    EXPECT_EQ(zex_archive_open_memory2(sound.data(), sound.size(), &options, &a), ZEX_BAD_ARGUMENTS);
    EXPECT_EQ(a, nullptr);
}

// A central header that no repair brings in line, and whose member is gone, is left out of the
// entries and counted; one whose member is found still serves it. The calls' edges as for the
// verdicts.
TEST(Salvage, UnreadableCentralHeadersAreCountedNotListed) {
    ZipArchive zip;
    zip.members = {storedMember("KEPT.TXT", "kept"), storedMember("GONE.TXT", "gone"),
                   storedMember("LAST.TXT", "last")};
    ZipLayout layout;
    std::vector<uint8_t> bytes = buildArchive(zip, &layout);
    // GONE.TXT's local header signature is gone, and four bytes of its central header's fixed
    // part (its CRC-32), more than a repair puts back.
    memset(&bytes[layout.localOffsets[1]], 0, 4);
    size_t central = layout.centralStart;
    while (!(zex::hasSignature(&bytes[central], zex::CENTRAL_HEADER_SIGNATURE) &&
             memcmp(&bytes[central + zex::CENTRAL_HEADER_SIZE], "GONE.TXT", 8) == 0))
        ++central;
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(central + 16),
                bytes.begin() + static_cast<std::ptrdiff_t>(central + 20));
    for (Form form : BOTH_FORMS) {
        SalvageResult r = salvageOpen(bytes, form);
        ASSERT_EQ(r.code, ZEX_OK);
        ASSERT_EQ(r.members.size(), 2u);
        EXPECT_EQ(r.members[0].name, "KEPT.TXT");
        EXPECT_EQ(r.members[1].name, "LAST.TXT");
        EXPECT_EQ(r.members[0].info.verdict, ZEX_SALVAGE_RECOVERED);
        EXPECT_EQ(r.members[1].info.verdict, ZEX_SALVAGE_RECOVERED);
    }
    zex_archive_options options = ZEX_ARCHIVE_OPTIONS_INIT;
    options.flags = ZEX_OPEN_SALVAGE;
    zex_archive* a = nullptr;
    ASSERT_EQ(zex_archive_open_memory2(bytes.data(), bytes.size(), &options, &a), ZEX_OK);
    ArchivePtr salvaged(a);
    zex_salvage_summary summary;
    ASSERT_EQ(zex_archive_salvage_summary(a, &summary, sizeof summary), ZEX_OK);
    EXPECT_EQ(summary.unreadable_centrals, 1u);
    EXPECT_EQ(zex_archive_salvage_summary(a, &summary, sizeof summary - 1), ZEX_BAD_ARGUMENTS);
    EXPECT_EQ(zex_archive_salvage_summary(a, nullptr, sizeof summary), ZEX_BAD_ARGUMENTS);
    EXPECT_EQ(zex_archive_salvage_summary(nullptr, &summary, sizeof summary), ZEX_BAD_ARGUMENTS);
    Opened plain = openArchive(buildArchive(zip), Form::MEMORY);
    EXPECT_EQ(zex_archive_salvage_summary(plain.archive.get(), &summary, sizeof summary), ZEX_NOT_FOUND);
}

// A member cut short gives its good prefix, named partial, and the rest of the archive is lost.
TEST(Salvage, TruncatedMemberIsPartial) {
    std::vector<uint8_t> content = textBytes(20000, 5);
    ZipArchive zip;
    zip.members = {storedMember("FIRST.TXT", "first"), shrunkMember("BIG.TXT", content),
                   storedMember("PLAIN.TXT", content)};
    ZipLayout layout;
    std::vector<uint8_t> whole = buildArchive(zip, &layout);
    struct Case {
        size_t member;
        size_t cutInData;
    };
    for (const Case& c : {Case{1, 2000}, Case{2, 7000}}) {
        SCOPED_TRACE(c.member);
        std::vector<uint8_t> cut(
            whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(layout.dataOffsets[c.member] + c.cutInData));
        SalvageResult r = salvageOpen(cut, Form::MEMORY);
        ASSERT_EQ(r.code, ZEX_OK);
        ASSERT_EQ(r.members.size(), c.member + 1);
        EXPECT_EQ(r.members[0].info.verdict, ZEX_SALVAGE_RECOVERED);
        const Salvaged& s = r.members[c.member];
        EXPECT_EQ(s.info.verdict, ZEX_SALVAGE_PARTIAL);
        EXPECT_STREQ(s.info.reason, "the archive ends inside its data");
        EXPECT_EQ(s.info.compressed_found, c.cutInData);
        EXPECT_NE(s.streamCode, ZEX_OK);
        ASSERT_GT(s.info.good_size, 0u);
        ASSERT_LE(s.info.good_size, s.output.size());
        if (c.member == 2) {
            EXPECT_EQ(s.info.good_size, c.cutInData);  // stored: every byte at hand
        }
        EXPECT_TRUE(std::equal(s.output.begin(), s.output.begin() + static_cast<std::ptrdiff_t>(s.info.good_size),
                               content.begin()));
    }
}

// The calls' edges: an archive opened without salvage has no verdicts; sizes and indexes are
// checked; nothing at all is an archive of no entries; a failing read is a read error.
TEST(Salvage, ArgumentsAndEdges) {
    ZipArchive zip;
    zip.members = {storedMember("A.TXT", "a")};
    std::vector<uint8_t> bytes = buildArchive(zip);
    Opened plain = openArchive(bytes, Form::MEMORY);
    zex_salvage_info info;
    EXPECT_EQ(zex_archive_salvage_info(plain.archive.get(), 0, &info, sizeof info), ZEX_NOT_FOUND);
    EXPECT_EQ(zex_archive_salvage_info(nullptr, 0, &info, sizeof info), ZEX_BAD_ARGUMENTS);

    zex_archive_options options = ZEX_ARCHIVE_OPTIONS_INIT;
    options.flags = ZEX_OPEN_SALVAGE;
    zex_archive* a = nullptr;
    ASSERT_EQ(zex_archive_open_memory2(bytes.data(), bytes.size(), &options, &a), ZEX_OK);
    ArchivePtr salvaged(a);
    EXPECT_EQ(zex_archive_salvage_info(a, 0, &info, sizeof info - 1), ZEX_BAD_ARGUMENTS);
    EXPECT_EQ(zex_archive_salvage_info(a, 0, nullptr, sizeof info), ZEX_BAD_ARGUMENTS);
    EXPECT_EQ(zex_archive_salvage_info(a, 1, &info, sizeof info), ZEX_NOT_FOUND);
    // A larger structure of a newer caller gets zeros past this library's fields.
    std::vector<unsigned char> larger(sizeof info + 16, 0xEE);
    ASSERT_EQ(zex_archive_salvage_info(a, 0, reinterpret_cast<zex_salvage_info*>(larger.data()), larger.size()),
              ZEX_OK);
    EXPECT_TRUE(std::all_of(larger.begin() + sizeof info, larger.end(), [](unsigned char c) { return c == 0; }));
    EXPECT_EQ(reinterpret_cast<zex_salvage_info*>(larger.data())->verdict, ZEX_SALVAGE_RECOVERED);

    for (const std::vector<uint8_t>& junk :
         {std::vector<uint8_t>{}, std::vector<uint8_t>(1000, 'P'), bytesOf("PK\x03\x04")}) {
        zex_archive* none = nullptr;
        ASSERT_EQ(zex_archive_open_memory2(junk.data(), junk.size(), &options, &none), ZEX_OK);
        EXPECT_EQ(zex_archive_count(none), 0u);
        zex_archive_close(none);
    }

    PreadSource failing;
    failing.bytes = &bytes;
    failing.failAt = 10;
    zex_archive* unread = nullptr;
    EXPECT_EQ(zex_archive_open_reader2(preadFromVector, &failing, bytes.size(), &options, &unread), ZEX_READ_ERROR);
    EXPECT_EQ(unread, nullptr);
}

}  // namespace
