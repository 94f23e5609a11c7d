// SPDX-License-Identifier: MIT
// End-to-end checks of zex against what the system around it can set up: closed standard
// descriptors, special files and links where output goes, other zex runs in the same directory,
// and a console pipe that its reader leaves early. Each run uses the built binary in a fresh
// sandbox (see run_checks.h), in the real situation: real descriptors closed by the shell, a real
// FIFO, links and device nodes made by the test, concurrent processes, a real pipe.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "tools/run_checks.h"
#include "tools/zex_runner.h"
#include "tools/zip_writer.h"

namespace {

const time_t OLD_TIME = 946684800;  // 2000-01-01 00:00:00 UTC
const std::string PROMPT_F1 = "f1 Exists. Replace Y/N: [Y] ";

// Runs zex in the sandbox's working directory with a time limit short enough that a run which
// hangs fails the test quickly.
RunResult runBounded(Sandbox& box, const ZipArchive& zip, const std::vector<std::string>& options,
                     const std::string& input = "") {
    EXPECT_TRUE(writeFile(box.archive, buildArchive(zip)));
    RunRequest request;
    request.program = zexBinary();
    request.argv0 = "zex";
    request.args = options;
    request.args.push_back("../../arc.zip");
    request.workDir = box.work;
    request.stdinText = input;
    request.timeLimitSeconds = 15;
    return runProgram(request);
}

// Runs zex through the shell, so that the redirections (closing descriptors) are real.
RunResult runWithRedirections(Sandbox& box, const ZipArchive& zip, const std::string& options,
                              const std::string& redirections) {
    EXPECT_TRUE(writeFile(box.archive, buildArchive(zip)));
    RunRequest request;
    request.program = "/bin/sh";
    request.args = {"-c", "exec \"$0\" " + options + " ../../arc.zip " + redirections, zexBinary()};
    request.workDir = box.work;
    request.timeLimitSeconds = 15;
    return runProgram(request);
}

struct stat statOf(const std::string& path) {
    struct stat st;
    memset(&st, 0, sizeof st);
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// ---- Closed standard descriptors ----

// With standard input and output closed, neither the archive nor an output file may take their
// place: the comment then goes nowhere and the file holds exactly the member.
TEST(SystemTrapsStandardHandles, ClosedOutputSwallowsTheCommentNotTheFile) {
    ZipArchive zip;
    zip.members = {storedMember("f1", "data one"), storedMember("f2", "data two")};
    zip.comment = "the archive comment\n";
    for (const char* redirections : {"<&- >&-", "<&- >&- 2>&-", ">&-"}) {
        Sandbox box;
        RunResult r = runWithRedirections(box, zip, "-o", redirections);
        std::string context = std::string(redirections) + "\n" + describeRun(r);
        EXPECT_EQ(r.status, 0) << context;
        EXPECT_EQ(r.err, "") << context;
        ASSERT_EQ(listTree(box.work), (std::vector<std::string>{"f1", "f2"})) << context;
        EXPECT_EQ(textOf(readFile(box.path("f1"))), "data one") << context;
        EXPECT_EQ(textOf(readFile(box.path("f2"))), "data two") << context;
    }
}

// With standard input closed, the question finds the end of input and refuses; the archive's own
// first bytes (here "y\n") are never read as the answer.
TEST(SystemTrapsStandardHandles, ClosedInputRefusesTheReplacement) {
    ZipArchive zip;
    zip.prefix = bytesOf("y\ny\n");
    zip.members = {storedMember("f1", "new one"), storedMember("f2", "new two")};
    Sandbox box;
    ASSERT_TRUE(writeFile(box.path("f1"), "old one"));
    RunResult r = runWithRedirections(box, zip, "", "<&-");
    EXPECT_EQ(r.status, 50) << describeRun(r);
    EXPECT_EQ(r.out, "") << describeRun(r);
    EXPECT_EQ(r.err, PROMPT_F1) << describeRun(r);
    EXPECT_EQ(textOf(readFile(box.path("f1"))), "old one");
    EXPECT_EQ(textOf(readFile(box.path("f2"))), "new two");
}

// ---- Special files at an output name ----

enum class Special { FIFO, FIFO_WITH_READER, SOCKET, DEVICE };

const char* specialName(Special kind) {
    switch (kind) {
        case Special::FIFO: return "FIFO";
        case Special::FIFO_WITH_READER: return "FIFO with a reader";
        case Special::SOCKET: return "socket";
        case Special::DEVICE: return "character device";
    }
    return "";
}

// Makes the special file at path; returns an open descriptor to keep while the run lasts (the
// FIFO's reader, the bound socket), -1 when there is none, or -2 when the kind cannot be made
// here (a device node without the privilege for it).
int makeSpecial(Special kind, const std::string& path) {
    switch (kind) {
        case Special::FIFO: EXPECT_EQ(mkfifo(path.c_str(), 0666), 0); return -1;
        case Special::FIFO_WITH_READER:
            EXPECT_EQ(mkfifo(path.c_str(), 0666), 0);
            return open(path.c_str(), O_RDONLY | O_NONBLOCK);
        case Special::SOCKET: {
            int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            struct sockaddr_un address;
            memset(&address, 0, sizeof address);
            address.sun_family = AF_UNIX;
            EXPECT_LT(path.size(), sizeof address.sun_path);
            memcpy(address.sun_path, path.c_str(), std::min(path.size(), sizeof address.sun_path - 1));
            EXPECT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0) << strerror(errno);
            return fd;
        }
        case Special::DEVICE:
            // The null device, 1:3.
            return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? -1 : -2;
    }
    return -1;
}

// Only regular files are written. Whatever else is under the name is refused with the message of
// a failed creation once the answer (or option o) would replace it; the run never blocks and goes
// on with the next member.
TEST(SystemTrapsSpecialFiles, OnlyRegularFilesAreWritten) {
    ZipArchive zip;
    zip.members = {storedMember("f1", "new one"), storedMember("f2", "new two")};
    const struct {
        const char* what;
        std::vector<std::string> options;
        std::string input;
        std::string err;
    } answers[] = {
        {"o", {"-o"}, "", "Can't create output: f1\n"},
        {"answered y", {}, "y\n", PROMPT_F1 + "Can't create output: f1\n"},
        {"answered n", {}, "n\n", PROMPT_F1},
    };
    for (Special kind : {Special::FIFO, Special::FIFO_WITH_READER, Special::SOCKET, Special::DEVICE}) {
        for (const auto& a : answers) {
            Sandbox box;
            int keep = makeSpecial(kind, box.path("f1"));
            if (keep == -2) {
                ADD_FAILURE() << "cannot make a " << specialName(kind) << " here: " << strerror(errno);
                continue;
            }
            struct stat before = statOf(box.path("f1"));
            RunResult r = runBounded(box, zip, a.options, a.input);
            std::string context = std::string(specialName(kind)) + ", " + a.what + "\n" + describeRun(r);
            EXPECT_FALSE(r.timedOut) << context;
            EXPECT_EQ(r.status, 50) << context;
            EXPECT_EQ(r.out, "") << context;
            EXPECT_EQ(r.err, a.err) << context;
            ASSERT_EQ(listTree(box.work), (std::vector<std::string>{"f1", "f2"})) << context;
            struct stat after = statOf(box.path("f1"));
            EXPECT_EQ(after.st_mode, before.st_mode) << context;
            EXPECT_EQ(after.st_ino, before.st_ino) << context;
            EXPECT_EQ(after.st_rdev, before.st_rdev) << context;
            EXPECT_EQ(textOf(readFile(box.path("f2"))), "new two") << context;
            if (kind == Special::FIFO_WITH_READER) {
                char got[16];
                EXPECT_LE(read(keep, got, sizeof got), 0) << context << ": data reached the FIFO";
            }
            if (keep >= 0) close(keep);
        }
    }
}

// ---- Directory levels that are symbolic links ----

// With option d a directory level that exists as a symbolic link is not a directory, wherever the
// link points; nothing is written through it.
TEST(SystemTrapsLinkedDirectories, LinkedLevelExistsButIsNotADirectory) {
    const struct {
        const char* what;
        std::string link;    // where the link is made, in the working directory
        std::string target;  // what it points to
        std::string member;
        std::string err;
    } cases[] = {
        {"a link to a directory outside", "sub", "../outside", "sub/f",
         "sub:  exists but is not a directory\nunable to process [sub/f]\n"},
        {"a deeper level linked outside", "a/sub", "../../outside", "a/sub/f",
         "a/sub:  exists but is not a directory\nunable to process [a/sub/f]\n"},
        {"a link to a directory inside", "sub", "inner", "sub/f",
         "sub:  exists but is not a directory\nunable to process [sub/f]\n"},
        {"a dangling link", "sub", "../outside/missing", "sub/f",
         "sub:  exists but is not a directory\nunable to process [sub/f]\n"},
        // The status of a name with a wildcard is never found, so the directory is made, and the
        // link that is there makes it fail.
        {"a link with a wildcard in its name", "l*", "../outside", "l*/f",
         "l*: File exists\nUnable to process [l*/f]\n"},
    };
    for (const auto& c : cases) {
        for (const char* options : {"-d", "-do"}) {
            Sandbox box;
            ASSERT_EQ(mkdir(box.path("a").c_str(), 0755), 0);
            ASSERT_EQ(mkdir(box.path("inner").c_str(), 0755), 0);
            ASSERT_EQ(symlink(c.target.c_str(), box.path(c.link).c_str()), 0);
            ZipArchive zip;
            zip.members = {storedMember(c.member, "data"), storedMember("after", "next")};
            RunResult r = runBounded(box, zip, {options});
            std::string context = std::string(c.what) + ", " + options + "\n" + describeRun(r);
            EXPECT_EQ(r.status, 2) << context;
            EXPECT_EQ(r.out, "") << context;
            EXPECT_EQ(r.err, c.err) << context;
            EXPECT_EQ(listTree(box.outside), std::vector<std::string>{}) << context;
            EXPECT_EQ(listTree(box.path("inner")), std::vector<std::string>{}) << context;
            EXPECT_TRUE(S_ISLNK(statOf(box.path(c.link)).st_mode)) << context;
            EXPECT_EQ(textOf(readFile(box.path("after"))), "next") << context;
        }
    }
}

// ---- Hard links at an output name ----

// Replacing a file with other names gives the name a new file; the file under the other names,
// inside the working directory or outside it, keeps its bytes, mode and date.
TEST(SystemTrapsHardLinks, ReplacingNeverChangesAFileUnderAnotherName) {
    const struct {
        const char* what;
        std::vector<std::string> options;
        std::string input;
        int status;
        std::string err;
        bool replaced;
    } cases[] = {
        {"o", {"-o"}, "", 0, "", true},
        {"answered y", {}, "y\n", 0, PROMPT_F1, true},
        {"answered n", {}, "n\n", 50, PROMPT_F1, false},
    };
    for (const auto& c : cases) {
        Sandbox box;
        std::string victim = box.outside + "/victim";
        ASSERT_TRUE(writeFile(victim, "secret"));
        ASSERT_EQ(chmod(victim.c_str(), 0640), 0);
        struct timespec times[2] = {{OLD_TIME, 0}, {OLD_TIME, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, victim.c_str(), times, 0), 0);
        ASSERT_EQ(link(victim.c_str(), box.path("f1").c_str()), 0);
        ASSERT_EQ(link(victim.c_str(), box.path("g").c_str()), 0);
        ZipArchive zip;
        zip.members = {storedMember("f1", "new one")};
        RunResult r = runBounded(box, zip, c.options, c.input);
        std::string context = std::string(c.what) + "\n" + describeRun(r);
        EXPECT_EQ(r.status, c.status) << context;
        EXPECT_EQ(r.out, "") << context;
        EXPECT_EQ(r.err, c.err) << context;
        for (const std::string& other : {victim, box.path("g")}) {
            struct stat st = statOf(other);
            EXPECT_EQ(textOf(readFile(other)), "secret") << context << other;
            EXPECT_EQ(st.st_mode & 07777, 0640u) << context << other;
            EXPECT_EQ(st.st_mtime, OLD_TIME) << context << other;
            EXPECT_EQ(st.st_nlink, c.replaced ? 2u : 3u) << context << other;
        }
        struct stat f1 = statOf(box.path("f1"));
        EXPECT_EQ(textOf(readFile(box.path("f1"))), c.replaced ? "new one" : "secret") << context;
        EXPECT_EQ(f1.st_nlink, c.replaced ? 1u : 3u) << context;
        if (c.replaced) {
            EXPECT_EQ(static_cast<int>(f1.st_mode & 07777), 0666 & ~currentUmask()) << context;
            EXPECT_EQ(fileLocalTime(box.path("f1")), "1991-06-15 14:30:20") << context;
        }
    }
}

// Two members whose names are links to one file: each gets a file of its own.
TEST(SystemTrapsHardLinks, MembersUnderLinkedNamesGetFilesOfTheirOwn) {
    Sandbox box;
    ASSERT_TRUE(writeFile(box.path("f1"), "old"));
    ASSERT_EQ(link(box.path("f1").c_str(), box.path("f2").c_str()), 0);
    ZipArchive zip;
    zip.members = {storedMember("f1", "new one"), storedMember("f2", "new two")};
    RunResult r = runBounded(box, zip, {"-o"});
    EXPECT_EQ(r.status, 0) << describeRun(r);
    EXPECT_EQ(r.err, "") << describeRun(r);
    EXPECT_EQ(textOf(readFile(box.path("f1"))), "new one");
    EXPECT_EQ(textOf(readFile(box.path("f2"))), "new two");
    EXPECT_EQ(statOf(box.path("f1")).st_nlink, 1u);
    EXPECT_EQ(statOf(box.path("f2")).st_nlink, 1u);
}

// ---- Concurrent runs ----

// Several runs with option d in one directory, at the same time, make the same directories: a
// directory that another run made between the look and the creation is used as it is. Each run
// extracts its own files into the shared levels.
TEST(SystemTrapsParallelRuns, DirectoriesMadeByAnotherRunAreUsed) {
    constexpr int RUNS = 6;
    constexpr int MEMBERS = 40;
    constexpr int ROUNDS = 4;
    // Each member's name has six levels of its own: every run tries to make each of them.
    const std::string levels = "/a/b/c/d/e/p";
    for (int round = 0; round < ROUNDS; ++round) {
        Sandbox box;
        std::vector<RunRequest> requests(RUNS);
        std::vector<std::vector<std::string>> expected(RUNS);
        for (int k = 0; k < RUNS; ++k) {
            ZipArchive zip;
            for (int j = 0; j < MEMBERS; ++j) {
                std::string name = "d" + std::to_string(j) + levels + std::to_string(k);
                zip.members.push_back(storedMember(name, name));
                expected[k].push_back(name);
            }
            std::string archive = box.root.path + "/arc" + std::to_string(k) + ".zip";
            ASSERT_TRUE(writeFile(archive, buildArchive(zip)));
            requests[k].program = zexBinary();
            requests[k].argv0 = "zex";
            requests[k].args = {"-d", archive};
            requests[k].workDir = box.work;
            requests[k].timeLimitSeconds = 60;
        }
        std::vector<RunResult> results(RUNS);
        std::vector<std::thread> threads;
        threads.reserve(RUNS);
        for (int k = 0; k < RUNS; ++k) {
            threads.emplace_back([&requests, &results, k] { results[k] = runProgram(requests[k]); });
        }
        for (std::thread& t : threads) t.join();
        for (int k = 0; k < RUNS; ++k) {
            std::string context =
                "round " + std::to_string(round) + ", run " + std::to_string(k) + "\n" + describeRun(results[k]);
            EXPECT_EQ(results[k].status, 0) << context;
            EXPECT_EQ(results[k].err, "") << context;
            for (const std::string& name : expected[k]) {
                EXPECT_EQ(textOf(readFile(box.path(name))), name) << context;
            }
        }
        EXPECT_EQ(listTree(box.work).size(), static_cast<size_t>(MEMBERS * (6 + RUNS)));
        if (::testing::Test::HasFailure()) return;
    }
}

// ---- Signals ----

// A write past a file-size limit (RLIMIT_FSIZE set on the real process) is checked with the other
// failed writes in output_files_test.cpp: "Fatal write error." and 50, never SIGXFSZ.

// A console pipe whose reader leaves early: the run goes on, writing to the console is no failure,
// and the status still reports what the later members hold (here a CRC-32 mismatch).
TEST(SystemTrapsSignals, ConsolePipeClosedEarlyEndsNothing) {
    ZipArchive zip;
    zip.comment = "note";
    zip.members = {storedMember("big", std::string(1 << 20, 'x')), storedMember("bad", "data"),
                   storedMember("last", "end")};
    zip.members[1].crc32 ^= 1;
    for (const char* option : {"-p", "-c"}) {
        Sandbox box;
        ASSERT_TRUE(writeFile(box.archive, buildArchive(zip)));
        RunRequest request;
        request.program = zexBinary();
        request.argv0 = "zex";
        request.args = {option, "../../arc.zip"};
        request.workDir = box.work;
        request.stdoutLimit = 10;
        request.timeLimitSeconds = 30;
        RunResult r = runProgram(request);
        std::string context = std::string(option) + "\n" + describeRun(r);
        EXPECT_EQ(r.signal, 0) << context;
        EXPECT_EQ(r.status, 1) << context;
        EXPECT_EQ(r.out, option == std::string("-p") ? "xxxxxxxxxx" : "note\r\nxxxx") << context;
        EXPECT_EQ(r.err, "") << context;
        EXPECT_EQ(listTree(box.work), std::vector<std::string>{}) << context;
    }
}

}  // namespace
