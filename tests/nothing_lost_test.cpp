// SPDX-License-Identifier: MIT
// End-to-end checks that a run loses nothing and lets nothing in from outside: directories swapped
// for links while zex extracts, a member whose output name is the archive itself, replacements
// that fail on a full disk, console writes that fail, hostile bytes in names, private Unix modes,
// archives past 2 GiB and 4 GiB, and an archive that is its own standard input. Each case runs the
// built binary in a fresh sandbox on a real file system: a tmpfs mounted by the test where a full
// disk is needed (when running as root; skipped with the reason otherwise), sparse files for the
// large archives, /dev/full.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "tools/run_checks.h"
#include "tools/zex_runner.h"
#include "tools/zip_writer.h"

namespace {

std::string pattern(size_t size, char seed) {
    std::string s;
    s.reserve(size);
    for (size_t i = 0; i < size; ++i) s += static_cast<char>(seed + i % 23);
    return s;
}

// Runs zex in dir with the given arguments through the shell, so that redirections are real.
RunResult runZexInShell(const std::string& dir, const std::string& arguments, const std::string& redirections,
                        const std::string& input = "") {
    return runShell(dir, "exec \"$0\" " + arguments + " " + redirections, input);
}

// A tmpfs of the given size mounted on a fresh directory for the test's life; skipped, with the
// reason, where the test may not mount one.
struct SmallFileSystem {
    TempDir root;
    std::string path = root.path + "/fs";
    bool mounted = false;
    std::string reason;

