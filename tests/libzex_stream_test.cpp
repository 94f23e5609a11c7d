// SPDX-License-Identifier: MIT
// Output on demand: zex_stream_read against the callback form over the real archives at every
// read size; steps that a full window cuts in two (a copy, a Shrink string, a Reduce escape's
// copy) resumed where they stopped; the detailed verdicts, each shown by a small member; the
// output limit; and a read function that fails.
#include <gtest/gtest.h>
#include <zex/zex.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "libzex/crc32.h"
#include "libzex/decoder_state.h"
#include "tools/corpus_reader.h"
#include "tools/corpus_streams.h"
#include "tools/decode_state.h"
#include "tools/implode_encoder.h"
#include "tools/member_io.h"
#include "tools/reduce_encoder.h"
#include "tools/sha256.h"
#include "tools/shrink_encoder.h"
#include "tools/test_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t crcOfBytes(const Bytes& b) { return ~zex::crc32Update(0xFFFFFFFFu, b.data(), b.size()); }

testing::AssertionResult streamsAsCallbackDoes(const MemberStream& member, uint64_t seed,
                                               DecodeOutcome* callback = nullptr) {
    SameOutcome same = compareStreamWithCallback(member, seed, callback);
    if (same.same) return testing::AssertionSuccess();
    return testing::AssertionFailure() << same.difference;
}

// ---------------------------------------------------------------------------------------------
// The stream against the callback form

TEST(LibzexStream, EveryCorpusMemberStreamsAsTheCallbackFormDecodesIt) {
    std::map<int, int> methods;
    for (const CorpusMemberStream& c : corpusMemberStreams()) {
        DecodeOutcome callback;
        ASSERT_TRUE(streamsAsCallbackDoes(c.stream, c.row.index + 1, &callback)) << c.row.archive << ": " << c.row.name;
        EXPECT_EQ(callback.verdict, ZEX_OK) << c.row.archive << ": " << c.row.name;
        EXPECT_EQ(callback.bytesIn, c.stream.compressed.size()) << c.row.archive << ": " << c.row.name;
        EXPECT_EQ(sha256Hex(callback.output), c.row.sha256) << c.row.archive << ": " << c.row.name;
        ++methods[c.row.method];
    }
    EXPECT_EQ(methods.size(), 7u);
}

// Corpus members cut short and damaged, streamed at every read size: whatever the data, the stream
// gives what the callback form gives. A quick look at the small members; the slow stream sweep
// cuts every member at every length and corrupts bytes of each, and the equivalence tests stream
// their thousands of damaged members at one read size each.
TEST(LibzexStream, DamagedCorpusMembersStreamAsTheCallbackFormDecodesThem) {
    uint64_t seed = 20261214;
    int runs = 0;
    for (const CorpusMemberStream& c : corpusMemberStreams()) {
        const size_t size = c.stream.compressed.size();
        if (size == 0 || size > 12000) continue;
        for (size_t cut : {size_t{0}, size / 2, size - 1}) {
            MemberStream cutShort = c.stream;
            cutShort.missingBytes = static_cast<uint32_t>(size - cut);
            cutShort.compressed.resize(cut);
            ASSERT_TRUE(streamsAsCallbackDoes(cutShort, ++seed))
                << c.row.archive << ": " << c.row.name << " cut to " << cut;
            ++runs;
        }
        MemberStream damaged = c.stream;
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        damaged.compressed[(seed >> 33) % size] ^= static_cast<uint8_t>(1 + (seed >> 20) % 255);
        ASSERT_TRUE(streamsAsCallbackDoes(damaged, ++seed)) << c.row.archive << ": " << c.row.name << " damaged";
        ++runs;
    }
    EXPECT_GT(runs, 300);
}

// ---------------------------------------------------------------------------------------------
// Steps cut in two by a full window

// The pending step at the first pause: the stream is read 8191 bytes, which leaves the decoder as
// the first full window left it (one byte of it still to hand out).
zex::PendingCopy pendingAtFirstPause(const MemberStream& member) {
    zex_decoder* d = zex_decoder_new();
    ChunkLender lender{member.compressed.data(), member.compressed.size(), SIZE_MAX, 0};
    zex_member m{member.method, member.flags, static_cast<uint32_t>(member.compressed.size()), member.uncompressedSize,
                 0};
    Bytes buffer(zex::WINDOW_SIZE - 1);
    size_t produced = 0;
    zex::PendingCopy pending{0, 0, false};
    if (zex_stream_open(d, &m, lendChunks, &lender) == ZEX_OK &&
        zex_stream_read(d, buffer.data(), buffer.size(), &produced) == ZEX_MORE)
        pending = d->progress.copy;
    zex_decoder_free(d);
    return pending;
}

// Data whose bytes from `at` on repeat a stretch from 500 bytes back (within every method's
// reach), in random bytes: the encoders code the repeat as copies, the first of which starts at
// `at`.
Bytes repeatAt(size_t at, uint32_t seed) {
    Bytes data = randomBytes(12000, seed);
    for (size_t i = at; i < at + 1200; ++i) data[i] = data[i - 500];
    return data;
}

