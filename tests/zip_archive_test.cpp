// SPDX-License-Identifier: MIT
// The library's archive reader: every corpus archive listed against its manifest and read member
// by member against the SHA-256 of each member, from memory and through a positioned-read
// function alike; truncations of the corpus archives; hostile records; names in the code pages
// and in UTF-8.
#include <gtest/gtest.h>
#include <zex/zex.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/corpus_reader.h"
#include "tools/sha256.h"
#include "tools/zip_writer.h"
#include "zip_archive_support.h"

namespace {

// Every field of an entry, with its strings copied, to compare entries from two archives.
std::string describe(const zex_entry& e) {
    // The raw name and the comment are copied by pointer and size because either may hold a NUL
    // byte, while name is a C string and ends at its first one. The copies let the result outlive
    // the archive that the entry's pointers come from.
    std::string s(reinterpret_cast<const char*>(e.raw_name), e.raw_name_size);
    s.append("|").append(e.name).append("|").append(reinterpret_cast<const char*>(e.comment), e.comment_size);
    // The casts give the braced list a single element type, which it needs to be deduced at all,
    // and make the narrow fields print as decimal numbers rather than characters. Field order is
    // part of the string, so two descriptions compare equal only if both come from this function.
    for (uint64_t v : {uint64_t(e.method),
                       uint64_t(e.flags),
                       uint64_t(e.compressed_size),
                       uint64_t(e.uncompressed_size),
                       uint64_t(e.crc32),
                       uint64_t(e.dos_date),
                       uint64_t(e.dos_time),
                       uint64_t(e.year),
                       uint64_t(e.month),
                       uint64_t(e.day),
                       uint64_t(e.hour),
                       uint64_t(e.minute),
                       uint64_t(e.second),
                       uint64_t(e.host_system),
                       uint64_t(e.version_made_by),
                       uint64_t(e.version_needed),
                       uint64_t(e.external_attributes),
                       e.local_header_offset,
                       uint64_t(e.encrypted),
                       uint64_t(e.is_directory)})
        s.append("|").append(std::to_string(v));
    return s;
}

// Lists the entries in index order as self-contained strings. Callers keep these lists after
// closing the archive, so nothing in them may point into it.
std::vector<std::string> allEntries(const zex_archive* a) {
    std::vector<std::string> all;
    for (size_t i = 0; i < zex_archive_count(a); ++i) {
        zex_entry e;
        // EXPECT rather than ASSERT: a fatal assertion returns without a value and so compiles
        // only in functions that return void.
        EXPECT_EQ(zex_archive_entry(a, i, &e), ZEX_OK);
        all.push_back(describe(e));
    }
    return all;
}

// ---------------------------------------------------------------------------------------------
// The corpus.

TEST(ZipArchiveCorpus, EntriesMatchTheManifestInBothForms) {
    // The map is a temporary that the range-for keeps alive for the whole loop. Its member names
    // have already been turned back from \xhh escapes into stored bytes, so they can be compared
    // with raw_name directly.
    for (const auto& [name, members] : corpusByArchive()) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> bytes = readWholeFile(corpusPath(name));
        std::vector<RawMember> raw = readRawMembers(bytes);
        // Holds one list per form, in the order of BOTH_FORMS. A failed ASSERT leaves the whole
        // test, so the comparison after the loop is reached with both lists present.
        std::vector<std::vector<std::string>> seen;
        for (Form form : BOTH_FORMS) {
            SCOPED_TRACE(formName(form));
            Opened o = openArchive(bytes, form);
            ASSERT_EQ(o.code, ZEX_OK);
            ASSERT_EQ(zex_archive_count(o.archive.get()), members.size());
            for (const CorpusMember& m : members) {
                zex_entry e;
                ASSERT_EQ(zex_archive_entry(o.archive.get(), static_cast<size_t>(m.index), &e), ZEX_OK);
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.raw_name), e.raw_name_size), m.name);
                // The archive was opened with code page 0, yet the expected name is spelt in code
                // page 437 letters. This line therefore also pins down that 0 reads names as 437
                // does.
                EXPECT_EQ(std::string(e.name), utf8Name(m.name));
                EXPECT_EQ(e.method, m.method) << m.name;
                EXPECT_EQ(e.flags, m.flags) << m.name;
                EXPECT_EQ(e.host_system, m.host) << m.name;
                EXPECT_EQ(e.uncompressed_size, m.size) << m.name;
                EXPECT_EQ(e.crc32, m.crc32) << m.name;
                // The packed size is held to the length of the bytes that readRawMembers found for
                // the same index, where the other numbers are held to the manifest.
                EXPECT_EQ(e.compressed_size, raw.at(static_cast<size_t>(m.index)).compressed.size()) << m.name;
                EXPECT_EQ(e.encrypted, 0);
                // Starting from SIZE_MAX keeps a lookup that reports success without writing an
                // index from passing as index 0. The check needs names to be unique within a
                // corpus archive, since a lookup gives the first of equal names.
                size_t found = SIZE_MAX;
                ASSERT_EQ(zex_archive_find(o.archive.get(), utf8Name(m.name).c_str(), &found), ZEX_OK) << m.name;
                EXPECT_EQ(found, static_cast<size_t>(m.index));
            }
            zex_entry past;
            // Indexes run from 0 to count - 1, so the count itself is the first that must be
            // refused.
            EXPECT_EQ(zex_archive_entry(o.archive.get(), members.size(), &past), ZEX_NOT_FOUND);
            size_t comment = 0;
            const unsigned char* text = zex_archive_comment(o.archive.get(), &comment);
            seen.push_back(allEntries(o.archive.get()));
            // The archive comment goes in as one more element after the entries, so the single
            // comparison below covers it too.
            seen.back().emplace_back(reinterpret_cast<const char*>(text), comment);
        }
        EXPECT_EQ(seen[0], seen[1]) << "the two forms read the archive differently";
    }
}

