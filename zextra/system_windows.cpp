// SPDX-License-Identifier: MIT
// zextra's system layer on Windows, over the program's own Windows layer (platform/windows/):
// names reach the Win32 API as wide characters read as UTF-8; extract's levels and files are
// opened, made, renamed and removed relative to directory handles through NtCreateFile, never
// through a reparse point (a symbolic link or a junction) and never onto a device; the standard
// streams pass bytes as they are; a password is read from the console with its echo off.
//
// Handles are C runtime descriptors over the Win32 handles, in binary mode, as in the platform.

#include "zextra/system.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/directories.h"
#include "platform/files.h"
#include "platform/system_calls.h"
#include "platform/windows/windows_internal.h"

namespace {

std::string utf8(const wchar_t* wide, int length = -1) {
    int size = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, length, out.data(), size, nullptr, nullptr);
    if (length < 0) out.pop_back();  // the NUL counted with the string
    return out;
}

HANDLE osHandle(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

bool isConsole(DWORD which) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

UINT savedConsoleOutput = 0;
void restoreConsoleOutput() { SetConsoleOutputCP(savedConsoleOutput); }

// A C runtime descriptor over an open Win32 handle; the handle is closed when none can be had.
int descriptorOf(HANDLE handle, int flags) {
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) CloseHandle(handle);
    return fd;
}

// 100-nanosecond intervals between 1601-01-01 (FILETIME) and 1970-01-01.
constexpr long long FILETIME_UNIX_EPOCH = 116444736000000000LL;

FILETIME fileTimeOf(int64_t seconds) {
    long long ticks = static_cast<long long>(seconds) * 10000000LL + FILETIME_UNIX_EPOCH;
    FILETIME when;
    when.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
    when.dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(ticks) >> 32);
    return when;
}

bool sameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION first, second;
    return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

// '*' for any run of characters, '?' for one; ASCII letters in either case.
bool wildcardMatches(const char* pattern, const char* name) {
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || (*pattern != '\0' && fold(*pattern) == fold(*name))) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

// The characters that Windows refuses in any name.
bool forbiddenInNames(char c) { return std::strchr("<>:\"|?*", c) != nullptr; }

}  // namespace

// The arguments come from the wide command line, so that a name in any script reaches the run
// whole, whatever the ANSI code page; as the names of members, they are UTF-8 from here on.
std::vector<std::string> startRun(int argc, char** argv) {
    setNameCodePage(CP_UTF8);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    if (isConsole(STD_OUTPUT_HANDLE) || isConsole(STD_ERROR_HANDLE)) {
        savedConsoleOutput = GetConsoleOutputCP();
        SetConsoleOutputCP(CP_UTF8);
        std::atexit(restoreConsoleOutput);
    }
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    for (int i = 0; i < count; ++i) arguments.push_back(utf8(wide[i]));
    LocalFree(wide);
    return arguments;
}

bool standardInputIsTerminal() { return isConsole(STD_INPUT_HANDLE); }
bool standardErrorIsTerminal() { return isConsole(STD_ERROR_HANDLE); }

bool readHiddenLine(std::string& line) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    bool quiet = GetConsoleMode(input, &saved) != 0;
    if (quiet) SetConsoleMode(input, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    char buffer[1024];
    bool got = std::fgets(buffer, sizeof buffer, stdin) != nullptr;
    if (quiet) SetConsoleMode(input, saved);
    if (!got) return false;
    line = buffer;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return true;
}

unsigned long processNumber() { return GetCurrentProcessId(); }

unsigned processorCount() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors < 1 ? 1u : static_cast<unsigned>(info.dwNumberOfProcessors);
}

