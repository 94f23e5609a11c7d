// SPDX-License-Identifier: MIT
// What Windows gives names that POSIX does not, through zex.exe as a user runs it: reserved device
// names refused as devices, trailing dots and spaces dropped before the name is used, a hard link
// replaced by a file of its own, a reparse point never followed, the read-only attribute and the
// date of an extracted file, and standard output's CR LF made once.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tools/run_checks.h"
#include "tools/zex_runner.h"
#include "tools/zip_writer.h"

namespace {

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::string fileText(const std::string& path) {
    std::vector<uint8_t> bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

ZipArchive archiveOf(const std::vector<ZipMember>& members) {
    ZipArchive zip;
    zip.members = members;
    return zip;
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

TEST(WindowsNames, TrailingDotsAreDroppedBeforeTheNameIsUsed) {
    Sandbox box;
    RunResult r =
        box.run(archiveOf({storedMember("README.", "one\n"), storedMember("DOCS../NOTES..", "two\n")}), {"-d"});
    expectRun(r, 0, NO_OUTPUT, "");
    EXPECT_EQ(listTree(box.work), (std::vector<std::string>{"docs/", "docs/notes", "readme"}));
    EXPECT_EQ(fileText(box.path("readme")), "one\n");
    EXPECT_EQ(fileText(box.path("docs/notes")), "two\n");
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
