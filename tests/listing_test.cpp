// SPDX-License-Identifier: MIT
// The listing pass (options l and v), through the built binary: it prints no line of its own,
// shows the comments of selected members with v, and tells by its status whether the central
// directory is sound.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/run_checks.h"
#include "tools/zex_runner.h"
#include "tools/zip_writer.h"

namespace {

// Three members from an MS-DOS host (names folded to lower case), the second without a comment.
ZipArchive listArchive() {
    ZipArchive archive;
    archive.members.push_back(storedMember("ONE.TXT", "1"));
    archive.members[0].comment = "first\n";
    archive.members.push_back(storedMember("TWO.DOC", "2"));
    archive.members.push_back(storedMember("THREE.TXT", "3"));
    archive.members[2].comment = "third\r\nline";
    archive.comment = "Arch";
    return archive;
}

const std::string ARCHIVE_COMMENT = "Arch\r\n";
const std::string FIRST = "first\r\n\r\n";
const std::string THIRD = "third\r\nline\r\n";

TEST(ListingSoundArchive, ShowsOnlyTheCommentsOfSelectedMembers) {
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> patterns;
        std::string out;
    };
    const Case cases[] = {
        {{"-l"}, {}, ARCHIVE_COMMENT},
        {{"-lq"}, {}, ""},
        {{"-l"}, {"*"}, ARCHIVE_COMMENT},
        {{"-v"}, {}, ARCHIVE_COMMENT + FIRST + THIRD},
        {{"-vq"}, {}, FIRST + THIRD},  // the quiet level hides the archive comment only
        {{"-q", "-v"}, {}, FIRST + THIRD},
        {{"-ll"}, {}, ARCHIVE_COMMENT + FIRST + THIRD},  // l twice is a level above 1
        {{"-l", "-l"}, {}, ARCHIVE_COMMENT + FIRST + THIRD},
        {{"-lv"}, {}, ARCHIVE_COMMENT + FIRST + THIRD},
        {{"-vdoUV"}, {}, ARCHIVE_COMMENT + FIRST + THIRD},
        {{"-v"}, {"*.txt"}, ARCHIVE_COMMENT + FIRST + THIRD},
        {{"-v"}, {"t*"}, ARCHIVE_COMMENT + THIRD},
        {{"-v"}, {"two.doc"}, ARCHIVE_COMMENT},  // selected, but its comment is empty
        {{"-v"}, {"ONE.TXT"}, ARCHIVE_COMMENT + FIRST},
        {{"-vU"}, {"one.txt"}, ARCHIVE_COMMENT},  // U keeps ONE.TXT as stored
        {{"-v"}, {"nothing"}, ARCHIVE_COMMENT},
        {{"-vq"}, {"three.txt", "one.txt"}, FIRST + THIRD},  // in directory order
        {{"-vq"}, {"-v"}, ""},                               // "-v" behind the name is a pattern that matches nothing
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        args.push_back("list");
        args.insert(args.end(), c.patterns.begin(), c.patterns.end());
        SCOPED_TRACE(joined(args));
        TempDir dir;
        put(dir.path, "list.zip", buildArchive(listArchive()));
        expectRun(runZex(dir.path, args), 0, c.out, NO_OUTPUT);
        EXPECT_EQ(listTree(dir.path), std::vector<std::string>{"list.zip"});
    }
}

