// SPDX-License-Identifier: MIT
// The contract that README.md and zex.1 give a user, held against the built program: every row
// of the exit-status table comes from a real run, every message is compared with the words the
// documents quote, and the host rules for names and modes are run for every host code. The
// numbers and words below are copied from the documents, never taken from the program, and the
// last tests read the documents themselves and find each of them there, so that a change on
// either side fails here.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/run_checks.h"
#include "tools/zex_runner.h"
#include "tools/zip_writer.h"

namespace {

// The statuses of the README's table "Exit status" and of zex.1's EXIT STATUS, in order.
const std::vector<int> DOCUMENTED_STATUSES = {0, 1, 2, 3, 4, 9, 10, 11, 50, 51};

std::string sourceFile(const std::string& name) {
    std::ifstream in(std::string(ZEX_SOURCE_DIR) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// zex.1 as a reader sees it: the font changes taken away, "\-" and "\e" read as '-' and '\'.
std::string manPageText() {
    const std::string text = sourceFile("zex.1");
    std::string read;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[i + 1];
            if (next == 'f' && i + 2 < text.size() && std::string("BIRP").find(text[i + 2]) != std::string::npos) {
                i += 2;
                continue;
            }
            if (next == '-' || next == 'e') {
                read += next == '-' ? '-' : '\\';
                ++i;
                continue;
            }
        }
        read += text[i];
    }
    return read;
}

// The numbers that stand in text wherever prefix is followed by digits and then suffix.
std::set<int> numbersBetween(const std::string& text, const std::string& prefix, const std::string& suffix) {
    std::set<int> numbers;
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
        size_t digits = at + prefix.size();
        size_t end = digits;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        if (end > digits && text.compare(end, suffix.size(), suffix) == 0) {
            numbers.insert(std::stoi(text.substr(digits, end - digits)));
        }
    }
    return numbers;
}