    explicit SmallFileSystem(const char* size) {
        mkdir(path.c_str(), 0755);
        if (geteuid() != 0) {
            reason = "mounting a tmpfs needs root";
        } else if (mount("zex-test", path.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0) {
            reason = std::string("tmpfs cannot be mounted here: ") + strerror(errno);
        } else {
            mounted = true;
        }
    }
    ~SmallFileSystem() {
        if (mounted) umount2(path.c_str(), MNT_DETACH);
    }
};

// ---- Levels swapped for links while zex extracts ----

// A second process exchanges the checked directory "a" with a symbolic link to the directory
// outside, over and over, while zex extracts thousands of members into a/b. Nothing may land
// outside, and the members that do land are whole.
TEST(NothingLostLinkRace, NoFileLandsOutsideThroughASwappedLevel) {
    constexpr int MEMBERS = 3000;
    ZipArchive zip;
    for (int i = 0; i < MEMBERS; ++i) zip.members.push_back(storedMember("a/b/f" + std::to_string(i), "data"));
    const std::vector<uint8_t> bytes = buildArchive(zip);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    int runs = 0;
    long swaps = 0;
    long extracted = 0;
    size_t outsideTotal = 0;
    while (runs < 2 || std::chrono::steady_clock::now() < deadline) {
        Sandbox box;
        ASSERT_TRUE(writeFile(box.archive, bytes));
        ASSERT_EQ(mkdir(box.path("a").c_str(), 0755), 0);
        ASSERT_EQ(symlink(box.outside.c_str(), box.path("l").c_str()), 0);
        std::atomic<bool> running{true};
        std::atomic<long> exchanged{0};
        std::thread swapper([&] {
            const std::string a = box.path("a");
            const std::string l = box.path("l");
            while (running.load()) {
                if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, l.c_str(), RENAME_EXCHANGE) == 0) ++exchanged;
            }
            // Leave "a" a directory again, so that the sandbox is removed without following the link.
            struct stat st;
            if (lstat(a.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, l.c_str(), RENAME_EXCHANGE);
        });
        RunResult r = runZex(box.work, {"-d", "../../arc.zip"});
        running = false;
        swapper.join();
        ASSERT_TRUE(r.started) << r.err;
        EXPECT_EQ(r.signal, 0) << describeRun(r);
        // Members that met a swapped level are refused with 2 or 50; the others are extracted.
        EXPECT_TRUE(r.status == 0 || r.status == 2 || r.status == 50) << describeRun(r);
        std::vector<std::string> outside = listTree(box.outside);
        outsideTotal += outside.size();
        EXPECT_EQ(outside, std::vector<std::string>{}) << "run " << runs;
        for (const std::string& path : listTree(box.path("a"))) {
            if (path.back() == '/') continue;
            ++extracted;
            EXPECT_EQ(textOf(readFile(box.path("a/" + path))), "data") << path;
        }
        swaps += exchanged.load();
        ++runs;
    }
    EXPECT_EQ(outsideTotal, 0u);
    // The race was run: the level was swapped many times, and members were extracted meanwhile.
    EXPECT_GT(swaps, 1000) << runs << " runs";
    EXPECT_GT(extracted, 0) << runs << " runs";
    fprintf(stderr, "link race: %d runs of %d members, %ld swaps, %ld files extracted, %zu outside\n", runs, MEMBERS,
            swaps, extracted, outsideTotal);
}

// ---- The archive as an output file ----

// A member whose output name is the archive itself replaces it with a new file; the open archive
// keeps its bytes, so every later member still reads whole. With and without option o.
TEST(NothingLostSelfOverwrite, TheArchiveIsReplacedOnlyAfterItsMembersReadWhole) {
    const std::string later = pattern(70000, 'a');
    ZipArchive zip;
    zip.members = {storedMember("arc.zip", "the member called arc.zip"), storedMember("later", later),
                   storedMember("last", "last one")};
    const struct {
        const char* what;
        std::vector<std::string> options;
        std::string input;
        std::string err;
    } cases[] = {{"option o", {"-o"}, "", ""}, {"answer y", {}, "y\n", "arc.zip Exists. Replace Y/N: [Y] "}};
    for (const auto& c : cases) {
        TempDir dir;
        ASSERT_TRUE(writeFile(dir.path + "/arc.zip", buildArchive(zip)));
        std::vector<std::string> args = c.options;
        args.push_back("arc.zip");
        RunResult r = runZex(dir.path, args, c.input);
        expectRun(r, 0, "", c.err);
        EXPECT_EQ(textOf(readFile(dir.path + "/arc.zip")), "the member called arc.zip") << c.what;
        EXPECT_EQ(textOf(readFile(dir.path + "/later")), later) << c.what;
        EXPECT_EQ(textOf(readFile(dir.path + "/last")), "last one") << c.what;
        EXPECT_EQ(listTree(dir.path), (std::vector<std::string>{"arc.zip", "last", "later"})) << c.what;
    }
}

// A reader that holds the old file open keeps reading the old bytes: the file is never truncated
// and rewritten in place. This is also what keeps many replacements of one name cheap.
TEST(NothingLostSelfOverwrite, ReplacingNeverRewritesTheOldFileInPlace) {
    Sandbox box;
    put(box.work, "f1", bytesOf("old bytes"));
    int held = open(box.path("f1").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ZipArchive zip;
    for (int i = 0; i < 200; ++i) zip.members.push_back(storedMember("f1", "new " + std::to_string(i)));
    RunResult r = box.run(zip, {"-o"});
    expectRun(r, 0, "", "");
    char buffer[32] = {};
    ssize_t got = pread(held, buffer, sizeof buffer - 1, 0);
    close(held);
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0), "old bytes");
    EXPECT_EQ(textOf(readFile(box.path("f1"))), "new 199");
    EXPECT_EQ(listTree(box.work), std::vector<std::string>{"f1"});
}

