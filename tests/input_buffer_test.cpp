// SPDX-License-Identifier: MIT
// The archive input buffer: block reads, seeking within and across blocks, short reads, saving
// and restoring the position, and lending the decoder spans of blocks in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include <string>

#include "archive/input_buffer.h"
#include "platform/platform.h"
#include "tools/memory_archive.h"

namespace {

std::vector<uint8_t> countingBytes(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
    return bytes;
}

struct InputBufferTest : ::testing::Test {
    std::vector<uint8_t> archive = countingBytes(1300);
    void SetUp() override { openMemoryArchive(archive); }
    void TearDown() override { closeMemoryArchive(); }
};

TEST_F(InputBufferTest, ReadAcrossBlockEndRefillsWithoutSeek) {
    ASSERT_TRUE(seekInput(502));
    uint8_t got[22];
    EXPECT_EQ(readBytes(got, 22), 22u);
    EXPECT_TRUE(std::equal(got, got + 22, archive.begin() + 502));
    EXPECT_EQ(archiveInput.blockStart, 512);
    EXPECT_EQ(archivePosition(), 524);
}

TEST_F(InputBufferTest, ShortReadAtTheEndThenNothing) {
    ASSERT_TRUE(seekInput(1298));
    uint8_t got[4] = {9, 9, 9, 9};
    EXPECT_EQ(readBytes(got, 4), 2u);
    EXPECT_EQ(got[0], archive[1298]);
    EXPECT_EQ(got[1], archive[1299]);
    uint8_t again[4] = {1, 2, 3, 4};
    EXPECT_EQ(readBytes(again, 4), 0u);
    EXPECT_EQ(again[0], 1);
    EXPECT_EQ(again[3], 4);
    EXPECT_EQ(readBytes(again, 0), 0u);
}

TEST_F(InputBufferTest, SeekInsideTheBufferedBlockTouchesNoFile) {
    ASSERT_TRUE(seekInput(520));
    long position = memoryArchivePosition();
    ASSERT_TRUE(seekInput(1000));
    ASSERT_TRUE(seekInput(600));
    EXPECT_EQ(memoryArchivePosition(), position);
    uint8_t b;
    ASSERT_EQ(readBytes(&b, 1), 1u);
    EXPECT_EQ(b, archive[600]);
    ASSERT_TRUE(seekInput(1024 + 5));  // the next block is read
    EXPECT_EQ(archiveInput.blockStart, 1024);
    ASSERT_EQ(readBytes(&b, 1), 1u);
    EXPECT_EQ(b, archive[1029]);
}

TEST_F(InputBufferTest, SeekBehindTheEndFailsOrReadsNothing) {
    EXPECT_FALSE(seekInput(1536));  // block starts behind the end
    EXPECT_FALSE(seekInput(-1));    // offsets of 2 GiB and more
    EXPECT_TRUE(seekInput(1400));   // inside the last block, behind the data
    EXPECT_EQ(archiveInput.bytesLeft, 0);
    uint8_t b;
    EXPECT_EQ(readBytes(&b, 1), 0u);
}

TEST_F(InputBufferTest, SaveAndRestoreReturnToTheSameBytes) {
    ASSERT_TRUE(seekInput(700));
    uint8_t first[3];
    ASSERT_EQ(readBytes(first, 3), 3u);
    saveInputState();
    ASSERT_TRUE(seekInput(5));
    uint8_t scratch[600];
    readBytes(scratch, sizeof scratch);
    ASSERT_TRUE(seekInput(1290));
    restoreInputState();
    uint8_t next[400];
    ASSERT_EQ(readBytes(next, 400), 400u);
    EXPECT_TRUE(std::equal(next, next + 400, archive.begin() + 703));
}

// Lending: with the platform's read-ahead, whole blocks are lent in place, many at a time; the
// bytes and the buffer's state afterwards are those of lending block by block.
struct InputState {
    int64_t blockStart;
    int cursor;
    int16_t bytesLeft;
    bool operator==(const InputState&) const = default;
};

InputState inputState() { return {archiveInput.blockStart, archiveInput.cursor, archiveInput.bytesLeft}; }

// Starts reading the archive through handle, nothing buffered.
void readThrough(int handle) {
    archiveInput.archiveHandle = handle;
    archiveInput.blockStart = -INPUT_BLOCK_SIZE;
    archiveInput.cursor = 0;
    archiveInput.bytesLeft = 0;
    ASSERT_TRUE(seekHandle(handle, 0));
}

// Lends from offset `from` on until at least `total` bytes were lent or the archive ends; the
// lent bytes and the largest single loan.
std::vector<uint8_t> lendFrom(int32_t from, size_t total, size_t* largest) {
    std::vector<uint8_t> lent;
    *largest = 0;
    EXPECT_TRUE(seekInput(from));
    while (lent.size() < total) {
        const uint8_t* data = nullptr;
        size_t n = lendInput(&data);
        if (n == 0) break;
        lent.insert(lent.end(), data, data + n);
        *largest = std::max(*largest, n);
    }
    return lent;
}

TEST(InputLending, SpansInPlaceGiveTheBytesAndTheStateOfBlockReads) {
    const std::vector<uint8_t> archive = countingBytes(200 * 1024 + 300);  // past three read-ahead windows
    const int plain = openMemoryArchive(archive);
    const std::string path = "/proc/self/fd/" + std::to_string(plain);
    const int readAhead = openForReading(path.c_str());
    ASSERT_GE(readAhead, 0);
    for (int32_t from : {0, 1000, 70000, static_cast<int32_t>(archive.size()) - 700}) {
        SCOPED_TRACE("lent from " + std::to_string(from));
        for (size_t total : {size_t{1}, size_t{5000}, size_t{100000}, archive.size()}) {
            SCOPED_TRACE("up to " + std::to_string(total));
            size_t largest = 0;
            readThrough(readAhead);
            const std::vector<uint8_t> bySpans = lendFrom(from, total, &largest);
            const InputState afterSpans = inputState();
            const int32_t end = static_cast<int32_t>(archivePosition());
            if (bySpans.size() >= 100000) {
                EXPECT_GT(largest, size_t{4 * INPUT_BLOCK_SIZE});
            }
            // Block by block up to the same place.
            readThrough(plain);
            const std::vector<uint8_t> byBlocks = lendFrom(from, bySpans.size(), &largest);
            EXPECT_LE(largest, size_t{INPUT_BLOCK_SIZE});
            EXPECT_EQ(inputState(), afterSpans);
            EXPECT_EQ(bySpans, byBlocks);
            // The spans again, for the reads below to go on from their state.
            readThrough(readAhead);
            lendFrom(from, total, &largest);
            ASSERT_LE(static_cast<size_t>(from), archive.size());
            EXPECT_TRUE(std::equal(bySpans.begin(), bySpans.end(), archive.begin() + from));
            if (total == archive.size()) {
                EXPECT_EQ(bySpans.size(), archive.size() - static_cast<size_t>(from));
            }
            // Reading goes on where the buffer says, within the last block lent and before it.
            for (int32_t at : {end - 1, end - 600, end - 70000, from}) {
                if (at < 0 || at >= static_cast<int32_t>(archive.size())) continue;
                ASSERT_TRUE(seekInput(at));
                uint8_t got[3] = {};
                unsigned n = readBytes(got, 3);
                ASSERT_GE(n, 1u);
                EXPECT_TRUE(std::equal(got, got + n, archive.begin() + at)) << "at " << at;
            }
        }
    }
    closeReadHandle(readAhead);
    readThrough(plain);
    closeMemoryArchive();
}

}  // namespace
