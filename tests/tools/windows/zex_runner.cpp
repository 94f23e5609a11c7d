// SPDX-License-Identifier: MIT
// Running a program on Windows (and so under Wine) as zex_runner.h describes: CreateProcessW in the
// run's working directory, standard input, output and error through pipes served by threads of
// their own, the time limit by TerminateProcess, and the files a run left looked at through the
// wide-character API. What only POSIX has is refused plainly: a file-size limit and a reader that
// leaves early cannot be set up here, and a request for one does not start the program.
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "tools/zex_runner.h"

std::wstring wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, out.data(), length);
    out.resize(static_cast<size_t>(length - 1));
    return out;
}

namespace {

std::string narrow(const std::wstring& text) {
    if (text.empty()) return std::string();
    int length = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, out.data(), length, nullptr, nullptr);
    out.resize(static_cast<size_t>(length - 1));
    return out;
}

// One argument quoted for CommandLineToArgvW and the C runtime's parser: backslashes are literal
// except before a quote, where they are doubled.
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

void readAll(HANDLE pipe, std::string* into) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) into->append(buffer, got);
}

bool makePipe(HANDLE* read, HANDLE* write, bool childReads) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(read, write, &inherit, 0)) return false;
    // Only the child's end is inherited.
    SetHandleInformation(childReads ? *write : *read, HANDLE_FLAG_INHERIT, 0);
    return true;
}

}  // namespace

// ---- Temporary directories ----

std::string makeTempDir() {
    wchar_t base[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, base);
    if (length == 0) abort();
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        std::wstring path = std::wstring(base, length) + L"zex-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(GetTickCount() + attempt);
        if (CreateDirectoryW(path.c_str(), nullptr)) return narrow(path);
    }
    fprintf(stderr, "makeTempDir: cannot make a directory in the temporary directory\n");
    abort();
}

bool makeDirectory(const std::string& path) { return CreateDirectoryW(wide(path).c_str(), nullptr) != 0; }

bool removeTree(const std::string& path) {
    std::wstring target = wide(path);
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL | (attributes & FILE_ATTRIBUTE_DIRECTORY));
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFileW(target.c_str()) != 0;
    // A junction or directory link is removed itself, never entered.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return RemoveDirectoryW(target.c_str()) != 0;
    bool ok = true;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((target + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        std::vector<std::string> entries;
        do {
            if (wcscmp(entry.cFileName, L".") != 0 && wcscmp(entry.cFileName, L"..") != 0) {
                entries.push_back(path + "/" + narrow(entry.cFileName));
            }
        } while (FindNextFileW(find, &entry));
        FindClose(find);
        for (const std::string& name : entries) ok = removeTree(name) && ok;
    }
    return RemoveDirectoryW(target.c_str()) != 0 && ok;
}

TempDir::TempDir() : path(makeTempDir()) {}

TempDir::~TempDir() {
    if (!removeTree(path)) fprintf(stderr, "TempDir: could not remove all of %s\n", path.c_str());
}

// ---- Running a program ----