// A replacement takes over the name once its data is all written, whatever the CRC-32 says: a
// member that fails its check replaces the old file as one that passes does, with the member's
// date and mode, and no hidden file is left.
TEST(NothingLostReplacing, ReplacementTakesTheNameWhateverTheCrcVerdict) {
    for (bool crcMatches : {true, false}) {
        Sandbox box;
        put(box.work, "f", bytesOf("the old file, longer than the new one"));
        ASSERT_EQ(chmod(box.path("f").c_str(), 0666), 0);
        ZipMember m = storedMember("f", "new");
        if (!crcMatches) m.localCrc32 = m.crc32 ^ 1;
        m.hostSystem = 3;
        m.externalAttributes = 0100640u << 16;
        ZipArchive zip;
        zip.members = {m};
        mode_t saved = umask(022);
        RunResult r = box.run(zip, {"-o"});
        umask(saved);
        const std::string what = crcMatches ? "CRC-32 right" : "CRC-32 wrong";
        expectRun(r, crcMatches ? 0 : 1, "", "");
        EXPECT_EQ(listTree(box.work), std::vector<std::string>{"f"}) << what;
        EXPECT_EQ(textOf(readFile(box.path("f"))), "new") << what;
        EXPECT_EQ(fileMode(box.path("f")), 0640) << what;
        EXPECT_EQ(fileLocalTime(box.path("f")), "1991-06-15 14:30:20") << what;  // storedMember's date
    }
}

// ---- Replacements on a full disk ----

struct FullDiskCase {
    const char* what;
    bool overwrite;  // o, or the answer y
};

// The old file is kept whole when its replacement cannot be written; no partial or temporary file
// is left, and a new member that cannot be written at all leaves no empty file.
void expectOldFilesKept(const std::string& work, const RunResult& r, const std::string& old, const std::string& ok,
                        const std::string& context) {
    EXPECT_EQ(r.status, 50) << context << describeRun(r);
    EXPECT_NE(r.err.find("Fatal write error.\n"), std::string::npos) << context << describeRun(r);
    EXPECT_EQ(listTree(work), (std::vector<std::string>{"ok", "old"})) << context;
    EXPECT_EQ(textOf(readFile(work + "/old")), old) << context;
    EXPECT_EQ(textOf(readFile(work + "/ok")), ok) << context;
}

TEST(NothingLostFullDisk, FileSizeLimitKeepsTheOldFile) {
    const std::string old = "the old file's bytes";
    ZipArchive zip;
    zip.members = {storedMember("old", pattern(100000, 'k')), storedMember("fresh", pattern(5000, 'f')),
                   storedMember("ok", "")};
    for (bool overwrite : {true, false}) {
        Sandbox box;
        put(box.work, "old", bytesOf(old));
        // No byte can be written at all: writes past 0 bytes fail.
        RunResult r = box.run(zip, overwrite ? std::vector<std::string>{"-o"} : std::vector<std::string>{}, {}, 0,
                              overwrite ? "" : "y\n");
        expectOldFilesKept(box.work, r, old, "", overwrite ? "option o" : "answer y");
    }
}

TEST(NothingLostFullDisk, TinyFileSystemKeepsTheOldFile) {
    SmallFileSystem fs("64k");
    if (!fs.mounted) GTEST_SKIP() << fs.reason;
    const std::string old = pattern(20000, 'o');
    ASSERT_TRUE(writeFile(fs.path + "/old", old));
    ZipArchive zip;
    zip.members = {storedMember("old", pattern(200000, 'n')), storedMember("ok", "fits")};
    ASSERT_TRUE(writeFile(fs.root.path + "/arc.zip", buildArchive(zip)));
    RunResult r = runZex(fs.path, {"-o", "../arc.zip"});
    expectOldFilesKept(fs.path, r, old, "fits", "tmpfs of 64 KiB");
}

// ---- Console writes that fail ----