struct CrossingCase {
    const char* what;
    int method;
    uint16_t flags;
    bool fromStack;  // a Shrink string, else a copy out of the window
};

// For each kind of step, members whose step crosses the window's end at several places; each must
// be seen to cross it (a step left pending at the first pause), and stream as the callback form
// decodes it, which gives the data.
TEST(LibzexStream, StepsCutByAFullWindowResumeWhereTheyStopped) {
    const CrossingCase cases[] = {
        {"Implode copy, 4K window, no literal tree", 6, 0, false},
        {"Implode copy, 8K window, literal tree", 6, 6, false},
        {"Reduce escape's copy, factor 1", 2, 0, false},
        {"Reduce escape's copy, factor 4", 5, 0, false},
        {"Shrink string", 1, 0, true},
    };
    for (const CrossingCase& k : cases) {
        int crossings = 0;
        for (size_t at = zex::WINDOW_SIZE - 200; at < zex::WINDOW_SIZE; at += 13) {
            Bytes data = k.method == 1 ? textLike(12000, static_cast<uint32_t>(at)) : repeatAt(at, 7);
            Bytes compressed = k.method == 6   ? implodeEncode(data, k.flags)
                               : k.method == 1 ? shrinkEncode(data)
                                               : reduceEncode(data, k.method - 1);
            MemberStream member{k.method, k.flags, compressed, static_cast<uint32_t>(data.size()), 0, {}};
            member.crc32 = 0;
            zex::PendingCopy pending = pendingAtFirstPause(member);
            if (pending.left == 0) continue;
            ++crossings;
            EXPECT_EQ(pending.fromStack, k.fromStack) << k.what << ", at " << at;
            DecodeOutcome callback;
            ASSERT_TRUE(streamsAsCallbackDoes(member, at, &callback)) << k.what << ", at " << at;
            EXPECT_TRUE(callback.output == data) << k.what << ", at " << at;
        }
        EXPECT_GE(crossings, 3) << k.what << ": too few members cross the window's end";
    }
}

// ---------------------------------------------------------------------------------------------
// The output limit

// A bomb: a Shrink member of about 28 KB that declares 1 byte and decodes to about 110 MB. A literal, four grows to
// 13-bit codes, then each code the one about to be defined (each string one byte longer than the last) until the
// dictionary is full, then its longest code again and again.
Bytes shrinkBomb() {
    std::vector<std::pair<uint16_t, int>> codes = {{'z', 9}};
    for (int width = 9; width < 13; ++width) codes.insert(codes.end(), {{256, width}, {1, width}});
    for (uint16_t code = 257; code < 8192; ++code) codes.push_back({code, 13});
    for (int i = 0; i < 10000; ++i) codes.push_back({8191, 13});
    return packCodes(codes);
}

struct Counter {
    uint64_t bytes = 0;
};
int countBytes(void* context, const unsigned char*, size_t size) {
    static_cast<Counter*>(context)->bytes += size;
    return 0;
}

