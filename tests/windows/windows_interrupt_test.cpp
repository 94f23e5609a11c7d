// SPDX-License-Identifier: MIT
// A run of zex.exe ended by a console event (Ctrl+C, Ctrl+Break, its console closed) in the middle
// of a member that replaces an existing file: the hidden file it was writing goes with it, the old
// file stays as it was, and the process still ends as that event ends it.
//
// Ctrl+C is sent as a user sends it, through the console that zex shares with the test. Ctrl+Break
// and the close of the console reach a process the way the console itself delivers every event: as
// a new thread of the process that starts in the system's CtrlRoutine with the event's number (Wine
// sends no Ctrl+Break through GenerateConsoleCtrlEvent, and a test cannot close the console's
// window).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tools/zex_runner.h"
#include "tools/zip_writer.h"

namespace {

// Writes the pieces at their offsets into a new file marked sparse where the file system allows
// it, so that the gaps between them take no room.
bool writeSparse(const std::string& path, const std::vector<std::pair<int64_t, std::vector<uint8_t>>>& pieces) {
    HANDLE file =
        CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD returned = 0;
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    bool ok = true;
    for (const auto& [offset, bytes] : pieces) {
        LARGE_INTEGER at;
        at.QuadPart = offset;
        DWORD written = 0;
        ok = ok && SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
             WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
             written == bytes.size();
    }
    CloseHandle(file);
    return ok;
}

// The test takes a console of its own, which the zex it starts shares: a Ctrl+C sent to it then
// reaches the two of them and no one else. The test itself lets its Ctrl+C pass by with a handler
// (not by ignoring Ctrl+C, which the zex it starts would inherit).
BOOL WINAPI passOverCtrlC(DWORD event) { return event == CTRL_C_EVENT; }

bool takeConsoleOfOwn() {
    static bool taken = false;
    if (taken) return true;
    HANDLE saved[] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE)};
    FreeConsole();
    if (!AllocConsole()) return false;
    // The test's own output still goes where it went.
    SetStdHandle(STD_INPUT_HANDLE, saved[0]);
    SetStdHandle(STD_OUTPUT_HANDLE, saved[1]);
    SetStdHandle(STD_ERROR_HANDLE, saved[2]);
    SetConsoleCtrlHandler(passOverCtrlC, TRUE);
    taken = true;
    return true;
}

// Starts zex -o on the archive in dir, attached to the test's console and in its process group.
bool startZex(const std::string& dir, const std::string& archive, PROCESS_INFORMATION* process) {
    std::wstring commandLine = L"zex -o \"" + wide(archive) + L"\"";
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    const std::wstring program = wide(zexBinary());
    const std::wstring workDir = wide(dir);
    // Wine on a loaded machine now and then gives up starting a process with an internal error,
    // before any of it has run; that start is made again (as the runner does).
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (attempt > 0) Sleep(1000);
        if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, workDir.c_str(),
                           &startup, process)) {
            return true;
        }
        if (GetLastError() != ERROR_INTERNAL_ERROR) return false;
    }
    return false;
}

// Delivers the event to the process: Ctrl+C through the console, the others as the console does.
bool deliver(DWORD event, HANDLE process) {
    if (event == CTRL_C_EVENT) return GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
    auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
    if (routine == nullptr) return false;
    HANDLE thread = CreateRemoteThread(process, nullptr, 0, routine,
                                       reinterpret_cast<void*>(static_cast<uintptr_t>(event)), 0, nullptr);
    if (thread == nullptr) return false;
    CloseHandle(thread);
    return true;
}

// Windows ends a process that a console event ends with STATUS_CONTROL_C_EXIT; Wine's own ending
// of it exits with 0. zex's own statuses are 1 to 51 and a completed run would have replaced the
// file.
bool endedByEvent(DWORD status) { return status == 0xC000013Au || status == 0; }

TEST(WindowsInterrupt, AnEventMidMemberLeavesTheOldFileAndNoHiddenOne) {
    ASSERT_TRUE(takeConsoleOfOwn());
    const struct {
        const char* what;
        DWORD event;
        uint32_t attributes;  // the member's MS-DOS attributes; 1 read-only
    } cases[] = {
        {"Ctrl+C", CTRL_C_EVENT, 0},
        {"Ctrl+Break, a read-only member", CTRL_BREAK_EVENT, 1},
        {"the console closed", CTRL_CLOSE_EVENT, 0},
    };
    for (const auto& c : cases) {
        TempDir box;
        const std::string work = box.path + "/work";
        ASSERT_TRUE(makeDirectory(work));
        ASSERT_TRUE(writeSparse(box.path + "/arc.zip", oneHugeMember("big", c.attributes))) << c.what;
        ASSERT_TRUE(writeFile(work + "/big", "the old file"));
        PROCESS_INFORMATION process;
        ASSERT_TRUE(startZex(work, box.path + "/arc.zip", &process)) << c.what << ": error " << GetLastError();
        const bool appeared = temporaryFileAppears(work);
        const bool delivered = appeared && deliver(c.event, process.hProcess);
        const DWORD error = GetLastError();
        const bool ended = WaitForSingleObject(process.hProcess, delivered ? 20000 : 0) == WAIT_OBJECT_0;
        if (!ended) {
            TerminateProcess(process.hProcess, 137);
            WaitForSingleObject(process.hProcess, INFINITE);
        }
        DWORD status = 0;
        GetExitCodeProcess(process.hProcess, &status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        ASSERT_TRUE(appeared) << c.what;
        ASSERT_TRUE(delivered) << c.what << ": error " << error;
        EXPECT_TRUE(ended) << c.what;
        EXPECT_TRUE(endedByEvent(status)) << c.what << ": status " << status;
        EXPECT_EQ(listTree(work), std::vector<std::string>{"big"}) << c.what;
        EXPECT_EQ(fileText(work + "/big"), "the old file") << c.what;
    }
}

}  // namespace
