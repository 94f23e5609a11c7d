// SPDX-License-Identifier: MIT
// The public C interface of libzex over the real archives of tests/corpus: every member in both the
// streaming and the one-call form, with read chunks from one byte to the whole member; writers that
// stop; output buffers too small; bad arguments and unknown methods; damaged and truncated data,
// where both forms must agree; and decoders running on two threads at once.
#include <gtest/gtest.h>
#include <zex/zex.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "libzex/decoder_state.h"
#include "tools/corpus_reader.h"
#include "tools/implode_encoder.h"
#include "tools/sha256.h"
#include "tools/shrink_encoder.h"
#include "tools/zip_writer.h"

namespace {

struct CorpusCase {
    std::string label;  // archive and member name, for messages
    zex_member member;
    std::vector<uint8_t> compressed;
    std::string sha256;
};

// Every member of the corpus in a method the library decodes, with the values of its central
// header (the manifest's) and the compressed data behind its local header.
const std::vector<CorpusCase>& corpusCases() {
    static const std::vector<CorpusCase> cases = [] {
        std::vector<CorpusCase> all;
        std::map<std::string, std::vector<RawMember>> raw;
        for (const CorpusMember& m : readCorpusManifest()) {
            if (m.method > 6) continue;
            auto found = raw.find(m.archive);
            if (found == raw.end())
                found = raw.emplace(m.archive, readRawMembers(readWholeFile(corpusPath(m.archive)))).first;
            const RawMember& r = found->second.at(static_cast<size_t>(m.index));
            zex_member member{m.method, m.flags, static_cast<uint32_t>(r.compressed.size()), m.size, m.crc32};
            all.push_back({m.archive + ": " + m.name, member, r.compressed, m.sha256});
        }
        return all;
    }();
    return cases;
}

// For each method and flags, the largest member of at most 200000 bytes: one case for each kind
// of data, large enough to fill the window several times where the corpus has one.
std::vector<CorpusCase> oneCasePerKind() {
    std::map<std::pair<int, unsigned>, CorpusCase> chosen;
    for (const CorpusCase& c : corpusCases()) {
        if (c.member.uncompressed_size > 200000) continue;
        auto key = std::make_pair(c.member.method, c.member.flags);
        auto found = chosen.find(key);
        if (found == chosen.end() || found->second.member.uncompressed_size < c.member.uncompressed_size)
            chosen[key] = c;
    }
    std::vector<CorpusCase> cases;
    cases.reserve(chosen.size());
    for (auto& [key, c] : chosen) cases.push_back(c);
    return cases;
}

// CRC-32 (the ZIP polynomial, reflected), bit by bit: an oracle independent of the library's tables.
uint32_t crc32Of(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A read function that lends the bytes in chunks of a fixed size and records how it was used.
struct ChunkReader {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t chunk = 1;
    size_t position = 0;
    int calls = 0;
    bool ended = false;           // it has returned 0
    bool calledAfterEnd = false;  // and was called again
};

size_t readChunk(void* context, const unsigned char** data) {
    ChunkReader& r = *static_cast<ChunkReader*>(context);
    ++r.calls;
    if (r.ended) r.calledAfterEnd = true;
    size_t n = std::min(r.chunk, r.size - r.position);
    if (n == 0) {
        r.ended = true;
        return 0;
    }
    *data = r.data + r.position;
    r.position += n;
    return n;
}

// A write function that keeps what it accepts and refuses the chunk numbered refuseAt (from 0).
struct Collector {
    std::vector<uint8_t> bytes;
    int calls = 0;
    int refuseAt = -1;
    size_t smallestChunk = SIZE_MAX;
    size_t largestChunk = 0;
    std::vector<size_t> chunkSizes;
    bool refused = false;
    bool calledAfterRefusal = false;
    int readCallsAtRefusal = 0;
    const ChunkReader* reader = nullptr;
};

int collect(void* context, const unsigned char* data, size_t size) {
    Collector& c = *static_cast<Collector*>(context);
    if (c.refused) c.calledAfterRefusal = true;
    c.smallestChunk = std::min(c.smallestChunk, size);
    c.largestChunk = std::max(c.largestChunk, size);
    c.chunkSizes.push_back(size);
    if (c.calls++ == c.refuseAt) {
        c.refused = true;
        c.readCallsAtRefusal = c.reader ? c.reader->calls : 0;
        return 1;
    }
    c.bytes.insert(c.bytes.end(), data, data + size);
    return 0;
}

struct Decoder {
    zex_decoder* d = zex_decoder_new();
    ~Decoder() { zex_decoder_free(d); }
};

struct Streamed {
    int code;
    zex_result result;
    Collector out;
    ChunkReader in;
};

// Streams a member's data (followed by the given bytes, which the library must never read) in
// chunks of the given size.
Streamed decodeStreaming(zex_decoder* decoder, const zex_member& member, const std::vector<uint8_t>& data, size_t chunk,
                         int refuseAt = -1) {
    Streamed s;
    s.in.data = data.data();
    s.in.size = data.size();
    s.in.chunk = chunk;
    s.out.refuseAt = refuseAt;
    s.out.reader = &s.in;
    s.result = {0xDEAD, 0xDEAD};
    s.code = zex_decode(decoder, &member, readChunk, &s.in, collect, &s.out, &s.result);
    return s;
}

struct Buffered {
    int code;
    zex_result result;
    std::vector<uint8_t> bytes;
};

Buffered decodeBuffer(zex_decoder* decoder, const zex_member& member, const std::vector<uint8_t>& data,
                      size_t capacity) {
    Buffered b;
    b.bytes.assign(capacity, 0);
    b.result = {0xDEAD, 0xDEAD};
    b.code = zex_decode_buffer(decoder, &member, data.data(), data.size(), b.bytes.data(), capacity, &b.result);
    if (b.result.bytes_written <= capacity) b.bytes.resize(static_cast<size_t>(b.result.bytes_written));
    return b;
}

TEST(LibzexApi, EveryCorpusMemberDecodesInOneCall) {
    Decoder decoder;  // one decoder for every member: nothing of one member may leak into the next
    ASSERT_NE(decoder.d, nullptr);
    std::set<int> methods;
    for (const CorpusCase& c : corpusCases()) {
        Buffered b = decodeBuffer(decoder.d, c.member, c.compressed, c.member.uncompressed_size);
        EXPECT_EQ(b.code, ZEX_OK) << c.label;
        EXPECT_EQ(b.result.bytes_written, c.member.uncompressed_size) << c.label;
        EXPECT_EQ(b.result.crc32, c.member.crc32) << c.label;
        EXPECT_EQ(sha256Hex(b.bytes), c.sha256) << c.label;
        methods.insert(c.member.method);
    }
    EXPECT_EQ(methods, (std::set<int>{0, 1, 2, 3, 4, 5, 6}));
}

// Chunks of one byte, of a few bytes, of a block, and one chunk holding the whole member. The data
// is followed by bytes that are not the member's: a chunk may reach beyond the member, but the
// library must not take them.
TEST(LibzexApi, EveryCorpusMemberDecodesStreamedInChunksOfAnySize) {
    Decoder decoder;
    ASSERT_NE(decoder.d, nullptr);
    std::map<std::string, std::vector<size_t>> writtenChunks;  // by member, read a byte at a time
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}, SIZE_MAX}) {
        for (const CorpusCase& c : corpusCases()) {
            std::vector<uint8_t> data = c.compressed;
            data.insert(data.end(), 64, 0xA5);
            Streamed s = decodeStreaming(decoder.d, c.member, data, chunk);
            std::string where = c.label + ", chunks of " + std::to_string(chunk);
            EXPECT_EQ(s.code, ZEX_OK) << where;
            EXPECT_EQ(s.result.bytes_written, c.member.uncompressed_size) << where;
            EXPECT_EQ(s.result.crc32, c.member.crc32) << where;
            EXPECT_EQ(sha256Hex(s.out.bytes), c.sha256) << where;
            if (!s.out.bytes.empty()) {
                EXPECT_GE(s.out.smallestChunk, 1u) << where;
                EXPECT_LE(s.out.largestChunk, size_t{ZEX_WINDOW_SIZE}) << where;
            }
            // The writer gets the same chunks however the input was lent.
            if (chunk == 1) writtenChunks[c.label] = s.out.chunkSizes;
            EXPECT_EQ(s.out.chunkSizes, writtenChunks[c.label]) << where;
            if (chunk == 1) {
                EXPECT_LE(s.in.position, c.compressed.size()) << where << ": read past the member";
            }
        }
    }
}