TEST(LibzexLimit, AShrinkBombStopsAtTheLimitInEveryForm) {
    const Bytes bomb = shrinkBomb();
    ASSERT_LT(bomb.size(), 30000u);
    const zex_member member{1, 0, static_cast<uint32_t>(bomb.size()), 1, 0};
    zex_decoder* d = zex_decoder_new();
    ASSERT_NE(d, nullptr);
    zex_report report;

    // Without a limit the bomb goes off: over 100 MB, and the 1.0 answer is a CRC mismatch.
    Counter all;
    ChunkLender whole{bomb.data(), bomb.size(), SIZE_MAX, 0};
    EXPECT_EQ(zex_decode(d, &member, lendChunks, &whole, countBytes, &all, nullptr), ZEX_CRC_MISMATCH);
    EXPECT_GT(all.bytes, 100000000u);
    EXPECT_EQ(zex_decoder_report(d, &report), ZEX_CRC_MISMATCH);

    for (uint64_t limit : {uint64_t{1}, uint64_t{8191}, uint64_t{8192}, uint64_t{1} << 20}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        zex_decoder_set_limit(d, limit);
        // Test mode: no writer, and still the limit.
        ChunkLender in{bomb.data(), bomb.size(), 4096, 0};
        zex_result result{};
        EXPECT_EQ(zex_decode(d, &member, lendChunks, &in, nullptr, nullptr, &result), ZEX_STOPPED);
        EXPECT_EQ(result.bytes_written, limit);
        EXPECT_EQ(zex_decoder_report(d, &report), ZEX_LIMIT_REACHED);
        EXPECT_EQ(report.bytes_out, limit);
        EXPECT_LT(report.bytes_in, bomb.size());  // it stopped early, not at the data's end

        // A writer gets exactly the limit's bytes.
        Counter written;
        ChunkLender again{bomb.data(), bomb.size(), 4096, 0};
        EXPECT_EQ(zex_decode(d, &member, lendChunks, &again, countBytes, &written, nullptr), ZEX_STOPPED);
        EXPECT_EQ(written.bytes, limit);
        EXPECT_EQ(zex_decoder_report(d, &report), ZEX_LIMIT_REACHED);

        // The one-call form, with room for more than the limit.
        Bytes output(limit + 100);
        EXPECT_EQ(zex_decode_buffer(d, &member, bomb.data(), bomb.size(), output.data(), output.size(), &result),
                  ZEX_STOPPED);
        EXPECT_EQ(result.bytes_written, limit);
        EXPECT_EQ(zex_decoder_report(d, &report), ZEX_LIMIT_REACHED);

        // The stream: the limit's bytes, then the verdict, again and again.
        ChunkLender streamed{bomb.data(), bomb.size(), 4096, 0};
        ASSERT_EQ(zex_stream_open(d, &member, lendChunks, &streamed), ZEX_OK);
        uint64_t total = 0;
        int code = ZEX_MORE;
        size_t produced = 0;
        while (code == ZEX_MORE) {
            code = zex_stream_read(d, output.data(), 5000, &produced);
            total += produced;
        }
        EXPECT_EQ(code, ZEX_LIMIT_REACHED);
        EXPECT_EQ(total, limit);
        EXPECT_EQ(zex_stream_read(d, output.data(), 5000, &produced), ZEX_LIMIT_REACHED);
        EXPECT_EQ(produced, 0u);
    }

    // A limit the member's output reaches exactly is not reached.
    const Bytes stored(10000, 'x');
    const zex_member storedMember{0, 0, 10000, 10000, crcOfBytes(stored)};
    zex_decoder_set_limit(d, 10000);
    ChunkLender in{stored.data(), stored.size(), 777, 0};
    EXPECT_EQ(zex_decode(d, &storedMember, lendChunks, &in, nullptr, nullptr, nullptr), ZEX_OK);
    EXPECT_EQ(zex_decoder_report(d, &report), ZEX_OK);
    zex_decoder_set_limit(d, 9999);
    ChunkLender less{stored.data(), stored.size(), 777, 0};
    EXPECT_EQ(zex_decode(d, &storedMember, lendChunks, &less, nullptr, nullptr, nullptr), ZEX_STOPPED);
    EXPECT_EQ(zex_decoder_report(d, &report), ZEX_LIMIT_REACHED);
    EXPECT_EQ(report.bytes_out, 9999u);
    zex_decoder_free(d);
}

// ---------------------------------------------------------------------------------------------
// A read function that fails

// Lends the data 5 bytes at a time and returns ZEX_READ_FAILED once failAfter bytes are lent;
// counts the calls after that.
struct FailingReader {
    const Bytes* data;
    size_t failAfter;
    size_t position = 0;
    int callsAfterFailure = 0;
    bool failed = false;
};

size_t readThenFail(void* context, const unsigned char** data) {
    FailingReader& r = *static_cast<FailingReader*>(context);
    if (r.failed) ++r.callsAfterFailure;
    if (r.position >= r.failAfter) {
        r.failed = true;
        return ZEX_READ_FAILED;
    }
    size_t n = std::min<size_t>(5, r.failAfter - r.position);
    *data = r.data->data() + r.position;
    r.position += n;
    return n;
}

// Every method: the decode ends where the reads failed, as where data ends, the function is not
// called again, and the verdict is a read error in the 1.1 functions (a CRC mismatch in 1.0's).
TEST(LibzexReadError, AFailedReadEndsTheDecodeWithAReadError) {
    std::map<int, bool> seen;
    zex_decoder* d = zex_decoder_new();
    for (const CorpusMemberStream& c : corpusMemberStreams()) {
        if (seen[c.row.method] || c.stream.compressed.size() < 100) continue;
        seen[c.row.method] = true;
        const zex_member member{c.row.method, c.row.flags, static_cast<uint32_t>(c.stream.compressed.size()),
                                c.row.size, c.row.crc32};
        for (size_t failAfter : {size_t{0}, size_t{12}, c.stream.compressed.size() / 2}) {
            SCOPED_TRACE(c.row.archive + ": " + c.row.name + ", failing after " + std::to_string(failAfter));
            FailingReader reader{&c.stream.compressed, failAfter};
            zex_result result{};
            EXPECT_EQ(zex_decode(d, &member, readThenFail, &reader, nullptr, nullptr, &result), ZEX_CRC_MISMATCH);
            EXPECT_EQ(reader.callsAfterFailure, 0);
            zex_report report;
            EXPECT_EQ(zex_decoder_report(d, &report), ZEX_READ_ERROR);
            EXPECT_LE(report.bytes_in, failAfter);

            FailingReader streamed{&c.stream.compressed, failAfter};
            ASSERT_EQ(zex_stream_open(d, &member, readThenFail, &streamed), ZEX_OK);
            Bytes output(c.row.size + 1);
            size_t produced = 0;
            EXPECT_EQ(zex_stream_read(d, output.data(), output.size(), &produced), ZEX_READ_ERROR);
            EXPECT_EQ(produced, result.bytes_written);
            EXPECT_EQ(streamed.callsAfterFailure, 0);
        }
    }
    EXPECT_EQ(seen.size(), 7u);
    zex_decoder_free(d);
}

}  // namespace
