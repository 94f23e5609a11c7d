// SPDX-License-Identifier: MIT
// The platform services: the archive's read-ahead window, file status, and created files' read-only
// bit and text mode.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

// The process id in the name keeps test processes that run side by side from sharing a file.
// Without TMPDIR the file goes to /tmp.
std::string tempPath(const char* stem) {
    const char* dir = getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/" + stem + std::to_string(getpid());
}

TEST(PlatformRead, ReadAheadServesTheSameBytesAsTheFile) {
    std::mt19937 random(7);
    // 300077 bytes are 586 blocks of 512 and 45 bytes more, so the file ends inside a block.
    std::vector<uint8_t> content(300000 + 77);
    for (uint8_t& b : content) b = static_cast<uint8_t>(random());
    std::string path = tempPath("zex-readahead");
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);

    int handle = openForReading(path.c_str());
    ASSERT_GE(handle, 0);
    uint8_t block[512];
    // Forward block by block, backwards block by block, then scattered.
    std::vector<long> offsets;
    // Each block is followed by a read of 100 bytes, so the next seek goes back 100 bytes into
    // data already read.
    for (long at = 0; at < 20000; at += 512) offsets.push_back(at);
    for (long at = 299520; at > 200000; at -= 512) offsets.push_back(at);
    // Offsets up to 300999 reach past the end of the file, where a seek must still succeed and the
    // read give 0 bytes.
    for (int i = 0; i < 200; ++i) offsets.push_back(static_cast<long>(random() % 301000));
    for (long at : offsets) {
        ASSERT_TRUE(seekHandle(handle, static_cast<int32_t>(at)));
        int got = readHandle(handle, block, 512);
        // Clamped at both ends: at offset 299900 only 177 bytes are left, and at 300500 the
        // difference is negative and counts as 0.
        long expected = std::max(0L, std::min(512L, static_cast<long>(content.size()) - at));
        ASSERT_EQ(got, expected) << at;
        ASSERT_TRUE(std::equal(block, block + got, content.begin() + at)) << at;
        // Without a seek, the next read goes on behind the last one.
        if (got == 512) {
            int next = readHandle(handle, block, 100);
            long more = std::max(0L, std::min(100L, static_cast<long>(content.size()) - at - 512));
            ASSERT_EQ(next, more) << at;
            ASSERT_TRUE(std::equal(block, block + next, content.begin() + at + 512)) << at;
        }
    }
    closeReadHandle(handle);
    unlink(path.c_str());
}

TEST(PlatformFiles, StatusRefusesWildcardsAndReportsDirectories) {
    FileStatus status;
    EXPECT_FALSE(queryFileStatus("/tmp/*", &status));
    // As a pattern this would match /tmp, so the refusal shows that the name is not expanded.
    EXPECT_FALSE(queryFileStatus("/tm?", &status));
    ASSERT_TRUE(queryFileStatus("/tmp", &status));
    EXPECT_TRUE(status.isDirectory);
}

TEST(PlatformFiles, CreatedFilesTakeTheReadOnlyBitAndTextMode) {
    std::string path = tempPath("zex-create");
    unlink(path.c_str());
    // A fixed mask makes the modes below predictable: 0666 becomes 0644, while 0444 loses nothing.
    mode_t mask = umask(022);
    // The mode binds later opens only, so this handle can still write to the read-only file.
    int handle = createNewFileAt(WORKING_DIRECTORY, path.c_str(), 0444, true);  // read only
    ASSERT_GE(handle, 0);
    EXPECT_EQ(writeHandle(handle, "a\nb\n", 4), 4);  // the caller's count
    closeHandle(handle);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    // Text mode stores each of the two line feeds as two bytes, so 4 bytes become 6, though the
    // write reported 4.
    EXPECT_EQ(st.st_size, 6);
    // The name is taken now: a new file is not made under it.
    EXPECT_LT(createNewFileAt(WORKING_DIRECTORY, path.c_str(), 0666, false), 0);
    unlink(path.c_str());
    handle = createNewFileAt(WORKING_DIRECTORY, path.c_str(), 0666, false);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(writeHandle(handle, "a\nb", 3), 3);
    // Seconds are stored halved and years count from 1980: 10 stands for 20 seconds, and 11 for
    // 1991, which struct tm holds as 91. The month 6 becomes tm_mon 5, as that counts from 0.
    setFileDateTime(handle, static_cast<uint16_t>((14 << 11) | (30 << 5) | 10),
                    static_cast<uint16_t>((11 << 9) | (6 << 5) | 15));
    closeHandle(handle);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(st.st_size, 3);
    struct tm when;
    localtime_r(&st.st_mtime, &when);
    EXPECT_EQ(when.tm_year, 91);
    EXPECT_EQ(when.tm_mon, 5);
    EXPECT_EQ(when.tm_mday, 15);
    EXPECT_EQ(when.tm_hour, 14);
    EXPECT_EQ(when.tm_min, 30);
    EXPECT_EQ(when.tm_sec, 20);
    unlink(path.c_str());
    // Fields out of range do not crash and leave a valid time.
    handle = createNewFileAt(WORKING_DIRECTORY, path.c_str(), 0666, false);
    ASSERT_GE(handle, 0);
    // All bits set give hour 31, minute 63 and month 15; all zero gives month 0 and day 0.
    setFileDateTime(handle, 0xFFFF, 0xFFFF);
    setFileDateTime(handle, 0, 0);
    closeHandle(handle);
    umask(mask);
    unlink(path.c_str());
}

}  // namespace