RunResult runProgram(const RunRequest& request) {
    RunResult result;
    if (request.fileSizeLimit >= 0 || request.stdoutLimit >= 0) {
        result.started = false;
        result.err = "a file-size limit and an early closing reader exist only on POSIX";
        return result;
    }
    std::wstring commandLine = quoted(wide(request.argv0.empty() ? request.program : request.argv0));
    for (const std::string& argument : request.args) commandLine += L" " + quoted(wide(argument));

    HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
    if (!makePipe(&inRead, &inWrite, true) || !makePipe(&outRead, &outWrite, false) ||
        !makePipe(&errRead, &errWrite, false)) {
        result.started = false;
        result.err = "cannot make pipes";
        return result;
    }
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process;
    std::wstring program = wide(request.program);
    std::wstring workDir = wide(request.workDir);
    // Wine, on a loaded machine, now and then gives up starting a process with ERROR_INTERNAL_ERROR
    // after waiting for it to come up. Nothing of the program has run then, so starting it again is
    // the same run; any other refusal (no such program, not an executable) is reported at once.
    BOOL started = FALSE;
    DWORD startError = 0;
    for (int attempt = 0; attempt < 4 && !started; ++attempt) {
        if (attempt > 0) Sleep(1000);
        started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                 workDir.empty() ? nullptr : workDir.c_str(), &startup, &process);
        startError = started ? 0 : GetLastError();
        if (startError != ERROR_INTERNAL_ERROR) break;
    }
    CloseHandle(inRead);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (!started) {
        CloseHandle(inWrite);
        CloseHandle(outRead);
        CloseHandle(errRead);
        result.started = false;
        result.err = "CreateProcess failed with error " + std::to_string(startError);
        return result;
    }
    std::thread outReader(readAll, outRead, &result.out);
    std::thread errReader(readAll, errRead, &result.err);
    std::thread inWriter([&] {
        DWORD written = 0;
        size_t done = 0;
        while (done < request.stdinText.size() &&
               WriteFile(inWrite, request.stdinText.data() + done, static_cast<DWORD>(request.stdinText.size() - done),
                         &written, nullptr)) {
            done += written;
        }
        if (request.closeStdin) {
            CloseHandle(inWrite);
            inWrite = nullptr;
        }
    });
    DWORD limit = request.timeLimitSeconds > 0 ? static_cast<DWORD>(request.timeLimitSeconds) * 1000 : INFINITE;
    if (WaitForSingleObject(process.hProcess, limit) == WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, 137);
        WaitForSingleObject(process.hProcess, INFINITE);
        result.timedOut = true;
    }
    inWriter.join();
    if (inWrite != nullptr) CloseHandle(inWrite);
    outReader.join();
    errReader.join();
    CloseHandle(outRead);
    CloseHandle(errRead);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result.status = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}

// ---- Looking at what a run left ----

static void collectTree(const std::string& root, const std::string& relative, std::vector<std::string>& paths) {
    std::string dirPath = relative.empty() ? root : root + "/" + relative;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((wide(dirPath) + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        std::string name = narrow(entry.cFileName);
        if (name == "." || name == "..") continue;
        std::string rel = relative.empty() ? name : relative + "/" + name;
        bool isDirectory = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                           !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
        paths.push_back(isDirectory ? rel + "/" : rel);
        if (isDirectory) collectTree(root, rel, paths);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

std::vector<std::string> listTree(const std::string& dir) {
    std::vector<std::string> paths;
    collectTree(dir, "", paths);
    std::sort(paths.begin(), paths.end());
    return paths;
}

bool pathExists(const std::string& path) { return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// Windows keeps no permission bits: the C runtime reports read and write for the owner, group and
// other alike, without write for a read-only file.
int fileMode(const std::string& path) {
    struct _stat64 st;
    if (_wstat64(wide(path).c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 0777);
}

time_t fileMtime(const std::string& path) {
    struct _stat64 st;
    if (_wstat64(wide(path).c_str(), &st) != 0) return -1;
    return static_cast<time_t>(st.st_mtime);
}

std::string fileLocalTime(const std::string& path) {
    struct _stat64 st;
    if (_wstat64(wide(path).c_str(), &st) != 0) return "";
    __time64_t seconds = st.st_mtime;
    struct tm* local = _localtime64(&seconds);
    if (local == nullptr) return "";
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local);
    return text;
}

bool temporaryFileAppears(const std::string& dir) {
    const ULONGLONG deadline = GetTickCount64() + 60000;
    while (GetTickCount64() < deadline) {
        for (const std::string& entry : listTree(dir)) {
            if (entry.rfind(".zex-", 0) != 0) continue;
            WIN32_FILE_ATTRIBUTE_DATA data;
            if (GetFileAttributesExW(wide(dir + "/" + entry).c_str(), GetFileExInfoStandard, &data) &&
                (data.nFileSizeLow != 0 || data.nFileSizeHigh != 0)) {
                return true;
            }
        }
        Sleep(5);
    }
    return false;
}
