// SPDX-License-Identifier: MIT
// The command line and the run driver, through the built binary: option groups and their
// conflicts, the banner, the archive name with its ".zip" rule, the open failure, what a file
// without an end record gives, the disk check, and the statuses of a central directory that
// cannot be reached.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/run_checks.h"
#include "tools/zex_runner.h"
#include "tools/zip_writer.h"

namespace {

// The sample archive: one stored member with CR LF and bare LF line ends, and a comment.
const std::string MEMBER_TEXT = "a\r\nb\n";

std::vector<uint8_t> sampleArchive() {
    ZipArchive archive;
    archive.members.push_back(storedMember("DOCS/READ.ME", MEMBER_TEXT));
    archive.comment = "Hi";
    return buildArchive(archive);
}

// Makes a Unix-domain socket at path: it exists for the file status query, but no open()
// succeeds on it, not even for root.
bool makeSocket(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        close(fd);
        return false;
    }
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// ---- Option groups ----

// Every conflicting pair ends the run with 10 before the archive is looked at: nothing on either
// stream, no file made, also when no archive name or a missing one follows.
TEST(CommandLineConflicts, EndWithUsageStatusAndWriteNothing) {
    const std::vector<std::vector<std::string>> groups = {
        {"-tv"},
        {"-tl"},
        {"-tc"},
        {"-tp"},
        {"-ta"},
        {"-lc"},
        {"-vp"},
        {"-al"},
        {"-av"},
        // The letters may come in separate groups and in any order, with others around them.
        {"-t", "-v"},
        {"-c", "-l"},
        {"-qpt"},
        {"-o", "-a", "-d", "-v"},
        {"-zU", "-pVl"},
    };
    const std::vector<std::vector<std::string>> tails = {{}, {"sample"}, {"sample.zip", "pattern"}, {"missing"}};
    for (const auto& group : groups) {
        for (const auto& tail : tails) {
            std::vector<std::string> args = group;
            args.insert(args.end(), tail.begin(), tail.end());
            SCOPED_TRACE(joined(args));
            TempDir dir;
            put(dir.path, "sample.zip", sampleArchive());
            RunResult r = runZex(dir.path, args);
            expectRun(r, 10, NO_OUTPUT, NO_OUTPUT);
            EXPECT_EQ(listTree(dir.path), std::vector<std::string>{"sample.zip"});
        }
    }
}

// A conflict is checked after all the groups are parsed: an unrecognised letter in front of or
// inside the conflicting groups has brought out the banner by then, once.
TEST(CommandLineConflicts, BannerOfAnUnrecognisedLetterStillComesOut) {
    const std::vector<std::vector<std::string>> cases = {
        {"-tkv", "sample"}, {"-k", "-tl"}, {"-tc", "-kk", "-j"}, {"-av"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(joined(args));
        TempDir dir;
        put(dir.path, "sample.zip", sampleArchive());
        RunResult r = runZex(dir.path, args);
        bool unrecognised = args[0] != "-av";
        expectRun(r, 10, NO_OUTPUT, unrecognised ? DOCUMENTED_BANNER : NO_OUTPUT);
        EXPECT_EQ(listTree(dir.path), std::vector<std::string>{"sample.zip"});
    }
}

TEST(CommandLineNoArchiveName, GivesTheBannerOnceAndTheUsageStatus) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-t"},
        {"-"},
        {"-z", "-q"},
        {"-k"},
        {"-kj", "-m", "-T"},      // three groups of unrecognised letters: still one banner
        {"-dk", "--", "-9\xE9"},  // '-' itself, digits and bytes above 0x7F are unrecognised too
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(joined(args));
        TempDir dir;
        RunResult r = runZex(dir.path, args);
        expectRun(r, 10, NO_OUTPUT, DOCUMENTED_BANNER);
        EXPECT_TRUE(listTree(dir.path).empty());
    }
}

struct RunCase {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    std::string madeFile;  // the member's output file, "" when no file is to be made
};

