// SPDX-License-Identifier: MIT
// Deflate (method 8) through the library's C interface: every form of decoding gives a member's
// exact bytes and the same verdicts as the legacy methods (truncated, damaged, the output limit,
// the 1.0 codes), on decoders from zex_decoder_new and in the caller's memory, mixed with the
// legacy methods on one decoder.
//
// The real archives hold no Deflate member, so their contents (checked against the manifest's
// SHA-256 first) are deflated here by zlib's deflate, in every kind of block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "tools/corpus_reader.h"
#include "tools/deflate_writer.h"
#include "tools/member_io.h"
#include "tools/sha256.h"
#include "tools/zip_writer.h"
#include "zex/zex.h"

namespace {

#if ZEX_DEFLATE

struct DecoderDeleter {
    void operator()(zex_decoder* d) const { zex_decoder_free(d); }
};
using Decoder = std::unique_ptr<zex_decoder, DecoderDeleter>;

Decoder newDecoder() {
    Decoder d(zex_decoder_new());
    if (d == nullptr) abort();
    return d;
}

// A corpus member's content, as the manifest's digest vouches for it.
struct CorpusContent {
    std::string label;
    std::vector<uint8_t> bytes;
};

// Every member of methods 0 to 6 of the real archives, decoded, each held to its digest.
const std::vector<CorpusContent>& corpusContents() {
    static const std::vector<CorpusContent> contents = [] {
        std::vector<CorpusContent> all;
        std::map<std::string, std::vector<RawMember>> raw;
        Decoder d = newDecoder();
        for (const CorpusMember& m : readCorpusManifest()) {
            if (m.method > 6) continue;
            auto found = raw.find(m.archive);
            if (found == raw.end())
                found = raw.emplace(m.archive, readRawMembers(readWholeFile(corpusPath(m.archive)))).first;
            const RawMember& r = found->second.at(static_cast<size_t>(m.index));
            zex_member member{r.method, r.flags, static_cast<uint32_t>(r.compressed.size()), r.uncompressedSize,
                              r.crc32};
            std::vector<uint8_t> out(r.uncompressedSize);
            zex_report report{};
            int code = zex_decode_buffer2(d.get(), &member, r.compressed.data(), r.compressed.size(), out.data(),
                                          out.size(), &report, sizeof report);
            if (code != ZEX_OK || sha256Hex(out) != m.sha256) {
                ADD_FAILURE() << m.archive << " " << m.name << ": the legacy decode does not match the manifest";
                continue;
            }
            all.push_back(CorpusContent{m.archive + "!" + m.name, std::move(out)});
        }
        return all;
    }();
    return contents;
}

// Decodes a deflated member through the callback form, the read function lending `chunk` bytes at
// a time.
std::vector<uint8_t> decodeInChunks(zex_decoder* d, const zex_member& member, const std::vector<uint8_t>& data,
                                    size_t chunk, zex_report* report) {
    ChunkLender lender{data.data(), data.size(), chunk, 0};
    std::vector<uint8_t> out;
    zex_decode2(d, &member, lendChunks, &lender, appendOutput, &out, report, sizeof *report);
    return out;
}

// Reads an open stream to its verdict in reads of `size` bytes.
int readWholeStream(zex_decoder* d, size_t size, std::vector<uint8_t>* out) {
    std::vector<uint8_t> buffer(size);
    for (;;) {
        size_t produced = 0;
        int code = zex_stream_read(d, buffer.data(), buffer.size(), &produced);
        out->insert(out->end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(produced));
        if (code != ZEX_MORE) return code;
    }
}

zex_member memberOf(const ZipMember& m) {
    return zex_member{m.method, m.flags, *m.compressedSize, m.uncompressedSize, m.crc32};
}

// Every real member's content, deflated in turn with each setting, comes back exactly through the
// archive reader's stream, the callback form and the one-call form.
TEST(Inflate, EveryCorpusContentDeflatedComesBackExactly) {
    const auto& contents = corpusContents();
    ASSERT_GE(contents.size(), 190u);
    Decoder d = newDecoder();
    size_t row = 0;
    for (const CorpusContent& c : contents) {
        const DeflateSetting& s = DEFLATE_SETTINGS[row++ % std::size(DEFLATE_SETTINGS)];
        SCOPED_TRACE(c.label + " " + s.name);
        ZipArchive archive;
        archive.members.push_back(deflatedMember("MEMBER.DAT", c.bytes, s.level, s.strategy));
        std::vector<uint8_t> bytes = buildArchive(archive);
        zex_archive* a = nullptr;
        ASSERT_EQ(zex_archive_open_memory(bytes.data(), bytes.size(), 0, &a), ZEX_OK);
        ASSERT_EQ(zex_archive_open_member(a, 0, d.get()), ZEX_OK);
        std::vector<uint8_t> streamed;
        EXPECT_EQ(readWholeStream(d.get(), 65536, &streamed), ZEX_OK);
        EXPECT_TRUE(streamed == c.bytes);
        zex_archive_close(a);

        const zex_member member = memberOf(archive.members[0]);
        zex_report report{};
        std::vector<uint8_t> called = decodeInChunks(d.get(), member, archive.members[0].data, 4096, &report);
        EXPECT_EQ(report.code, ZEX_OK);
        EXPECT_EQ(report.bytes_out, c.bytes.size());
        EXPECT_EQ(report.bytes_in, archive.members[0].data.size());
        EXPECT_EQ(report.crc32, member.crc32);
        EXPECT_TRUE(called == c.bytes);

        std::vector<uint8_t> buffer(c.bytes.size() + 1);
        zex_result result{};
        EXPECT_EQ(zex_decode_buffer(d.get(), &member, archive.members[0].data.data(), archive.members[0].data.size(),
                                    buffer.data(), buffer.size(), &result),
                  ZEX_OK);
        EXPECT_EQ(result.bytes_written, c.bytes.size());
        EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), buffer.begin()));
    }
}

