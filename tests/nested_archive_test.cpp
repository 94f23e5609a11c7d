// SPDX-License-Identifier: MIT
// Archives inside archives, and self-extractors: an entry opens as an archive of its own in any
// method, enciphered or not, and outlives its outer archive; the depth and the bytes held along a
// chain are bounded, so that nesting without end stops with its own verdict; an archive behind a
// DOS program opens whether or not its offsets count the program.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "tools/corpus_reader.h"
#include "tools/deflate_writer.h"
#include "tools/sha256.h"
#include "tools/shrink_encoder.h"
#include "tools/traditional_encryption.h"
#include "tools/zip_writer.h"
#include "zex/zex.h"
#include "zip_archive_support.h"

namespace {

using Decoder = DecoderPtr;
using Archive = ArchivePtr;

// The archive borrows the bytes: they must outlive it.
Archive openBytes(const std::vector<uint8_t>& bytes, const zex_archive_options* options = nullptr) {
    zex_archive* a = nullptr;
    EXPECT_EQ(zex_archive_open_memory2(bytes.data(), bytes.size(), options, &a), ZEX_OK);
    return Archive(a);
}

// Entry index of an archive, read whole; the stream's verdict in *code.
std::vector<uint8_t> readEntry(const zex_archive* a, size_t index, zex_decoder* d, int* code) {
    std::vector<uint8_t> out;
    *code = zex_archive_open_member(a, index, d);
    if (*code != ZEX_OK) return out;
    std::vector<uint8_t> buffer(4096);
    for (;;) {
        size_t produced = 0;
        *code = zex_stream_read(d, buffer.data(), buffer.size(), &produced);
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(produced));
        if (*code != ZEX_MORE) return out;
    }
}

// A small archive: a text member, stored.
std::vector<uint8_t> innerArchive(const std::string& text) {
    ZipArchive z;
    z.members.push_back(storedMember("INNER.TXT", text));
    return buildArchive(z);
}

// The inner archive as a member of the outer one, in each way an archiver stores it: stored,
// shrunk, deflated, and stored but enciphered.
TEST(NestedArchives, AnEntryOpensAsAnArchiveInEveryWay) {
    const std::vector<uint8_t> inner = innerArchive("inside, safe and sound\n");
    ZipArchive outer;
    outer.members.push_back(storedMember("STORED.ZIP", inner));
    ZipMember shrunk = storedMember("SHRUNK.ZIP", inner);
    shrunk.data = shrinkEncode(inner);
    shrunk.compressedSize = static_cast<uint32_t>(shrunk.data.size());
    shrunk.method = 1;
    outer.members.push_back(shrunk);
    ZipMember secret = storedMember("SECRET.ZIP", inner);
    encryptMember(secret, "key", 3);
    outer.members.push_back(secret);
#if ZEX_DEFLATE
    outer.members.push_back(deflatedMember("DEFLATED.ZIP", inner));
#endif
    const std::vector<uint8_t> bytes = buildArchive(outer);
    Decoder d(zex_decoder_new());
    std::vector<Archive> opened;
    {
        Archive a = openBytes(bytes);
        zex_member_options key = ZEX_MEMBER_OPTIONS_INIT;
        key.password = "key";
        key.password_size = 3;
        for (size_t i = 0; i < zex_archive_count(a.get()); ++i) {
            SCOPED_TRACE(outer.members[i].name);
            zex_archive* in = nullptr;
            ASSERT_EQ(
                zex_archive_open_nested(a.get(), i, d.get(), outer.members[i].flags & 1 ? &key : nullptr, nullptr, &in),
                ZEX_OK);
            opened.emplace_back(in);
        }
        zex_archive* in = nullptr;
        EXPECT_EQ(zex_archive_open_nested(a.get(), 2, d.get(), nullptr, nullptr, &in), ZEX_ENCRYPTED);
        EXPECT_EQ(in, nullptr);
    }
    // The outer archive is closed: the inner ones hold their own bytes.
    for (const Archive& in : opened) {
        ASSERT_EQ(zex_archive_count(in.get()), 1u);
        int code = 0;
        EXPECT_EQ(textOf(readEntry(in.get(), 0, d.get(), &code)), "inside, safe and sound\n");
        EXPECT_EQ(code, ZEX_OK);
    }
}