// Groups that do not conflict run as usual. The sample's member is DOCS/READ.ME from an MS-DOS
// host, so it lands as read.me (docs/read.me with d); on the console without a its CR LF becomes
// CR CR LF, with a the CR LF pairs are taken as line ends.
TEST(CommandLineAcceptedGroups, RunAsTheirLettersSay) {
    const std::string banner = DOCUMENTED_BANNER;
    const RunCase cases[] = {
        {{"sample"}, 0, "Hi\r\n", "", "read.me"},
        {{"-ac", "sample"}, 0, "Hi\r\na\r\nb\r\n", "", ""},
        {{"-c", "sample"}, 0, "Hi\r\na\r\r\nb\r\n", "", ""},
        {{"-p", "sample"}, 0, "a\r\r\nb\r\n", "", ""},
        {{"-tq", "sample"}, 0, "", "", ""},
        {{"-t", "sample"}, 0, "Hi\r\n", "", ""},
        {{"-do", "sample"}, 0, "Hi\r\n", "", "docs/read.me"},
        {{"-zt", "sample"}, 0, "Hi\r\n", "", ""},
        {{"-e", "sample"}, 0, "Hi\r\n", "", "read.me"},
        {{"-x", "sample"}, 0, "Hi\r\n", "", "read.me"},
        {{"-", "sample"}, 0, "Hi\r\n", "", "read.me"},
        {{"-", "-", "-q", "sample"}, 0, "", "", "read.me"},
        // An unrecognised letter brings out the banner once, and the run goes on as without it.
        {{"-k", "sample"}, 0, "Hi\r\n", banner, "read.me"},
        {{"-k", "-k", "-tk", "sample"}, 0, "Hi\r\n", banner, ""},
        {{"-zk", "sample"}, 0, "Hi\r\n", banner, ""},
        {{"-k", "missing"}, 9, "", banner, ""},
        // Capitals other than U and V are unrecognised: T does not test, L does not list, Z and Q
        // are no z and q.
        {{"-T", "sample"}, 0, "Hi\r\n", banner, "read.me"},
        {{"-L", "sample"}, 0, "Hi\r\n", banner, "read.me"},
        {{"-ZQ", "sample"}, 0, "Hi\r\n", banner, "read.me"},
        {{"-UV", "sample"}, 0, "Hi\r\n", "", "READ.ME"},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(joined(c.args));
        TempDir dir;
        put(dir.path, "sample.zip", sampleArchive());
        RunResult r = runZex(dir.path, c.args);
        expectRun(r, c.status, c.out, c.err);
        std::vector<std::string> tree = {"sample.zip"};
        if (c.madeFile == "docs/read.me") {
            tree = {"docs/", "docs/read.me", "sample.zip"};
        } else if (!c.madeFile.empty()) {
            tree = {c.madeFile, "sample.zip"};
        }
        EXPECT_EQ(listTree(dir.path), tree);
        if (!c.madeFile.empty()) {
            EXPECT_EQ(textOf(readFile(dir.path + "/" + c.madeFile)), MEMBER_TEXT);
        }
    }
}

// Every argument behind the archive name is a pattern, also one that begins with '-'.
TEST(CommandLinePatterns, ArgumentAfterTheArchiveNameIsAPatternEvenWithADash) {
    ZipArchive archive;
    archive.members.push_back(storedMember("-t", "dash t\n"));
    archive.members.push_back(storedMember("T", "tee\n"));
    archive.members.push_back(storedMember("-v", "dash v\n"));
    TempDir dir;
    put(dir.path, "dashes.zip", buildArchive(archive));
    RunResult r = runZex(dir.path, {"dashes", "-t", "-l"});
    expectRun(r, 0, NO_OUTPUT, NO_OUTPUT);
    EXPECT_EQ(listTree(dir.path), (std::vector<std::string>{"-t", "dashes.zip"}));
    EXPECT_EQ(textOf(readFile(dir.path + "/-t")), "dash t\n");

    // A pattern that matches nothing selects nothing, without a status.
    TempDir other;
    put(other.path, "dashes.zip", buildArchive(archive));
    r = runZex(other.path, {"-o", "dashes", "-q"});
    expectRun(r, 0, NO_OUTPUT, NO_OUTPUT);
    EXPECT_EQ(listTree(other.path), std::vector<std::string>{"dashes.zip"});
}