// The fixture of the finer tests: 200 KB of text-like and random bytes, so that the stream has
// several dynamic blocks, matches 32 KB back and stored stretches.
const std::vector<uint8_t>& sampleContent() {
    static const std::vector<uint8_t> content =
        concat({textLike(120000, 7), randomBytes(30000, 8), textLike(50000, 9)});
    return content;
}

// Any read size of the stream and any chunk size of the read function give the same bytes and
// the same verdict.
TEST(Inflate, AnyChunkAndReadSizeGivesTheSameBytes) {
    const std::vector<uint8_t>& content = sampleContent();
    const ZipMember m = deflatedMember("A", content, 9, 0);
    const zex_member member = memberOf(m);
    Decoder d = newDecoder();
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{8191}, SIZE_MAX}) {
        for (size_t readSize : {size_t{1}, size_t{1000}, size_t{8192}, size_t{100000}}) {
            SCOPED_TRACE(testing::Message() << "chunk " << chunk << " read " << readSize);
            if (chunk == 1 && readSize == 1) continue;  // slow, and covered by its neighbours
            ChunkLender lender{m.data.data(), m.data.size(), chunk, 0};
            ASSERT_EQ(zex_stream_open(d.get(), &member, lendChunks, &lender), ZEX_OK);
            std::vector<uint8_t> out;
            EXPECT_EQ(readWholeStream(d.get(), readSize, &out), ZEX_OK);
            EXPECT_TRUE(out == content);
            size_t produced = 7;
            EXPECT_EQ(zex_stream_read(d.get(), out.data(), 1, &produced), ZEX_OK);  // the verdict again
            EXPECT_EQ(produced, 0u);
        }
    }
}

// A decoder made in the caller's memory inflates, and one decoder takes Deflate, Shrink, Implode
// and Deflate again in turn: the inflater's room, which it shares with the other methods' tables,
// leaves no trace on them, nor they on it.
TEST(Inflate, CallerMemoryDecoderAndMixedMethodsOnOneDecoder) {
    std::vector<RawMember> shrunk = readRawMembers(readWholeFile(corpusPath("commons-compress__SHRUNK.ZIP")));
    std::vector<RawMember> imploded =
        readRawMembers(readWholeFile(corpusPath("commons-compress__imploding-8Kdict-3trees.zip")));
    ASSERT_FALSE(shrunk.empty());
    ASSERT_FALSE(imploded.empty());
    const std::vector<uint8_t>& content = sampleContent();
    const ZipMember deflated = deflatedMember("A", content);

    std::vector<std::max_align_t> memory(zex_decoder_size() / sizeof(std::max_align_t) + 1);
    // Filled with a pattern first: nothing may rely on the memory being zero.
    memset(memory.data(), 0xA5, memory.size() * sizeof(std::max_align_t));
    zex_decoder* d = zex_decoder_init(memory.data(), memory.size() * sizeof(std::max_align_t));
    ASSERT_NE(d, nullptr);
    for (int round = 0; round < 2; ++round) {
        zex_report report{};
        EXPECT_TRUE(decodeInChunks(d, memberOf(deflated), deflated.data, SIZE_MAX, &report) == content);
        EXPECT_EQ(report.code, ZEX_OK);
        for (const std::vector<RawMember>* legacy : {&shrunk, &imploded}) {
            const RawMember& r = legacy->front();
            zex_member member{r.method, r.flags, static_cast<uint32_t>(r.compressed.size()), r.uncompressedSize,
                              r.crc32};
            std::vector<uint8_t> out = decodeInChunks(d, member, r.compressed, SIZE_MAX, &report);
            EXPECT_EQ(report.code, ZEX_OK) << "method " << r.method;
            EXPECT_EQ(out.size(), r.uncompressedSize);
        }
    }
}

