// SPDX-License-Identifier: MIT
// Files on Windows: status queries through the wide-character API; output files created new with
// CreateFileW (never through a reparse point, never onto a device), a replacement written beside
// the old file and moved over its name with MoveFileExW; the read-only attribute; writes with
// zex's own text mode; dates set with SetFileTime from MS-DOS words read as local time. Handles
// are C runtime descriptors in binary mode over the Win32 handles, so that the program above sees
// the same small integers as on POSIX.
#include "platform/files.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/text_mode.h"
#include "platform/windows/windows_internal.h"

namespace {

// Writes data, turning each LF into CR LF; returns the number of source bytes whose
// translation reached the descriptor.
int writeTextMode(int fd, const uint8_t* data, int count) {
    uint8_t out[4096];
    int done = 0;
    while (done < count) {
        int used = 0;
        int taken = 0;
        while (done + taken < count && used < static_cast<int>(sizeof out) - 1) {
            uint8_t b = data[done + taken];
            if (b == '\n') out[used++] = '\r';
            out[used++] = b;
            ++taken;
        }
        if (!writeAll(fd, out, static_cast<size_t>(used))) return done > 0 ? done : -1;  // writeAll noted why
        done += taken;
    }
    return done;
}

HANDLE openForWriting(const std::wstring& path, DWORD disposition) {
    return CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ,
                       nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The path that the system resolves an open file or directory to, without the "\\?\" prefix.
std::wstring finalPath(HANDLE handle) {
    wchar_t buffer[MAX_PATH * 4];
    DWORD length = GetFinalPathNameByHandleW(handle, buffer, sizeof buffer / sizeof buffer[0], FILE_NAME_NORMALIZED);
    if (length == 0 || length >= sizeof buffer / sizeof buffer[0]) return std::wstring();
    std::wstring path(buffer, length);
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
    if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
    return path;
}

// True when the open file is the name itself in its directory: the path the file resolves to is
// the directory's own resolved path and the name. A symbolic link leads elsewhere, and so does a
// link that the system does not show as a reparse point (Wine shows a Linux symbolic link to a
// file as a plain file, and resolves it here all the same).
bool isTheNameItself(HANDLE file, const std::wstring& path) {
    size_t slash = path.find_last_of(L'\\');
    std::wstring parent = slash == std::wstring::npos ? L"." : path.substr(0, slash);
    std::wstring leaf = slash == std::wstring::npos ? path : path.substr(slash + 1);
    HANDLE directory =
        CreateFileW(parent.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (directory == INVALID_HANDLE_VALUE) return false;
    std::wstring expected = finalPath(directory);
    CloseHandle(directory);
    if (expected.empty()) return false;
    if (expected.back() != L'\\') expected += L'\\';
    expected += leaf;
    std::wstring actual = finalPath(file);
    return !actual.empty() && CompareStringOrdinal(expected.c_str(), static_cast<int>(expected.size()), actual.c_str(),
                                                   static_cast<int>(actual.size()), TRUE) == CSTR_EQUAL;
}

// 100-nanosecond intervals between 1601-01-01 (FILETIME) and 1970-01-01 (time_t).
constexpr long long FILETIME_UNIX_EPOCH = 116444736000000000LL;

}  // namespace

// A name with a wildcard never matches anything.
bool queryFileStatus(const char* path, FileStatus* status) {
    if (strpbrk(path, "?*") != nullptr) return false;
    std::wstring wide = widePath(path);
    if (wide.empty()) return false;
    struct _stat64 st;
    if (_wstat64(wide.c_str(), &st) != 0) return false;
    status->isDirectory = (st.st_mode & _S_IFDIR) != 0;
    status->size = static_cast<int64_t>(st.st_size);
    return true;
}

int createNewFileAt(DirectoryHandle dir, const char* name, unsigned permissions, bool textMode) {
    std::wstring path;
    bool isDevice = false;
    if (!pathInDirectory(dir, name, &path, &isDevice)) {
        errno = isDevice ? EACCES : ENOENT;
        return -1;
    }
    // CREATE_NEW never takes over an entry that appeared under the name meanwhile.
    HANDLE handle = openForWriting(path, CREATE_NEW);
    if (handle == INVALID_HANDLE_VALUE) {
        setErrnoFromWin32(GetLastError());
        return -1;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        errno = EACCES;
        return -1;
    }
    // Without the owner-write bit the file becomes read-only now; this handle, opened for
    // writing before, still writes. Windows has no group and other bits.
    if (!(permissions & 0200)) {
        FILE_BASIC_INFO basic;
        memset(&basic, 0, sizeof basic);
        basic.FileAttributes = FILE_ATTRIBUTE_READONLY;
        SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_WRONLY);
    if (fd < 0) {
        CloseHandle(handle);
        return -1;
    }
    setTextMode(fd, textMode);
    return fd;
}

int createTemporaryFileAt(DirectoryHandle dir, unsigned permissions, bool textMode, char* temporaryName) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        ++counter;
        snprintf(temporaryName, TEMPORARY_NAME_SIZE, ".zex-%lu-%u.tmp",
                 static_cast<unsigned long>(GetCurrentProcessId()), counter);
        int fd = createNewFileAt(dir, temporaryName, permissions, textMode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool isReplaceableFileAt(DirectoryHandle dir, const char* name) {
    std::wstring path;
    bool isDevice = false;
    if (!pathInDirectory(dir, name, &path, &isDevice)) return false;
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
        return false;
    }
    // Opening it for writing (without truncating) tells whether the file may be written at all;
    // the open handle then shows whether the name is the file itself.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool replaceable = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
                       !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
                       isTheNameItself(file, path);
    CloseHandle(file);
    return replaceable;
}

bool renameEntryAt(DirectoryHandle dir, const char* from, const char* to) {
    std::wstring fromPath;
    std::wstring toPath;
    bool isDevice = false;
    if (!pathInDirectory(dir, from, &fromPath, &isDevice) || !pathInDirectory(dir, to, &toPath, &isDevice))
        return false;
    return MoveFileExW(fromPath.c_str(), toPath.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

// Only the program's own files are removed (a temporary file, or a new file that got nothing), so
// a read-only attribute it gave them is taken away first.
void removeFileAt(DirectoryHandle dir, const char* name) {
    std::wstring path;
    bool isDevice = false;
    if (!pathInDirectory(dir, name, &path, &isDevice)) return;
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
}

int writeHandle(int handle, const void* data, int count) {
    if (count <= 0) return 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (isTextMode(handle)) return writeTextMode(handle, bytes, count);
    int done = 0;
    while (done < count) {
        int n = _write(handle, bytes + done, static_cast<unsigned>(count - done));
        if (n < 0) {
            noteWriteFailure();
            return done > 0 ? done : -1;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

void closeHandle(int handle) {
    if (handle < 0) return;
    setTextMode(handle, false);
    _close(handle);
}

void setFileDateTime(int handle, uint16_t dosTime, uint16_t dosDate) {
    struct tm when;
    memset(&when, 0, sizeof when);
    when.tm_year = ((dosDate >> 9) & 0x7F) + 80;
    when.tm_mon = ((dosDate >> 5) & 0x0F) - 1;
    when.tm_mday = dosDate & 0x1F;
    when.tm_hour = (dosTime >> 11) & 0x1F;
    when.tm_min = (dosTime >> 5) & 0x3F;
    when.tm_sec = (dosTime & 0x1F) * 2;
    when.tm_isdst = -1;
    // mktime reads the fields as local time and normalises those out of range (day 0, month 13,
    // hour 31) into a real date, as on POSIX.
    __time64_t seconds = _mktime64(&when);
    if (seconds == -1) return;
    long long ticks = static_cast<long long>(seconds) * 10000000LL + FILETIME_UNIX_EPOCH;
    FILETIME written;
    written.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
    written.dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(ticks) >> 32);
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(handle));
    if (file == INVALID_HANDLE_VALUE) return;
    SetFileTime(file, nullptr, &written, &written);
}