// A real archive of an old archiver, stored inside another: every member of it decodes to the
// manifest's content through the inner archive.
TEST(NestedArchives, ARealArchiveInsideAnother) {
    const std::string name = "defacto2-server__PKZ110.ZIP";
    ZipArchive outer;
    outer.members.push_back(storedMember("README.TXT", "a collection\n"));
    outer.members.push_back(storedMember("PKZ110.ZIP", readWholeFile(corpusPath(name))));
    const std::vector<uint8_t> bytes = buildArchive(outer);
    Archive a = openBytes(bytes);
    Decoder d(zex_decoder_new());
    zex_archive* raw = nullptr;
    ASSERT_EQ(zex_archive_open_nested(a.get(), 1, d.get(), nullptr, nullptr, &raw), ZEX_OK);
    Archive in(raw);
    size_t checked = 0;
    for (const CorpusMember& m : readCorpusManifest()) {
        if (m.archive != name) continue;
        SCOPED_TRACE(m.name);
        int code = 0;
        std::vector<uint8_t> out = readEntry(in.get(), static_cast<size_t>(m.index), d.get(), &code);
        EXPECT_EQ(code, ZEX_OK);
        EXPECT_EQ(sha256Hex(out), m.sha256);
        ++checked;
    }
    EXPECT_GT(checked, 0u);
    EXPECT_EQ(checked, zex_archive_count(in.get()));
    // An entry that is no archive, and one that is not there.
    zex_archive* none = nullptr;
    EXPECT_EQ(zex_archive_open_nested(a.get(), 0, d.get(), nullptr, nullptr, &none), ZEX_NOT_AN_ARCHIVE);
    EXPECT_EQ(zex_archive_open_nested(a.get(), 2, d.get(), nullptr, nullptr, &none), ZEX_NOT_FOUND);
    EXPECT_EQ(zex_archive_open_nested(a.get(), 1, d.get(), nullptr, nullptr, nullptr), ZEX_BAD_ARGUMENTS);
    EXPECT_EQ(zex_archive_open_nested(a.get(), 1, nullptr, nullptr, nullptr, &none), ZEX_BAD_ARGUMENTS);
    EXPECT_EQ(none, nullptr);
}

// A damaged inner archive is not opened: its entry's verdict is the answer.
TEST(NestedArchives, AnInnerArchiveThatFailsItsCheckIsNotOpened) {
    ZipArchive outer;
    ZipMember m = storedMember("BAD.ZIP", innerArchive("text"));
    m.crc32 ^= 1;
    outer.members.push_back(m);
    const std::vector<uint8_t> bytes = buildArchive(outer);
    Archive a = openBytes(bytes);
    Decoder d(zex_decoder_new());
    zex_archive* in = nullptr;
    EXPECT_EQ(zex_archive_open_nested(a.get(), 0, d.get(), nullptr, nullptr, &in), ZEX_CRC_MISMATCH);
    EXPECT_EQ(in, nullptr);
}

// A tower of archives, each the only member of the next: the levels down to depth 8 open, and
// the one below is refused with ZEX_TOO_DEEP, as an archive that holds itself is at its ninth
// open. The bytes held along the chain count against the outermost archive's limit.
TEST(NestedArchives, DepthAndBytesAlongAChainAreBounded) {
    std::vector<uint8_t> level = innerArchive("the bottom\n");
    const int levels = 11;
    for (int i = 0; i < levels; ++i) {
        ZipArchive z;
        z.members.push_back(storedMember("LEVEL.ZIP", level));
        level = buildArchive(z);
    }
    Decoder d(zex_decoder_new());
    std::vector<Archive> chain;
    chain.push_back(openBytes(level));
    int refusal = ZEX_OK;
    while (refusal == ZEX_OK) {
        zex_archive* in = nullptr;
        refusal = zex_archive_open_nested(chain.back().get(), 0, d.get(), nullptr, nullptr, &in);
        if (refusal == ZEX_OK) chain.emplace_back(in);
    }
    EXPECT_EQ(refusal, ZEX_TOO_DEEP);
    EXPECT_EQ(chain.size(), 9u);  // depth 0 to 8
    EXPECT_STREQ(zex_code_name(ZEX_TOO_DEEP), "ZEX_TOO_DEEP");

    // The outermost's limit holds the first inner archive (and all it holds) but not the second as
    // well: each inner holds almost all of the one around it.
    zex_archive_options options = ZEX_ARCHIVE_OPTIONS_INIT;
    options.nested_limit = level.size() + level.size() / 2;
    Archive top = openBytes(level, &options);
    zex_archive* first = nullptr;
    ASSERT_EQ(zex_archive_open_nested(top.get(), 0, d.get(), nullptr, nullptr, &first), ZEX_OK);
    Archive one(first);
    zex_archive* second = nullptr;
    EXPECT_EQ(zex_archive_open_nested(one.get(), 0, d.get(), nullptr, nullptr, &second), ZEX_LIMIT_REACHED);
    EXPECT_EQ(second, nullptr);
    // An inner archive's own limit can lower what it is left, never raise it.
    zex_archive_options more = ZEX_ARCHIVE_OPTIONS_INIT;
    more.nested_limit = UINT64_MAX;
    zex_archive* again = nullptr;
    ASSERT_EQ(zex_archive_open_nested(top.get(), 0, d.get(), nullptr, &more, &again), ZEX_OK);
    Archive two(again);
    EXPECT_EQ(zex_archive_open_nested(two.get(), 0, d.get(), nullptr, nullptr, &second), ZEX_LIMIT_REACHED);
}

