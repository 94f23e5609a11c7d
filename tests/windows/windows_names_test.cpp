// SPDX-License-Identifier: MIT
// What Windows gives names that POSIX does not: the platform layer's check of one level's name,
// and through zex.exe as a user runs it, reserved device names refused as devices, no alternate
// data stream and no other directory reached through ':' or a backslash, trailing dots and spaces
// dropped before the name is used, a hard link replaced by a file of its own, a reparse point
// never followed, the read-only attribute and the date of an extracted file, and standard
// output's CR LF made once.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/windows/windows_internal.h"
#include "tools/run_checks.h"
#include "tools/zex_runner.h"
#include "tools/zip_writer.h"

namespace {

ZipArchive archiveOf(const std::vector<ZipMember>& members) {
    ZipArchive zip;
    zip.members = members;
    return zip;
}

// The bytes that stand for text in the code page in which zex reads names; empty when that code
// page has no character for some of it.
std::string inCodePage(const std::wstring& text) {
    char bytes[64];
    BOOL lossy = FALSE;
    int length = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), bytes, sizeof bytes,
                                     nullptr, &lossy);
    return length <= 0 || lossy ? std::string() : std::string(bytes, static_cast<size_t>(length));
}

struct LevelCase {
    std::string name;
    const wchar_t* used;  // the name used, or nullptr when refused
    bool device;
};

TEST(WindowsNames, ALevelNameIsUsedCleanedOrRefused) {
    // clang-format off
    std::vector<LevelCase> cases = {
        {"readme.txt", L"readme.txt", false},
        {"readme.", L"readme", false},             // Windows would drop the dot itself
        {"notes .. ", L"notes", false},
        {".", L".", false},
        {"..", L"..", false},
        {"...", nullptr, false},                   // nothing left once the dots are dropped
        {" . ", nullptr, false},
        {"a.txt:stream", nullptr, false},          // an alternate data stream
        {"c:", nullptr, false},                    // a drive
        {"dir\\file", nullptr, false},              // another level
        {"dir/file", nullptr, false},
        {"CON", nullptr, true},
        {"con.txt", nullptr, true},
        {"Nul.tar.gz", nullptr, true},
        {"aux .c", nullptr, true},
        {"prn..", nullptr, true},
        {"CONIN$", nullptr, true},
        {"conout$.log", nullptr, true},
        {"COM0", nullptr, true},
        {"com9.dat", nullptr, true},
        {"LPT1", nullptr, true},
        {"lpt0.x", nullptr, true},
        {"console", L"console", false},           // only the whole part before the dot counts
        {"com10", L"com10", false},
        {"lpt", L"lpt", false},
        {"nul_", L"nul_", false},
        {"xcon.txt", L"xcon.txt", false},
    };
    // clang-format on
    // A superscript digit after COM or LPT names the port, where the code page has that digit.
    for (const wchar_t* port : {L"COM\u00B9", L"lpt\u00B2.txt", L"Com\u00B3"}) {
        std::string bytes = inCodePage(port);
        if (!bytes.empty()) cases.push_back({bytes, nullptr, true});
    }
    for (const LevelCase& c : cases) {
        std::wstring used;
        bool device = true;
        bool accepted = safeLevelName(c.name.c_str(), &used, &device);
        EXPECT_EQ(accepted, c.used != nullptr) << c.name;
        if (accepted && c.used != nullptr) {
            EXPECT_EQ(used, std::wstring(c.used)) << c.name;
        }
        EXPECT_EQ(device, c.device) << c.name;
    }
}

struct MappedCase {
    std::string member;
    std::vector<std::string> options;
    int status;
    std::vector<std::string> tree;  // the working directory afterwards
};

// The separators and the colon of a member's name: whatever precedes a colon is dropped, both
// slashes separate levels, and a Control-V before either changes nothing of that, so no name opens
// a stream or reaches a directory outside the working directory.
TEST(WindowsNames, ColonsAndBackslashesReachNoStreamAndNoOtherDirectory) {
    // clang-format off
    const std::vector<MappedCase> cases = {
        {"A.TXT:S", {}, 0, {"s"}},
        {"A.TXT\x16:S", {}, 0, {"s"}},
        {"C:\\WIN\\X.TXT", {}, 0, {"x.txt"}},
        {"..\\..\\X.TXT", {}, 0, {"x.txt"}},
        {"DIR\\F.TXT", {"-d"}, 0, {"dir/", "dir/f.txt"}},
        {"DIR\x16\\F.TXT", {"-d"}, 0, {"dir/", "dir/f.txt"}},
        {"DIR/SUB\\F.TXT", {"-d"}, 0, {"dir/", "dir/sub/", "dir/sub/f.txt"}},
        {"..\\X.TXT", {"-d"}, 2, {}},
        {"DIR\\..\\X.TXT", {"-d"}, 2, {"dir/"}},
        {"C:\\X.TXT", {"-d"}, 2, {}},
    };
    // clang-format on
    for (const MappedCase& c : cases) {
        Sandbox box;
        put(box.work, "a.txt", {'o', 'l', 'd'});
        std::vector<std::string> options = c.options;
        options.push_back("-o");
        RunResult r = box.run(archiveOf({storedMember(c.member, "new")}), options);
        EXPECT_EQ(r.status, c.status) << c.member << "\n" << describeRun(r);
        std::vector<std::string> tree = c.tree;
        tree.push_back("a.txt");
        std::sort(tree.begin(), tree.end());
        EXPECT_EQ(listTree(box.work), tree) << c.member;
        EXPECT_EQ(fileText(box.path("a.txt")), "old") << c.member;
        // Nothing beside the working directory: only the archive and the sandbox's own directories.
        std::vector<std::string> around;
        for (const std::string& path : listTree(box.root.path)) {
            if (path.rfind("box/work/", 0) != 0) around.push_back(path);
        }
        EXPECT_EQ(around, (std::vector<std::string>{"arc.zip", "box/", "box/outside/"})) << c.member;
    }
}