// A stream cut anywhere is ZEX_TRUNCATED, whether the compressed size or the read function ends
// it, with the bytes before the cut given; the 1.0 form says ZEX_CRC_MISMATCH. The one exception
// is a cut that takes only the end of the last block, after every byte of the output: the CRC-32
// and the size then judge the output whole (as they judge a Shrink member, whose data has no end
// code), so the verdict is ZEX_OK.
TEST(Inflate, EveryCutIsTruncated) {
    const std::vector<uint8_t> content = concat({textLike(5000, 3), randomBytes(700, 4)});
    const ZipMember m = deflatedMember("A", content);
    Decoder d = newDecoder();
    const size_t size = m.data.size();
    int whole = 0;
    for (size_t cut = 0; cut < size; ++cut) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut << " of " << size);
        zex_member member = memberOf(m);
        member.compressed_size = static_cast<uint32_t>(cut);
        zex_report report{};
        std::vector<uint8_t> out = decodeInChunks(d.get(), member, m.data, 97, &report);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), content.begin()));
        const bool allOut = out.size() == content.size();
        whole += allOut ? 1 : 0;
        const int expected = allOut ? ZEX_OK : ZEX_TRUNCATED;
        EXPECT_EQ(report.code, expected);
        EXPECT_TRUE(!allOut || cut + 2 >= size);

        // The whole size declared, the data ending early.
        std::vector<uint8_t> shortData(m.data.begin(), m.data.begin() + static_cast<ptrdiff_t>(cut));
        out = decodeInChunks(d.get(), memberOf(m), shortData, 97, &report);
        EXPECT_EQ(report.code, expected);

        std::vector<uint8_t> buffer(content.size());
        EXPECT_EQ(zex_decode_buffer(d.get(), &member, m.data.data(), cut, buffer.data(), buffer.size(), nullptr),
                  allOut ? ZEX_OK : ZEX_CRC_MISMATCH);
    }
    EXPECT_LE(whole, 2);
}

// Every byte of a stream flipped in turn: never a crash or a read out of bounds (the sanitizer
// build runs this too), a verdict of ZEX_OK only with the exact bytes, and ZEX_DAMAGED always with
// its reason.
TEST(Inflate, FlippedBytesGiveAVerdictAndNeverTheWrongBytesAsOk) {
    const std::vector<uint8_t> content = concat({textLike(3000, 5), randomBytes(300, 6), textLike(2000, 7)});
    Decoder d = newDecoder();
    int damaged = 0;
    for (const DeflateSetting& s : DEFLATE_SETTINGS) {
        const ZipMember m = deflatedMember("A", content, s.level, s.strategy);
        for (size_t at = 0; at < m.data.size(); ++at) {
            for (uint8_t mask : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
                SCOPED_TRACE(testing::Message() << s.name << " byte " << at << " mask " << int{mask});
                std::vector<uint8_t> data = m.data;
                data[at] ^= mask;
                zex_report report{};
                std::vector<uint8_t> out = decodeInChunks(d.get(), memberOf(m), data, SIZE_MAX, &report);
                if (report.code == ZEX_OK) {
                    EXPECT_TRUE(out == content);
                }
                if (report.code == ZEX_DAMAGED) {
                    ++damaged;
                    ASSERT_NE(report.reason, nullptr);
                    EXPECT_GT(strlen(report.reason), 0u);
                } else {
                    EXPECT_EQ(report.reason, nullptr);
                }
                EXPECT_TRUE(report.code == ZEX_OK || report.code == ZEX_DAMAGED || report.code == ZEX_CRC_MISMATCH ||
                            report.code == ZEX_TRUNCATED || report.code == ZEX_SIZE_MISMATCH)
                    << zex_code_name(report.code);
            }
        }
    }
    EXPECT_GT(damaged, 0);
}