TEST(ZipArchiveCorpus, MembersStreamToTheManifestAndRawBytesAreTheStoredOnes) {
    // One decoder serves all the archives, forms and members in turn. Opening a stream on it must
    // therefore start afresh, whatever the previous stream or a refused open left behind.
    DecoderPtr decoder(zex_decoder_new());
    ASSERT_NE(decoder, nullptr);
    for (const auto& [name, members] : corpusByArchive()) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> bytes = readWholeFile(corpusPath(name));
        std::vector<RawMember> raw = readRawMembers(bytes);
        for (Form form : BOTH_FORMS) {
            SCOPED_TRACE(formName(form));
            Opened o = openArchive(bytes, form);
            ASSERT_EQ(o.code, ZEX_OK);
            for (const CorpusMember& m : members) {
                size_t index = static_cast<size_t>(m.index);
                std::vector<uint8_t> out;
                // Methods 0 to 6 must decode to the manifest's hash; a higher number must be
                // refused when the member is opened, before any stream exists. A new decoding
                // method in the library means moving this bound.
                if (m.method <= 6) {
                    ASSERT_EQ(zex_archive_open_member(o.archive.get(), index, decoder.get()), ZEX_OK) << m.name;
                    EXPECT_EQ(readStream(decoder.get(), &out), ZEX_OK) << m.name;
                    EXPECT_EQ(sha256Hex(out), m.sha256) << m.name;
                } else {
                    EXPECT_EQ(zex_archive_open_member(o.archive.get(), index, decoder.get()), ZEX_UNSUPPORTED_METHOD);
                }
                // Reading raw works for any method, so this runs after the refusal above as well,
                // on the same decoder. readStream clears out first, which is why the vector can be
                // used again.
                ASSERT_EQ(zex_archive_open_raw(o.archive.get(), index, decoder.get()), ZEX_OK) << m.name;
                EXPECT_EQ(readStream(decoder.get(), &out, 4096), ZEX_OK) << m.name;
                // Compared inside EXPECT_TRUE so that a mismatch prints the member's name and not
                // the contents of two byte vectors.
                EXPECT_TRUE(out == raw.at(index).compressed) << m.name << ": raw bytes differ";
            }
        }
    }
}

// The truncations most likely to find faults: every one from 4 KB before the directory (the last
// local headers, the directory, the end record and the comment), and every 509th below. The slow
// tests (zip_archive_truncation_test.cpp) run every one from 65557 bytes before the directory, and
// every 61st below.
TEST(ZipArchiveCorpus, TruncationsGiveAClearCode) { truncationSweep(4096, 509); }

