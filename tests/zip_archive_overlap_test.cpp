// SPDX-License-Identifier: MIT
// Archives whose entries' data overlap, which the archive reader refuses with
// ZEX_OVERLAPPING_ENTRIES unless the caller asks for them: many entries sharing one local header,
// an entry whose data runs into the next entry's header, and the near misses that real archives
// hold (data descriptors, entries out of order, data cut by the central directory), built here
// with the tests' archive writer; the open options that ask for overlap; and the corpus, none of
// which is refused.
#include <gtest/gtest.h>
#include <zex/zex.h>

#include <chrono>
#include <iostream>
#include <set>
#include <cstring>
#include <string>
#include <vector>

#include "tools/corpus_reader.h"
#include "tools/zip_writer.h"
#include "zip_archive_support.h"

namespace {

// Opens bytes in the given form with the 1.2 functions and the given options (none for NULL);
// the archive is handed to out, or closed when out is NULL.
int openWith(const std::vector<uint8_t>& bytes, Form form, const zex_archive_options* options, ArchivePtr* out) {
    zex_archive* a = nullptr;
    PreadSource source;
    source.bytes = &bytes;
    source.size = bytes.size();
    int code = form == Form::MEMORY ? zex_archive_open_memory2(bytes.data(), bytes.size(), options, &a)
                                    : zex_archive_open_reader2(preadFromVector, &source, bytes.size(), options, &a);
    if (code != ZEX_OK) {
        EXPECT_EQ(a, nullptr);
    }
    // The reader form's source lives on this stack: an archive kept open reads only from memory.
    if (form == Form::READER) {
        zex_archive_close(a);
        a = nullptr;
    }
    if (out != nullptr) {
        out->reset(a);
    } else {
        zex_archive_close(a);  // only the code was asked for
    }
    return code;
}

// The code every open function gives: the 1.1 functions (which refuse overlaps as a fix), the
// 1.2 functions with no options and with the default options, from memory and through a reader.
// All must agree; the one code is returned.
int openCode(const std::vector<uint8_t>& bytes) {
    int first = -1;
    for (Form form : BOTH_FORMS) {
        const int legacy = openArchive(bytes, form).code;
        const zex_archive_options defaults = ZEX_ARCHIVE_OPTIONS_INIT;
        const int none = openWith(bytes, form, nullptr, nullptr);
        const int given = openWith(bytes, form, &defaults, nullptr);
        EXPECT_EQ(legacy, none) << "form " << static_cast<int>(form);
        EXPECT_EQ(given, none) << "form " << static_cast<int>(form);
        if (first == -1) first = none;
        EXPECT_EQ(none, first) << "form " << static_cast<int>(form);
    }
    return first;
}

// N central entries that all point at the one local header of a stored member.
std::vector<uint8_t> sharedHeaderArchive(size_t entries, const std::string& content) {
    ZipArchive z;
    z.members.push_back(storedMember("m0", content));
    for (size_t i = 1; i < entries; ++i) {
        std::string name = std::to_string(i);
        name.insert(0, 1, 'm');
        ZipMember m = storedMember(name, content);
        m.writeLocal = false;
        m.localOffset = 0;
        z.members.push_back(m);
    }
    return buildArchive(z);
}

// Three stored members, built by the test: the cases below change one thing in them.
ZipArchive threeMembers() {
    ZipArchive z;
    z.members = {storedMember("one.txt", "the first member's bytes"), storedMember("two.txt", "and the second's"),
                 storedMember("three.txt", "the third")};
    return z;
}

TEST(ZipArchiveOverlap, OverlapsAreRefusedAndNearMissesAreNot) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int code;
    };
    std::vector<Case> cases;
    cases.push_back({"three members one after another", buildArchive(threeMembers()), ZEX_OK});
    cases.push_back(
        {"two entries that share a local header", sharedHeaderArchive(2, "shared"), ZEX_OVERLAPPING_ENTRIES});
    cases.push_back(
        {"two entries that share the header of an empty member", sharedHeaderArchive(2, ""), ZEX_OVERLAPPING_ENTRIES});
    {
        // The first entry's compressed size takes in the second member's header and data, as a
        // member that quotes the next one does.
        ZipArchive z = threeMembers();
        ZipLayout layout;
        buildArchive(z, &layout);
        z.members[0].compressedSize = static_cast<uint32_t>(layout.dataOffsets[2] - layout.dataOffsets[0]);
        cases.push_back({"an entry's data runs over the next entry", buildArchive(z), ZEX_OVERLAPPING_ENTRIES});
        // One byte into the next local header is an overlap; up to its first byte is not.
        z.members[0].compressedSize = static_cast<uint32_t>(layout.localOffsets[1] - layout.dataOffsets[0] + 1);
        cases.push_back(
            {"an entry's data takes the next header's first byte", buildArchive(z), ZEX_OVERLAPPING_ENTRIES});
        z.members[0].compressedSize = static_cast<uint32_t>(layout.localOffsets[1] - layout.dataOffsets[0]);
        z.members[0].uncompressedSize = *z.members[0].compressedSize;
        cases.push_back({"an entry's data ends right before the next header", buildArchive(z), ZEX_OK});
    }
    {
        // The local header's extra field is longer than the central one's: the data starts (and
        // ends) later than the central header alone says, and runs into the next header.
        ZipArchive z = threeMembers();
        z.members[0].extra = std::string(8, 'x');
        z.members[0].localExtraLength = 40;
        cases.push_back(
            {"the local extra field pushes the data into the next header", buildArchive(z), ZEX_OVERLAPPING_ENTRIES});
    }
    {
        // A data descriptor (flag bit 3) follows the data: its bytes are no entry's data.
        ZipArchive z = threeMembers();
        for (ZipMember& m : z.members) {
            std::vector<uint8_t> descriptor = {0x50, 0x4B, 0x07, 0x08};
            for (int i = 0; i < 12; ++i) descriptor.push_back(static_cast<uint8_t>(i));
            const auto size = static_cast<uint32_t>(m.data.size());
            m.flags = 0x0008;
            m.data.insert(m.data.end(), descriptor.begin(), descriptor.end());
            m.compressedSize = size;
        }
        cases.push_back({"data descriptors behind each member", buildArchive(z), ZEX_OK});
    }
    {
        // The central directory lists the members in another order than they lie in.
        ZipArchive z = threeMembers();
        ZipLayout layout;
        buildArchive(z, &layout);
        std::vector<uint8_t> bytes = buildArchive(z);
        ZipArchive reordered;
        reordered.prefix.assign(bytes.begin(), bytes.begin() + static_cast<long>(layout.centralStart));
        for (size_t i : {size_t{2}, size_t{0}, size_t{1}}) {
            ZipMember m = z.members[i];
            m.writeLocal = false;
            m.localOffset = static_cast<uint32_t>(layout.localOffsets[i]);
            reordered.members.push_back(m);
        }
        cases.push_back({"the directory in another order than the members", buildArchive(reordered), ZEX_OK});
    }
    {
        // The last entry's size runs past the central directory's start: it is cut there (and read
        // as truncated), not refused.
        ZipArchive z = threeMembers();
        z.members[2].compressedSize = 5000;
        cases.push_back({"the last entry's data runs into the directory", buildArchive(z), ZEX_OK});
    }
    {
        // An entry whose local header lies in the directory cannot be opened, and overlaps no one.
        ZipArchive z = threeMembers();
        ZipLayout layout;
        buildArchive(z, &layout);
        z.members[1].localOffset = static_cast<uint32_t>(layout.centralStart + 4);
        cases.push_back({"an entry's local header offset lies in the directory", buildArchive(z), ZEX_OK});
    }

    for (const Case& c : cases) EXPECT_EQ(openCode(c.bytes), c.code) << c.what;
}

