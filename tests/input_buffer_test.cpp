// The archive input buffer: block reads, seeking within and across blocks, short reads, and
// saving and restoring the position.
#include <gtest/gtest.h>

#include <numeric>

#include "archive/input_buffer.h"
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
    EXPECT_EQ(inputPosition(), 524);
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

TEST_F(InputBufferTest, CompressedBytesAreBoundedByTheMemberCount) {
    ASSERT_TRUE(seekInput(10));
    uint16_t word = 0xFFFF;
    archiveInput.compressedLeft = 0;
    EXPECT_EQ(readCompressedByte(&word), 0);
    EXPECT_EQ(archiveInput.compressedLeft, -1);
    EXPECT_EQ(word, 0xFFFF);
    archiveInput.compressedLeft = 3;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(readCompressedByte(&word), 8);
        EXPECT_EQ(word, archive[10 + static_cast<size_t>(i)]);
    }
    EXPECT_EQ(readCompressedByte(&word), 0);
    EXPECT_EQ(archiveInput.compressedLeft, -1);
}

TEST_F(InputBufferTest, CompressedBytesStopAtTheArchiveEnd) {
    ASSERT_TRUE(seekInput(1299));
    archiveInput.compressedLeft = 100;
    uint16_t word = 0;
    EXPECT_EQ(readCompressedByte(&word), 8);
    EXPECT_EQ(readCompressedByte(&word), 0);
    EXPECT_EQ(readCompressedByte(&word), 0);
    EXPECT_EQ(archiveInput.compressedLeft, 97);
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

TEST_F(InputBufferTest, SeekBehindTheEnd) {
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

}  // namespace