// One open archive, in each form, feeds two decoders on two threads at once, one from the first
// member and one from the last: each member's bytes are the manifest's. Run under
// ThreadSanitizer in CI, where anything the archive or a decoder shares is reported.
TEST(LibzexThreads, OneArchiveFeedsDecodersOnTwoThreads) {
    const std::string name = "commons-compress__moby-imploded.zip";
    // at() throws if the manifest lacks this archive, rather than giving an empty list that would
    // let the test pass with nothing read. The list is copied out before the temporary map is
    // destroyed.
    std::vector<CorpusMember> members = corpusByArchive().at(name);
    std::vector<uint8_t> bytes = readWholeFile(corpusPath(name));
    for (Form form : BOTH_FORMS) {
        SCOPED_TRACE(formName(form));
        Opened o = openArchive(bytes, form);
        ASSERT_EQ(o.code, ZEX_OK);
        // The threads share the archive and the member list by reference, and each has its own
        // decoder and result vector. Both are joined before o goes out of scope, so the archive
        // outlives its use.
        auto work = [&members, &o](bool backwards, std::vector<std::string>* hashes) {
            DecoderPtr decoder(zex_decoder_new());
            // Sized before any decoding so that results can be stored by index in either
            // direction. A member that fails leaves its slot empty, and the comparison after the
            // joins reports it because an empty string is no SHA-256.
            hashes->resize(members.size());
            for (size_t k = 0; k < members.size(); ++k) {
                // With three members the backward thread visits 2, 1, 0 while the other visits 0,
                // 1, 2, so the two are mostly inside different members at the same time.
                size_t i = backwards ? members.size() - 1 - k : k;
                std::vector<uint8_t> out;
                // The buffer is 1000 + i bytes, so its size changes from member to member and
                // output is cut at different places: member 0 is read 1000 bytes at a time, member
                // 7 by 1007.
                if (zex_archive_open_member(o.archive.get(), i, decoder.get()) == ZEX_OK &&
                    readStream(decoder.get(), &out, 1000 + i) == ZEX_OK)
                    (*hashes)[i] = sha256Hex(out);
            }
        };
        std::vector<std::string> forwards, backwards;
        std::thread first(work, false, &forwards);
        std::thread second(work, true, &backwards);
        // The result vectors may be read only after both joins; until then the threads are still
        // writing to them.
        first.join();
        second.join();
        for (const CorpusMember& m : members) {
            EXPECT_EQ(forwards.at(static_cast<size_t>(m.index)), m.sha256) << m.name;
            EXPECT_EQ(backwards.at(static_cast<size_t>(m.index)), m.sha256) << m.name;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Hostile and damaged records, from built archives.

struct RecordCase {
    const char* label;
    // A plain function pointer, so a case's lambda cannot capture anything. It edits the
    // description of the archive, and the bytes are built from that afterwards.
    void (*damage)(ZipArchive& zip);
    int openCode;    // from opening the archive
    // Cases whose archive must not open put 0 here; the test skips the member check for them, so
    // that value is not compared.
    int memberCode;  // from opening member 0 (when the archive opens)
};

// Where twoMembers() puts its central directory behind a 23-byte prefix.
constexpr uint32_t CENTRAL_START = 23 + 30 + 7 + 23 + 30 + 7 + 18;

// CENTRAL_START depends on these exact lengths: names of 7 bytes, texts of 23 and 18. Behind the
// 23-byte prefix the second local header starts at 23 + 30 + 7 + 23 = 83 and the directory at 83 +
// 30 + 7 + 18 = 138. Changing a name or text moves the offsets that several cases aim at.
ZipArchive twoMembers() {
    ZipArchive zip;
    zip.members.push_back(storedMember("ONE.TXT", "the first member's text"));
    zip.members.push_back(storedMember("TWO.TXT", "and the second one"));
    return zip;
}

// Damage to the end record or directory shows when the archive is opened; damage to a local header
// shows only when its member is, so those cases expect ZEX_OK first. For example, a local header
// at CENTRAL_START - 20 = 118 would end at 148, past the directory's start at 138. The case with a
// signature in the comment plants a record of 0xFF bytes: being nearest the end it is the one
// taken, and its disk number of 65535 gives ZEX_MULTI_DISK.
const RecordCase RECORD_CASES[] = {
    {"well-formed", [](ZipArchive&) {}, ZEX_OK, ZEX_OK},
    {"no end record", [](ZipArchive& z) { z.writeEnd = false; }, ZEX_NOT_AN_ARCHIVE, 0},
    {"end signature damaged", [](ZipArchive& z) { z.endSignature = 0x06054b51; }, ZEX_NOT_AN_ARCHIVE, 0},
    {"directory offset past the end record", [](ZipArchive& z) { z.centralOffset = 0x7FFFFFF0; }, ZEX_BAD_ARCHIVE, 0},
    {"directory offset all ones", [](ZipArchive& z) { z.centralOffset = 0xFFFFFFFF; }, ZEX_BAD_ARCHIVE, 0},
    {"count larger than the directory", [](ZipArchive& z) { z.totalEntries = 3; }, ZEX_BAD_ARCHIVE, 0},
    {"count 65535", [](ZipArchive& z) { z.totalEntries = 65535; }, ZEX_BAD_ARCHIVE, 0},
    {"fewer entries than headers", [](ZipArchive& z) { z.totalEntries = 1; }, ZEX_OK, ZEX_OK},
    {"central signature damaged", [](ZipArchive& z) { z.members[1].centralSignature = 0x02014b51; }, ZEX_BAD_ARCHIVE,
     0},
    {"name runs into the end record", [](ZipArchive& z) { z.members[1].centralNameLength = 40; }, ZEX_BAD_ARCHIVE, 0},
    {"name runs past the archive", [](ZipArchive& z) { z.members[1].centralNameLength = 65535; }, ZEX_BAD_ARCHIVE, 0},
    {"extra field runs past the archive", [](ZipArchive& z) { z.members[1].centralExtraLength = 65535; },
     ZEX_BAD_ARCHIVE, 0},
    {"comment runs past the archive", [](ZipArchive& z) { z.members[1].commentLength = 1000; }, ZEX_BAD_ARCHIVE, 0},
    {"directory overlaps the end record",
     [](ZipArchive& z) {
         // With one member left, its header is the last thing before the end record. The 10
         // comment bytes it claims still lie inside the archive, because the end record is 22
         // bytes long, so a check against the archive's size alone would accept them.
         z.members.pop_back();
         z.members[0].commentLength = 10;  // the header's comment would be the end record's first bytes
     },
     ZEX_BAD_ARCHIVE, 0},
    {"directory starts inside itself",
     [](ZipArchive& z) { z.centralOffset = CENTRAL_START + 10; },  // inside the first header
     ZEX_BAD_ARCHIVE, 0},
    {"disk 2", [](ZipArchive& z) { z.thisDisk = 2; }, ZEX_MULTI_DISK, 0},
    {"disk 1, directory on disk 0", [](ZipArchive& z) { z.thisDisk = 1; }, ZEX_MULTI_DISK, 0},
    {"disk 1, directory on disk 1",
     [](ZipArchive& z) {
         // Disk number 1 alone is refused in the case above. Here the directory's disk says 1 as
         // well, and the same archive must open and give its first member.
         z.thisDisk = 1;
         z.centralStartDisk = 1;
     },
     ZEX_OK, ZEX_OK},
    {"disk 0, directory on disk 5", [](ZipArchive& z) { z.centralStartDisk = 5; }, ZEX_OK, ZEX_OK},
    {"archive comment cut by the end", [](ZipArchive& z) { z.commentLength = 500; }, ZEX_OK, ZEX_OK},
    {"end record signature in the archive comment",
     [](ZipArchive& z) { z.comment = std::string(22, '\xff').replace(0, 4, "PK\5\6"); }, ZEX_MULTI_DISK, 0},
    {"local header offset past the directory", [](ZipArchive& z) { z.members[0].localOffset = 0x10000; }, ZEX_OK,
     ZEX_BAD_ARCHIVE},
    {"local header offset all ones", [](ZipArchive& z) { z.members[0].localOffset = 0xFFFFFFFF; }, ZEX_OK,
     ZEX_BAD_ARCHIVE},
    {"local header inside the directory", [](ZipArchive& z) { z.members[0].localOffset = CENTRAL_START + 2; }, ZEX_OK,
     ZEX_BAD_ARCHIVE},
    {"local header overlaps the directory", [](ZipArchive& z) { z.members[0].localOffset = CENTRAL_START - 20; },
     ZEX_OK, ZEX_BAD_ARCHIVE},
    {"local signature damaged", [](ZipArchive& z) { z.members[0].localSignature = 0x04034b51; }, ZEX_OK,
     ZEX_BAD_ARCHIVE},
    {"local name runs past the directory", [](ZipArchive& z) { z.members[0].localNameLength = 65535; }, ZEX_OK,
     ZEX_BAD_ARCHIVE},
    {"local extra field runs past the directory", [](ZipArchive& z) { z.members[0].localExtraLength = 200; }, ZEX_OK,
     ZEX_BAD_ARCHIVE},
    {"unsupported method", [](ZipArchive& z) { z.members[0].method = 9; }, ZEX_OK, ZEX_UNSUPPORTED_METHOD},
    {"encrypted", [](ZipArchive& z) { z.members[0].flags = 1; }, ZEX_OK, ZEX_ENCRYPTED},
};

TEST(ZipArchiveRecords, DamagedRecordsAreRefusedWithTheirCode) {
    DecoderPtr decoder(zex_decoder_new());
    for (const RecordCase& c : RECORD_CASES) {
        SCOPED_TRACE(c.label);
        // Built anew for each case, because the damage changes it and must not carry over into the
        // next one.
        ZipArchive zip = twoMembers();
        zip.prefix = std::vector<uint8_t>(23, 'x');  // the members start at 23: the cases' offsets count on it
        c.damage(zip);
        std::vector<uint8_t> bytes = buildArchive(zip);
        // Index 0 is the memory form and 1 the reader form. If both forms refuse the archive, both
        // lists stay empty and compare equal.
        std::vector<std::string> seen[2];
        for (Form form : BOTH_FORMS) {
            SCOPED_TRACE(formName(form));
            Opened o = openArchive(bytes, form);
            ASSERT_EQ(o.code, c.openCode);
            if (o.code != ZEX_OK) continue;
            // Only the open is judged here; the stream is not read. A case about a member's data,
            // not its headers, therefore belongs in a test of its own.
            EXPECT_EQ(zex_archive_open_member(o.archive.get(), 0, decoder.get()), c.memberCode);
            seen[form == Form::READER] = allEntries(o.archive.get());
        }
        EXPECT_EQ(seen[0], seen[1]);
    }
}

// The prefix length that RECORD_CASES count on: 23 bytes, then the two members.
TEST(ZipArchiveRecords, TheCasesOffsetsAreWhereTheyAim) {
    ZipArchive zip = twoMembers();
    zip.prefix = std::vector<uint8_t>(23, 'x');
    ZipLayout layout;
    // The bytes are not needed, only the layout that buildArchive fills in. If the builder or
    // twoMembers() changes, this test fails and says why the damaged-record cases no longer hit
    // their targets.
    buildArchive(zip, &layout);
    EXPECT_EQ(layout.localOffsets[0], 23u);
    EXPECT_EQ(layout.centralStart, CENTRAL_START);
}

TEST(ZipArchiveRecords, MemberDataCutByTheDirectoryIsTruncated) {
    ZipArchive zip = twoMembers();
    // The directory claims 1000 bytes where 18 are stored. Both opens below still succeed: the
    // shortfall is reported at the end of the stream, after the bytes that do exist have been
    // handed out.
    zip.members[1].compressedSize = 1000;  // runs into the central directory
    zip.members[1].uncompressedSize = 1000;
    zip.members[1].crc32 = 0x12345678;  // the CRC-32 of the 1000 bytes the member should have had
    std::vector<uint8_t> bytes = buildArchive(zip);
    DecoderPtr decoder(zex_decoder_new());
    for (Form form : BOTH_FORMS) {
        SCOPED_TRACE(formName(form));
        Opened o = openArchive(bytes, form);
        ASSERT_EQ(o.code, ZEX_OK);
        std::vector<uint8_t> out;
        ASSERT_EQ(zex_archive_open_raw(o.archive.get(), 1, decoder.get()), ZEX_OK);
        // readStream adds the bytes of a call before it looks at the call's code, so what came
        // before the ZEX_TRUNCATED verdict is in out and can be checked.
        EXPECT_EQ(readStream(decoder.get(), &out), ZEX_TRUNCATED);
        EXPECT_EQ(textOf(out), "and the second one");  // nothing of the directory
        ASSERT_EQ(zex_archive_open_member(o.archive.get(), 1, decoder.get()), ZEX_OK);
        EXPECT_EQ(readStream(decoder.get(), &out), ZEX_TRUNCATED);
        EXPECT_EQ(textOf(out), "and the second one");
    }
}

TEST(ZipArchiveRecords, TheLocalHeadersLengthsPlaceTheData) {
    ZipArchive zip = twoMembers();
    // A member's data starts after the lengths in its own local header: 30 + 19 for the longer
    // name + 46 for this extra field = 95 bytes from the header's start. Working from the
    // directory's 7-byte name would start too early and return header text as data.
    zip.members[0].extra = "local extra field, longer than the central one";
    zip.members[0].localName = "A.LONGER.LOCAL.NAME";
    std::vector<uint8_t> bytes = buildArchive(zip);
    Opened o = openArchive(bytes, Form::READER);
    ASSERT_EQ(o.code, ZEX_OK);
    DecoderPtr decoder(zex_decoder_new());
    std::vector<uint8_t> out;
    ASSERT_EQ(zex_archive_open_member(o.archive.get(), 0, decoder.get()), ZEX_OK);
    // A capacity of 1 makes the decoder stop and resume after each byte of output.
    EXPECT_EQ(readStream(decoder.get(), &out, 1), ZEX_OK);
    EXPECT_EQ(textOf(out), "the first member's text");
}

// A read function that fails, or comes up short, while the end record, the directory (which lies
// before the archive's last 65557 bytes here) or a member is read.
TEST(ZipArchiveRecords, ReadErrorsAreReported) {
    ZipArchive zip = twoMembers();
    // An end record is 22 bytes and its comment at most 65535, so the record starts within the
    // last 65557 bytes. This padding alone is longer than that, which puts the whole directory in
    // front of that span.
    zip.beforeEnd = std::vector<uint8_t>(70000, 0);
    ZipLayout layout;
    std::vector<uint8_t> bytes = buildArchive(zip, &layout);
    for (bool shortRead : {false, true}) {
        SCOPED_TRACE(shortRead ? "short" : "failed");
        for (uint64_t failAt : {uint64_t(layout.endOffset), uint64_t(layout.centralStart + 10)}) {
            PreadSource source{&bytes, failAt, shortRead};
            zex_archive* a = nullptr;
            EXPECT_EQ(zex_archive_open_reader(preadFromVector, &source, bytes.size(), 0, &a), ZEX_READ_ERROR);
            EXPECT_EQ(a, nullptr);
        }
        // A size larger than the bytes: the tail cannot be read whole.
        PreadSource longer{&bytes};
        zex_archive* a = nullptr;
        // The source's size is left at UINT64_MAX, which turns off the bounds check in
        // preadFromVector; otherwise the read of the one byte too many would itself be reported as
        // a test failure. The function simply returns fewer bytes than asked for.
        EXPECT_EQ(zex_archive_open_reader(preadFromVector, &longer, bytes.size() + 1, 0, &a), ZEX_READ_ERROR);
        // A failure inside a member's data, after the archive opened.
        PreadSource source{&bytes, UINT64_MAX, shortRead};
        ASSERT_EQ(zex_archive_open_reader(preadFromVector, &source, bytes.size(), 0, &a), ZEX_OK);
        // Declared after source and before decoder, so destruction runs decoder, archive, source,
        // and the read function's context outlives the archive that uses it.
        ArchivePtr archive(a);
        // The archive reads through a pointer to source, so changing failAt now affects the reads
        // still to come. The local header ends before this offset and can be read; the data breaks
        // off after 3 of its 18 bytes.
        source.failAt = layout.dataOffsets[1] + 3;
        DecoderPtr decoder(zex_decoder_new());
        ASSERT_EQ(zex_archive_open_member(a, 1, decoder.get()), ZEX_OK);
        std::vector<uint8_t> out;
        // The two kinds of failure differ inside member data: a short read looks like data that
        // ends early, while a failed one is passed on as a read error.
        EXPECT_EQ(readStream(decoder.get(), &out), shortRead ? ZEX_TRUNCATED : ZEX_READ_ERROR);
        // Four bytes in, the local header's signature is readable but the rest is not. A header
        // that cannot be had whole is a read error in both modes, unlike the member data above.
        source.failAt = layout.localOffsets[0] + 4;
        EXPECT_EQ(zex_archive_open_member(a, 0, decoder.get()), ZEX_READ_ERROR);
    }
}

TEST(ZipArchiveRecords, BadArguments) {
    std::vector<uint8_t> bytes = buildArchive(twoMembers());
    zex_archive* a = nullptr;
    // A null pointer is wrong only together with a size: with size 0, further down, it is an empty
    // input and gets ZEX_NOT_AN_ARCHIVE.
    EXPECT_EQ(zex_archive_open_memory(nullptr, 10, 0, &a), ZEX_BAD_ARGUMENTS);
    EXPECT_EQ(zex_archive_open_memory(bytes.data(), bytes.size(), 0, nullptr), ZEX_BAD_ARGUMENTS);
    EXPECT_EQ(zex_archive_open_memory(bytes.data(), bytes.size(), 1252, &a), ZEX_BAD_ARGUMENTS);
    EXPECT_EQ(zex_archive_open_reader(nullptr, nullptr, bytes.size(), 0, &a), ZEX_BAD_ARGUMENTS);
    EXPECT_EQ(zex_archive_open_memory(nullptr, 0, 0, &a), ZEX_NOT_AN_ARCHIVE);
    // One check for all the failed opens above: a started as null, and none of them may have left
    // a handle in it.
    EXPECT_EQ(a, nullptr);
    // Closing null must do nothing, and the count of a null archive is 0 rather than an error,
    // since the function has no code to return.
    zex_archive_close(nullptr);
    EXPECT_EQ(zex_archive_count(nullptr), 0u);

    ASSERT_EQ(zex_archive_open_memory(bytes.data(), bytes.size(), 0, &a), ZEX_OK);
    ArchivePtr archive(a);
    zex_entry e;
    size_t index = 0;
    DecoderPtr decoder(zex_decoder_new());
    EXPECT_EQ(zex_archive_entry(a, 0, nullptr), ZEX_BAD_ARGUMENTS);
    EXPECT_EQ(zex_archive_entry(nullptr, 0, &e), ZEX_BAD_ARGUMENTS);
    EXPECT_EQ(zex_archive_find(a, nullptr, &index), ZEX_BAD_ARGUMENTS);
    EXPECT_EQ(zex_archive_find(a, "ONE.TXT", nullptr), ZEX_BAD_ARGUMENTS);
    EXPECT_EQ(zex_archive_open_member(a, 0, nullptr), ZEX_BAD_ARGUMENTS);
    EXPECT_EQ(zex_archive_open_member(nullptr, 0, decoder.get()), ZEX_BAD_ARGUMENTS);
    // The archive has members 0 and 1, so 2 is the first index past the end. That is
    // ZEX_NOT_FOUND, not a bad argument.
    EXPECT_EQ(zex_archive_open_member(a, 2, decoder.get()), ZEX_NOT_FOUND);
    EXPECT_EQ(zex_archive_open_raw(a, 2, decoder.get()), ZEX_NOT_FOUND);
}

// The backwards search for the end record finds the signature nearest the end, whatever bytes
// of it lie about: held to a plain search on buffers made mostly of the signature's own bytes.
TEST(ZipArchiveRecords, TheEndRecordSearchFindsTheLastSignature) {
    // The fixed seed makes the rounds the same on each run, so the round number printed on failure
    // is enough to find the buffer again.
    std::mt19937 random(15);
    // Each signature byte is drawn about once in ten and zero six times in ten. Fragments of the
    // signature are common, but a whole one starts at a given place by chance only about once in
    // 10,000, hence the records planted below.
    const uint8_t alphabet[] = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0};
    for (int round = 0; round < 3000; ++round) {
        // Sizes run from 22 to 321. The lower limit is the size of an end record and keeps the
        // subtraction of 21 below from reaching zero.
        std::vector<uint8_t> bytes(22 + random() % 300);
        for (uint8_t& b : bytes) b = alphabet[random() % sizeof alphabet];
        if (round % 2 == 0) {  // a whole record somewhere
            // The record must fit whole: for 100 bytes this gives 0 to 78, and 78 + 22 = 100. For
            // 22 bytes the only choice is 0.
            size_t at = random() % (bytes.size() - 21);
            // The 18 bytes not given are zero: disk 0, no entries, an empty directory and no
            // comment.
            const uint8_t record[22] = {0x50, 0x4B, 0x05, 0x06};
            memcpy(bytes.data() + at, record, sizeof record);
        }
        size_t expected = SIZE_MAX;
        // The plain search runs forwards and lets later matches overwrite earlier ones, so it ends
        // with the last. It stops where fewer than 22 bytes remain, since a signature there cannot
        // begin a whole record.
        for (size_t at = 0; at + 22 <= bytes.size(); ++at)
            if (memcmp(bytes.data() + at, "PK\5\6", 4) == 0) expected = at;
        zex_archive* a = nullptr;
        int code = zex_archive_open_memory(bytes.data(), bytes.size(), 0, &a);
        // Takes ownership before any check, because the assertions and the continue statements
        // below leave the round early. A null handle is fine here.
        ArchivePtr archive(a);
        if (expected == SIZE_MAX) {
            ASSERT_EQ(code, ZEX_NOT_AN_ARCHIVE) << round;
            continue;
        }
        // If there is a signature, the archive may still be refused, but not for want of an end
        // record.
        ASSERT_NE(code, ZEX_NOT_AN_ARCHIVE) << round;
        if (code != ZEX_OK) continue;  // the record found is not a usable one; where it lies is unseen
        size_t size = 0;
        // In the memory form the comment pointer points into the caller's buffer, right behind the
        // 22-byte record. Its address therefore tells which of several signatures was chosen.
        EXPECT_EQ(zex_archive_comment(a, &size), bytes.data() + expected + 22) << round;
    }
}

// ---------------------------------------------------------------------------------------------
// Entry fields, lookup and names.

TEST(ZipArchiveEntries, EveryFieldIsRead) {
    ZipArchive zip;
    ZipMember m = storedMember("DOCS/READ.ME", "text");
    m.versionMadeBy = 20;
    m.hostSystem = 0;
    m.versionNeeded = 10;
    m.flags = 0x0006;
    // MS-DOS times count seconds in twos, so an even number comes back unchanged: 14:30:20 packs
    // as 14 * 2048 + 30 * 32 + 10 = 29642. An odd second could not pass the comparison below.
    m.time = dosTime(14, 30, 20);
    m.date = dosDate(1991, 6, 15);
    m.externalAttributes = 0x21;  // read-only, archive
    m.comment = "a member comment";
    // In a central header the extra field lies between the name and the comment, so the comment is
    // read correctly only if these 5 bytes are skipped.
    m.centralExtra = "extra";
    zip.members.push_back(m);
    zip.members.push_back(storedMember("DOCS/", ""));
    zip.members.back().externalAttributes = 0x10;  // the MS-DOS directory attribute, and the slash
    zip.members.push_back(storedMember("SUB", ""));
    zip.members.back().externalAttributes = 0x10;  // the attribute alone
    zip.members.push_back(storedMember("unix", ""));
    zip.members.back().hostSystem = 3;
    // Unix hosts keep the file mode in the upper 16 bits, so the low byte, where the MS-DOS
    // attribute would be, is zero here. Only the mode can mark this member as a directory.
    zip.members.back().externalAttributes = 0040755u << 16;  // a Unix directory's mode
    zip.members.push_back(storedMember("mac", ""));
    zip.members.back().hostSystem = 7;
    zip.members.back().externalAttributes = 0x10;  // not a directory attribute on this host
    // A name that ends in a backslash counts as a directory just as one that ends in a slash does.
    zip.members.push_back(storedMember("WIN\\DIR\\", ""));
    zip.members.push_back(storedMember("SECRET", "xxxxxxxxxxxx"));
    zip.members.back().flags = 1;
    zip.comment = "the archive's comment";
    ZipLayout layout;
    std::vector<uint8_t> bytes = buildArchive(zip, &layout);
    Opened o = openArchive(bytes, Form::READER);
    ASSERT_EQ(o.code, ZEX_OK);
    zex_entry e;
    ASSERT_EQ(zex_archive_entry(o.archive.get(), 0, &e), ZEX_OK);
    EXPECT_STREQ(e.name, "DOCS/READ.ME");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.comment), e.comment_size), "a member comment");
    EXPECT_EQ(e.method, 0);
    EXPECT_EQ(e.flags, 6u);
    EXPECT_EQ(e.compressed_size, 4u);
    EXPECT_EQ(e.uncompressed_size, 4u);
    EXPECT_EQ(e.crc32, zipCrc32("text"));
    EXPECT_EQ(e.dos_time, dosTime(14, 30, 20));
    EXPECT_EQ(e.dos_date, dosDate(1991, 6, 15));
    EXPECT_EQ(std::vector<int>({e.year, e.month, e.day, e.hour, e.minute, e.second}),
              std::vector<int>({1991, 6, 15, 14, 30, 20}));
    EXPECT_EQ(e.host_system, 0);
    EXPECT_EQ(e.version_made_by, 20u);
    EXPECT_EQ(e.version_needed, 10u);
    EXPECT_EQ(e.external_attributes, 0x21u);
    EXPECT_EQ(e.local_header_offset, layout.localOffsets[0]);
    EXPECT_EQ(e.encrypted, 0);
    EXPECT_EQ(e.is_directory, 0);
    // In member order: the plain file, then the slash, the MS-DOS attribute, the Unix mode, the
    // attribute on a host where it does not count, the trailing backslash, and the encrypted file.
    // A member added above needs a value here and a higher loop limit.
    const int directories[] = {0, 1, 1, 1, 0, 1, 0};
    for (size_t i = 0; i < 7; ++i) {
        ASSERT_EQ(zex_archive_entry(o.archive.get(), i, &e), ZEX_OK);
        EXPECT_EQ(e.is_directory, directories[i]) << e.name;
        EXPECT_EQ(e.encrypted, i == 6 ? 1 : 0) << e.name;
    }
    size_t size = 0;
    const unsigned char* comment = zex_archive_comment(o.archive.get(), &size);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(comment), size), "the archive's comment");

    // The encrypted member's raw bytes can still be read.
    DecoderPtr decoder(zex_decoder_new());
    // The refusal must leave the decoder usable, as the raw open on the next line takes the same
    // one. The 12 bytes then arrive as 5, 5 and 2.
    EXPECT_EQ(zex_archive_open_member(o.archive.get(), 6, decoder.get()), ZEX_ENCRYPTED);
    ASSERT_EQ(zex_archive_open_raw(o.archive.get(), 6, decoder.get()), ZEX_OK);
    std::vector<uint8_t> out;
    EXPECT_EQ(readStream(decoder.get(), &out, 5), ZEX_OK);
    EXPECT_EQ(textOf(out), "xxxxxxxxxxxx");
}