// ---- The archive name ----

struct NameCase {
    const char* what;
    std::vector<std::string> setup;  // "f NAME": the sample archive; "j NAME": a file that is no
                                     // archive; "d NAME": a directory; "s NAME": a socket;
                                     // "l NAME": a dangling symbolic link
    std::string argument;
    int status;
    std::string out;
    std::string err;
};

TEST(CommandLineArchiveName, ZipSuffixIsAppendedWhenTheNameIsMissingOrADirectory) {
    const NameCase cases[] = {
        {"name found as given", {"f data"}, "data", 0, "Hi\r\n", ""},
        {"name missing, name.zip found", {"f data.zip"}, "data", 0, "Hi\r\n", ""},
        {"name found: name.zip is not looked at", {"f data", "j data.zip"}, "data", 0, "Hi\r\n", ""},
        {"name with .zip given", {"f data.zip"}, "data.zip", 0, "Hi\r\n", ""},
        {"the suffix goes behind a given .zip", {"f data.zip.zip"}, "data.zip", 0, "Hi\r\n", ""},
        {"a directory: its name with .zip", {"d data", "f data.zip"}, "data", 0, "Hi\r\n", ""},
        {"a path into a directory", {"d sub", "f sub/data.zip"}, "sub/data", 0, "Hi\r\n", ""},
        {"neither name nor name.zip", {"j other"}, "data", 9, "", ""},
        {"a directory and no name.zip", {"d data"}, "data", 9, "", ""},
        {"a directory given with .zip, no .zip.zip", {"d data.zip"}, "data.zip", 9, "", ""},
        {"an empty name is the name \".zip\"", {"f .zip"}, "", 0, "Hi\r\n", ""},
        {"a dangling link and no name.zip", {"l data"}, "data", 9, "", ""},
        {"a dangling link, name.zip found", {"l data", "f data.zip"}, "data", 0, "Hi\r\n", ""},
        // The file status query fails for any name with '?' or '*', so such a name never finds a
        // file, not even one of exactly that name.
        {"'?' in the name", {"f d?ta", "f d?ta.zip"}, "d?ta", 9, "", ""},
        {"'*' in the name", {"f d*", "f d*.zip", "f data.zip"}, "d*", 9, "", ""},
        {"'?' in a directory part", {"d s?b", "f s?b/data.zip"}, "s?b/data", 9, "", ""},
        // A file that exists but cannot be opened: the message names the resolved name.
        {"a socket named as given", {"s data.zip"}, "data.zip", 9, "", "error:  can't open zipfile [ data.zip ]\n"},
        {"a socket found as name.zip", {"s data.zip"}, "data", 9, "", "error:  can't open zipfile [ data.zip ]\n"},
        {"a socket found as given", {"s data", "f data.zip"}, "data", 9, "", "error:  can't open zipfile [ data ]\n"},
        // A directory found under name.zip is no file that can be opened as an archive.
        {"name missing, name.zip a directory",
         {"d data.zip"},
         "data",
         9,
         "",
         "error:  can't open zipfile [ data.zip ]\n"},
        {"a directory, name.zip a directory too",
         {"d data", "d data.zip"},
         "data",
         9,
         "",
         "error:  can't open zipfile [ data.zip ]\n"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const std::string& s : c.setup) {
            std::string path = dir.path + "/" + s.substr(2);
            switch (s[0]) {
                case 'f': ASSERT_TRUE(writeFile(path, sampleArchive())); break;
                case 'j': ASSERT_TRUE(writeFile(path, std::string("no archive at all\n"))); break;
                case 'd': ASSERT_EQ(mkdir(path.c_str(), 0755), 0); break;
                case 's': ASSERT_TRUE(makeSocket(path)); break;
                case 'l': ASSERT_EQ(symlink("nowhere", path.c_str()), 0); break;
            }
        }
        std::vector<std::string> before = listTree(dir.path);
        RunResult r = runZex(dir.path, {"-t", c.argument});
        expectRun(r, c.status, c.out, c.err);
        EXPECT_EQ(listTree(dir.path), before);
    }
}