// A read function that runs dry before the compressed size: the library takes the end of what it
// is lent as the end of the data, never calls again, and gives what the one-call form gives for the
// same bytes. Cut anywhere, and read in different chunks, the outcome is the same.
TEST(LibzexApi, TruncatedDataEndsAlikeInBothFormsAndAnyChunking) {
    Decoder decoder;
    ASSERT_NE(decoder.d, nullptr);
    for (const CorpusCase& c : oneCasePerKind()) {
        for (size_t cut : {size_t{0}, size_t{1}, c.compressed.size() / 2, c.compressed.size() - 1}) {
            std::vector<uint8_t> data(c.compressed.begin(), c.compressed.begin() + static_cast<long>(cut));
            std::string where = c.label + ", cut at " + std::to_string(cut);
            // Reduce and Implode go on to the uncompressed size (bits past the end read as zero).
            Buffered b = decodeBuffer(decoder.d, c.member, data, c.member.uncompressed_size);
            // (Without its last byte a member may still decode whole, when that byte held only
            // zero bits; without half of it, it cannot.)
            if (cut <= c.compressed.size() / 2) {
                EXPECT_EQ(b.code, ZEX_CRC_MISMATCH) << where;
            }
            EXPECT_EQ(b.result.crc32, crc32Of(b.bytes.data(), b.bytes.size())) << where;
            for (size_t chunk : {size_t{1}, size_t{7}, SIZE_MAX}) {
                Streamed s = decodeStreaming(decoder.d, c.member, data, chunk);
                EXPECT_EQ(s.code, b.code) << where << ", chunks of " << chunk;
                EXPECT_EQ(s.result.bytes_written, b.result.bytes_written) << where << ", chunks of " << chunk;
                EXPECT_EQ(s.result.crc32, b.result.crc32) << where << ", chunks of " << chunk;
                EXPECT_TRUE(s.out.bytes == b.bytes) << where << ", chunks of " << chunk;
                EXPECT_FALSE(s.in.calledAfterEnd) << where << ", chunks of " << chunk;
            }
        }
    }
}

// A CRC-32 that does not match: the whole member is still produced, and the result tells the CRC-32
// of what was produced.
TEST(LibzexApi, WrongCrcIsReportedAfterTheWholeOutput) {
    Decoder decoder;
    ASSERT_NE(decoder.d, nullptr);
    for (const CorpusCase& c : oneCasePerKind()) {
        zex_member wrong = c.member;
        wrong.crc32 ^= 0x00100000u;
        Buffered b = decodeBuffer(decoder.d, wrong, c.compressed, c.member.uncompressed_size);
        EXPECT_EQ(b.code, ZEX_CRC_MISMATCH) << c.label;
        EXPECT_EQ(b.result.crc32, c.member.crc32) << c.label;
        EXPECT_EQ(sha256Hex(b.bytes), c.sha256) << c.label;
        Streamed s = decodeStreaming(decoder.d, wrong, c.compressed, 4096);
        EXPECT_EQ(s.code, ZEX_CRC_MISMATCH) << c.label;
        EXPECT_EQ(s.result.crc32, c.member.crc32) << c.label;
        EXPECT_EQ(sha256Hex(s.out.bytes), c.sha256) << c.label;
        // Without a write function the member is decoded and checked all the same, and the result
        // counts the bytes decoded.
        ChunkReader in{c.compressed.data(), c.compressed.size(), 4096};
        zex_result tested{0xDEAD, 0xDEAD};
        EXPECT_EQ(zex_decode(decoder.d, &wrong, readChunk, &in, nullptr, nullptr, &tested), ZEX_CRC_MISMATCH)
            << c.label;
        EXPECT_EQ(tested.bytes_written, c.member.uncompressed_size) << c.label;
        EXPECT_EQ(tested.crc32, c.member.crc32) << c.label;
        ChunkReader again{c.compressed.data(), c.compressed.size(), 4096};
        EXPECT_EQ(zex_decode(decoder.d, &c.member, readChunk, &again, nullptr, nullptr, nullptr), ZEX_OK) << c.label;
    }
}

// A writer that refuses a chunk: the decode ends at once with ZEX_STOPPED, neither function is
// called again, and the result counts only what was accepted. The decoder then serves the next
// decode as if new.
TEST(LibzexApi, WriterThatStopsEndsTheDecodePromptly) {
    Decoder decoder;
    ASSERT_NE(decoder.d, nullptr);
    for (const CorpusCase& c : oneCasePerKind()) {
        for (int refuseAt : {0, 1, 2}) {
            std::string where = c.label + ", chunk " + std::to_string(refuseAt) + " refused";
            Streamed full = decodeStreaming(decoder.d, c.member, c.compressed, 1);
            if (full.out.calls <= refuseAt) continue;  // the member has no such chunk
            Streamed s = decodeStreaming(decoder.d, c.member, c.compressed, 1, refuseAt);
            EXPECT_EQ(s.code, ZEX_STOPPED) << where;
            EXPECT_FALSE(s.out.calledAfterRefusal) << where;
            EXPECT_EQ(s.in.calls, s.out.readCallsAtRefusal) << where << ": read after the writer stopped";
            EXPECT_EQ(s.result.bytes_written, s.out.bytes.size()) << where;
            EXPECT_EQ(s.result.crc32, crc32Of(s.out.bytes.data(), s.out.bytes.size())) << where;
            ASSERT_LE(s.out.bytes.size(), full.out.bytes.size()) << where;
            EXPECT_TRUE(std::equal(s.out.bytes.begin(), s.out.bytes.end(), full.out.bytes.begin())) << where;

            Streamed after = decodeStreaming(decoder.d, c.member, c.compressed, 4096);
            EXPECT_EQ(after.code, ZEX_OK) << where << ", then decoded whole";
            EXPECT_EQ(sha256Hex(after.out.bytes), c.sha256) << where << ", then decoded whole";
        }
    }
}

// An output buffer smaller than the member: its first bytes, ZEX_STOPPED, and not a byte written
// past the capacity. A buffer of the member's size or larger: the member, ZEX_OK.
TEST(LibzexApi, OutputBufferTooSmallHoldsTheFirstBytes) {
    Decoder decoder;
    ASSERT_NE(decoder.d, nullptr);
    const size_t guard = 4096;
    for (const CorpusCase& c : oneCasePerKind()) {
        const size_t size = c.member.uncompressed_size;
        Buffered whole = decodeBuffer(decoder.d, c.member, c.compressed, size);
        ASSERT_EQ(whole.code, ZEX_OK) << c.label;
        for (size_t capacity : {size_t{0}, size_t{1}, size_t{ZEX_WINDOW_SIZE}, size / 2, size - 1, size, size + 100}) {
            if (capacity > size + 100) continue;  // a window's worth on a member smaller than that
            std::string where = c.label + ", room for " + std::to_string(capacity);
            std::vector<uint8_t> output(capacity + guard, 0x5A);
            zex_result result{0xDEAD, 0xDEAD};
            int code = zex_decode_buffer(decoder.d, &c.member, c.compressed.data(), c.compressed.size(), output.data(),
                                         capacity, &result);
            const size_t expected = std::min(capacity, size);
            EXPECT_EQ(code, capacity < size ? ZEX_STOPPED : ZEX_OK) << where;
            EXPECT_EQ(result.bytes_written, expected) << where;
            EXPECT_EQ(result.crc32, crc32Of(whole.bytes.data(), expected)) << where;
            EXPECT_TRUE(std::equal(output.begin(), output.begin() + static_cast<long>(expected), whole.bytes.begin()))
                << where;
            EXPECT_TRUE(std::all_of(output.begin() + static_cast<long>(capacity), output.end(),
                                    [](uint8_t b) { return b == 0x5A; }))
                << where << ": written past the capacity";
        }
    }
}