TEST(ZipArchiveEntries, FindGivesTheFirstOfEqualNames) {
    ZipArchive zip;
    // "a" is stored at 1 and 3, and the lookup must give 1. The empty name at 4 is an ordinary
    // name that can be looked up.
    for (const char* name : {"b", "a", "c", "a", "", "ab"}) zip.members.push_back(storedMember(name, name));
    std::vector<uint8_t> bytes = buildArchive(zip);
    Opened o = openArchive(bytes, Form::MEMORY);
    ASSERT_EQ(o.code, ZEX_OK);
    const std::pair<const char*, size_t> cases[] = {{"a", 1}, {"b", 0}, {"c", 2}, {"", 4}, {"ab", 5}};
    for (const auto& [name, expected] : cases) {
        size_t index = SIZE_MAX;
        EXPECT_EQ(zex_archive_find(o.archive.get(), name, &index), ZEX_OK) << name;
        EXPECT_EQ(index, expected) << name;
    }
    // Any value that is not a valid index would do: a lookup that finds nothing must leave the
    // caller's variable alone.
    size_t index = 77;
    // Names must match exactly: a different case, a trailing space or an added slash is a
    // different name.
    for (const char* name : {"A", "d", "a ", "b/"})
        EXPECT_EQ(zex_archive_find(o.archive.get(), name, &index), ZEX_NOT_FOUND);
    EXPECT_EQ(index, 77u);
    ZipArchive empty;
    std::vector<uint8_t> none = buildArchive(empty);
    Opened e = openArchive(none, Form::READER);
    ASSERT_EQ(e.code, ZEX_OK);
    EXPECT_EQ(zex_archive_count(e.archive.get()), 0u);
    // The empty name was found in the archive above because a member had it; with no members at
    // all it is not found.
    EXPECT_EQ(zex_archive_find(e.archive.get(), "", &index), ZEX_NOT_FOUND);
}