// The overlapping archive of many thousand entries is refused at once, and opens when the caller
// asks for overlap, each entry then decoding the one shared member.
TEST(ZipArchiveOverlap, ManyThousandEntriesOnOneMemberAreRefusedFast) {
    const std::string content(1000, 'z');
    const std::vector<uint8_t> bytes = sharedHeaderArchive(60000, content);
    for (Form form : BOTH_FORMS) {
        const auto started = std::chrono::steady_clock::now();
        const int code = openWith(bytes, form, nullptr, nullptr);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        EXPECT_EQ(code, ZEX_OVERLAPPING_ENTRIES) << "form " << static_cast<int>(form);
        EXPECT_LT(took.count(), 2000) << "form " << static_cast<int>(form);
        std::cout << "60000 entries on one header refused in " << took.count() << " ms\n";
    }
    EXPECT_EQ(openArchive(bytes, Form::MEMORY).code, ZEX_OVERLAPPING_ENTRIES) << "the 1.1 function";

    zex_archive_options options = ZEX_ARCHIVE_OPTIONS_INIT;
    options.flags = ZEX_OPEN_ALLOW_OVERLAP;
    ArchivePtr archive;
    ASSERT_EQ(openWith(bytes, Form::MEMORY, &options, &archive), ZEX_OK);
    ASSERT_EQ(zex_archive_count(archive.get()), 60000u);
    zex_decoder* decoder = zex_decoder_new();
    ASSERT_NE(decoder, nullptr);
    for (size_t index : {size_t{0}, size_t{1}, size_t{59999}}) {
        ASSERT_EQ(zex_archive_open_member(archive.get(), index, decoder), ZEX_OK);
        std::vector<uint8_t> out(content.size() + 10);
        size_t produced = 0;
        EXPECT_EQ(zex_stream_read(decoder, out.data(), out.size(), &produced), ZEX_OK) << index;
        EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(produced)), content) << index;
    }
    zex_decoder_free(decoder);
}

