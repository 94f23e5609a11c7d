// SPDX-License-Identifier: MIT
// Reading the central and local header bodies and the member name: the case folding each host
// code brings, names too long or cut short, and passing over bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/entry_reader.h"
#include "archive/input_buffer.h"
#include "archive/zip_records.h"
#include "common/run_state.h"
#include "tools/case_names.h"
#include "tools/memory_archive.h"

namespace {

// A central header body (the 42 bytes behind the signature) with the given host code.
std::vector<uint8_t> centralBody(uint8_t host) {
    std::vector<uint8_t> body(CENTRAL_BODY_SIZE, 0);
    body[1] = host;
    return body;
}

struct FoldCase {
    const char* what;
    int host;
    bool keepCase;
    const char* expected;
};

class NameFolding : public ::testing::TestWithParam<FoldCase> {};

TEST_P(NameFolding, FollowsTheHostCodeAndTheKeepCaseOption) {
    const FoldCase& c = GetParam();
    std::vector<uint8_t> bytes = centralBody(static_cast<uint8_t>(c.host));
    const char stored[] = "READ.ME\xC4z";
    for (const char* c = stored; *c != '\0'; ++c) bytes.push_back(static_cast<uint8_t>(*c));
    openMemoryArchive(bytes);
    runOptions.keepCase = c.keepCase;
    ASSERT_TRUE(seekInput(0));
    ASSERT_EQ(readCentralHeader(), STATUS_OK);
    char name[MEMBER_NAME_LIMIT + 1];
    ASSERT_EQ(readMemberName(static_cast<uint16_t>(strlen(stored)), centralCaseFold(), name), STATUS_OK);
    EXPECT_STREQ(name, c.expected);
    closeMemoryArchive();
}

// Names from MS-DOS, VMS, VM/CMS and CP/M hosts are folded to lower case (ASCII letters only)
// unless option U is given; names from any other host are kept as stored.
const FoldCase FOLD_CASES[] = {
    {"MS-DOS folded", 0, false, "read.me\xC4z"},
    {"VMS folded", 2, false, "read.me\xC4z"},
    {"VM/CMS folded", 4, false, "read.me\xC4z"},
    {"CP/M folded", 9, false, "read.me\xC4z"},
    {"Amiga kept", 1, false, "READ.ME\xC4z"},
    {"Unix kept", 3, false, "READ.ME\xC4z"},
    {"Macintosh kept", 7, false, "READ.ME\xC4z"},
    {"host 11 kept", 11, false, "READ.ME\xC4z"},
    {"MS-DOS with option U kept", 0, true, "READ.ME\xC4z"},
    {"CP/M with option U kept", 9, true, "READ.ME\xC4z"},
};

INSTANTIATE_TEST_SUITE_P(Hosts, NameFolding, ::testing::ValuesIn(FOLD_CASES), nameFromWhat<FoldCase>);

std::string nameOfLength(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

TEST(MemberName, Exactly1024CharactersAreKeptWithoutWarning) {
    std::string name = nameOfLength(1024);
    std::vector<uint8_t> bytes(name.begin(), name.end());
    bytes.push_back('E');
    openMemoryArchive(bytes);
    ASSERT_TRUE(seekInput(0));
    testing::internal::CaptureStderr();
    char read[MEMBER_NAME_LIMIT + 1];
    EXPECT_EQ(readMemberName(1024, 0, read), STATUS_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(std::string(read), name);
    closeMemoryArchive();
}

TEST(MemberName, TooLongNameIsCutWithTwoWarningsAndTheExcessPassedOver) {
    std::string name = nameOfLength(1025);
    std::vector<uint8_t> bytes(name.begin(), name.end());
    bytes.push_back('E');  // what follows the name is read from its right place
    openMemoryArchive(bytes);
    ASSERT_TRUE(seekInput(0));
    testing::internal::CaptureStderr();
    char read[MEMBER_NAME_LIMIT + 1];
    EXPECT_EQ(readMemberName(1025, 0, read), STATUS_WARNING);
    std::string kept = name.substr(0, 1024);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning:  filename too long--truncating.\n[ " + kept + " ]\n");
    EXPECT_EQ(std::string(read), kept);
    uint8_t next = 0;
    ASSERT_EQ(readBytes(&next, 1), 1u);
    EXPECT_EQ(next, 'E');
    closeMemoryArchive();
}

TEST(MemberName, EmptyAndCutShortNamesAreAccepted) {
    std::vector<uint8_t> bytes = {'a', 'b'};
    openMemoryArchive(bytes);
    ASSERT_TRUE(seekInput(0));
    char name[MEMBER_NAME_LIMIT + 1];
    strcpy(name, "old");
    EXPECT_EQ(readMemberName(0, 0, name), STATUS_OK);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(archivePosition(), 0);
    // A name that the end of the archive cuts short is accepted as far as it goes.
    memset(name, 'z', 8);
    EXPECT_EQ(readMemberName(5, 0, name), STATUS_OK);
    EXPECT_EQ(std::string(name, 5), "abzzz");
    EXPECT_EQ(readMemberName(3, 0, name), STATUS_EARLY_EOF);
    closeMemoryArchive();
}

TEST(SkipBytes, MovesWithinTheBlockAndFailsBehindTheEnd) {
    std::vector<uint8_t> bytes(600, 'q');
    bytes[300] = 'T';
    openMemoryArchive(bytes);
    ASSERT_TRUE(seekInput(100));
    EXPECT_EQ(skipBytes(0), STATUS_OK);
    EXPECT_EQ(archivePosition(), 100);
    long position = memoryArchivePosition();
    EXPECT_EQ(skipBytes(200), STATUS_OK);
    EXPECT_EQ(memoryArchivePosition(), position);
    uint8_t b = 0;
    ASSERT_EQ(readBytes(&b, 1), 1u);
    EXPECT_EQ(b, 'T');
    EXPECT_EQ(skipBytes(800), STATUS_EARLY_EOF);
    closeMemoryArchive();
}

TEST(LocalHeader, TakesTheMemberSizesFromTheLocalHeader) {
    std::vector<uint8_t> bytes(LOCAL_BODY_SIZE, 0);
    bytes[14] = 0x34;  // compressed size 0x1234
    bytes[15] = 0x12;
    bytes[18] = 0x10;  // uncompressed size 0x10
    openMemoryArchive(bytes);
    ASSERT_TRUE(seekInput(0));
    ASSERT_EQ(readLocalHeader(), STATUS_OK);
    EXPECT_EQ(localHeader.compressedSize, 0x1234);
    EXPECT_EQ(localHeader.uncompressedSize, 0x10u);
    EXPECT_EQ(readLocalHeader(), STATUS_EARLY_EOF);
    closeMemoryArchive();
}

}  // namespace