// The pass reads the central directory only: local headers, member data, methods, encryption
// and versions play no part, and the comments of such members are shown like any other.
TEST(ListingSoundArchive, NeverLooksAtLocalHeadersOrMemberData) {
    ZipArchive archive;
    ZipMember broken = storedMember("BROKEN", "data");
    broken.localSignature = 0x11111111;
    broken.comment = "broken local";
    ZipMember secret = storedMember("SECRET", "data");
    secret.flags = 1;
    secret.versionNeeded = 20;
    secret.method = 99;
    secret.localCrc32 = 0;
    secret.comment = "encrypted, later version";
    archive.members = {broken, secret};
    TempDir dir;
    put(dir.path, "odd.zip", buildArchive(archive));
    expectRun(runZex(dir.path, {"-l", "odd"}), 0, NO_OUTPUT, NO_OUTPUT);
    expectRun(runZex(dir.path, {"-v", "odd"}), 0, "broken local\r\nencrypted, later version\r\n", NO_OUTPUT);
    expectRun(runZex(dir.path, {"-v", "odd", "s*"}), 0, "encrypted, later version\r\n", NO_OUTPUT);
    EXPECT_EQ(listTree(dir.path), std::vector<std::string>{"odd.zip"});
    // The same archive tested: the extraction pass does meet the faults.
    EXPECT_GE(runZex(dir.path, {"-t", "odd"}).status, 3);
}