// The options of the 1.2 open functions: a size that the caller's header gave, flags that this
// library knows, a code page it knows.
TEST(ZipArchiveOverlap, OpenOptionsAreChecked) {
    const std::vector<uint8_t> overlapping = sharedHeaderArchive(3, "abc");
    const std::vector<uint8_t> plain = buildArchive(threeMembers());
    struct Grown {
        zex_archive_options options;
        unsigned char more[16];
    };
    auto grown = [](unsigned char tail) {
        Grown g{};
        g.options = ZEX_ARCHIVE_OPTIONS_INIT;
        memset(g.more, 0, sizeof g.more);
        g.more[3] = tail;
        g.options.size = sizeof(Grown);
        return g;
    };
    struct Case {
        const char* what;
        zex_archive_options options;
        int plainCode;
        int overlappingCode;
    };
    const zex_archive_options defaults = ZEX_ARCHIVE_OPTIONS_INIT;
    auto with = [&](size_t size, int codepage, unsigned flags) {
        zex_archive_options o = defaults;
        o.size = size;
        o.codepage = codepage;
        o.flags = flags;
        return o;
    };
    const Case cases[] = {
        {"the defaults", defaults, ZEX_OK, ZEX_OVERLAPPING_ENTRIES},
        {"overlap allowed", with(sizeof(zex_archive_options), 0, ZEX_OPEN_ALLOW_OVERLAP), ZEX_OK, ZEX_OK},
        {"code page 850", with(sizeof(zex_archive_options), 850, 0), ZEX_OK, ZEX_OVERLAPPING_ENTRIES},
        {"an unknown code page", with(sizeof(zex_archive_options), 1252, 0), ZEX_BAD_ARGUMENTS, ZEX_BAD_ARGUMENTS},
        {"a reserved flag", with(sizeof(zex_archive_options), 0, 0x4u), ZEX_BAD_ARGUMENTS, ZEX_BAD_ARGUMENTS},
        {"the highest flag", with(sizeof(zex_archive_options), 0, 0x80000000u), ZEX_BAD_ARGUMENTS, ZEX_BAD_ARGUMENTS},
        {"no size", with(0, 0, 0), ZEX_BAD_ARGUMENTS, ZEX_BAD_ARGUMENTS},
        {"a size one short", with(sizeof(zex_archive_options) - 1, 0, 0), ZEX_BAD_ARGUMENTS, ZEX_BAD_ARGUMENTS},
    };
    for (const Case& c : cases) {
        for (Form form : BOTH_FORMS) {
            EXPECT_EQ(openWith(plain, form, &c.options, nullptr), c.plainCode) << c.what;
            EXPECT_EQ(openWith(overlapping, form, &c.options, nullptr), c.overlappingCode) << c.what;
        }
    }
    // A newer caller's larger options: accepted when what this library does not know is zero,
    // refused when it asks for more.
    Grown zeros = grown(0);
    EXPECT_EQ(openWith(plain, Form::MEMORY, &zeros.options, nullptr), ZEX_OK);
    Grown asking = grown(1);
    EXPECT_EQ(openWith(plain, Form::MEMORY, &asking.options, nullptr), ZEX_BAD_ARGUMENTS);
}

// No archive of the corpus has overlapping entries: each opens with every function, with the
// same entries as when overlap is allowed.
TEST(ZipArchiveOverlap, NoCorpusArchiveIsRefused) {
    std::set<std::string> archives;
    for (const CorpusMember& m : readCorpusManifest()) archives.insert(m.archive);
    ASSERT_FALSE(archives.empty());
    zex_archive_options allow = ZEX_ARCHIVE_OPTIONS_INIT;
    allow.flags = ZEX_OPEN_ALLOW_OVERLAP;
    for (const std::string& name : archives) {
        const std::vector<uint8_t> bytes = readWholeFile(corpusPath(name));
        EXPECT_EQ(openCode(bytes), ZEX_OK) << name;
        ArchivePtr refusing;
        ArchivePtr allowing;
        ASSERT_EQ(openWith(bytes, Form::MEMORY, nullptr, &refusing), ZEX_OK) << name;
        ASSERT_EQ(openWith(bytes, Form::MEMORY, &allow, &allowing), ZEX_OK) << name;
        EXPECT_EQ(zex_archive_count(refusing.get()), zex_archive_count(allowing.get())) << name;
    }
}

}  // namespace