// The corpus's one name outside ASCII was written on a Russian DOS machine: "тест.txt" in code
// page 866, which code page 437 reads as "ΓÑßΓ.txt".
TEST(ZipArchiveNames, TheCorpusNameInEachCodePage) {
    std::vector<uint8_t> bytes = readWholeFile(corpusPath("sharpcompress__Zip.implode.zip"));
    const std::pair<int, std::string> cases[] = {
        {ZEX_CP866, "\u0442\u0435\u0441\u0442.txt"},
        {ZEX_CP437, "\u0393\u00D1\u00DF\u0393.txt"},
        {ZEX_CP850, "\u00D4\u00D1\u00DF\u00D4.txt"},
    };
    for (const auto& [codepage, expected] : cases) {
        Opened o = openArchive(bytes, Form::READER, codepage);
        ASSERT_EQ(o.code, ZEX_OK);
        // The lookup takes the name in the spelling of the code page the archive was opened with.
        // If it fails, index stays SIZE_MAX and the entry call after it stops the test.
        size_t index = SIZE_MAX;
        EXPECT_EQ(zex_archive_find(o.archive.get(), expected.c_str(), &index), ZEX_OK) << codepage;
        zex_entry e;
        ASSERT_EQ(zex_archive_entry(o.archive.get(), index, &e), ZEX_OK);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.raw_name), e.raw_name_size), "\xE2\xA5\xE1\xE2.txt");
    }
}