TEST(WindowsNames, ReservedDeviceNamesAreRefusedAsDevices) {
    const char* const names[] = {"CON", "nul", "NUL.TXT", "aux.c.d", "Com1.dat", "LPT9", "prn.", "conout$"};
    for (const char* name : names) {
        Sandbox box;
        RunResult r = box.run(archiveOf({storedMember(name, "data\n")}), {"-oU"});
        expectRun(r, 50, NO_OUTPUT, "Can't create output: " + std::string(name) + "\n");
        EXPECT_EQ(listTree(box.work), std::vector<std::string>{}) << name;
    }
}

TEST(WindowsNames, AReservedDeviceNameAsALevelIsNotADirectory) {
    Sandbox box;
    RunResult r = box.run(archiveOf({storedMember("NUL/X.TXT", "data\n")}), {"-d"});
    expectRun(r, 2, NO_OUTPUT, "nul:  exists but is not a directory\nunable to process [nul/x.txt]\n");
    EXPECT_EQ(listTree(box.work), std::vector<std::string>{});
}

TEST(WindowsNames, TrailingDotsAndSpacesAreDroppedBeforeTheNameIsUsed) {
    Sandbox box;
    // A space reaches a name only when Control-V quotes it; the mapping makes others underscores.
    RunResult r = box.run(archiveOf({storedMember("README.", "one\n"), storedMember("DOCS../NOTES..", "two\n"),
                                     storedMember("TODO\x16 .\x16 ", "three\n")}),
                          {"-d"});
    expectRun(r, 0, NO_OUTPUT, "");
    EXPECT_EQ(listTree(box.work), (std::vector<std::string>{"docs/", "docs/notes", "readme", "todo"}));
    EXPECT_EQ(fileText(box.path("readme")), "one\n");
    EXPECT_EQ(fileText(box.path("docs/notes")), "two\n");
    EXPECT_EQ(fileText(box.path("todo")), "three\n");
}

TEST(WindowsNames, AFileWithOtherHardLinksGetsANewFile) {
    Sandbox box;
    put(box.work, "a.txt", {'o', 'l', 'd'});
    ASSERT_TRUE(CreateHardLinkW(wide(box.path("b.txt")).c_str(), wide(box.path("a.txt")).c_str(), nullptr))
        << "error " << GetLastError();
    RunResult r = box.run(archiveOf({storedMember("A.TXT", "new")}), {"-o"});
    expectRun(r, 0, NO_OUTPUT, "");
    EXPECT_EQ(fileText(box.path("a.txt")), "new");
    EXPECT_EQ(fileText(box.path("b.txt")), "old");
}

TEST(WindowsNames, AReparsePointIsNeverFollowed) {
    Sandbox box;
    // A directory link at a level, and a file link under an output name, both pointing outside.
    // Wine 8 answers CreateSymbolicLinkW with success and makes nothing; there the Linux side
    // makes the links instead (tests/windows_links_check.sh, run by tools/ci-release).
    CreateSymbolicLinkW(wide(box.path("lvl")).c_str(), wide(box.outside).c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
    DWORD attributes = GetFileAttributesW(wide(box.path("lvl")).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        GTEST_SKIP() << "this system makes no symbolic link here";
    }
    RunResult r = box.run(archiveOf({storedMember("LVL/X.TXT", "data\n")}), {"-do"});
    expectRun(r, 2, NO_OUTPUT, "lvl:  exists but is not a directory\nunable to process [lvl/x.txt]\n");
    EXPECT_EQ(listTree(box.outside), std::vector<std::string>{});
}

TEST(WindowsFiles, ReadOnlyAttributeDateAndContent) {
    Sandbox box;
    ZipMember writable = storedMember("W.TXT", "line\n");
    ZipMember readOnly = storedMember("R.TXT", "line\n");
    readOnly.externalAttributes = 0x21;
    for (ZipMember* m : {&writable, &readOnly}) {
        m->time = dosTime(14, 30, 20);
        m->date = dosDate(1991, 6, 15);
    }
    RunResult r = box.run(archiveOf({writable, readOnly}), {"-a"});
    expectRun(r, 0, NO_OUTPUT, "");
    for (const char* name : {"w.txt", "r.txt"}) {
        EXPECT_EQ(fileText(box.path(name)), "line\r\n") << name;
        EXPECT_EQ(fileLocalTime(box.path(name)), "1991-06-15 14:30:20") << name;
    }
    EXPECT_FALSE(GetFileAttributesW(wide(box.path("w.txt")).c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(GetFileAttributesW(wide(box.path("r.txt")).c_str()) & FILE_ATTRIBUTE_READONLY);
}

TEST(WindowsConsole, StandardOutputGetsCrLfOnce) {
    Sandbox box;
    RunResult r = box.run(archiveOf({storedMember("T.TXT", "a\nb\r\nc\n")}), {"-p"});
    expectRun(r, 0, "a\r\nb\r\r\nc\r\n", "");
}

}  // namespace
