// SPDX-License-Identifier: MIT
// End-to-end checks of what zex writes: the bytes that reach a file or the console on each route,
// the overwrite question, the files' modes and dates, and failed writes. Each run happens in a
// fresh working directory; the archive lies outside it, so everything found there was made by zex.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "tools/implode_encoder.h"
#include "tools/run_checks.h"
#include "tools/zex_runner.h"
#include "tools/zip_writer.h"

namespace {

// The date and time storedMember gives every member, as an extracted file must show it.
const char* const DEFAULT_FILE_TIME = "1991-06-15 14:30:20";

int writableMode() { return 0666 & ~currentUmask(); }
int readOnlyMode() { return 0444 & ~currentUmask(); }

// A file the run is expected to leave: its bytes, its permission bits and its modification time.
struct Made {
    std::string path;
    std::string bytes;
    int mode = -1;          // -1: 0666 less the umask
    std::string time = "";  // local modification time; "": the default member date, 1991-06-15 14:30:20
};

// The working directory holds exactly the expected files, each with its bytes, mode and date.
void expectFiles(const std::string& dir, const std::vector<Made>& expected, const std::string& context) {
    std::vector<std::string> names;
    names.reserve(expected.size());
    for (const Made& m : expected) names.push_back(m.path);
    std::sort(names.begin(), names.end());
    ASSERT_EQ(listTree(dir), names) << context;
    for (const Made& m : expected) {
        std::string full = dir + "/" + m.path;
        EXPECT_EQ(textOf(readFile(full)), m.bytes) << context << ": bytes of " << m.path;
        EXPECT_EQ(fileMode(full), m.mode < 0 ? writableMode() : m.mode) << context << ": mode of " << m.path;
        EXPECT_EQ(fileLocalTime(full), m.time.empty() ? DEFAULT_FILE_TIME : m.time)
            << context << ": date of " << m.path;
    }
}

std::string memberFileName(size_t index) {
    std::string name = "f";
    name += std::to_string(index + 1);
    return name;
}

ZipArchive archiveOf(const std::vector<std::string>& contents) {
    ZipArchive zip;
    for (size_t i = 0; i < contents.size(); ++i) zip.members.push_back(storedMember(memberFileName(i), contents[i]));
    return zip;
}

// ---- Routes: file or console, with or without option a ----

struct RouteCase {
    const char* what;
    std::vector<std::string> options;
    std::vector<std::string> contents;  // members f1, f2, ...
    std::string out;                    // expected standard output
    std::vector<std::string> files;     // expected bytes of f1, f2, ... (file routes)
};

// 8191 bytes, then a CR as the 8192nd byte: the first flush holds it back with option a.
const std::string FILL = std::string(8191, 'a');
// A whole second chunk that starts with 'x' and holds bare LFs but no CR LF pair.
const std::string CHUNK_AFTER_CR = "x" + repeat("b\n", 4095) + "b";

TEST(OutputFilesRoutes, BytesArriveAsEachRouteConvertsThem) {
    const RouteCase cases[] = {
        {"file: the member's bytes unchanged", {}, {"A\r\nB\nC\rD\r"}, "", {"A\r\nB\nC\rD\r"}},
        {"file with a: CR added before bare LFs only", {"-a"}, {"A\r\nB\nC\rD"}, "", {"A\r\nB\r\nC\rD"}},
        {"file with a: a CR that ends the member arrives as CR", {"-a"}, {"A\r"}, "", {"A\r"}},
        {"file with a: CR LF split by the flush stays one pair", {"-a"}, {FILL + "\r\ny"}, "", {FILL + "\r\ny"}},
        {"file with a: lone CR at the flush point, then a whole chunk",
         {"-a"},
         {FILL + "\r" + CHUNK_AFTER_CR},
         "",
         {FILL + "\rx" + repeat("b\r\n", 4095) + "b"}},
        {"file with a: each member converted on its own", {"-a"}, {"one\r", "\ntwo"}, "", {"one\r", "\r\ntwo"}},
        {"console: every LF becomes CR LF", {"-c"}, {"A\r\nB\nC\rD"}, "A\r\r\nB\r\nC\rD", {}},
        {"console with a: as a file with a", {"-ac"}, {"A\r\nB\nC\rD\r"}, "A\r\nB\r\nC\rD\r", {}},
        {"console with a: CR LF split by the flush", {"-ac"}, {FILL + "\r\ny"}, FILL + "\r\ny", {}},
        {"console with a: members converted each on its own", {"-ac"}, {"one\r", "\ntwo"}, "one\r\r\ntwo", {}},
        {"console: members follow each other", {"-c"}, {"one\n", "", "two"}, "one\r\ntwo", {}},
        {"p: console output too", {"-p"}, {"x\ny"}, "x\r\ny", {}},
    };
    for (const RouteCase& c : cases) {
        Sandbox box;
        RunResult r = box.runWithInput(archiveOf(c.contents), c.options);
        std::string context = std::string(c.what) + "\n" + describeRun(r);
        EXPECT_EQ(r.status, 0) << context;
        EXPECT_EQ(r.out, c.out) << context;
        EXPECT_EQ(r.err, "") << context;
        std::vector<Made> made;
        for (size_t i = 0; i < c.files.size(); ++i) made.push_back({memberFileName(i), c.files[i]});
        expectFiles(box.work, made, context);
    }
}

TEST(OutputFilesRoutes, ArchiveCommentPrecedesConsoleOutputUnlessQuiet) {
    ZipArchive zip = archiveOf({"data\n"});
    zip.comment = "note";
    const struct {
        const char* option;
        const char* out;
    } cases[] = {{"-c", "note\r\ndata\r\n"}, {"-p", "data\r\n"}};
    for (const auto& c : cases) {
        Sandbox box;
        RunResult r = box.runWithInput(zip, {c.option});
        EXPECT_EQ(r.status, 0) << c.option << describeRun(r);
        EXPECT_EQ(r.out, c.out) << c.option << describeRun(r);
        EXPECT_EQ(r.err, "") << c.option;
        EXPECT_EQ(listTree(box.work), std::vector<std::string>{}) << c.option;
    }
}

// ---- The overwrite question ----

const char* const OLD_FILE_TIME = "2000-01-01 00:00:00";

// Puts a file with the given bytes, mode 0640 and an old date in the working directory.
void placeOldFile(const Sandbox& box, const std::string& name, const std::string& bytes) {
    std::string full = box.path(name);
    ASSERT_TRUE(writeFile(full, bytes));
    ASSERT_EQ(chmod(full.c_str(), 0640), 0);
    struct tm when = {};
    when.tm_year = 100;
    when.tm_mday = 1;
    when.tm_isdst = -1;
    struct timespec times[2] = {{mktime(&when), 0}, {mktime(&when), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, full.c_str(), times, 0), 0);
}

const Made OLD_F1 = {"f1", "old one", 0640, OLD_FILE_TIME};
const Made OLD_F2 = {"f2", "old two", 0640, OLD_FILE_TIME};
const Made NEW_F1 = {"f1", "new one"};
const Made NEW_F2 = {"f2", "new two"};
const std::string PROMPT_F1 = "f1 Exists. Replace Y/N: [Y] ";
const std::string PROMPT_F2 = "f2 Exists. Replace Y/N: [Y] ";

TEST(OutputFilesOverwrite, AnswersReplaceOrKeepTheExistingFile) {
    const struct {
        const char* what;
        std::vector<std::string> options;
        std::string input;
        int status;
        std::string err;
        std::vector<Made> files;
    } cases[] = {
        {"y", {}, "y\nn\n", 50, PROMPT_F1 + PROMPT_F2, {NEW_F1, OLD_F2}},
        {"Y", {}, "Y\nY\n", 0, PROMPT_F1 + PROMPT_F2, {NEW_F1, NEW_F2}},
        {"empty line takes the default", {}, "\n\n", 0, PROMPT_F1 + PROMPT_F2, {NEW_F1, NEW_F2}},
        {"yes", {}, "yes\nno\n", 50, PROMPT_F1 + PROMPT_F2, {NEW_F1, OLD_F2}},
        {"n", {}, "n\ny\n", 50, PROMPT_F1 + PROMPT_F2, {OLD_F1, NEW_F2}},
        {"N", {}, "N\nN\n", 50, PROMPT_F1 + PROMPT_F2, {OLD_F1, OLD_F2}},
        {"x", {}, "x\n\n", 50, PROMPT_F1 + PROMPT_F2, {OLD_F1, NEW_F2}},
        {"space", {}, " \ny\n", 50, PROMPT_F1 + PROMPT_F2, {OLD_F1, NEW_F2}},
        {"yes please: 8 characters, the rest is the next answer",
         {},
         "yes please\n",
         50,
         PROMPT_F1 + PROMPT_F2,
         {NEW_F1, OLD_F2}},
        {"end of input before any answer refuses", {}, "", 50, PROMPT_F1 + PROMPT_F2, {OLD_F1, OLD_F2}},
        {"end of input after the first answer", {}, "y\n", 50, PROMPT_F1 + PROMPT_F2, {NEW_F1, OLD_F2}},
        {"o replaces without asking", {"-o"}, "n\nn\n", 0, "", {NEW_F1, NEW_F2}},
    };
    for (const auto& c : cases) {
        Sandbox box;
        placeOldFile(box, "f1", "old one");
        placeOldFile(box, "f2", "old two");
        ZipArchive zip;
        zip.members = {storedMember("f1", "new one"), storedMember("f2", "new two")};
        RunResult r = box.runWithInput(zip, c.options, c.input);
        std::string context = std::string(c.what) + "\n" + describeRun(r);
        EXPECT_EQ(r.status, c.status) << context;
        EXPECT_EQ(r.out, "") << context;
        EXPECT_EQ(r.err, c.err) << context;
        expectFiles(box.work, c.files, context);
    }
}

// Anything under the name brings the question, also what cannot be opened for reading; what
// then happens when the answer replaces depends on what is there.
TEST(OutputFilesOverwrite, AnythingUnderTheNameIsAskedAbout) {
    ZipArchive zip;
    zip.members = {storedMember("f1", "new one")};
    const struct {
        const char* what;
        std::vector<std::string> options;
        std::string input;
        std::string err;
    } cases[] = {
        {"refused", {}, "n\n", PROMPT_F1},
        {"replace answered", {}, "y\n", PROMPT_F1 + "Can't create output: f1\n"},
        {"o", {"-o"}, "", "Can't create output: f1\n"},
    };
    for (const auto& c : cases) {
        // A directory: kept with what it holds.
        {
            Sandbox box;
            ASSERT_EQ(mkdir(box.path("f1").c_str(), 0755), 0);
            ASSERT_TRUE(writeFile(box.path("f1/inner"), "inner"));
            RunResult r = box.runWithInput(zip, c.options, c.input);
            std::string context = std::string("directory, ") + c.what + "\n" + describeRun(r);
            EXPECT_EQ(r.status, 50) << context;
            EXPECT_EQ(r.out, "") << context;
            EXPECT_EQ(r.err, c.err) << context;
            EXPECT_EQ(listTree(box.work), (std::vector<std::string>{"f1/", "f1/inner"})) << context;
            EXPECT_EQ(textOf(readFile(box.path("f1/inner"))), "inner") << context;
        }
        // A symbolic link is never followed: a missing target is not made, an existing one
        // is not touched.
        for (bool dangling : {true, false}) {
            Sandbox box;
            std::string target = box.root.path + "/box/target";
            if (!dangling) {
                ASSERT_TRUE(writeFile(target, "target"));
            }
            ASSERT_EQ(symlink("../target", box.path("f1").c_str()), 0);
            RunResult r = box.runWithInput(zip, c.options, c.input);
            std::string context = std::string(dangling ? "dangling link, " : "link, ") + c.what + "\n" + describeRun(r);
            EXPECT_EQ(r.status, 50) << context;
            EXPECT_EQ(r.err, c.err) << context;
            EXPECT_EQ(listTree(box.work), std::vector<std::string>{"f1"}) << context;
            EXPECT_EQ(pathExists(target), !dangling) << context;
            if (!dangling) {
                EXPECT_EQ(textOf(readFile(target)), "target") << context;
            }
            char link[64] = {};
            EXPECT_EQ(readlink(box.path("f1").c_str(), link, sizeof link - 1), 9) << context;
        }
    }
}

// A read-only file is asked about and, when the answer replaces, rewritten with the member's mode.
TEST(OutputFilesOverwrite, ReadOnlyFileIsAskedAboutAndReplaced) {
    Sandbox box;
    placeOldFile(box, "f1", "old one");
    ASSERT_EQ(chmod(box.path("f1").c_str(), 0444), 0);
    ZipArchive zip;
    zip.members = {storedMember("f1", "new one")};
    RunResult r = box.runWithInput(zip, {}, "y\n");
    EXPECT_EQ(r.status, 0) << describeRun(r);
    EXPECT_EQ(r.err, PROMPT_F1);
    expectFiles(box.work, {NEW_F1}, describeRun(r));
}

// ---- Modes and dates ----

TEST(OutputFilesModes, ModeFollowsHostAndAttributes) {
    const struct {
        const char* what;
        uint8_t host;
        uint32_t attributes;
        bool readOnly;
        int unixBits = 0777;  // a Unix mode's group and other bits, which the file never exceeds
    } cases[] = {
        {"MS-DOS", 0, 0x20, false},
        {"MS-DOS read-only attribute", 0, 0x21, true},
        {"Unix 0100644", 3, 0100644u << 16, false, 0644},
        {"Unix 0100444", 3, 0100444u << 16, true, 0444},
        {"Unix owner write without owner read", 3, 0100200u << 16, false, 0700},
        {"Unix, high bits zero", 3, 0x01, true, 0700},
        {"Macintosh bit 0 set: mode 1", 7, 0x01, true},
        {"Macintosh bit 0 clear: mode 0", 7, 0xFFFFFFFE, true},
        {"host 11 ignores the read-only attribute", 11, 0x01, false},
    };
    for (bool convert : {false, true}) {
        for (const auto& c : cases) {
            Sandbox box;
            ZipMember m = storedMember("f1", "line\n");
            m.hostSystem = c.host;
            m.externalAttributes = c.attributes;
            ZipArchive zip;
            zip.members = {m};
            RunResult r = box.runWithInput(zip, convert ? std::vector<std::string>{"-a"} : std::vector<std::string>{});
            std::string context = std::string(c.what) + (convert ? ", with a\n" : "\n") + describeRun(r);
            EXPECT_EQ(r.status, 0) << context;
            EXPECT_EQ(r.err, "") << context;
            // The data is written in full even when the file ends up read-only.
            int mode = (c.readOnly ? readOnlyMode() : writableMode()) & (0700 | c.unixBits);
            expectFiles(box.work, {{"f1", convert ? "line\r\n" : "line\n", mode}}, context);
        }
    }
}

TEST(OutputFilesModes, DateComesFromTheLocalHeader) {
    const struct {
        int year, month, day, hour, minute, second;
    } dates[] = {{1991, 6, 15, 14, 30, 20}, {1980, 1, 1, 0, 0, 0}, {2010, 12, 31, 23, 59, 58}, {2000, 2, 29, 12, 0, 2}};
    for (const auto& d : dates) {
        Sandbox box;
        ZipMember m = storedMember("f1", "x");
        // The central header's copy says something else; the local header's words decide.
        m.date = dosDate(1985, 3, 3);
        m.time = dosTime(3, 3, 4);
        m.localDate = dosDate(d.year, d.month, d.day);
        m.localTime = dosTime(d.hour, d.minute, d.second);
        ZipArchive zip;
        zip.members = {m};
        RunResult r = box.runWithInput(zip, {});
        EXPECT_EQ(r.status, 0) << describeRun(r);
        char expected[32];
        snprintf(expected, sizeof expected, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute,
                 d.second);
        expectFiles(box.work, {{"f1", "x", -1, expected}}, std::to_string(d.year) + "\n" + describeRun(r));
    }
}

// ---- Failed writes ----

TEST(OutputFilesWriteFailure, EachFailedFlushIsReportedAndTheMemberGives50) {
    const struct {
        const char* what;
        size_t size;
        long long limit;
        std::string err;
        size_t written;
        bool imploded = false;
    } cases[] = {
        // Chunks of 8192, 8192 and 3616 bytes: the second is cut short, the third fails.
        {"two failed flushes", 20000, 10000, "Fatal write error.\nFatal write error.\n", 10000},
        // The second full chunk fails; the final flush finds the buffer empty.
        {"one failed flush, nothing left at the end", 16384, 8192, "Fatal write error.\n", 8192},
        {"the final flush fails", 100, 50, "Fatal write error.\n", 50},
        // The decoder copies out of the window after each failed flush and stops on the count
        // of bytes produced: it must neither hang nor go astray.
        {"imploded member: decoding goes on past failed flushes", 30000, 10000,
         "Fatal write error.\nFatal write error.\nFatal write error.\n", 10000, true},
    };
    for (const auto& c : cases) {
        Sandbox box;
        std::string big;
        for (size_t i = 0; i < c.size; ++i) big += static_cast<char>('a' + i % 26);
        ZipArchive zip;
        zip.members = {storedMember("big", big), storedMember("small", "fits")};
        if (c.imploded) {
            zip.members[0].data = implodeEncode(bytesOf(big), 6);
            zip.members[0].method = 6;
            zip.members[0].flags = 6;
        }
        time_t before = time(nullptr);
        RunResult r = box.runWithInput(zip, {}, "", c.limit);
        std::string context = std::string(c.what) + "\n" + describeRun(r);
        EXPECT_EQ(r.status, 50) << context;
        EXPECT_EQ(r.signal, 0) << context;
        EXPECT_EQ(r.out, "") << context;
        EXPECT_EQ(r.err, c.err) << context;
        ASSERT_EQ(listTree(box.work), (std::vector<std::string>{"big", "small"})) << context;
        // What was written stays, undated; the next member is extracted as usual.
        EXPECT_EQ(textOf(readFile(box.path("big"))), big.substr(0, c.written)) << context;
        EXPECT_GE(fileMtime(box.path("big")), before) << context;
        EXPECT_EQ(textOf(readFile(box.path("small"))), "fits") << context;
        EXPECT_EQ(fileLocalTime(box.path("small")), DEFAULT_FILE_TIME) << context;
    }
}

// A standard output closed at start is put on /dev/null: the console output goes nowhere, and
// that is no failure.
TEST(OutputFilesWriteFailure, ConsoleClosedAtStartIsNoFailure) {
    const struct {
        const char* what;
        const char* redirect;
    } cases[] = {{"closed", ">&-"}};
    for (const auto& c : cases) {
        Sandbox box;
        ZipArchive zip = archiveOf({std::string(20000, 'x'), "tail\n"});
        zip.comment = "note";
        ASSERT_TRUE(writeFile(box.archive, buildArchive(zip)));
        RunRequest request;
        request.program = "/bin/sh";
        request.args = {"-c", std::string("exec \"$0\" -c ../../arc.zip ") + c.redirect, zexBinary()};
        request.workDir = box.work;
        RunResult r = runProgram(request);
        EXPECT_EQ(r.status, 0) << c.what << describeRun(r);
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(listTree(box.work), std::vector<std::string>{}) << c.what;
    }
}

}  // namespace