TEST(ZipArchiveNames, CodePageNames) {
    // The accepted spellings are the bare number or the number behind "cp" or "ibm" in either
    // case, with nothing before, between or after. The answer 0 means unknown, but opening an
    // archive accepts 0 as its default, so a caller must check for it before passing it on.
    const std::pair<const char*, int> cases[] = {
        {"cp437", 437}, {"CP437", 437}, {"437", 437},    {"IBM437", 437}, {"ibm850", 850}, {"Cp850", 850},
        {"850", 850},   {"cp866", 866}, {"IBM866", 866}, {"866", 866},    {"cp1252", 0},   {"cp 437", 0},
        {"437x", 0},    {"cp43", 0},    {"", 0},         {"cp", 0},       {"ibm", 0},      {"utf-8", 0},
    };
    for (const auto& [name, codepage] : cases) EXPECT_EQ(zex_codepage_by_name(name), codepage) << name;
    EXPECT_EQ(zex_codepage_by_name(nullptr), 0);
}

// Names stored with flag bit 11 clear, read in each code page, and names flagged UTF-8.
struct NameCase {
    int codepage;
    uint16_t flags;
    // A std::string and not a C string, because two of the cases hold a NUL byte and are built
    // with an explicit length.
    std::string stored;
    std::string utf8;
};