std::string openInputFile(const std::string& path, int& fd, uint64_t& size) {
    fd = -1;
    std::wstring wide = widePath(path.c_str());
    if (wide.empty()) return "no such file";
    // Backup semantics open a directory too, so that it is named as one.
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // A name that Windows cannot hold (a wildcard that matched nothing, say) names no file either.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME) {
            return "no such file";
        }
        setErrnoFromWin32(error);
        return std::strerror(errno);
    }
    BY_HANDLE_FILE_INFORMATION info;
    LARGE_INTEGER length;
    std::string refusal;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)) {
        refusal = "not a regular file";
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        refusal = "is a directory";
    } else if (!GetFileSizeEx(handle, &length)) {
        refusal = "not a regular file";
    }
    if (!refusal.empty()) {
        CloseHandle(handle);
        return refusal;
    }
    fd = descriptorOf(handle, _O_RDONLY);
    if (fd < 0) return std::strerror(errno);
    size = static_cast<uint64_t>(length.QuadPart);
    return "";
}

// A read with its offset in the OVERLAPPED record: no shared position, so that the helper
// threads of convert may read at once.
long readFileAt(int fd, void* buffer, size_t size, uint64_t offset) {
    HANDLE handle = osHandle(fd);
    size_t done = 0;
    while (done < size) {
        OVERLAPPED at;
        std::memset(&at, 0, sizeof at);
        at.Offset = static_cast<DWORD>((offset + done) & 0xFFFFFFFF);
        at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        DWORD want = size - done > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size - done);
        DWORD got = 0;
        if (!ReadFile(handle, static_cast<char*>(buffer) + done, want, &got, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return static_cast<long>(done);
}

TargetState targetState(const std::string& path, int fd) {
    std::wstring wide = widePath(path.c_str());
    if (wide.empty() || GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) return TARGET_ABSENT;
    HANDLE existing =
        CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (existing == INVALID_HANDLE_VALUE) return TARGET_EXISTS;
    bool same = sameFile(existing, osHandle(fd));
    CloseHandle(existing);
    return same ? TARGET_IS_INPUT : TARGET_EXISTS;
}

bool isDirectoryPath(const std::string& path) {
    std::wstring wide = widePath(path.c_str());
    DWORD attributes = wide.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A directory that is a reparse point (a symbolic link or a junction) is passed over, as a link
// to a directory is on POSIX.
bool listDirectory(const std::string& path, std::vector<std::string>& files, std::vector<std::string>& directories) {
    std::wstring pattern = widePath(path.c_str());
    if (pattern.empty()) return false;
    if (pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    do {
        std::string name = utf8(found.cFileName);
        if (name.empty() || name == "." || name == "..") continue;
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            files.push_back(name);
        } else if (!(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            directories.push_back(name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return true;
}

// The system's own listing also matches a pattern against the short 8.3 names ("*.zip" would
// find LONGNA~1.ZIP for LONGNAME.ZIPPED): each long name is matched here again.
std::vector<std::string> expandOperands(const std::vector<std::string>& operands) {
    std::vector<std::string> out;
    for (const std::string& operand : operands) {
        size_t cut = operand.find_last_of("/\\");
        std::string directory = cut == std::string::npos ? "" : operand.substr(0, cut + 1);
        std::string pattern = operand.substr(directory.size());
        std::vector<std::string> files, directories, found;
        if (pattern.find_first_of("*?") == std::string::npos ||
            !listDirectory(directory.empty() ? "." : directory, files, directories)) {
            out.push_back(operand);
            continue;
        }
        for (const std::vector<std::string>* names : {&files, &directories}) {
            for (const std::string& name : *names) {
                if (wildcardMatches(pattern.c_str(), name.c_str())) found.push_back(directory + name);
            }
        }
        std::sort(found.begin(), found.end());
        if (found.empty()) found.push_back(operand);
        out.insert(out.end(), found.begin(), found.end());
    }
    return out;
}

FILE* openReport(const std::string& path) {
    std::wstring wide = widePath(path.c_str());
    if (wide.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    return _wfopen(wide.c_str(), L"wb");
}

// CREATE_NEW fails on any name that is taken, a link's among them.
int createExclusive(const std::string& path) {
    std::wstring wide = widePath(path.c_str());
    if (wide.empty()) {
        errno = ENOENT;
        return -1;
    }
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        setErrnoFromWin32(GetLastError());
        return -1;
    }
    return descriptorOf(handle, _O_RDWR);
}

// Without MOVEFILE_REPLACE_EXISTING the move fails on a name that is taken.
bool nameFile(const std::string& from, const std::string& to, bool replace) {
    std::wstring source = widePath(from.c_str()), target = widePath(to.c_str());
    if (source.empty() || target.empty()) {
        errno = ENOENT;
        return false;
    }
    DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExW(source.c_str(), target.c_str(), flags)) return true;
    setErrnoFromWin32(GetLastError());
    return false;
}

void removePath(const std::string& path) {
    std::wstring wide = widePath(path.c_str());
    if (!wide.empty()) DeleteFileW(wide.c_str());
}

long writeFile(int fd, const void* data, size_t size) {
    unsigned piece = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
    return _write(fd, data, piece);
}

bool writeFileAt(int fd, const void* data, size_t size, uint64_t offset) {
    long long here = _lseeki64(fd, 0, SEEK_CUR);
    if (here < 0 || _lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0) return false;
    const char* bytes = static_cast<const char*>(data);
    bool whole = true;
    while (size > 0 && whole) {
        long put = writeFile(fd, bytes, size);
        whole = put > 0;
        if (whole) {
            bytes += put;
            size -= static_cast<size_t>(put);
        }
    }
    return _lseeki64(fd, here, SEEK_SET) >= 0 && whole;
}

bool cutFile(int fd, uint64_t size) {
    return _chsize_s(fd, static_cast<long long>(size)) == 0 && _lseeki64(fd, 0, SEEK_END) >= 0;
}

bool syncFile(int fd) { return _commit(fd) == 0; }
bool closeFile(int fd) { return _close(fd) == 0; }

void setFileTime(int fd, int64_t seconds) { setLastWriteTime(fd, seconds); }

// The user's own path: its levels are made where missing, and links in it followed. The
// directory is held open, not shared for deletion, for as long as the run writes in it.
SystemDirectory openTargetDirectory(const std::string& path) {
    std::wstring wide = widePath(path.c_str());
    if (wide.empty()) {
        errno = ENOENT;
        return -1;
    }
    // Each level in turn; the drive ("C:\") and the root of a share fail to be made, harmlessly.
    for (size_t slash = wide.find(L'\\', 1); slash != std::wstring::npos; slash = wide.find(L'\\', slash + 1)) {
        CreateDirectoryW(wide.substr(0, slash).c_str(), nullptr);
    }
    CreateDirectoryW(wide.c_str(), nullptr);
    HANDLE handle =
        CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        setErrnoFromWin32(GetLastError());
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(handle);
        errno = ENOTDIR;
        return -1;
    }
    return adoptDirectory(handle);
}

// makeDirectoryAt holds a directory made meanwhile for made; a link, a file or a device under the
// name is then refused by openDirectoryAt (ENOTDIR), which never enters a reparse point.
SystemDirectory enterLevel(SystemDirectory dir, const std::string& name, bool& refused) {
    refused = false;
    if (!makeDirectoryAt(dir, name.c_str()) && errno != EEXIST) return -1;
    SystemDirectory inner = openDirectoryAt(dir, name.c_str());
    if (inner < 0 && errno == ENOTDIR) refused = true;
    return inner;
}

void closeLevel(SystemDirectory dir) { closeDirectory(dir); }

// The held handle may only list and pass through: the times are set through a handle of their
// own, opened on the directory itself (an empty name relative to it).
void setDirectoryTime(SystemDirectory dir, int64_t seconds) {
    HANDLE root = nullptr;
    std::wstring leaf;
    bool isDevice = false;
    if (!nameInDirectory(dir, ".", &root, &leaf, &isDevice)) return;
    HANDLE handle = nullptr;
    if (!NT_SUCCESS(openInDirectory(root, std::wstring(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                    FILE_DIRECTORY_FILE, &handle))) {
        return;
    }
    FILETIME when = fileTimeOf(seconds);
    SetFileTime(handle, nullptr, &when, &when);
    CloseHandle(handle);
}

std::string systemLevelName(const std::string& level, std::string& refusal) {
    refusal.clear();
    std::string out;
    for (char c : level) {
        if (forbiddenInNames(c)) {
            char shown[16];
            std::snprintf(shown, sizeof shown, "[U+%04X]", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += shown;
        } else {
            out += c;
        }
    }
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    std::wstring wide;
    bool isDevice = false;
    if (out.empty()) {
        refusal = "a name of dots and spaces only, which Windows cannot hold, skipped";
    } else if (!safeLevelName(out.c_str(), &wide, &isDevice)) {
        refusal = isDevice ? "a device's name on Windows, skipped" : "a name Windows cannot hold, skipped";
    }
    return refusal.empty() ? out : std::string();
}

// Wine shows a Linux symbolic link to a file as a plain file: a name that resolves to another
// path than its own counts as the link it is.
NameKind nameKindAt(SystemDirectory dir, const std::string& name) {
    HANDLE root = nullptr;
    std::wstring leaf;
    bool isDevice = false;
    if (!nameInDirectory(dir, name.c_str(), &root, &leaf, &isDevice)) return isDevice ? NAME_OTHER : NAME_ABSENT;
    EntryFacts facts;
    if (!findEntry(root, leaf, &facts)) return NAME_ABSENT;
    if (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) return NAME_LINK;
    if (facts.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return NAME_OTHER;
    HANDLE file = nullptr;
    if (!NT_SUCCESS(openInDirectory(root, leaf, FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                    FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &file))) {
        return NAME_OTHER;
    }
    NameKind kind = GetFileType(file) != FILE_TYPE_DISK  ? NAME_OTHER
                    : !isTheNameItself(file, root, leaf) ? NAME_LINK
                                                         : NAME_FILE;
    CloseHandle(file);
    return kind;
}

int createFileAt(SystemDirectory dir, const std::string& name, unsigned permissions) {
    return createNewFileAt(dir, name.c_str(), permissions, false);
}

namespace {

// Sets the attributes of the file under leaf (times left as they are); false when it cannot.
bool setAttributes(HANDLE root, const std::wstring& leaf, DWORD attributes) {
    HANDLE file = nullptr;
    if (!NT_SUCCESS(openInDirectory(root, leaf, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                    FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &file))) {
        return false;
    }
    FILE_BASIC_INFO basic;
    std::memset(&basic, 0, sizeof basic);
    basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    bool set = SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
    CloseHandle(file);
    return set;
}

}  // namespace

// Windows refuses to rename a file over one that has the read-only attribute, which extract gives
// files (a member that says so): the attribute is taken off the old file first, and put back when
// the rename fails, so that --overwrite always replaces such a file as on POSIX. The handle that
// does it is closed before the rename, since an open file cannot be replaced.
bool renameAt(SystemDirectory dir, const std::string& from, const std::string& to) {
    HANDLE root = nullptr;
    std::wstring leaf;
    bool isDevice = false;
    EntryFacts facts;
    bool readOnly = nameInDirectory(dir, to.c_str(), &root, &leaf, &isDevice) && findEntry(root, leaf, &facts) &&
                    (facts.attributes & FILE_ATTRIBUTE_READONLY) &&
                    !(facts.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
                    setAttributes(root, leaf, facts.attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    if (renameEntryAt(dir, from.c_str(), to.c_str())) return true;
    int error = errno;
    if (readOnly) setAttributes(root, leaf, facts.attributes);
    errno = error;
    return false;
}

void removeAt(SystemDirectory dir, const std::string& name) { removeFileAt(dir, name.c_str()); }

// A directory is opened as itself (a reparse point too, never followed) and marked for deletion,
// which the system refuses while it holds anything.
void removeEmptyDirectoryAt(SystemDirectory dir, const std::string& name) {
    HANDLE root = nullptr;
    std::wstring leaf;
    bool isDevice = false;
    if (!nameInDirectory(dir, name.c_str(), &root, &leaf, &isDevice) || leaf == L".") return;
    HANDLE handle = nullptr;
    if (!NT_SUCCESS(openInDirectory(root, leaf, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    FILE_OPEN, FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &handle))) {
        return;
    }
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(handle);
}