// The end record's total decides how many entries are read; the directory is sound only when
// the end record follows right behind the last of them.
TEST(ListingDirectory, EntryCountAndEndCheckDecideTheStatus) {
    struct Case {
        const char* what;
        int totalEntries;  // -1: the right count
        bool firstSignatureBroken;
        bool secondSignatureBroken;
        std::string beforeEnd;
        int status;
        std::string verboseOut;  // of -vq
    };
    const Case cases[] = {
        {"sound", -1, false, false, "", 0, FIRST + THIRD},
        {"more entries than the total", 2, false, false, "", 1, FIRST},
        {"a total of 0 with three entries", 0, false, false, "", 1, ""},
        {"fewer entries than the total", 4, false, false, "", 3, FIRST + THIRD},
        {"the total far above the entries", 65535, false, false, "", 3, FIRST + THIRD},
        {"junk between the directory and the end record", -1, false, false, "junk", 1, FIRST + THIRD},
        {"first central signature broken", -1, true, false, "", 3, ""},
        {"second central signature broken", -1, false, true, "", 3, FIRST},
        {"more entries and a broken one among them", 2, false, true, "", 3, FIRST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZipArchive archive = listArchive();
        if (c.totalEntries >= 0) archive.totalEntries = static_cast<uint16_t>(c.totalEntries);
        if (c.firstSignatureBroken) archive.members[0].centralSignature = 0x02014B51;
        if (c.secondSignatureBroken) archive.members[1].centralSignature = 0x06054B50;
        archive.beforeEnd = bytesOf(c.beforeEnd);
        TempDir dir;
        put(dir.path, "list.zip", buildArchive(archive));
        expectRun(runZex(dir.path, {"-l", "list"}), c.status, ARCHIVE_COMMENT, NO_OUTPUT);
        expectRun(runZex(dir.path, {"-vq", "list"}), c.status, c.verboseOut, NO_OUTPUT);
        EXPECT_EQ(listTree(dir.path), std::vector<std::string>{"list.zip"});
    }
}

std::string mixedName(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>((i % 2 ? 'a' : 'A') + i % 26);
    return s;
}

std::string lowered(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// A name over 1024 characters: the two warnings on standard error with the kept (folded) part,
// status 1, and the entry's extra field, its comment and the entries after it are still read
// from their right places.
TEST(ListingLongNames, NameOver1024CharactersWarnsAndTheWalkGoesOn) {
    const std::string warning = "warning:  filename too long--truncating.\n";
    struct Case {
        const char* what;
        std::vector<size_t> lengths;  // names of the entries, in order
        int status;
    };
    const Case cases[] = {
        {"1024 characters are kept without a word", {1024}, 0},
        {"1025 characters", {1025}, 1},
        {"65535 characters", {65535}, 1},
        {"two long names and a short one", {2000, 3, 1100}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZipArchive archive;
        std::string err;
        std::string out;
        for (size_t i = 0; i < c.lengths.size(); ++i) {
            std::string name = mixedName(c.lengths[i]);
            ZipMember m = storedMember(name, "x");
            m.centralExtra = "EXTRA";
            m.comment = "comment " + std::to_string(i);
            archive.members.push_back(m);
            if (name.size() > 1024) err += warning + "[ " + lowered(name.substr(0, 1024)) + " ]\n";
            out += m.comment + "\r\n";
        }
        TempDir dir;
        put(dir.path, "long.zip", buildArchive(archive));
        expectRun(runZex(dir.path, {"-l", "long"}), c.status, NO_OUTPUT, err);
        expectRun(runZex(dir.path, {"-v", "long"}), c.status, out, err);
        EXPECT_EQ(listTree(dir.path), std::vector<std::string>{"long.zip"});
    }
}

// The file ends inside the central directory. For that the directory is put behind the end
// record (which the search finds before it) and cut: where the cut falls, the pass meets a read
// that delivers nothing and ends with 51, after showing the comments it reached.
TEST(ListingTruncatedDirectory, EndsWithEarlyEof) {
    ZipArchive archive = listArchive();
    archive.comment = "";
    ZipLayout layout;
    std::vector<uint8_t> normal = buildArchive(archive, &layout);
    std::vector<uint8_t> directory(normal.begin() + static_cast<long>(layout.centralStart),
                                   normal.begin() + static_cast<long>(layout.endOffset));
    std::vector<uint8_t> endRecord(normal.begin() + static_cast<long>(layout.endOffset), normal.end());
    ASSERT_EQ(endRecord.size(), 22u);
    uint32_t moved = static_cast<uint32_t>(layout.centralStart + 22);
    for (int i = 0; i < 4; ++i) endRecord[16 + i] = static_cast<uint8_t>(moved >> (8 * i));

    const size_t first = layout.centralOffsets[1] - layout.centralStart;   // 46 + 7 + 6
    const size_t second = layout.centralOffsets[2] - layout.centralStart;  // and 46 + 7
    struct Case {
        const char* what;
        size_t cut;  // bytes of the directory left
        int listStatus;
        int verboseStatus;
        std::string verboseOut;
    };
    const int EOF51 = 51;  // the README: the archive ended where a record, name or comment was expected
    const Case cases[] = {
        {"nothing of the directory", 0, EOF51, EOF51, ""},
        // Two bytes "PK" arrive; the rest of the four is no central signature.
        {"inside the first signature", 2, 3, 3, ""},
        {"inside the first header", 30, EOF51, EOF51, ""},
        {"inside the first name", 46 + 3, EOF51, EOF51, ""},
        {"inside the first comment", first - 3, EOF51, EOF51, "fir"},  // no newline: the comment was cut
        {"before the second signature", first, EOF51, EOF51, FIRST},
        {"behind the second signature", first + 4, EOF51, EOF51, FIRST},
        {"inside the second header", first + 20, EOF51, EOF51, FIRST},
        // Passing over the last entry's comment moves behind the end of the file inside its last
        // block, which is no failure: l then misses only the end record. v reads the comment.
        {"inside the third name", second + 46 + 4, 1, EOF51, FIRST},
        {"inside the third comment", directory.size() - 1, 1, EOF51, FIRST + "third\r\nlin"},
        {"the directory whole, no end record behind it", directory.size(), 1, 1, FIRST + THIRD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes(normal.begin(), normal.begin() + static_cast<long>(layout.centralStart));
        bytes.insert(bytes.end(), endRecord.begin(), endRecord.end());
        bytes.insert(bytes.end(), directory.begin(), directory.begin() + static_cast<long>(c.cut));
        ASSERT_LT(bytes.size(), 512u);  // one block: every position behind the end lies inside it
        TempDir dir;
        put(dir.path, "cut.zip", bytes);
        expectRun(runZex(dir.path, {"-l", "cut"}), c.listStatus, NO_OUTPUT, NO_OUTPUT);
        expectRun(runZex(dir.path, {"-v", "cut"}), c.verboseStatus, c.verboseOut, NO_OUTPUT);
        EXPECT_EQ(listTree(dir.path), std::vector<std::string>{"cut.zip"});
    }
}

}  // namespace