// The number of U+FFFD characters matters. A sequence that begins well and is cut short becomes
// one: E2 82 before "x" gives a single replacement. Bytes that cannot belong together are replaced
// one by one: 80 may not follow E0, so E0 80 AF gives three.
const NameCase NAME_CASES[] = {
    {0, 0, "PLAIN.TXT", "PLAIN.TXT"},
    {437, 0, "\x81\xE1\x9E\xB0\xE6\xFB\xFF", "\u00FC\u00DF\u20A7\u2591\u00B5\u221A\u00A0"},  // üß₧░µ√nbsp
    {437, 0, "\x80\x9B\xAB\xEC\xF4", "\u00C7\u00A2\u00BD\u221E\u2320"},                      // Ç¢½∞⌠
    {850, 0, "\x81\xD5\x9E\xE7\xA9\x9B", "\u00FC\u0131\u00D7\u00FE\u00AE\u00F8"},            // üı×þ®ø
    {850, 0, "\xB5\xC6\xF2\xEE", "\u00C1\u00E3\u2017\u00AF"},                                // Áã‗¯
    {866, 0, "\x80\x8F\xA0\xAF\xE0\xEF", "\u0410\u041F\u0430\u043F\u0440\u044F"},            // АПапря
    {866, 0, "\xF0\xF1\xF2\xFC\xFD", "\u0401\u0451\u0404\u2116\u00A4"},                      // ЁёЄ№¤
    {866, 0x800, "\xC3\xA9t\xC3\xA9", "\u00E9t\u00E9"},  // flagged UTF-8: the code page is not used
    {437, 0, std::string("A\0B", 3), "A\uFFFDB"},        // a NUL cannot be part of a C string
    {437, 0x800, std::string("A\0B", 3), "A\uFFFDB"},
    {437, 0x800, "\xF0\x9F\x93\x81.zip", "\U0001F4C1.zip"},                  // four bytes
    {437, 0x800, "a\x81z", "a\uFFFDz"},                                      // a lone continuation byte
    {437, 0x800, "\xC0\xAF", "\uFFFD\uFFFD"},                                // an overlong '/'
    {437, 0x800, "\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},                      // overlong in three bytes
    {437, 0x800, "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},                      // a surrogate
    {437, 0x800, "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},            // above U+10FFFF
    {437, 0x800, "x\xE2\x82", "x\uFFFD"},                                    // cut short at the end
    {437, 0x800, "\xE2\x82x", "\uFFFDx"},                                    // cut short before a letter
    {437, 0x800, "\xF8\x88\x80\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},  // five-byte forms are gone
};

TEST(ZipArchiveNames, NamesBecomeUtf8) {
    for (const NameCase& c : NAME_CASES) {
        ZipArchive zip;
        zip.members.push_back(storedMember(c.stored, "x"));
        zip.members.back().flags = c.flags;
        std::vector<uint8_t> bytes = buildArchive(zip);
        for (Form form : BOTH_FORMS) {
            Opened o = openArchive(bytes, form, c.codepage);
            ASSERT_EQ(o.code, ZEX_OK);
            zex_entry e;
            ASSERT_EQ(zex_archive_entry(o.archive.get(), 0, &e), ZEX_OK);
            // Reading e.name as a C string would lose everything after a NUL, which is why the
            // expected name has U+FFFD in its place. The raw name keeps the NUL and is compared by
            // its size.
            EXPECT_EQ(std::string(e.name), c.utf8) << c.codepage << " " << c.utf8;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.raw_name), e.raw_name_size), c.stored);
            size_t index = SIZE_MAX;
            // The converted name must also work as a lookup key, even where it contains
            // replacement characters and no longer shows the stored bytes.
            EXPECT_EQ(zex_archive_find(o.archive.get(), c.utf8.c_str(), &index), ZEX_OK);
            EXPECT_EQ(index, 0u);
        }
    }
}

// Each code page's upper half: 128 different characters, none of them ASCII or a control code,
// so that no two names differ only where the conversion would merge them.
TEST(ZipArchiveNames, EveryHighByteIsItsOwnCharacter) {
    for (int codepage : {437, 850, 866}) {
        std::string stored;
        // The counter is an int because an unsigned char could not pass 0xFF and the loop would
        // not end.
        for (int b = 0x80; b <= 0xFF; ++b) stored += static_cast<char>(b);
        ZipArchive zip;
        zip.members.push_back(storedMember(stored, "x"));
        std::vector<uint8_t> bytes = buildArchive(zip);
        Opened o = openArchive(bytes, Form::MEMORY, codepage);
        ASSERT_EQ(o.code, ZEX_OK);
        zex_entry e;
        ASSERT_EQ(zex_archive_entry(o.archive.get(), 0, &e), ZEX_OK);
        std::set<uint32_t> seen;
        // Unsigned, since with a signed char the lead bytes would be negative and the range tests
        // below would go wrong.
        const auto* p = reinterpret_cast<const unsigned char*>(e.name);
        while (*p != 0) {
            uint32_t c = 0;
            if (*p < 0xE0) {
                // Lead bytes of two-byte sequences start at C2; this also fails on ASCII and on
                // stray continuation bytes. As an example, C3 BC gives (3 << 6) | 0x3C = 0xFC, the
                // letter ü.
                ASSERT_GE(*p, 0xC2);
                c = ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
                p += 2;
            } else {
                // A lead byte of F0 or more would start a four-byte sequence, which the three-byte
                // arithmetic below cannot decode. E2 96 91, for instance, gives 0x2000 + 0x580 +
                // 0x11 = 0x2591.
                ASSERT_LT(*p, 0xF0);
                c = ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
                p += 3;
            }
            // The limit is A0 rather than 80 because U+0080 to U+009F are control codes too. The
            // no-break space, U+00A0, is just allowed.
            EXPECT_GE(c, 0xA0u);
            seen.insert(c);
        }
        // Equal characters fall together in the set, so two bytes with the same meaning, or two
        // turned into U+FFFD, would bring the size below 128.
        EXPECT_EQ(seen.size(), 128u) << codepage;
    }
}

}  // namespace