// Members written to a console that cannot take them: "Fatal write error." for the comment that
// could not be written and for each chunk, as for files, and status 50. A reader that has gone
// (a pipe into head) stays no failure; the system traps test that case.
TEST(NothingLostConsole, FullConsoleIsAFailedWrite) {
    ZipArchive zip;
    zip.members = {storedMember("f1", pattern(20000, 'c')), storedMember("f2", "tail\n")};
    zip.comment = "note";
    const std::string fatal = "Fatal write error.\n";
    {
        Sandbox box;
        ASSERT_TRUE(writeFile(box.archive, buildArchive(zip)));
        RunResult r = runZexInShell(box.work, "-c ../../arc.zip", ">/dev/full");
        // The comment, the three chunks of f1 and the one of f2.
        expectRun(r, 50, "", fatal + fatal + fatal + fatal + fatal);
        EXPECT_EQ(listTree(box.work), std::vector<std::string>{});
    }
    {
        Sandbox box;
        ASSERT_TRUE(writeFile(box.archive, buildArchive(zip)));
        RunResult r = runZexInShell(box.work, "-p ../../arc.zip", ">/dev/full");
        expectRun(r, 50, "", fatal + fatal + fatal + fatal);
    }
    {
        Sandbox box;
        ASSERT_TRUE(writeFile(box.archive, buildArchive(zip)));
        RunResult r = runZexInShell(box.work, "-t ../../arc.zip", ">/dev/full");
        expectRun(r, 50, "", fatal);
    }
    // Runs that write nothing but comments: the archive comment alone, and the listing that shows
    // the member comments too. What standard output could not take is one failed write.
    zip.members[0].comment = "the first member's comment";
    for (const char* option : {"-z", "-v"}) {
        Sandbox box;
        ASSERT_TRUE(writeFile(box.archive, buildArchive(zip)));
        RunResult r = runZexInShell(box.work, std::string(option) + " ../../arc.zip", ">/dev/full");
        expectRun(r, 50, "", fatal);
    }
}

TEST(NothingLostConsole, ConsoleOnAFullFileSystemIsAFailedWrite) {
    SmallFileSystem fs("16k");
    if (!fs.mounted) GTEST_SKIP() << fs.reason;
    ZipArchive zip;
    zip.members = {storedMember("f1", pattern(100000, 'c'))};
    ASSERT_TRUE(writeFile(fs.root.path + "/arc.zip", buildArchive(zip)));
    RunResult r = runZexInShell(fs.path, "-p ../arc.zip", ">out");
    EXPECT_EQ(r.status, 50) << describeRun(r);
    EXPECT_EQ(r.err.substr(0, 19), "Fatal write error.\n") << describeRun(r);
    EXPECT_LT(readFile(fs.path + "/out").size(), 100000u);
}

// ---- Names shown in messages ----

// Stored names with terminal escapes, bells and line ends, in every message that shows a name:
// each such byte is shown as '?'. Bytes above 0x7E reach a pipe or a log as they are.
TEST(NothingLostShownNames, ControlBytesInNamesAreShownAsQuestionMarks) {
    const std::string longName = "\x1B[31m\r" + std::string(1100, 'n');
    const std::string longShown = "?[31m?" + std::string(1024 - 6, 'n');
    const struct {
        const char* what;
        std::string name;
        std::vector<std::string> options;
        int status;
        std::string err;
    } cases[] = {
        {"conversion failed",
         "\x1B]2\x07\x1B(0/",
         {},
         2,
         "conversion of [?]2?"
         "?(0/] failed\n"},
        {"two dots with d", "../\x1B[2J\n", {"-d"}, 2, "Unable to process [../?[2J?]\n"},
        {"a forged line", "x\nzex: all members OK\r/", {}, 2, "conversion of [x?zex: all members OK?/] failed\n"},
        {"DEL and a high byte", "\x7F\xE9/", {}, 2, "conversion of [?\xE9/] failed\n"},
        {"name cut in the listing",
         longName,
         {"-l"},
         1,
         "warning:  filename too long--truncating.\n[ " + longShown + " ]\n"},
        {"name cut when testing",
         longName,
         {"-t"},
         1,
         "warning:  filename too long--truncating.\n[ " + longShown +
             " ]\n"
             "warning:  filename too long--truncating.\n[ " +
             longShown + " ]\n"},
    };
    for (const auto& c : cases) {
        Sandbox box;
        ZipArchive zip;
        zip.members = {storedMember(c.name, "x")};
        zip.members[0].hostSystem = 3;  // names kept as stored
        RunResult r = box.run(zip, c.options);
        EXPECT_EQ(r.status, c.status) << c.what << describeRun(r);
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(r.err, c.err) << c.what << describeRun(r);
        EXPECT_EQ(listTree(box.work), std::vector<std::string>{}) << c.what;
    }
}