// The compressed size bounds the reads of the one-call form as it does the streaming form's: bytes
// beyond it in the input buffer are not the member's.
TEST(LibzexApi, OneCallFormReadsNoFurtherThanTheCompressedSize) {
    Decoder decoder;
    ASSERT_NE(decoder.d, nullptr);
    for (const CorpusCase& c : oneCasePerKind()) {
        for (uint8_t filler : {uint8_t{0x00}, uint8_t{0xFF}}) {
            std::vector<uint8_t> data = c.compressed;
            data.insert(data.end(), 4096, filler);
            Buffered b = decodeBuffer(decoder.d, c.member, data, c.member.uncompressed_size);
            EXPECT_EQ(b.code, ZEX_OK) << c.label;
            EXPECT_EQ(sha256Hex(b.bytes), c.sha256) << c.label;
        }
    }
}

TEST(LibzexApi, BadArgumentsAndUnknownMethodsReadAndWriteNothing) {
    Decoder decoder;
    ASSERT_NE(decoder.d, nullptr);
    const std::vector<CorpusCase> kinds = oneCasePerKind();
    const CorpusCase& c = kinds.front();  // a Stored member
    struct Case {
        const char* what;
        bool noDecoder, noMember, noRead;
        int method;
        int expected;
    };
    const Case cases[] = {
        {"no decoder", true, false, false, c.member.method, ZEX_BAD_ARGUMENTS},
        {"no member", false, true, false, c.member.method, ZEX_BAD_ARGUMENTS},
        {"no read function", false, false, true, c.member.method, ZEX_BAD_ARGUMENTS},
        {"method -1", false, false, false, -1, ZEX_UNSUPPORTED_METHOD},
        {"method 7", false, false, false, 7, ZEX_UNSUPPORTED_METHOD},
        {"method 9, Deflate64", false, false, false, 9, ZEX_UNSUPPORTED_METHOD},
        {"method 65535", false, false, false, 65535, ZEX_UNSUPPORTED_METHOD},
    };
    for (const Case& k : cases) {
        zex_member member = c.member;
        member.method = k.method;
        zex_decoder* d = k.noDecoder ? nullptr : decoder.d;
        const zex_member* m = k.noMember ? nullptr : &member;

        ChunkReader in{c.compressed.data(), c.compressed.size(), 4096};
        Collector out;
        EXPECT_EQ(zex_decode(d, m, k.noRead ? nullptr : readChunk, &in, collect, &out, nullptr), k.expected) << k.what;
        EXPECT_EQ(in.calls, 0) << k.what;
        EXPECT_EQ(out.calls, 0) << k.what;

        if (k.noRead) continue;  // the one-call form has no read function
        std::vector<uint8_t> output(c.member.uncompressed_size, 0x5A);
        zex_result result;
        EXPECT_EQ(
            zex_decode_buffer(d, m, c.compressed.data(), c.compressed.size(), output.data(), output.size(), &result),
            k.expected)
            << k.what;
        EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](uint8_t b) { return b == 0x5A; })) << k.what;
    }
    // The one-call form's buffers: null with a size is refused, null without one is no data or no
    // room. A refusal is the decoder's last decode: its report tells of it, not of the member
    // decoded before.
    std::vector<uint8_t> room(c.member.uncompressed_size);
    const auto refusalIsReported = [&](const char* what) {
        zex_report report{ZEX_OK, "stale", 0xDEAD, 0xDEAD, 0xDEAD};
        EXPECT_EQ(zex_decoder_report(decoder.d, &report), ZEX_BAD_ARGUMENTS) << what;
        EXPECT_EQ(report.code, ZEX_BAD_ARGUMENTS) << what;
        EXPECT_EQ(report.reason, nullptr) << what;
        EXPECT_EQ(report.bytes_out, 0u) << what;
        EXPECT_EQ(report.bytes_in, 0u) << what;
    };
    const auto decodeWhole = [&] {
        ASSERT_EQ(zex_decode_buffer(decoder.d, &c.member, c.compressed.data(), c.compressed.size(), room.data(),
                                    room.size(), nullptr),
                  ZEX_OK);
    };
    decodeWhole();
    EXPECT_EQ(zex_decode_buffer(decoder.d, &c.member, nullptr, 10, room.data(), room.size(), nullptr),
              ZEX_BAD_ARGUMENTS);
    refusalIsReported("no input with a size");
    decodeWhole();
    EXPECT_EQ(zex_decode_buffer(decoder.d, &c.member, c.compressed.data(), c.compressed.size(), nullptr, 10, nullptr),
              ZEX_BAD_ARGUMENTS);
    refusalIsReported("no output with a size");
    decodeWhole();
    EXPECT_EQ(zex_decode_buffer(decoder.d, nullptr, c.compressed.data(), c.compressed.size(), room.data(), room.size(),
                                nullptr),
              ZEX_BAD_ARGUMENTS);
    refusalIsReported("no member");
    zex_result empty{0xDEAD, 0xDEAD};
    EXPECT_EQ(zex_decode_buffer(decoder.d, &c.member, nullptr, 0, room.data(), room.size(), &empty), ZEX_CRC_MISMATCH);
    EXPECT_EQ(empty.bytes_written, 0u);
    EXPECT_EQ(zex_decode_buffer(decoder.d, &c.member, c.compressed.data(), c.compressed.size(), nullptr, 0, &empty),
              ZEX_STOPPED);
    EXPECT_EQ(empty.bytes_written, 0u);
    // Without a result record the decode is the same; freeing no decoder is allowed.
    std::vector<uint8_t> output(c.member.uncompressed_size);
    EXPECT_EQ(zex_decode_buffer(decoder.d, &c.member, c.compressed.data(), c.compressed.size(), output.data(),
                                output.size(), nullptr),
              ZEX_OK);
    EXPECT_EQ(sha256Hex(output), c.sha256);
    zex_decoder_free(nullptr);
}

// The size reported is the decoder object's own, a few hundred KB at most, and the library linked
// is the version the header describes.
TEST(LibzexApi, SizeAndVersionAreThoseOfTheLinkedLibrary) {
    EXPECT_EQ(zex_decoder_size(), sizeof(zex_decoder));
    EXPECT_LE(zex_decoder_size(), size_t{512 * 1024});
    EXPECT_STREQ(zex_version(), ZEX_VERSION_STRING);
    EXPECT_EQ(std::string(ZEX_VERSION_STRING), std::to_string(ZEX_VERSION_MAJOR) + "." +
                                                   std::to_string(ZEX_VERSION_MINOR) + "." +
                                                   std::to_string(ZEX_VERSION_PATCH));
}

