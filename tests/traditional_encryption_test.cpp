// SPDX-License-Identifier: MIT
// Encrypted entries through the archive reader: members of every method the library decodes,
// enciphered by the tests' own writer, come back exactly with the right password (the archive's
// or the entry's own, the check byte from the CRC-32 or from the DOS time), and a wrong one is
// ZEX_BAD_PASSWORD with nothing handed out.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "tools/corpus_reader.h"
#include "tools/deflate_writer.h"
#include "tools/sha256.h"
#include "tools/traditional_encryption.h"
#include "tools/zip_writer.h"
#include "zex/zex.h"
#include "zip_archive_support.h"

namespace {

using Decoder = DecoderPtr;
using Archive = ArchivePtr;

// A member to encipher and the SHA-256 of its content.
struct Sample {
    std::string label;
    ZipMember member;
    std::string sha256;
};

// The first member of each method 0 to 6 in the real archives, as stored there, and a Deflate
// member of 200 KB (many reads of the reader's buffer).
std::vector<Sample> samples() {
    std::vector<Sample> all;
    std::vector<bool> seen(9, false);
    for (const CorpusMember& m : readCorpusManifest()) {
        if (m.method > 6 || seen[static_cast<size_t>(m.method)] || m.size == 0) continue;
        seen[static_cast<size_t>(m.method)] = true;
        const RawMember r = readRawMembers(readWholeFile(corpusPath(m.archive))).at(static_cast<size_t>(m.index));
        const char digit = static_cast<char>('0' + m.method);
        ZipMember z = storedMember(std::string(1, 'M') + digit, r.compressed);
        z.method = static_cast<uint16_t>(r.method);
        z.flags = r.flags;
        z.crc32 = r.crc32;
        z.uncompressedSize = r.uncompressedSize;
        all.push_back(Sample{std::string("method ") + digit, z, m.sha256});
    }
#if ZEX_DEFLATE
    const std::vector<uint8_t> content = concat({textLike(150000, 21), randomBytes(50000, 22)});
    all.push_back(Sample{"method 8", deflatedMember("M8", content), sha256Hex(content)});
#endif
    return all;
}

// Opens entry 0 with options (or the archive's password alone) and reads it whole: the verdict of
// the open, or of the stream.
int readEntry(const zex_archive* a, zex_decoder* d, const zex_member_options* options, std::vector<uint8_t>* out) {
    int code = zex_archive_open_member2(a, 0, d, options);
    if (code != ZEX_OK) return code;
    std::vector<uint8_t> buffer(10000);
    for (;;) {
        size_t produced = 0;
        code = zex_stream_read(d, buffer.data(), buffer.size(), &produced);
        out->insert(out->end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(produced));
        if (code != ZEX_MORE) return code;
    }
}

Archive openWithPassword(const std::vector<uint8_t>& bytes, const char* password) {
    zex_archive_options options = ZEX_ARCHIVE_OPTIONS_INIT;
    options.password = password;
    options.password_size = password == nullptr ? 0 : strlen(password);
    zex_archive* a = nullptr;
    EXPECT_EQ(zex_archive_open_memory2(bytes.data(), bytes.size(), &options, &a), ZEX_OK);
    return Archive(a);
}

struct PositionedBytes {
    const std::vector<uint8_t>* bytes;
};
size_t readAt(void* context, uint64_t offset, void* buffer, size_t size) {
    const auto* b = static_cast<PositionedBytes*>(context)->bytes;
    if (offset >= b->size()) return 0;
    size_t n = std::min<size_t>(size, b->size() - static_cast<size_t>(offset));
    memcpy(buffer, b->data() + offset, n);
    return n;
}

TEST(TraditionalEncryption, EveryMethodComesBackWithThePassword) {
    const std::vector<Sample> all = samples();
    ASSERT_EQ(all.size(), ZEX_DEFLATE ? 8u : 7u);
    Decoder d(zex_decoder_new());
    for (const Sample& s : all) {
        for (bool descriptor : {false, true}) {
            SCOPED_TRACE(s.label + (descriptor ? ", check byte from the time" : ", check byte from the CRC-32"));
            ZipArchive z;
            z.members.push_back(s.member);
            ZipMember& m = z.members[0];
            m.time = dosTime(23, 59, 58);  // a high byte unlike the CRC-32's
            if (descriptor) m.flags |= 0x0008;
            encryptMember(m, "Sesame 1.x", 77);
            const std::vector<uint8_t> bytes = buildArchive(z);

            // The archive's password, in memory and through a read function.
            Archive a = openWithPassword(bytes, "Sesame 1.x");
            std::vector<uint8_t> out;
            EXPECT_EQ(readEntry(a.get(), d.get(), nullptr, &out), ZEX_OK);
            EXPECT_EQ(sha256Hex(out), s.sha256);
            zex_archive_options options = ZEX_ARCHIVE_OPTIONS_INIT;
            options.password = "Sesame 1.x";
            options.password_size = 10;
            PositionedBytes source{&bytes};
            zex_archive* r = nullptr;
            ASSERT_EQ(zex_archive_open_reader2(readAt, &source, bytes.size(), &options, &r), ZEX_OK);
            out.clear();
            EXPECT_EQ(readEntry(r, d.get(), nullptr, &out), ZEX_OK);
            EXPECT_EQ(sha256Hex(out), s.sha256);
            zex_archive_close(r);

            // The entry's own password wins over a wrong one of the archive.
            Archive wrong = openWithPassword(bytes, "sesame 1.x");
            zex_member_options own = ZEX_MEMBER_OPTIONS_INIT;
            own.password = "Sesame 1.x";
            own.password_size = 10;
            out.clear();
            EXPECT_EQ(readEntry(wrong.get(), d.get(), &own, &out), ZEX_OK);
            EXPECT_EQ(sha256Hex(out), s.sha256);
            out.clear();
            int code = readEntry(wrong.get(), d.get(), nullptr, &out);
            EXPECT_EQ(code, ZEX_BAD_PASSWORD);
            EXPECT_TRUE(out.empty());

            // No password at all: encrypted, as in 1.1; the raw bytes are the enciphered ones.
            Archive none = openWithPassword(bytes, nullptr);
            EXPECT_EQ(zex_archive_open_member(none.get(), 0, d.get()), ZEX_ENCRYPTED);
            EXPECT_EQ(zex_archive_open_member2(none.get(), 0, d.get(), nullptr), ZEX_ENCRYPTED);
            ASSERT_EQ(zex_archive_open_raw(none.get(), 0, d.get()), ZEX_OK);
            std::vector<uint8_t> raw(m.data.size() + 1);
            size_t produced = 0;
            EXPECT_EQ(zex_stream_read(d.get(), raw.data(), raw.size(), &produced), ZEX_OK);
            raw.resize(produced);
            EXPECT_TRUE(raw == m.data);
        }
    }
}

// Wrong passwords: the check byte refuses all but about one in 256 with ZEX_BAD_PASSWORD and
// nothing handed out; one that passes the check deciphers to noise, which is never ZEX_OK.
TEST(TraditionalEncryption, WrongPasswordsAreRefusedOrJudgedByTheData) {
    const std::vector<Sample> all = samples();
    Decoder d(zex_decoder_new());
    int refused = 0;
    int tried = 0;
    uint64_t seed = 5;
    for (const Sample& s : all) {
        ZipArchive z;
        z.members.push_back(s.member);
        // A header of its own for each member: with the same one, a password that passes the check
        // of one member would pass them all.
        encryptMember(z.members[0], "right", ++seed);
        const std::vector<uint8_t> bytes = buildArchive(z);
        Archive a = openWithPassword(bytes, nullptr);
        for (const char* password :
             {"Right", "right ", "righ", "", "wrong", "0", "right\n", "RIGHT", "x", "rightright"}) {
            SCOPED_TRACE(s.label + " password \"" + password + "\"");
            zex_member_options options = ZEX_MEMBER_OPTIONS_INIT;
            options.password = password;
            options.password_size = strlen(password);
            std::vector<uint8_t> out;
            const int code = readEntry(a.get(), d.get(), &options, &out);
            ++tried;
            if (code == ZEX_BAD_PASSWORD) {
                ++refused;
                EXPECT_TRUE(out.empty());
                size_t produced = 1;
                unsigned char byte = 0;
                zex_stream_read(d.get(), &byte, 1, &produced);
                EXPECT_EQ(produced, 0u);  // no stream was opened
            } else {
                EXPECT_NE(code, ZEX_OK);
            }
        }
    }
    EXPECT_GE(refused, tried - 2);
}

// Options the 1.2 call refuses, and encrypted entries too short for their header.
TEST(TraditionalEncryption, BadOptionsAndShortHeaders) {
    ZipArchive z;
    z.members.push_back(storedMember("A", "some plain text"));
    encryptMember(z.members[0], "pw", 9);
    ZipMember shortOne = storedMember("B", std::string("0123456789A"));  // 11 bytes: no room for the header
    shortOne.flags = 1;
    z.members.push_back(shortOne);
    const std::vector<uint8_t> bytes = buildArchive(z);
    Archive a = openWithPassword(bytes, "pw");
    Decoder d(zex_decoder_new());
    zex_member_options options = ZEX_MEMBER_OPTIONS_INIT;
    options.flags = 1;
    EXPECT_EQ(zex_archive_open_member2(a.get(), 0, d.get(), &options), ZEX_BAD_ARGUMENTS);
    options = ZEX_MEMBER_OPTIONS_INIT;
    options.size = sizeof(size_t);
    EXPECT_EQ(zex_archive_open_member2(a.get(), 0, d.get(), &options), ZEX_BAD_ARGUMENTS);
    options = ZEX_MEMBER_OPTIONS_INIT;
    options.password_size = 3;  // with no password
    EXPECT_EQ(zex_archive_open_member2(a.get(), 0, d.get(), &options), ZEX_BAD_ARGUMENTS);
    EXPECT_EQ(zex_archive_open_member2(nullptr, 0, d.get(), nullptr), ZEX_BAD_ARGUMENTS);
    EXPECT_EQ(zex_archive_open_member2(a.get(), 2, d.get(), nullptr), ZEX_NOT_FOUND);
    EXPECT_EQ(zex_archive_open_member2(a.get(), 1, d.get(), nullptr), ZEX_BAD_ARCHIVE);
    std::vector<uint8_t> out;
    EXPECT_EQ(readEntry(a.get(), d.get(), nullptr, &out), ZEX_OK);
    EXPECT_EQ(textOf(out), "some plain text");

    zex_archive_options archiveOptions = ZEX_ARCHIVE_OPTIONS_INIT;
    archiveOptions.password_size = 2;
    zex_archive* refused = nullptr;
    EXPECT_EQ(zex_archive_open_memory2(bytes.data(), bytes.size(), &archiveOptions, &refused), ZEX_BAD_ARGUMENTS);
    EXPECT_EQ(refused, nullptr);
    EXPECT_STREQ(zex_code_name(ZEX_BAD_PASSWORD), "ZEX_BAD_PASSWORD");
    EXPECT_EQ(ZEX_BAD_PASSWORD, 26);
}

}  // namespace