// Runs zex in dir with standard error on a terminal (a pseudo-terminal the test reads) and
// standard output and input on /dev/null; returns what the terminal received.
std::string runOnTerminal(const std::string& dir, const std::vector<std::string>& args, int* status) {
    int master = -1;
    int terminal = -1;
    if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) return "openpty failed";
    std::vector<std::string> strings = {"zex"};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(strings.size() + 1);
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    const std::string program = zexBinary();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(terminal, 2);
        if (chdir(dir.c_str()) != 0) _exit(127);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(terminal);
    std::string seen;
    char block[4096];
    for (;;) {
        ssize_t n = read(master, block, sizeof block);
        if (n <= 0) break;  // EIO once the program has closed the terminal's last handle
        seen.append(block, static_cast<size_t>(n));
    }
    close(master);
    int wait = 0;
    waitpid(pid, &wait, 0);
    *status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    return seen;
}

// On a terminal, bytes above 0x7E are shown as '?' too: in the stored names of the messages, and in
// the output names that the question and the other messages show, which may carry such a byte
// quoted by Control-V.
TEST(NothingLostShownNames, OnATerminalEveryByteThatIsNotPrintableIsShownAsQuestionMark) {
    const struct {
        const char* what;
        std::string name;
        std::vector<std::string> options;
        const char* existing;  // a file, or with a trailing '/' a directory, made first; "" for none
        int status;
        std::string seen;  // the terminal turns each line end into CR LF
    } cases[] = {
        {"conversion failed",
         "\xE9t\xE9\x1B/",
         {},
         "",
         2,
         "conversion of [?t?"
         "?/] failed\r\n"},
        {"the question", "a\x16\xE9", {}, "a\xE9", 50, "a? Exists. Replace Y/N: [Y] "},
        {"cannot create", "a\x16\xE9", {"-o"}, "a\xE9/", 50, "Can't create output: a?\r\n"},
        {"a level that is a file",
         "d\x16\xE9/x",
         {"-d"},
         "d\xE9",
         2,
         "d?:  exists but is not a directory\r\nunable to process [d?"
         "?/x]\r\n"},
    };
    for (const auto& c : cases) {
        Sandbox box;
        ZipArchive zip;
        zip.members = {storedMember(c.name, "x")};
        zip.members[0].hostSystem = 3;  // names kept as stored
        ASSERT_TRUE(writeFile(box.archive, buildArchive(zip)));
        const std::string existing = c.existing;
        if (!existing.empty() && existing.back() == '/') {
            ASSERT_EQ(mkdir(box.path(existing.substr(0, existing.size() - 1)).c_str(), 0755), 0) << c.what;
        } else if (!existing.empty()) {
            ASSERT_TRUE(writeFile(box.path(existing), "kept")) << c.what;
        }
        std::vector<std::string> args = c.options;
        args.push_back("../../arc.zip");
        int status = -1;
        // Standard input is /dev/null: the question is answered by its end, and refused.
        EXPECT_EQ(runOnTerminal(box.work, args, &status), c.seen) << c.what;
        EXPECT_EQ(status, c.status) << c.what;
        if (!existing.empty() && existing.back() != '/') {
            EXPECT_EQ(textOf(readFile(box.path(existing))), "kept") << c.what;
        }
    }
}

// ---- Private Unix modes ----