// The lines of one section of a Markdown file: from its "## title" line to the next "## ".
std::string readmeSection(const std::string& title) {
    std::string text = sourceFile("README.md");
    size_t start = text.find("\n## " + title + "\n");
    if (start == std::string::npos) return "";
    size_t end = text.find("\n## ", start + 1);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool makeSocket(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    bool ok = path.size() < sizeof address.sun_path;
    if (ok) {
        memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    close(fd);
    return ok;
}

ZipArchive commented(std::vector<ZipMember> members) {
    ZipArchive zip;
    zip.members = std::move(members);
    zip.comment = "Hi";
    return zip;
}

// One documented outcome: the archive (or none), what is set up beside it, the command line,
// standard input, and the status and both streams exactly as the documents give them.
struct DocumentedCase {
    const char* what;
    int status;
    std::function<void(const std::string& dir)> setUp;  // makes a.zip and whatever else in dir
    std::vector<std::string> args;
    std::string out;
    std::string err;
    std::string input = "";
    long long fileSizeLimit = -1;
};

std::function<void(const std::string&)> archiveOf(const ZipArchive& zip) {
    return [zip](const std::string& dir) { ASSERT_TRUE(writeFile(dir + "/a.zip", buildArchive(zip))); };
}

std::function<void(const std::string&)> plainFile(const std::string& name, const std::string& bytes) {
    return [name, bytes](const std::string& dir) { ASSERT_TRUE(writeFile(dir + "/" + name, bytes)); };
}

std::function<void(const std::string&)> both(const std::function<void(const std::string&)>& first,
                                             const std::function<void(const std::string&)>& second) {
    return [first, second](const std::string& dir) {
        first(dir);
        second(dir);
    };
}

std::vector<DocumentedCase> documentedCases() {
    ZipMember sound = storedMember("f", "text\n");
    ZipMember badCrc = storedMember("f", "text\n");
    badCrc.crc32 ^= 1;
    ZipArchive brokenDirectory = commented({sound});
    brokenDirectory.members[0].centralSignature = 0x12345678;
    ZipArchive multiDisk = commented({sound});
    multiDisk.thisDisk = 2;
    ZipArchive farDirectory = commented({sound});
    farDirectory.centralOffset = 0x00100000;
    ZipArchive noLocal = commented({sound});
    noLocal.members[0].localOffset = 0x20;
    const std::string longStored(1025, 'n');
    const std::string cutStored = "warning:  filename too long--truncating.\n[ " + longStored.substr(0, 1024) + " ]\n";
    const std::string longMapped(70, 'm');
    return {
        {"status 0: nothing to report", 0, archiveOf(commented({sound})), {"-t", "a"}, "Hi\r\n", ""},
        {"status 1: a CRC-32 mismatch", 1, archiveOf(commented({badCrc})), {"-t", "a"}, "Hi\r\n", ""},
        {"status 1: a malformed character class",
         1,
         archiveOf(commented({sound})),
         {"-t", "a", "[x"},
         "Hi\r\nCharacter class error\r\n",
         ""},
        {"status 1: a stored name cut",
         1,
         archiveOf(commented({storedMember(longStored, "x")})),
         {"-t", "a"},
         "Hi\r\n",
         // once as the directory is walked, once more from the local header
         cutStored + cutStored},
        {"status 1: an output name cut",
         1,
         archiveOf(commented({storedMember(longMapped, "x")})),
         {"a"},
         "Hi\r\n",
         "warning:  filename too long--truncating.\n[ " + longMapped.substr(0, 63) + " ]\n"},
        {"status 2: not a ZIP archive", 2, plainFile("a.zip", "just text, no end record\n"), {"-t", "a"}, "", ""},
        {"status 2: a name with nothing left to write",
         2,
         archiveOf(commented({storedMember("dir/", "")})),
         {"a"},
         "Hi\r\n",
         "conversion of [dir/] failed\n"},
        {"status 2: a '..' level with d",
         2,
         archiveOf(commented({storedMember("../f", "x")})),
         {"-d", "a"},
         "Hi\r\n",
         "Unable to process [../f]\n"},
        {"status 2: a level that is a file, with d",
         2,
         both(archiveOf(commented({storedMember("lvl/f", "x")})), plainFile("lvl", "a file\n")),
         {"-d", "a"},
         "Hi\r\n",
         "lvl:  exists but is not a directory\nunable to process [lvl/f]\n"},
        {"status 3: a central signature missing", 3, archiveOf(brokenDirectory), {"-t", "a"}, "Hi\r\n", ""},
        {"status 3: a local header out of reach", 3, archiveOf(noLocal), {"-t", "a"}, "Hi\r\n", ""},
        {"status 9: no such archive", 9, nullptr, {"-t", "missing"}, "", ""},
        {"status 9: an archive that cannot be opened",
         9,
         [](const std::string& dir) { ASSERT_TRUE(makeSocket(dir + "/sock.zip")); },
         {"-t", "sock"},
         "",
         "error:  can't open zipfile [ sock.zip ]\n"},
        {"status 10: no archive name", 10, nullptr, {}, "", DOCUMENTED_BANNER},
        {"status 10: conflicting options", 10, archiveOf(commented({sound})), {"-tv", "a"}, "", ""},
        {"status 11: a multi-disk set", 11, archiveOf(multiDisk), {"-t", "a"}, "Hi\r\n", ""},
        {"status 50: an output that cannot be created",
         50,
         both(archiveOf(commented({sound})),
              [](const std::string& dir) { ASSERT_EQ(mkfifo((dir + "/f").c_str(), 0666), 0); }),
         {"-o", "a"},
         "Hi\r\n",
         "Can't create output: f\n"},
        {"status 50: a write that fails",
         50,
         archiveOf(commented({storedMember("f", std::string(100, 'w'))})),
         {"a"},
         "Hi\r\n",
         "Fatal write error.\n",
         "",
         10},
        {"status 51: the directory out of reach", 51, archiveOf(farDirectory), {"-t", "a"}, "Hi\r\n", ""},
        {"status 50: the replace question, answered no",
         50,
         both(archiveOf(commented({sound})), plainFile("f", "old\n")),
         {"a"},
         "Hi\r\n",
         "f Exists. Replace Y/N: [Y] ",
         "n\n"},
        {"an unknown letter: the banner, and the run goes on",
         0,
         archiveOf(commented({sound})),
         {"-kt", "a"},
         "Hi\r\n",
         DOCUMENTED_BANNER},
    };
}

TEST(DocumentedStatuses, EveryCaseGivesTheDocumentedStatusAndWords) {
    for (const DocumentedCase& c : documentedCases()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (c.setUp) c.setUp(dir.path);
        RunRequest request;
        request.program = zexBinary();
        request.argv0 = "zex";
        request.args = c.args;
        request.workDir = dir.path;
        request.stdinText = c.input;
        request.fileSizeLimit = c.fileSizeLimit;
        expectRun(runProgram(request), c.status, c.out, c.err);
    }
}

// Status 4 needs an allocation that fails. The program is run under a data limit that grows from
// far too small (the loader itself cannot map the C library) to plenty; somewhere in between the
// loader gets its pages and the working buffers do not, and there the documents promise status 4
// and nothing on either stream. A sanitizer's run-time reserves more than any such limit allows.
TEST(DocumentedStatuses, AWorkingBufferThatCannotBeAllocatedGivesStatus4) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's run-time does not start under a small data limit";
#else
    TempDir dir;
    ZipArchive zip = commented({storedMember("f", "text\n")});
    ASSERT_TRUE(writeFile(dir.path + "/a.zip", buildArchive(zip)));
    std::string seen;
    bool found = false;
    for (long long limit = 16 * 1024; limit <= 16 * 1024 * 1024 && !found; limit += 8 * 1024) {
        RunRequest request;
        request.program = zexBinary();
        request.argv0 = "zex";
        request.args = {"-t", "a"};
        request.workDir = dir.path;
        request.dataLimit = limit;
        RunResult r = runProgram(request);
        seen += std::to_string(limit / 1024) + " KiB: " + std::to_string(r.status) + "\n";
        if (r.status == 4) {
            found = true;
            EXPECT_EQ(r.out, "") << describeRun(r);
            EXPECT_EQ(r.err, "") << describeRun(r);
        }
        if (r.status == 0) break;  // enough memory from here on
    }
    EXPECT_TRUE(found) << "no data limit gave status 4:\n" << seen;
#endif
}

// Every status of the README's table and of zex.1 has its real case above, and the documents
// give the same statuses as the tests.
TEST(DocumentedStatuses, TheTablesOfTheDocumentsAreTheTestedOnes) {
    const std::set<int> readme = numbersBetween(readmeSection("Exit status"), "\n| ", " |");
    std::string man = manPageText();
    size_t from = man.find(".SH EXIT STATUS");
    size_t to = man.find(".SH", from + 1);
    ASSERT_NE(from, std::string::npos);
    std::string manSection = man.substr(from, to - from);
    const std::set<int> manual = numbersBetween(manSection, ".TP\n.B ", "\n");
    std::set<int> documented(DOCUMENTED_STATUSES.begin(), DOCUMENTED_STATUSES.end());
    EXPECT_EQ(readme, documented);
    EXPECT_EQ(manual, documented);
    std::set<int> tested = {4};  // the data-limit test
    for (const DocumentedCase& c : documentedCases()) tested.insert(c.status);
    EXPECT_EQ(tested, documented);
}

// The fixed words of every message, as README.md and zex.1 quote them.
TEST(DocumentedMessages, EveryMessageIsQuotedInTheDocuments) {
    const std::vector<std::string> words = {
        DOCUMENTED_BANNER.substr(0, DOCUMENTED_BANNER.size() - 1),
        "error:  can't open zipfile [ ",
        "warning:  filename too long--truncating.",
        " Exists. Replace Y/N: [Y] ",
        "Can't create output: ",
        "Fatal write error.",
        ":  exists but is not a directory",
        "unable to process [",
        "Unable to process [",
        "conversion of [",
        "] failed",
        "malloc failed in conversion of [",
        "Character class error",
    };
    std::string readme = readmeSection("Messages");
    std::string man = manPageText();
    for (const std::string& w : words) {
        EXPECT_NE(readme.find(w), std::string::npos) << "README.md's section Messages lacks \"" << w << "\"";
        EXPECT_NE(man.find(w), std::string::npos) << "zex.1 lacks \"" << w << "\"";
    }
}

// ---- Host rules ----

// Names stored by MS-DOS (0), VMS (2), VM/CMS (4) and CP/M (9) are folded to lower case, the
// names of every other host are kept; U keeps them all. A member from a Unix host (3) takes its
// stored mode; from a Macintosh (7) bit 0 of the attributes alone, so never owner write: a
// read-only file; from MS-DOS the read-only attribute; every other host, OS/2 HPFS (6), NTFS (11) and VFAT (14)
// among them, ignores the attributes and gives a writable file.
TEST(DocumentedHosts, FoldingAndModesFollowTheHost) {
    const std::set<int> folding = {0, 2, 4, 9};
    std::vector<int> hosts;
    for (int host = 0; host <= 20; ++host) hosts.push_back(host);
    hosts.push_back(30);
    hosts.push_back(255);
    mode_t mask = umask(0);
    umask(mask);
    for (int host : hosts) {
        for (bool keepCase : {false, true}) {
            SCOPED_TRACE("host " + std::to_string(host) + (keepCase ? ", U" : ""));
            TempDir dir;
            ZipMember m = storedMember("READ.ME", "text\n");
            m.hostSystem = static_cast<uint8_t>(host);
            m.externalAttributes = host == 3 ? (0100444u << 16) : 0x01;  // read-only for MS-DOS and Unix
            ZipArchive zip;
            zip.members = {m};
            ASSERT_TRUE(writeFile(dir.path + "/a.zip", buildArchive(zip)));
            std::vector<std::string> args = {"a"};
            if (keepCase) args.insert(args.begin(), "-U");
            RunResult r = runZex(dir.path, args);
            expectRun(r, 0, "", "");
            bool folded = !keepCase && folding.count(host) != 0;
            std::string name = folded ? "read.me" : "READ.ME";
            std::vector<std::string> files = listTree(dir.path);
            EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), (std::set<std::string>{"a.zip", name}));
            // A mode without owner write makes the file read-only; the umask applies on top.
            bool readOnly = host == 0 || host == 3 || host == 7;
            EXPECT_EQ(fileMode(dir.path + "/" + name), (readOnly ? 0444 : 0666) & ~static_cast<int>(mask));
        }
    }
}

}  // namespace