// An entry that says it is small but decodes to more than the limit: the decode stops there.
TEST(NestedArchives, AnEntryLargerThanItSaysStopsAtTheLimit) {
    std::vector<uint8_t> big = concat({innerArchive("x"), std::vector<uint8_t>(300000, 'z')});
    ZipMember m = storedMember("BIG.ZIP", big);
    m.uncompressedSize = 100;  // the sizes lie; the CRC-32 is the whole data's
    ZipArchive outer;
    outer.members.push_back(m);
    zex_archive_options options = ZEX_ARCHIVE_OPTIONS_INIT;
    options.nested_limit = 200000;
    const std::vector<uint8_t> bytes = buildArchive(outer);
    Archive a = openBytes(bytes, &options);
    Decoder d(zex_decoder_new());
    zex_archive* in = nullptr;
    EXPECT_EQ(zex_archive_open_nested(a.get(), 0, d.get(), nullptr, nullptr, &in), ZEX_LIMIT_REACHED);
    zex_report report{};
    zex_decoder_report2(d.get(), &report, sizeof report);
    EXPECT_LE(report.bytes_out, 200001u);
    // With its size declared, it is refused before anything is read.
    outer.members[0].uncompressedSize = static_cast<uint32_t>(big.size());
    const std::vector<uint8_t> honest = buildArchive(outer);
    Archive b = openBytes(honest, &options);
    EXPECT_EQ(zex_archive_open_nested(b.get(), 0, d.get(), nullptr, nullptr, &in), ZEX_LIMIT_REACHED);
    EXPECT_EQ(in, nullptr);
}

// A self-extractor: a DOS program ("MZ" and its code) with the archive behind it, its offsets
// counting the program (as the archiver's own tool writes them) or not (the two files copied
// together). Both open, and their members decode; the entries' offsets are where the local
// headers really lie.
TEST(NestedArchives, SelfExtractorsOpenLikeAnyArchive) {
    std::vector<uint8_t> stub = concat({bytesOf("MZ"), randomBytes(1534, 40)});
    ZipArchive z;
    z.members.push_back(storedMember("README.DOC", "read me first\n"));
    z.members.push_back(storedMember("SETUP.BAT", "@echo off\r\n"));
    const std::vector<uint8_t> plain = buildArchive(z);
    z.prefix = stub;
    const std::vector<uint8_t> counted = buildArchive(z);
    const std::vector<uint8_t> copied = concat({stub, plain});
    Decoder d(zex_decoder_new());
    for (const std::vector<uint8_t>* sfx : {&counted, &copied}) {
        SCOPED_TRACE(sfx == &counted ? "offsets count the program" : "offsets do not count the program");
        Archive a = openBytes(*sfx);
        ASSERT_EQ(zex_archive_count(a.get()), 2u);
        zex_entry e{};
        ASSERT_EQ(zex_archive_entry(a.get(), 0, &e), ZEX_OK);
        EXPECT_EQ(e.local_header_offset, stub.size());
        int code = 0;
        EXPECT_EQ(textOf(readEntry(a.get(), 1, d.get(), &code)), "@echo off\r\n");
        EXPECT_EQ(code, ZEX_OK);
        // The same inside an outer archive.
        ZipArchive outer;
        outer.members.push_back(storedMember("INSTALL.EXE", *sfx));
        const std::vector<uint8_t> bytes = buildArchive(outer);
        Archive o = openBytes(bytes);
        zex_archive* in = nullptr;
        ASSERT_EQ(zex_archive_open_nested(o.get(), 0, d.get(), nullptr, nullptr, &in), ZEX_OK);
        Archive inner(in);
        EXPECT_EQ(textOf(readEntry(inner.get(), 0, d.get(), &code)), "read me first\n");
    }
}

}  // namespace