// A member from a Unix host never gets group or other permission that its stored mode denies;
// nor execute, setuid, setgid or sticky bits; and the owner's bits follow the read-only rule.
// The umask still applies on top.
TEST(NothingLostModes, PrivateUnixModesStayPrivate) {
    const struct {
        const char* what;
        uint8_t host;
        uint32_t attributes;
        int umask;
        int expected;
    } cases[] = {
        {"Unix 0600 key", 3, 0100600u << 16, 022, 0600},
        {"Unix 0640", 3, 0100640u << 16, 022, 0640},
        {"Unix 0604", 3, 0100604u << 16, 0, 0604},
        {"Unix 0400", 3, 0100400u << 16, 022, 0400},
        {"Unix 0755 program: no execute", 3, 0100755u << 16, 022, 0644},
        {"Unix 07777 with setuid and sticky", 3, 0107777u << 16, 0, 0666},
        {"Unix 0666 under umask 027", 3, 0100666u << 16, 027, 0640},
        {"MS-DOS: 0666 less the umask", 0, 0x20, 022, 0644},
        {"MS-DOS read-only", 0, 0x21, 0, 0444},
    };
    for (const auto& c : cases) {
        Sandbox box;
        ZipMember m = storedMember("secret", "key");
        m.hostSystem = c.host;
        m.externalAttributes = c.attributes;
        ZipArchive zip;
        zip.members = {m};
        mode_t saved = umask(static_cast<mode_t>(c.umask));
        RunResult r = box.run(zip, {});
        umask(saved);
        expectRun(r, 0, "", "");
        EXPECT_EQ(fileMode(box.path("secret")), c.expected) << c.what;
        EXPECT_EQ(textOf(readFile(box.path("secret"))), "key") << c.what;
    }
    // Replacing a readable file: the new one is made with its final mode, never widened.
    Sandbox box;
    put(box.work, "secret", bytesOf("old"));
    ASSERT_EQ(chmod(box.path("secret").c_str(), 0644), 0);
    ZipMember m = storedMember("secret", "key");
    m.hostSystem = 3;
    m.externalAttributes = 0100600u << 16;
    ZipArchive zip;
    zip.members = {m};
    expectRun(box.run(zip, {"-o"}), 0, "", "");
    EXPECT_EQ(fileMode(box.path("secret")), 0600);
    EXPECT_EQ(textOf(readFile(box.path("secret"))), "key");
}

// ---- The archive as standard input ----

// An archive that begins with "y\n" and is also standard input cannot answer the question: the
// question is answered by the end of input, and the existing file is kept.
TEST(NothingLostStandardInput, TheArchiveNeverAnswersTheQuestion) {
    ZipArchive zip;
    zip.prefix = bytesOf("y\ny\ny\n");
    zip.members = {storedMember("f1", "from the archive")};
    const struct {
        const char* what;
        std::string arguments;
    } cases[] = {{"archive named, and redirected", "../../arc.zip < ../../arc.zip"},
                 {"archive read as /dev/stdin", "/dev/stdin < ../../arc.zip"}};
    for (const auto& c : cases) {
        Sandbox box;
        ASSERT_TRUE(writeFile(box.archive, buildArchive(zip)));
        put(box.work, "f1", bytesOf("kept"));
        RunResult r = runZexInShell(box.work, c.arguments, "");
        expectRun(r, 50, "", "f1 Exists. Replace Y/N: [Y] ");
        EXPECT_EQ(textOf(readFile(box.path("f1"))), "kept") << c.what;
    }
    // Another file as standard input still answers.
    Sandbox box;
    ASSERT_TRUE(writeFile(box.archive, buildArchive(zip)));
    ASSERT_TRUE(writeFile(box.root.path + "/answers", std::string("y\n")));
    put(box.work, "f1", bytesOf("replaced"));
    RunResult r = runZexInShell(box.work, "../../arc.zip < ../../answers", "");
    expectRun(r, 0, "", "f1 Exists. Replace Y/N: [Y] ");
    EXPECT_EQ(textOf(readFile(box.path("f1"))), "from the archive");
}

// ---- Archives past 2 GiB and 4 GiB ----

constexpr int64_t GIB = int64_t{1} << 30;

// Writes pieces of an archive at their offsets into a sparse file: the holes between them take no
// disk space.
void writeSparse(const std::string& path, const std::vector<std::pair<int64_t, std::vector<uint8_t>>>& pieces) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    for (const auto& [offset, bytes] : pieces) {
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size())) << offset;
    }
    close(fd);
}

std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
    return std::vector<uint8_t>(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to));
}