// Each result code has its value, its name as the header spells it and a text of its own that a
// caller can show (as zex.3 lists them); any other number gets no name and one text that says it
// is unknown.
TEST(LibzexNames, EachResultCodeHasItsValueNameAndText) {
    const struct {
        int code;
        int value;
        const char* name;
        const char* text;
    } cases[] = {
        {ZEX_OK, 0, "ZEX_OK", "ok"},
        {ZEX_CRC_MISMATCH, 1, "ZEX_CRC_MISMATCH", "CRC-32 mismatch"},
        {ZEX_UNSUPPORTED_METHOD, 2, "ZEX_UNSUPPORTED_METHOD", "unsupported method"},
        {ZEX_STOPPED, 3, "ZEX_STOPPED", "stopped by the writer or a full output buffer"},
        {ZEX_BAD_ARGUMENTS, 4, "ZEX_BAD_ARGUMENTS", "bad arguments"},
        {ZEX_MORE, 5, "ZEX_MORE", "more output to come"},
        {ZEX_TRUNCATED, 6, "ZEX_TRUNCATED", "the data ends before the member's output is whole"},
        {ZEX_DAMAGED, 7, "ZEX_DAMAGED", "damaged data"},
        {ZEX_READ_ERROR, 8, "ZEX_READ_ERROR", "read error"},
        {ZEX_SIZE_MISMATCH, 9, "ZEX_SIZE_MISMATCH", "size mismatch (the CRC-32 matches)"},
        {ZEX_LIMIT_REACHED, 10, "ZEX_LIMIT_REACHED", "output limit reached"},
        {ZEX_VERSION_MISMATCH, 11, "ZEX_VERSION_MISMATCH", "the header does not fit the library's version"},
        {ZEX_NO_MEMORY, 12, "ZEX_NO_MEMORY", "out of memory"},
        {ZEX_NOT_AN_ARCHIVE, 20, "ZEX_NOT_AN_ARCHIVE", "not a ZIP archive"},
        {ZEX_BAD_ARCHIVE, 21, "ZEX_BAD_ARCHIVE", "damaged archive"},
        {ZEX_MULTI_DISK, 22, "ZEX_MULTI_DISK", "part of a multi-disk archive"},
        {ZEX_NOT_FOUND, 23, "ZEX_NOT_FOUND", "no such entry"},
        {ZEX_ENCRYPTED, 24, "ZEX_ENCRYPTED", "encrypted entry"},
        {ZEX_OVERLAPPING_ENTRIES, 25, "ZEX_OVERLAPPING_ENTRIES", "overlapping entries"},
        {ZEX_BAD_PASSWORD, 26, "ZEX_BAD_PASSWORD", "wrong password"},
        {ZEX_TOO_DEEP, 27, "ZEX_TOO_DEEP", "archives nested too deep"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.code, c.value) << c.name;
        EXPECT_STREQ(zex_code_name(c.value), c.name) << "code " << c.value;
        EXPECT_STREQ(zex_code_text(c.value), c.text) << "code " << c.value;
    }
    for (int unknown : {-1, 13, 19, 28, 99, 12345}) {
        EXPECT_EQ(zex_code_name(unknown), nullptr) << "code " << unknown;
        EXPECT_STREQ(zex_code_text(unknown), "unknown result code") << "code " << unknown;
    }
}

// The method names every client shows, by number; every other number has none.
TEST(LibzexNames, MethodNamesByNumber) {
    const std::map<int, std::string> named = {
        {0, "Stored"},   {1, "Shrunk"},    {2, "Reduced1"}, {3, "Reduced2"},   {4, "Reduced3"},   {5, "Reduced4"},
        {6, "Imploded"}, {7, "Tokenized"}, {8, "Deflated"}, {9, "Deflate64"},  {10, "TERSE-old"}, {12, "BZip2"},
        {14, "LZMA"},    {18, "TERSE"},    {19, "LZ77"},    {93, "Zstandard"}, {94, "MP3"},       {95, "XZ"},
        {96, "JPEG"},    {97, "WavPack"},  {98, "PPMd"},    {99, "AES"},
    };
    for (int method = -2; method <= 70000; ++method) {
        auto found = named.find(method);
        const char* name = zex_method_name(method);
        if (found == named.end()) {
            EXPECT_EQ(name, nullptr) << "method " << method << ": " << name;
        } else {
            EXPECT_STREQ(name, found->second.c_str()) << "method " << method;
        }
    }
}

// One grammar of code-page names: an optional "cp" or "ibm" in any case, then an optional "-" or
// "_" after it, then 437, 850 or 866 exactly; nothing else.
TEST(LibzexNames, CodePageNamesFollowOneGrammar) {
    const std::pair<const char*, int> cases[] = {
        // Accepted.
        {"437", 437},
        {"850", 850},
        {"866", 866},
        {"cp437", 437},
        {"CP850", 850},
        {"cP866", 866},
        {"ibm437", 437},
        {"IBM850", 850},
        {"Ibm866", 866},
        {"cp-437", 437},
        {"CP_850", 850},
        {"ibm-866", 866},
        {"IBM_437", 437},
        {"cp_866", 866},
        // Refused: spaces, separators without a prefix or doubled, other spellings and numbers.
        {"", 0},
        {"cp", 0},
        {"ibm", 0},
        {"cp-", 0},
        {" 437", 0},
        {"437 ", 0},
        {"cp 437", 0},
        {"cp437\n", 0},
        {"-437", 0},
        {"_850", 0},
        {"cp--437", 0},
        {"cp-_437", 0},
        {"cp.437", 0},
        {"cp0437", 0},
        {"0437", 0},
        {"43", 0},
        {"4370", 0},
        {"437x", 0},
        {"cp1252", 0},
        {"cp852", 0},
        {"ibmcp437", 0},
        {"cpibm437", 0},
        {"dos437", 0},
        {"windows-437", 0},
        {"utf-8", 0},
        {"ascii", 0},
        {"+437", 0},
        {"ibm-", 0},
        {"c437", 0},
    };
    for (const auto& [name, codepage] : cases) EXPECT_EQ(zex_codepage_by_name(name), codepage) << "'" << name << "'";
    EXPECT_EQ(zex_codepage_by_name(nullptr), 0);
}

TEST(LibzexNames, CodePageNamesAndNumbersMeet) {
    EXPECT_STREQ(zex_codepage_name(437), "cp437");
    EXPECT_STREQ(zex_codepage_name(850), "cp850");
    EXPECT_STREQ(zex_codepage_name(866), "cp866");
    for (int other : {0, -437, 1252, 852, 65001}) EXPECT_EQ(zex_codepage_name(other), nullptr) << other;
    for (int codepage : {437, 850, 866}) EXPECT_EQ(zex_codepage_by_name(zex_codepage_name(codepage)), codepage);
}

