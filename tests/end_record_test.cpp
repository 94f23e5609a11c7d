// SPDX-License-Identifier: MIT
// The end-record search: where in the last 65557 bytes of a file the end-of-central-directory
// signature is found, and the read of a record cut short by the end of the file.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/end_record.h"
#include "archive/input_buffer.h"
#include "archive/zip_records.h"
#include "tools/case_names.h"
#include "tools/memory_archive.h"

namespace {

const uint8_t END_SIGNATURE[4] = {'P', 'K', 5, 6};

struct SearchCase {
    const char* what;
    size_t length;
    std::vector<size_t> signatures;
    long expectedOffset;  // -1: not found
};

class EndRecordSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(EndRecordSearch, FindsTheOccurrenceNearestTheEnd) {
    const SearchCase& c = GetParam();
    std::vector<uint8_t> bytes(c.length, 'x');
    for (size_t at : c.signatures) memcpy(bytes.data() + at, END_SIGNATURE, 4);
    openMemoryArchive(bytes);
    bool found = findEndRecord();
    if (c.expectedOffset < 0) {
        EXPECT_FALSE(found) << c.what;
    } else {
        ASSERT_TRUE(found) << c.what;
        EXPECT_EQ(archivePosition(), c.expectedOffset) << c.what;
        // The next read starts with the signature, and runs on across the block's end.
        uint8_t record[4];
        ASSERT_EQ(readBytes(record, 4), 4u) << c.what;
        EXPECT_EQ(memcmp(record, END_SIGNATURE, 4), 0) << c.what;
    }
    closeMemoryArchive();
}

const SearchCase SEARCH_CASES[] = {
    {"22 bytes, record at 0", 22, {0}, 0},
    {"21 bytes", 21, {0}, -1},
    {"empty file", 0, {}, -1},
    {"no signature", 5000, {}, -1},
    {"512 bytes, record at the last place", 512, {490}, 490},
    {"512 bytes, closer than 22 is not examined", 512, {495}, -1},
    {"513 bytes, record in the block before a 1-byte tail", 513, {491}, 491},
    {"1024 bytes, record at the very end", 1024, {1002}, 1002},
    {"1024 bytes, signature 10 bytes before the end", 1024, {1014}, 1014},
    {"1024 bytes, signature 4 bytes before the end", 1024, {1020}, 1020},
    {"signature across a block boundary", 2000, {1021}, 1021},
    {"tail of 19: 20 bytes before the end is examined", 1043, {1023}, 1023},
    {"tail of 100, record in the tail", 1124, {1100}, 1100},
    {"tail of 100, record in a full block", 1124, {700}, 700},
    {"nearest the end wins", 3000, {100, 2000}, 2000},
    {"record just inside the 65557-byte window", 70000, {70000 - 65557}, 70000 - 65557},
    {"record in a block wholly before the window", 200000, {1000}, -1},
};

INSTANTIATE_TEST_SUITE_P(Cases, EndRecordSearch, ::testing::ValuesIn(SEARCH_CASES), nameFromWhat<SearchCase>);

TEST(EndRecordRead, ShortRecordNearTheEndReadsZeroFields) {
    std::vector<uint8_t> bytes(1024, 'x');
    memcpy(bytes.data() + 1014, END_SIGNATURE, 4);
    openMemoryArchive(bytes);
    ASSERT_TRUE(findEndRecord());
    memset(&endRecord, 0, sizeof endRecord);
    // The record's read delivers 10 bytes; the fields behind them stay 0 and the central
    // directory is positioned at offset 0.
    EXPECT_EQ(readEndRecord(), 0);
    EXPECT_EQ(endRecord.thisDisk, 0x7878);
    EXPECT_EQ(endRecord.commentLength, 0);
    EXPECT_EQ(endRecord.directoryOffset, 0);
    EXPECT_EQ(archivePosition(), 0);
    closeMemoryArchive();
}

}  // namespace