// Two members, "near" at the archive's start and "far" placed at farOffset with the central
// directory right behind its data: the pieces to write.
std::vector<std::pair<int64_t, std::vector<uint8_t>>> twoMembersApart(const std::string& far, int64_t farOffset) {
    ZipArchive zip;
    zip.members = {storedMember("near", "the near member"), storedMember("far", far)};
    ZipLayout layout;
    buildArchive(zip, &layout);
    const size_t farLength = layout.centralStart - layout.localOffsets[1];
    zip.members[1].localOffset = static_cast<uint32_t>(farOffset);
    zip.centralOffset = static_cast<uint32_t>(farOffset + static_cast<int64_t>(farLength));
    std::vector<uint8_t> bytes = buildArchive(zip, &layout);
    return {{0, slice(bytes, 0, layout.localOffsets[1])},
            {farOffset, slice(bytes, layout.localOffsets[1], bytes.size())}};
}

// Valid archives whose offsets need all 32 bits, and one whose directory runs across the 4 GiB
// line, are read where their records place them.
TEST(NothingLostLargeArchives, ArchivesUpTo4GiBAreReadWhole) {
    const std::string far = pattern(3000, 'f');
    const struct {
        const char* what;
        int64_t farOffset;
    } cases[] = {
        {"a member at 2 GiB + 4 KiB", 2 * GIB + 4096},
        {"a member at 3.5 GiB", 3 * GIB + GIB / 2},
        // "far" lies below 4 GiB, the directory starts below it and ends above it, and the end
        // record lies past it.
        {"a directory across the 4 GiB line", 4 * GIB - 3100},
    };
    for (const auto& c : cases) {
        Sandbox box;
        writeSparse(box.archive, twoMembersApart(far, c.farOffset));
        RunResult r = runZex(box.work, {"../../arc.zip"});
        expectRun(r, 0, "", "");
        EXPECT_EQ(listTree(box.work), (std::vector<std::string>{"far", "near"})) << c.what;
        EXPECT_EQ(textOf(readFile(box.path("near"))), "the near member") << c.what;
        EXPECT_EQ(textOf(readFile(box.path("far"))), far) << c.what;
        expectRun(runZex(box.work, {"-l", "../../arc.zip"}), 0, "", "");
    }
}

// A file of 4 GiB and more whose end record lies past the first 4 GiB, with offsets that point
// below the directory that precedes the record: a damaged directory, never a misreading. Here the
// file's first bytes hold a small archive of their own, which a size cut to 32 bits would read.
TEST(NothingLostLargeArchives, EndRecordPast4GiBWithOffsetsBelowItIsADamagedDirectory) {
    ZipArchive zip;
    zip.members = {storedMember("inner", "a member of the small archive at the start")};
    ZipLayout layout;
    std::vector<uint8_t> inner = buildArchive(zip, &layout);
    // The same directory and end record again, at the very end, past 4 GiB: they still name the
    // directory at the file's start.
    std::vector<uint8_t> tail = slice(inner, layout.centralStart, inner.size());
    Sandbox box;
    writeSparse(box.archive, {{0, inner}, {4 * GIB + static_cast<int64_t>(inner.size() - tail.size()), tail}});
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"-t"}, {"-l"}}) {
        RunResult r = runZex(box.work, options.empty() ? std::vector<std::string>{"../../arc.zip"}
                                                       : std::vector<std::string>{options[0], "../../arc.zip"});
        expectRun(r, 3, "", "");
        EXPECT_EQ(listTree(box.work), std::vector<std::string>{});
    }
}

// ---- A run ended by a signal ----