// No fixed limit on the archive name: a path of over 1024 characters is resolved, opened and
// named whole in the open-failure message.
TEST(CommandLineArchiveName, NameLongerThan1024CharactersIsUsedWhole) {
    TempDir dir;
    std::string relative;
    for (char c = 'a'; c < 'g'; ++c) {
        relative += (relative.empty() ? "" : "/") + std::string(200, c);
        ASSERT_EQ(mkdir((dir.path + "/" + relative).c_str(), 0755), 0);
    }
    ASSERT_GT(relative.size(), 1024u);
    put(dir.path, relative + "/data.zip", sampleArchive());
    ASSERT_EQ(mkdir((dir.path + "/" + relative + "/dir.zip").c_str(), 0755), 0);
    std::vector<std::string> before = listTree(dir.path);

    expectRun(runZex(dir.path, {"-t", relative + "/data"}), 0, "Hi\r\n", NO_OUTPUT);
    expectRun(runZex(dir.path, {"-t", relative + "/none"}), 9, NO_OUTPUT, NO_OUTPUT);
    expectRun(runZex(dir.path, {"-t", relative + "/dir"}), 9, NO_OUTPUT,
              "error:  can't open zipfile [ " + relative + "/dir.zip ]\n");
    EXPECT_EQ(listTree(dir.path), before);
}

// ---- Files without an end record ----

TEST(CommandLineNotAnArchive, EndsWithArchiveErrorAndWritesNothing) {
    std::vector<uint8_t> empty = buildArchive(ZipArchive{});
    ASSERT_EQ(empty.size(), 22u);
    std::vector<uint8_t> cut(empty.begin(), empty.end() - 1);
    std::vector<uint8_t> text = bytesOf(std::string(3000, 'x') + "PK\x05");
    std::vector<uint8_t> member = sampleArchive();
    std::vector<uint8_t> noEnd(member.begin(), member.end() - 22);  // ends with "PK" of the end record

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty file", {}},
        {"21 bytes: an end record without its last byte", cut},
        {"text without the signature", text},
        {"an archive cut inside its end record's signature", noEnd},
    };
    for (const Case& c : cases) {
        for (const char* options : {"-t", "-z", "-l", "-o"}) {
            SCOPED_TRACE(std::string(c.what) + " " + options);
            TempDir dir;
            put(dir.path, "file.zip", c.bytes);
            RunResult r = runZex(dir.path, {options, "file"});
            expectRun(r, 2, NO_OUTPUT, NO_OUTPUT);
            EXPECT_EQ(listTree(dir.path), std::vector<std::string>{"file.zip"});
        }
    }
}

// ---- Disk numbers ----