// The CRC-32 that callers check members with: the format's check value, nothing for no bytes, and
// the same value whether the bytes come at once or in pieces, against the bit-by-bit oracle.
TEST(LibzexNames, Crc32InZlibsConvention) {
    EXPECT_EQ(zex_crc32(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(zex_crc32(0, "", 0), 0u);
    EXPECT_EQ(zex_crc32(0x12345678u, nullptr, 10), 0x12345678u);
    std::vector<uint8_t> bytes(100000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 7919u) ^ (i >> 9));
    const uint32_t whole = crc32Of(bytes.data(), bytes.size());
    EXPECT_EQ(zex_crc32(0, bytes.data(), bytes.size()), whole);
    for (size_t piece : {size_t{1}, size_t{3}, size_t{64}, size_t{65}, size_t{4097}}) {
        uint32_t crc = 0;
        for (size_t at = 0; at < bytes.size(); at += piece)
            crc = zex_crc32(crc, bytes.data() + at, std::min(piece, bytes.size() - at));
        EXPECT_EQ(crc, whole) << "pieces of " << piece;
    }
}

// ---------------------------------------------------------------------------------------------
// Verdicts: what a 1.0 caller is told, and what zex_decoder_report and the stream tell.

// Lends data[0, available) in chunks of 3 bytes, then returns 0 (the data ends) or, when fail is
// set, ZEX_READ_FAILED.
struct ShortReader {
    const std::vector<uint8_t>* data;
    size_t available;
    bool fail;
    size_t position = 0;
};

size_t readShort(void* context, const unsigned char** data) {
    ShortReader& r = *static_cast<ShortReader*>(context);
    size_t n = std::min<size_t>(3, r.available - r.position);
    if (n == 0) return r.fail ? ZEX_READ_FAILED : 0;
    *data = r.data->data() + r.position;
    r.position += n;
    return n;
}

int refuseEverything(void*, const unsigned char*, size_t) { return 1; }

std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

struct VerdictCase {
    const char* what;
    zex_member member;
    std::vector<uint8_t> data;
    size_t available;    // bytes the read function has (the one-call form's input size)
    bool readFails;      // and then it fails
    uint64_t limit;      // the decoder's output limit
    bool refuse;         // the writer refuses every chunk; the one-call form has room for 2 bytes
    int versionOneCode;  // what zex_decode and zex_decode_buffer return, as in 1.0
    int verdict;         // what zex_decoder_report says after them, and the stream
    const char* reason;  // a word of the damage's reason
};

std::vector<VerdictCase> verdictCases() {
    const std::vector<uint8_t> hello = bytesOf("hello, world");
    const uint32_t helloCrc = crc32Of(hello.data(), hello.size());
    const uint32_t n = static_cast<uint32_t>(hello.size());
    // Implode without a literal tree: a length list of 64 one-bit codes, which over-subscribes
    // the code, then zero bytes.
    std::vector<uint8_t> oversubscribed = {3, 0xF0, 0xF0, 0xF0, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Shrink: 'A', then code 300, which is not the code about to be defined (257), then 'B'.
    std::vector<uint8_t> undefined = packCodes({{'A', 9}, {300, 9}, {'B', 9}});
    // Shrink: a fifth grow command, past 13-bit codes.
    std::vector<std::pair<uint16_t, int>> grows = {{'A', 9}};
    for (int width = 9; width <= 13; ++width) grows.insert(grows.end(), {{256, width}, {1, width}});
    std::vector<uint8_t> overgrown = packCodes(grows);
    // Implode of text whose compressed size is given as half of it: the data is used up early.
    std::vector<uint8_t> text = bytesOf(std::string(3000, 'a') + "the end of a long text, and more words");
    std::vector<uint8_t> imploded = implodeEncode(text, 2);
    const uint32_t half = static_cast<uint32_t>(imploded.size() / 2);
    const uint32_t textSize = static_cast<uint32_t>(text.size());
    const uint32_t textCrc = crc32Of(text.data(), text.size());
    const uint32_t u = static_cast<uint32_t>(undefined.size());
    const uint32_t g = static_cast<uint32_t>(overgrown.size());
    const uint32_t o = static_cast<uint32_t>(oversubscribed.size());
    return {
        {"whole and right", {0, 0, n, n, helloCrc}, hello, n, false, 0, false, ZEX_OK, ZEX_OK, nullptr},
        {"a wrong CRC-32",
         {0, 0, n, n, helloCrc ^ 1},
         hello,
         n,
         false,
         0,
         false,
         ZEX_CRC_MISMATCH,
         ZEX_CRC_MISMATCH,
         nullptr},
        {"the CRC-32 right, the size not",
         {0, 0, n, n + 1, helloCrc},
         hello,
         n,
         false,
         0,
         false,
         ZEX_OK,
         ZEX_SIZE_MISMATCH,
         nullptr},
        {"data that runs dry",
         {0, 0, n, n, helloCrc},
         hello,
         5,
         false,
         0,
         false,
         ZEX_CRC_MISMATCH,
         ZEX_TRUNCATED,
         nullptr},
        {"data used up before the size",
         {6, 2, half, textSize, textCrc},
         imploded,
         half,
         false,
         0,
         false,
         ZEX_CRC_MISMATCH,
         ZEX_TRUNCATED,
         nullptr},
        {"a cut that only the size shows",
         {0, 0, 5, n, helloCrc},
         hello,
         5,
         false,
         0,
         false,
         ZEX_CRC_MISMATCH,
         ZEX_CRC_MISMATCH,
         nullptr},
        {"an over-subscribed Implode code",
         {6, 0, o, 10, 1},
         oversubscribed,
         o,
         false,
         0,
         false,
         ZEX_CRC_MISMATCH,
         ZEX_DAMAGED,
         "over-subscribe"},
        {"a Shrink code not yet defined",
         {1, 0, u, 3, 1},
         undefined,
         u,
         false,
         0,
         false,
         ZEX_CRC_MISMATCH,
         ZEX_DAMAGED,
         "not defined"},
        {"Shrink codes grown past 13 bits",
         {1, 0, g, 1, 1},
         overgrown,
         g,
         false,
         0,
         false,
         ZEX_CRC_MISMATCH,
         ZEX_DAMAGED,
         "13 bits"},
        {"a read error", {0, 0, n, n, helloCrc}, hello, 5, true, 0, false, ZEX_CRC_MISMATCH, ZEX_READ_ERROR, nullptr},
        {"the output limit",
         {0, 0, n, n, helloCrc},
         hello,
         n,
         false,
         4,
         false,
         ZEX_STOPPED,
         ZEX_LIMIT_REACHED,
         nullptr},
        {"a limit the output just reaches", {0, 0, n, n, helloCrc}, hello, n, false, n, false, ZEX_OK, ZEX_OK, nullptr},
        {"a writer that refuses, a buffer too small",
         {0, 0, n, n, helloCrc},
         hello,
         n,
         false,
         0,
         true,
         ZEX_STOPPED,
         ZEX_STOPPED,
         nullptr},
    };
}

TEST(LibzexVerdicts, OneZeroCallersGetOneZeroCodesAndTheReportTellsWhy) {
    Decoder decoder;
    ASSERT_NE(decoder.d, nullptr);
    for (const VerdictCase& k : verdictCases()) {
        SCOPED_TRACE(k.what);
        zex_decoder_set_limit(decoder.d, k.limit);
        auto expectReport = [&](int verdict, const char* form) -> zex_report {
            zex_report report;
            EXPECT_EQ(zex_decoder_report(decoder.d, &report), verdict) << form;
            EXPECT_EQ(report.code, verdict) << form;
            if (k.reason != nullptr && verdict == ZEX_DAMAGED) {
                EXPECT_NE(report.reason, nullptr) << form;
                if (report.reason != nullptr) {
                    EXPECT_NE(std::string(report.reason).find(k.reason), std::string::npos)
                        << form << ": " << report.reason;
                }
            } else {
                EXPECT_EQ(report.reason, nullptr) << form;
            }
            return report;
        };

        // The callback form, in 1.0's codes.
        ShortReader in{&k.data, k.available, k.readFails};
        Collector out;
        zex_result result{0xDEAD, 0xDEAD};
        int code =
            zex_decode(decoder.d, &k.member, readShort, &in, k.refuse ? refuseEverything : collect, &out, &result);
        EXPECT_EQ(code, k.versionOneCode);
        zex_report report = expectReport(k.verdict, "callback");
        EXPECT_EQ(report.bytes_out, result.bytes_written);
        EXPECT_EQ(report.crc32, result.crc32);
        EXPECT_EQ(report.bytes_in, in.position);  // every case's data is used up or fits a 3-byte chunk
        EXPECT_EQ(out.bytes.size(), k.refuse ? 0 : result.bytes_written);

        // The 1.2 callback form: the detailed verdict, returned and in its report.
        ShortReader again{&k.data, k.available, k.readFails};
        Collector out2;
        zex_report given{};
        EXPECT_EQ(zex_decode2(decoder.d, &k.member, readShort, &again, k.refuse ? refuseEverything : collect, &out2,
                              &given, sizeof given),
                  k.verdict);
        EXPECT_EQ(given.code, k.verdict);
        EXPECT_EQ(given.bytes_out, result.bytes_written) << "as the 1.0 form";
        EXPECT_EQ(given.crc32, result.crc32) << "as the 1.0 form";
        EXPECT_EQ(out2.bytes, out.bytes);
        expectReport(k.verdict, "callback 1.2");

        // The one-call forms (they cannot fail a read).
        if (!k.readFails) {
            std::vector<uint8_t> output(k.refuse ? 2 : k.member.uncompressed_size + 100);
            EXPECT_EQ(zex_decode_buffer(decoder.d, &k.member, k.data.data(), k.available, output.data(), output.size(),
                                        &result),
                      k.versionOneCode);
            expectReport(k.verdict, "one call");
            zex_report buffered{};
            EXPECT_EQ(zex_decode_buffer2(decoder.d, &k.member, k.data.data(), k.available, output.data(), output.size(),
                                         &buffered, sizeof buffered),
                      k.verdict);
            EXPECT_EQ(buffered.code, k.verdict);
            EXPECT_EQ(buffered.bytes_out, result.bytes_written) << "as the 1.0 form";
            expectReport(k.verdict, "one call 1.2");
        }

        // The stream, which has no writer to refuse.
        if (!k.refuse) {
            ShortReader streamed{&k.data, k.available, k.readFails};
            ASSERT_EQ(zex_stream_open(decoder.d, &k.member, readShort, &streamed), ZEX_OK);
            expectReport(ZEX_MORE, "stream opened");
            std::vector<uint8_t> bytes;
            int verdict = ZEX_MORE;
            while (verdict == ZEX_MORE) {
                unsigned char two[2];
                size_t produced = 0;
                verdict = zex_stream_read(decoder.d, two, sizeof two, &produced);
                bytes.insert(bytes.end(), two, two + produced);
            }
            EXPECT_EQ(verdict, k.verdict);
            expectReport(k.verdict, "stream");
            size_t produced = 7;
            EXPECT_EQ(zex_stream_read(decoder.d, nullptr, 0, &produced), k.verdict) << "read again";
            EXPECT_EQ(produced, 0u);
        }
    }
    zex_decoder_set_limit(decoder.d, 0);
}

// Every code has a text of its own; the stop names both of its causes.
TEST(LibzexVerdicts, EveryCodeHasItsOwnText) {
    std::set<std::string> texts;
    const int codes[] = {ZEX_OK,
                         ZEX_CRC_MISMATCH,
                         ZEX_UNSUPPORTED_METHOD,
                         ZEX_STOPPED,
                         ZEX_BAD_ARGUMENTS,
                         ZEX_MORE,
                         ZEX_TRUNCATED,
                         ZEX_DAMAGED,
                         ZEX_READ_ERROR,
                         ZEX_SIZE_MISMATCH,
                         ZEX_LIMIT_REACHED,
                         ZEX_VERSION_MISMATCH,
                         ZEX_NO_MEMORY,
                         ZEX_NOT_AN_ARCHIVE,
                         ZEX_BAD_ARCHIVE,
                         ZEX_MULTI_DISK,
                         ZEX_NOT_FOUND,
                         ZEX_ENCRYPTED,
                         ZEX_OVERLAPPING_ENTRIES,
                         ZEX_BAD_PASSWORD,
                         ZEX_TOO_DEEP};
    for (int code : codes) texts.insert(zex_code_text(code));
    EXPECT_EQ(texts.size(), std::size(codes));
    EXPECT_EQ(texts.count(zex_code_text(12345)), 0u);
    EXPECT_NE(std::string(zex_code_text(ZEX_STOPPED)).find("buffer"), std::string::npos);
}

// The stream's arguments: no decoder, no place for the count, no output with room asked for, a
// decoder on which nothing was opened; and members it refuses to open.
TEST(LibzexVerdicts, TheStreamRefusesBadArguments) {
    Decoder decoder;
    ASSERT_NE(decoder.d, nullptr);
    unsigned char byte;
    size_t produced = 9;
    EXPECT_EQ(zex_stream_read(nullptr, &byte, 1, &produced), ZEX_BAD_ARGUMENTS);
    EXPECT_EQ(produced, 0u);
    EXPECT_EQ(zex_stream_read(decoder.d, &byte, 1, nullptr), ZEX_BAD_ARGUMENTS);
    EXPECT_EQ(zex_stream_read(decoder.d, &byte, 1, &produced), ZEX_BAD_ARGUMENTS) << "nothing opened";
    const std::vector<uint8_t> hello = bytesOf("hello");
    ShortReader in{&hello, hello.size(), false};
    zex_member member{0, 0, 5, 5, crc32Of(hello.data(), hello.size())};
    EXPECT_EQ(zex_stream_open(nullptr, &member, readShort, &in), ZEX_BAD_ARGUMENTS);
    EXPECT_EQ(zex_stream_open(decoder.d, nullptr, readShort, &in), ZEX_BAD_ARGUMENTS);
    EXPECT_EQ(zex_stream_open(decoder.d, &member, nullptr, &in), ZEX_BAD_ARGUMENTS);
    member.method = 7;
    EXPECT_EQ(zex_stream_open(decoder.d, &member, readShort, &in), ZEX_UNSUPPORTED_METHOD);
    EXPECT_EQ(zex_stream_read(decoder.d, &byte, 1, &produced), ZEX_BAD_ARGUMENTS) << "the open failed";
    EXPECT_EQ(in.position, 0u);
    member.method = 0;
    ASSERT_EQ(zex_stream_open(decoder.d, &member, readShort, &in), ZEX_OK);
    EXPECT_EQ(zex_stream_read(decoder.d, nullptr, 1, &produced), ZEX_BAD_ARGUMENTS);
    std::vector<uint8_t> out(5);
    EXPECT_EQ(zex_stream_read(decoder.d, out.data(), 5, &produced), ZEX_OK);
    EXPECT_EQ(out, hello);
}

// One verdict per decode: a stored member of 10 bytes cut to 5 is ZEX_TRUNCATED through every
// call added since 1.2 (and the stream), while 1.0's forms keep 1.0's ZEX_CRC_MISMATCH.
TEST(LibzexVerdicts, TheCutStoredMemberIsTruncatedThroughEveryNewCall) {
    const std::vector<uint8_t> ten = bytesOf("0123456789");
    const zex_member member{0, 0, 10, 10, crc32Of(ten.data(), ten.size())};
    Decoder decoder;
    ASSERT_NE(decoder.d, nullptr);
    std::vector<uint8_t> output(20);

    EXPECT_EQ(zex_decode_buffer(decoder.d, &member, ten.data(), 5, output.data(), output.size(), nullptr),
              ZEX_CRC_MISMATCH);
    ShortReader legacy{&ten, 5, false};
    EXPECT_EQ(zex_decode(decoder.d, &member, readShort, &legacy, nullptr, nullptr, nullptr), ZEX_CRC_MISMATCH);

    auto expectCut = [](const zex_report& r, const char* call) {
        EXPECT_EQ(r.code, ZEX_TRUNCATED) << call;
        EXPECT_EQ(r.bytes_out, 5u) << call;
        EXPECT_EQ(r.bytes_in, 5u) << call;
        EXPECT_EQ(r.crc32, crc32Of(reinterpret_cast<const uint8_t*>("01234"), 5)) << call;
    };
    zex_report r{};
    EXPECT_EQ(zex_decode_buffer2(decoder.d, &member, ten.data(), 5, output.data(), output.size(), &r, sizeof r),
              ZEX_TRUNCATED);
    expectCut(r, "zex_decode_buffer2");
    EXPECT_EQ(zex_decoder_report2(decoder.d, &r, sizeof r), ZEX_TRUNCATED);
    expectCut(r, "zex_decoder_report2 after zex_decode_buffer2");

    ShortReader in{&ten, 5, false};
    Collector out;
    r = zex_report{};
    EXPECT_EQ(zex_decode2(decoder.d, &member, readShort, &in, collect, &out, &r, sizeof r), ZEX_TRUNCATED);
    expectCut(r, "zex_decode2");
    EXPECT_EQ(out.bytes, bytesOf("01234"));
    EXPECT_EQ(zex_decoder_report2(decoder.d, &r, sizeof r), ZEX_TRUNCATED);
    expectCut(r, "zex_decoder_report2 after zex_decode2");
    ShortReader tested{&ten, 5, false};
    EXPECT_EQ(zex_decode2(decoder.d, &member, readShort, &tested, nullptr, nullptr, nullptr, 0), ZEX_TRUNCATED)
        << "test mode, no report";

    // The same member in an archive, opened with the 1.2 function: its data cut by the directory.
    ZipArchive z;
    z.members.push_back(storedMember("cut.txt", "01234"));
    z.members[0].compressedSize = 10;
    z.members[0].uncompressedSize = 10;
    z.members[0].crc32 = member.crc32;
    const std::vector<uint8_t> bytes = buildArchive(z);
    zex_archive* archive = nullptr;
    ASSERT_EQ(zex_archive_open_memory2(bytes.data(), bytes.size(), nullptr, &archive), ZEX_OK);
    zex_entry entry{};
    EXPECT_EQ(zex_archive_entry2(archive, 0, &entry, sizeof entry), ZEX_OK);
    EXPECT_EQ(entry.compressed_size, 10u);
    ASSERT_EQ(zex_archive_open_member(archive, 0, decoder.d), ZEX_OK);
    size_t produced = 0;
    EXPECT_EQ(zex_stream_read(decoder.d, output.data(), output.size(), &produced), ZEX_TRUNCATED);
    EXPECT_EQ(produced, 5u);
    EXPECT_EQ(zex_decoder_report2(decoder.d, &r, sizeof r), ZEX_TRUNCATED);
    expectCut(r, "zex_decoder_report2 after the archive's stream");
    zex_archive_close(archive);
}

// zex_report and zex_entry as libzex 1.1 laid them out (its header is tests/abi/1.1/zex/zex.h):
// the most a 1.1 caller has room for.
struct Report1_1 {
    int code;
    const char* reason;
    uint64_t bytes_out;
    uint64_t bytes_in;
    uint32_t crc32;
};
struct Entry1_1 {
    const unsigned char* raw_name;
    size_t raw_name_size;
    const char* name;
    const unsigned char* comment;
    size_t comment_size;
    int method;
    unsigned flags;
    uint32_t compressed_size;
    uint32_t uncompressed_size;
    uint32_t crc32;
    unsigned dos_date, dos_time;
    int year, month, day, hour, minute, second;
    int host_system;
    unsigned version_made_by, version_needed;
    uint32_t external_attributes;
    uint64_t local_header_offset;
    int encrypted;
    int is_directory;
};

// A structure in a buffer of guard bytes, to see how far the library writes.
struct Guarded {
    explicit Guarded(size_t size) : bytes(size + 64, 0xA5) {}
    void* at() { return bytes.data(); }
    // The first byte from offset on that is not a guard byte's, or the buffer's size.
    size_t writtenUpTo(size_t from) const {
        size_t last = from;
        for (size_t i = from; i < bytes.size(); ++i) {
            if (bytes[i] != 0xA5) last = i + 1;
        }
        return last;
    }
    bool zeroFrom(size_t from, size_t to) const {
        return std::all_of(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to),
                           [](uint8_t b) { return b == 0; });
    }
    alignas(std::max_align_t) std::vector<uint8_t> bytes;
};

// Structures that can grow: the 1.1 functions write no more than 1.1's structure; the 1.2 ones
// write the size they are given, zeros past the fields they know, and refuse a size below 1.1's
// with nothing written.
TEST(LibzexAbi, StructuresAreFilledNoFurtherThanTheCallerSays) {
    Decoder decoder;
    ASSERT_NE(decoder.d, nullptr);
    const std::vector<uint8_t> hello = bytesOf("hello");
    const zex_member member{0, 0, 5, 5, crc32Of(hello.data(), hello.size())};
    unsigned char out[8];
    ASSERT_EQ(zex_decode_buffer(decoder.d, &member, hello.data(), hello.size(), out, sizeof out, nullptr), ZEX_OK);

    ZipArchive z;
    z.members.push_back(storedMember("hello.txt", "hello"));
    const std::vector<uint8_t> archiveBytes = buildArchive(z);
    zex_archive* archive = nullptr;
    ASSERT_EQ(zex_archive_open_memory(archiveBytes.data(), archiveBytes.size(), 0, &archive), ZEX_OK);

    {
        Guarded g(sizeof(Report1_1));
        EXPECT_EQ(zex_decoder_report(decoder.d, static_cast<zex_report*>(g.at())), ZEX_OK);
        EXPECT_LE(g.writtenUpTo(0), sizeof(Report1_1)) << "zex_decoder_report";
        Guarded e(sizeof(Entry1_1));
        EXPECT_EQ(zex_archive_entry(archive, 0, static_cast<zex_entry*>(e.at())), ZEX_OK);
        EXPECT_LE(e.writtenUpTo(0), sizeof(Entry1_1)) << "zex_archive_entry";
    }
    for (size_t size : {size_t{0}, size_t{1}, sizeof(Report1_1) - 1}) {
        Guarded g(sizeof(zex_report));
        EXPECT_EQ(zex_decoder_report2(decoder.d, static_cast<zex_report*>(g.at()), size), ZEX_BAD_ARGUMENTS) << size;
        EXPECT_EQ(g.writtenUpTo(0), 0u) << size;
        zex_report* report = static_cast<zex_report*>(g.at());
        EXPECT_EQ(zex_decode_buffer2(decoder.d, &member, hello.data(), 5, out, sizeof out, report, size),
                  ZEX_BAD_ARGUMENTS)
            << size;
        EXPECT_EQ(g.writtenUpTo(0), 0u) << size;
        ShortReader in{&hello, 5, false};
        EXPECT_EQ(zex_decode2(decoder.d, &member, readShort, &in, nullptr, nullptr, report, size), ZEX_BAD_ARGUMENTS)
            << size;
        EXPECT_EQ(in.position, 0u) << "nothing read";
        Guarded e(sizeof(zex_entry));
        EXPECT_EQ(zex_archive_entry2(archive, 0, static_cast<zex_entry*>(e.at()), size), ZEX_BAD_ARGUMENTS) << size;
        EXPECT_EQ(e.writtenUpTo(0), 0u) << size;
    }
    ASSERT_EQ(zex_decode_buffer(decoder.d, &member, hello.data(), hello.size(), out, sizeof out, nullptr), ZEX_OK);
    // Exactly the caller's size; and a newer caller's larger one, its unknown part zero.
    for (size_t extra : {size_t{0}, size_t{24}}) {
        Guarded g(sizeof(zex_report) + extra);
        EXPECT_EQ(zex_decoder_report2(decoder.d, static_cast<zex_report*>(g.at()), sizeof(zex_report) + extra), ZEX_OK);
        const auto* r = static_cast<const zex_report*>(g.at());
        EXPECT_EQ(r->bytes_out, 5u);
        EXPECT_EQ(r->crc32, member.crc32);
        EXPECT_TRUE(g.zeroFrom(sizeof(zex_report), sizeof(zex_report) + extra));
        EXPECT_EQ(g.writtenUpTo(sizeof(zex_report) + extra), sizeof(zex_report) + extra);

        Guarded e(sizeof(zex_entry) + extra);
        EXPECT_EQ(zex_archive_entry2(archive, 0, static_cast<zex_entry*>(e.at()), sizeof(zex_entry) + extra), ZEX_OK);
        const auto* entry = static_cast<const zex_entry*>(e.at());
        EXPECT_STREQ(entry->name, "hello.txt");
        EXPECT_EQ(entry->is_directory, 0);
        EXPECT_TRUE(e.zeroFrom(sizeof(zex_entry), sizeof(zex_entry) + extra));
        EXPECT_EQ(e.writtenUpTo(sizeof(zex_entry) + extra), sizeof(zex_entry) + extra);
    }
    EXPECT_EQ(zex_decoder_report2(nullptr, nullptr, sizeof(zex_report)), ZEX_BAD_ARGUMENTS);
    EXPECT_EQ(zex_archive_entry2(archive, 1, nullptr, sizeof(zex_entry)), ZEX_BAD_ARGUMENTS);
    zex_entry past{};
    EXPECT_EQ(zex_archive_entry2(archive, 1, &past, sizeof past), ZEX_NOT_FOUND);
    zex_archive_close(archive);
}

// Two threads, each with its own decoder, decode the corpus members at the same time, one from the
// first member and one from the last, in both forms: each output equals the one a single thread
// gives. Run under ThreadSanitizer in CI, where any shared state written by a decode is reported.
TEST(LibzexThreads, SeparateDecodersOnTwoThreadsGiveTheSingleThreadResults) {
    std::vector<CorpusCase> cases;
    for (const CorpusCase& c : corpusCases())
        if (c.member.uncompressed_size <= 200000) cases.push_back(c);
    std::vector<std::vector<uint8_t>> expected;
    {
        Decoder decoder;
        ASSERT_NE(decoder.d, nullptr);
        for (const CorpusCase& c : cases)
            expected.push_back(decodeBuffer(decoder.d, c.member, c.compressed, c.member.uncompressed_size).bytes);
    }
    struct Outcome {
        std::vector<std::vector<uint8_t>> streamed, buffered;
        std::vector<int> codes;
    };
    auto work = [&cases](bool backwards, Outcome* outcome) {
        Decoder decoder;
        outcome->streamed.resize(cases.size());
        outcome->buffered.resize(cases.size());
        if (decoder.d == nullptr) return;
        for (size_t k = 0; k < cases.size(); ++k) {
            size_t i = backwards ? cases.size() - 1 - k : k;
            const CorpusCase& c = cases[i];
            Streamed s = decodeStreaming(decoder.d, c.member, c.compressed, 1 + i % 5000);
            Buffered b = decodeBuffer(decoder.d, c.member, c.compressed, c.member.uncompressed_size);
            outcome->streamed[i] = s.out.bytes;
            outcome->buffered[i] = b.bytes;
            outcome->codes.push_back(s.code);
            outcome->codes.push_back(b.code);
        }
    };
    Outcome forwards, backwards;
    std::thread first(work, false, &forwards);
    std::thread second(work, true, &backwards);
    first.join();
    second.join();
    for (const Outcome* o : {&forwards, &backwards}) {
        ASSERT_EQ(o->codes.size(), 2 * cases.size());
        EXPECT_TRUE(std::all_of(o->codes.begin(), o->codes.end(), [](int code) { return code == ZEX_OK; }));
        for (size_t i = 0; i < cases.size(); ++i) {
            EXPECT_TRUE(o->streamed[i] == expected[i]) << cases[i].label;
            EXPECT_TRUE(o->buffered[i] == expected[i]) << cases[i].label;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// What a caller of 1.0 relies on, the version check and decoders in the caller's memory.

// A program built against 1.0 passes these structures and codes as 1.0 laid them out: they may
// grow only at their end and keep their values (tests/install_check.sh runs such a program).
TEST(LibzexAbi, TheLayoutsAndCodesOfOneZeroStay) {
    EXPECT_EQ(offsetof(zex_member, method), 0u);
    EXPECT_EQ(offsetof(zex_member, flags), 4u);
    EXPECT_EQ(offsetof(zex_member, compressed_size), 8u);
    EXPECT_EQ(offsetof(zex_member, uncompressed_size), 12u);
    EXPECT_EQ(offsetof(zex_member, crc32), 16u);
    EXPECT_EQ(sizeof(zex_member), 20u);
    EXPECT_EQ(offsetof(zex_result, bytes_written), 0u);
    EXPECT_EQ(offsetof(zex_result, crc32), 8u);
    EXPECT_EQ(sizeof(zex_result), 16u);
    const int codes[] = {ZEX_OK, ZEX_CRC_MISMATCH, ZEX_UNSUPPORTED_METHOD, ZEX_STOPPED, ZEX_BAD_ARGUMENTS};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(codes[i], i);
    EXPECT_EQ(ZEX_WINDOW_SIZE, 8192);
    EXPECT_EQ(ZEX_VERSION_MAJOR, 1);
}

TEST(LibzexVersion, TheNumberAndTheHeaderCheck) {
    EXPECT_EQ(zex_version_number(), static_cast<unsigned long>(ZEX_VERSION_NUMBER));
    EXPECT_EQ(ZEX_VERSION_NUMBER, (ZEX_VERSION_MAJOR << 16) | (ZEX_VERSION_MINOR << 8) | ZEX_VERSION_PATCH);
    EXPECT_EQ(zex_check_version(), ZEX_OK);
    const unsigned long library = ZEX_VERSION_NUMBER;
    const std::pair<unsigned long, int> cases[] = {
        {0x010000, ZEX_OK},                       // a 1.0 header
        {library, ZEX_OK},                        // this one
        {library | 0xFF, ZEX_OK},                 // a later patch level changes no interface
        {library + 0x100, ZEX_VERSION_MISMATCH},  // a newer minor version may use what this lacks
        {0x020000, ZEX_VERSION_MISMATCH},         // another major version
        {0x000900, ZEX_VERSION_MISMATCH},
        {0, ZEX_VERSION_MISMATCH},
        {0x1010000, ZEX_VERSION_MISMATCH},  // major 0x101, not 1
    };
    for (const auto& [header, code] : cases) EXPECT_EQ(zex_check_version_(header), code) << std::hex << header;
}

// Memory aligned as malloc aligns it, filled with a pattern so that init must set every field.
struct CallerMemory {
    explicit CallerMemory(size_t size) : words((size + sizeof(std::max_align_t)) / sizeof(std::max_align_t)) {
        memset(words.data(), 0xA5, words.size() * sizeof(std::max_align_t));
    }
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(words.data()); }
    std::vector<std::max_align_t> words;
};

TEST(LibzexInit, DecodersInCallerMemoryDecodeAsNewOnes) {
    const size_t size = zex_decoder_size();
    const CorpusCase c = oneCasePerKind().back();
    Decoder reference;
    ASSERT_NE(reference.d, nullptr);
    Buffered expected = decodeBuffer(reference.d, c.member, c.compressed, c.member.uncompressed_size);
    ASSERT_EQ(expected.code, ZEX_OK);

    // Two decoders side by side in one block, each used twice and made afresh in between.
    size_t stride = (size + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
    CallerMemory memory(2 * stride);
    for (int round = 0; round < 2; ++round) {
        for (size_t at : {size_t{0}, stride}) {
            zex_decoder* d = zex_decoder_init(memory.bytes() + at, size);
            ASSERT_EQ(static_cast<void*>(d), memory.bytes() + at);
            Buffered got = decodeBuffer(d, c.member, c.compressed, c.member.uncompressed_size);
            EXPECT_EQ(got.code, ZEX_OK) << c.label;
            EXPECT_TRUE(got.bytes == expected.bytes) << c.label;
        }
    }
}

TEST(LibzexInit, UnfitMemoryOrHeadersAreRefused) {
    const size_t size = zex_decoder_size();
    CallerMemory memory(size + 64);
    struct Case {
        const char* label;
        void* at;
        size_t size;
        unsigned long header;
    };
    const Case cases[] = {
        {"no memory", nullptr, size, ZEX_VERSION_NUMBER},
        {"one byte too small", memory.bytes(), size - 1, ZEX_VERSION_NUMBER},
        {"empty", memory.bytes(), 0, ZEX_VERSION_NUMBER},
        {"misaligned by 1", memory.bytes() + 1, size, ZEX_VERSION_NUMBER},
        {"misaligned by 8", memory.bytes() + 8, size, ZEX_VERSION_NUMBER},
        {"a newer minor version's header", memory.bytes(), size, ZEX_VERSION_NUMBER + 0x100},
        {"another major version's header", memory.bytes(), size, 0x020000},
    };
    for (const Case& c : cases) EXPECT_EQ(zex_decoder_init_(c.at, c.size, c.header), nullptr) << c.label;
    // The same memory, fit, and a 1.0 header.
    EXPECT_NE(zex_decoder_init_(memory.bytes(), size, 0x010000), nullptr);
    EXPECT_NE(zex_decoder_init_(memory.bytes(), size + 64, ZEX_VERSION_NUMBER), nullptr);
}

}  // namespace