// Starts zex on the archive with option o in dir, with the signal ignored from the start when
// asked (as a shell's background job starts with SIGINT ignored) and every other one at its
// default action.
pid_t startZex(const std::string& dir, int ignoredSignal) {
    const std::string program = zexBinary();
    pid_t pid = fork();
    if (pid == 0) {
        for (int s : {SIGHUP, SIGINT, SIGTERM}) signal(s, s == ignoredSignal ? SIG_IGN : SIG_DFL);
        if (chdir(dir.c_str()) != 0) _exit(127);
        execl(program.c_str(), "zex", "-o", "../../arc.zip", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// A file that exists is replaced by a new file written beside it under a hidden name. A signal
// that ends zex in the middle of the member takes the hidden file with it: the old file stays as
// it was, nothing else is left, and zex still ends by that signal, as a parent sees it. A signal
// that zex was started with ignored stays ignored: SIGINT is sent first and SIGTERM right behind
// it, and only SIGTERM ends the run.
TEST(NothingLostSignals, ASignalMidMemberLeavesTheOldFileAndNoHiddenOne) {
    const struct {
        int sent;
        int ignored;  // ignored from the start; 0: none
        int ending;   // the signal that ends the run
    } cases[] = {
        {SIGINT, 0, SIGINT},
        {SIGTERM, 0, SIGTERM},
        {SIGHUP, 0, SIGHUP},
        {SIGINT, SIGINT, SIGTERM},
    };
    for (const auto& c : cases) {
        const std::string what = std::string("sent ") + strsignal(c.sent) + (c.ignored != 0 ? ", ignored" : "");
        Sandbox box;
        writeSparse(box.archive, oneHugeMember("big"));
        ASSERT_TRUE(writeFile(box.path("big"), "the old file"));
        pid_t pid = startZex(box.work, c.ignored);
        ASSERT_GT(pid, 0);
        const bool appeared = temporaryFileAppears(box.work);
        kill(pid, appeared ? c.sent : SIGKILL);
        if (c.ignored != 0) kill(pid, SIGTERM);
        int wait = 0;
        waitpid(pid, &wait, 0);
        ASSERT_TRUE(appeared) << what;
        EXPECT_TRUE(WIFSIGNALED(wait)) << what << ": status " << wait;
        EXPECT_EQ(WIFSIGNALED(wait) ? WTERMSIG(wait) : 0, c.ending) << what;
        EXPECT_EQ(listTree(box.work), std::vector<std::string>{"big"}) << what;
        EXPECT_EQ(textOf(readFile(box.path("big"))), "the old file") << what;
    }
}

// A signal can come at any moment of a member, also between the making of the hidden file and the
// note of its name. zex replaces one file thousands of times in each run and is ended by SIGTERM at
// a moment picked at random; no run may leave a hidden file behind. Each run meets the narrow gap
// about once in fifty: the test runs for seconds, a few hundred runs.
TEST(NothingLostSignals, ASignalAtAnyMomentLeavesNoHiddenFile) {
    ZipArchive zip;
    for (int i = 0; i < 4000; ++i) zip.members.push_back(storedMember("f", "new"));
    const std::vector<uint8_t> bytes = buildArchive(zip);
    std::mt19937 random(20);
    std::uniform_int_distribution<int> delay(2000, 30000);  // microseconds
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    int runs = 0;
    int endedMidRun = 0;
    int left = 0;
    while (runs < 100 || std::chrono::steady_clock::now() < deadline) {
        Sandbox box;
        ASSERT_TRUE(writeFile(box.archive, bytes));
        ASSERT_TRUE(writeFile(box.path("f"), "old"));
        pid_t pid = startZex(box.work, 0);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        kill(pid, SIGTERM);
        int wait = 0;
        waitpid(pid, &wait, 0);
        ++runs;
        if (WIFSIGNALED(wait) && WTERMSIG(wait) == SIGTERM) ++endedMidRun;
        const std::vector<std::string> tree = listTree(box.work);
        if (tree != std::vector<std::string>{"f"}) ++left;
        EXPECT_EQ(tree, std::vector<std::string>{"f"}) << "run " << runs;
        const std::string f = textOf(readFile(box.path("f")));
        EXPECT_TRUE(f == "old" || f == "new") << f;
    }
    // The signal did end the runs in the middle: the gap was open to it.
    EXPECT_GT(endedMidRun, runs * 9 / 10) << runs << " runs";
    fprintf(stderr, "signal at any moment: %d runs, %d ended by the signal, %d left a hidden file\n", runs, endedMidRun,
            left);
}

}  // namespace