TEST(CommandLineDiskCheck, OnlyDiskZeroOrOneOfOneProceeds) {
    struct Case {
        uint16_t thisDisk;
        uint16_t centralDisk;
        std::vector<std::string> options;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {0, 0, {"-c"}, 0, "Hi\r\na\r\r\nb\r\n"},
        {0, 5, {"-c"}, 0, "Hi\r\na\r\r\nb\r\n"},  // the central directory's disk is not looked at
        {0, 0xFFFF, {"-l"}, 0, "Hi\r\n"},
        {1, 1, {"-c"}, 1, "Hi\r\na\r\r\nb\r\n"},  // proceeds with a warning
        {1, 1, {"-l"}, 1, "Hi\r\n"},
        {1, 0, {"-c"}, 11, "Hi\r\n"},  // the comment is shown before the check
        {1, 2, {"-c"}, 11, "Hi\r\n"},
        {2, 2, {"-l"}, 11, "Hi\r\n"},
        {2, 0, {"-c"}, 11, "Hi\r\n"},
        {0xFFFF, 0, {"-c"}, 11, "Hi\r\n"},
        {2, 0, {"-qc"}, 11, ""},
        {2, 0, {"-z"}, 0, "Hi\r\n"},  // z stops before the check
        {1, 1, {"-z"}, 0, "Hi\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.thisDisk) + "/" + std::to_string(c.centralDisk) + " " + joined(c.options));
        ZipArchive archive;
        archive.members.push_back(storedMember("DOCS/READ.ME", MEMBER_TEXT));
        archive.comment = "Hi";
        archive.thisDisk = c.thisDisk;
        archive.centralStartDisk = c.centralDisk;
        TempDir dir;
        put(dir.path, "disk.zip", buildArchive(archive));
        std::vector<std::string> args = c.options;
        args.push_back("disk");
        RunResult r = runZex(dir.path, args);
        expectRun(r, c.status, c.out, NO_OUTPUT);
        EXPECT_EQ(listTree(dir.path), std::vector<std::string>{"disk.zip"});
    }
}

// A multi-disk archive is refused before any member is written.
TEST(CommandLineDiskCheck, MultiDiskArchiveMakesNoFile) {
    ZipArchive archive;
    archive.members.push_back(storedMember("A.TXT", "a\n"));
    archive.thisDisk = 1;
    TempDir dir;
    put(dir.path, "disk.zip", buildArchive(archive));
    expectRun(runZex(dir.path, {"disk"}), 11, NO_OUTPUT, NO_OUTPUT);
    EXPECT_EQ(listTree(dir.path), std::vector<std::string>{"disk.zip"});

    archive.centralStartDisk = 1;
    put(dir.path, "disk.zip", buildArchive(archive));
    expectRun(runZex(dir.path, {"disk"}), 1, NO_OUTPUT, NO_OUTPUT);
    EXPECT_EQ(listTree(dir.path), (std::vector<std::string>{"a.txt", "disk.zip"}));
    EXPECT_EQ(textOf(readFile(dir.path + "/a.txt")), "a\n");
}

// ---- A central directory that cannot be reached ----

// The end record names a central directory whose block lies at or behind the end of the file,
// or an offset of 2^31 or more: the run ends with 51 once the comment has been shown, with z
// too. An offset behind the end but inside the last block is reached, and the pass then finds
// nothing there.
TEST(CommandLineCentralDirectory, UnreachableOffsetEndsWithEarlyEof) {
    struct Case {
        const char* what;
        int64_t offset;  // < 0: relative to the end of the file
        std::vector<std::string> options;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {"far behind the end", 0x00100000, {"-t"}, 51, "Hi\r\n"},
        {"far behind the end, z", 0x00100000, {"-z"}, 51, "Hi\r\n"},
        {"far behind the end, q", 0x00100000, {"-q"}, 51, ""},
        {"far behind the end, l", 0x00100000, {"-l"}, 51, "Hi\r\n"},
        {"2^31", 0x80000000LL, {"-t"}, 51, "Hi\r\n"},
        {"0xFFFFFFFF", 0xFFFFFFFFLL, {"-z"}, 51, "Hi\r\n"},
        {"the first block behind the end", -1, {"-t"}, 51, "Hi\r\n"},
        {"the end of the file, inside its last block", -2, {"-t"}, 51, "Hi\r\n"},
        {"the end of the file, inside its last block, l", -2, {"-l"}, 51, "Hi\r\n"},
        {"the end of the file, inside its last block, z", -2, {"-z"}, 0, "Hi\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZipArchive archive;
        archive.members.push_back(storedMember("A.TXT", "a\n"));
        archive.comment = "Hi";
        std::vector<uint8_t> bytes = buildArchive(archive);
        ASSERT_NE(bytes.size() % 512, 0u);
        if (c.offset == -1)
            archive.centralOffset = static_cast<uint32_t>((bytes.size() / 512 + 1) * 512);
        else if (c.offset == -2)
            archive.centralOffset = static_cast<uint32_t>(bytes.size());
        else
            archive.centralOffset = static_cast<uint32_t>(c.offset);
        TempDir dir;
        put(dir.path, "far.zip", buildArchive(archive));
        std::vector<std::string> args = c.options;
        args.push_back("far");
        expectRun(runZex(dir.path, args), c.status, c.out, NO_OUTPUT);
        EXPECT_EQ(listTree(dir.path), std::vector<std::string>{"far.zip"});
    }
}

}  // namespace