// Data that is no Deflate stream at all: the reserved block type 3 in the first byte.
TEST(Inflate, ReservedBlockTypeIsDamaged) {
    const std::vector<uint8_t> data = {0x07, 0x00, 0x00, 0x00};
    zex_member member{8, 0, static_cast<uint32_t>(data.size()), 10, 0x12345678};
    Decoder d = newDecoder();
    zex_report report{};
    std::vector<uint8_t> out = decodeInChunks(d.get(), member, data, SIZE_MAX, &report);
    EXPECT_EQ(report.code, ZEX_DAMAGED);
    ASSERT_NE(report.reason, nullptr);
    EXPECT_TRUE(out.empty());
}

// The output limit stops a Deflate member as any other: ZEX_LIMIT_REACHED with exactly the limit's
// bytes, ZEX_STOPPED in the 1.0 form; a writer's stop is ZEX_STOPPED.
TEST(Inflate, OutputLimitAndWriterStop) {
    const std::vector<uint8_t> zeros(1 << 20, 0);  // a megabyte from a kilobyte: a small bomb
    const ZipMember m = deflatedMember("A", zeros, 9, 0);
    ASSERT_LT(m.data.size(), 2000u);
    Decoder d = newDecoder();
    zex_decoder_set_limit(d.get(), 100000);
    zex_report report{};
    std::vector<uint8_t> out = decodeInChunks(d.get(), memberOf(m), m.data, SIZE_MAX, &report);
    EXPECT_EQ(report.code, ZEX_LIMIT_REACHED);
    EXPECT_EQ(out.size(), 100000u);
    EXPECT_EQ(report.bytes_out, 100000u);
    const zex_member member = memberOf(m);
    ChunkLender lender{m.data.data(), m.data.size(), SIZE_MAX, 0};
    EXPECT_EQ(zex_decode(d.get(), &member, lendChunks, &lender, nullptr, nullptr, nullptr), ZEX_STOPPED);
    zex_decoder_set_limit(d.get(), 0);

    lender = ChunkLender{m.data.data(), m.data.size(), SIZE_MAX, 0};
    int calls = 0;
    auto stopSecond = [](void* context, const unsigned char*, size_t) -> int {
        return ++*static_cast<int*>(context) > 1 ? 1 : 0;
    };
    EXPECT_EQ(zex_decode2(d.get(), &member, lendChunks, &lender, stopSecond, &calls, &report, sizeof report),
              ZEX_STOPPED);
    EXPECT_EQ(report.bytes_out, 8192u);
}

// Sizes and CRC-32 in the header that the stream does not meet.
TEST(Inflate, HeaderThatDisagreesWithTheStream) {
    const std::vector<uint8_t> content = textLike(10000, 11);
    const ZipMember m = deflatedMember("A", content);
    Decoder d = newDecoder();
    zex_report report{};
    zex_member member = memberOf(m);
    member.uncompressed_size += 1;
    decodeInChunks(d.get(), member, m.data, SIZE_MAX, &report);
    EXPECT_EQ(report.code, ZEX_SIZE_MISMATCH);
    member = memberOf(m);
    member.crc32 ^= 1;
    decodeInChunks(d.get(), member, m.data, SIZE_MAX, &report);
    EXPECT_EQ(report.code, ZEX_CRC_MISMATCH);
    // Bytes after the stream's end are not read.
    std::vector<uint8_t> padded = concat({m.data, std::vector<uint8_t>(50, 0xEE)});
    member = memberOf(m);
    member.compressed_size = static_cast<uint32_t>(padded.size());
    EXPECT_TRUE(decodeInChunks(d.get(), member, padded, SIZE_MAX, &report) == content);
    EXPECT_EQ(report.code, ZEX_OK);
    EXPECT_EQ(report.bytes_in, m.data.size());
}

#endif  // ZEX_DEFLATE

// Deflate64 stays out, with its name, and an unknown method with none.
TEST(Inflate, Deflate64StaysUnsupported) {
    const std::vector<uint8_t> data = {0x03, 0x00};
    zex_member member{9, 0, 2, 0, 0};
    zex_decoder* d = zex_decoder_new();
    ASSERT_NE(d, nullptr);
    zex_report report{};
    EXPECT_EQ(zex_decode_buffer2(d, &member, data.data(), data.size(), nullptr, 0, &report, sizeof report),
              ZEX_UNSUPPORTED_METHOD);
    EXPECT_EQ(report.bytes_in, 0u);
    member.method = 8;
    EXPECT_EQ(zex_decode_buffer2(d, &member, data.data(), data.size(), nullptr, 0, &report, sizeof report),
              ZEX_DEFLATE ? ZEX_OK : ZEX_UNSUPPORTED_METHOD);
    zex_decoder_free(d);
    EXPECT_STREQ(zex_method_name(9), "Deflate64");
    EXPECT_STREQ(zex_method_name(8), "Deflated");
}

}  // namespace
