// SPDX-License-Identifier: MIT
// Files on Windows: status queries through the wide-character API; output files created new with
// CreateFileW (never through a reparse point, never onto a device), a replacement written beside
// the old file (open for removal by name meanwhile) and moved over its name with MoveFileExW; the
// read-only attribute; writes and the close through the C runtime; last-write times set with
// SetFileTime. Handles are C runtime descriptors in binary mode over the Win32 handles, so that
// the program above sees the same small integers as on POSIX.
#include "platform/files.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/system_calls.h"
#include "platform/text_mode.h"
#include "platform/windows/windows_internal.h"

namespace {

HANDLE openForWriting(const std::wstring& path, DWORD disposition, DWORD sharing) {
    return CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, sharing, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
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

namespace {

// A new file under a name that must be free, open for writing with the sharing given.
int createFileAt(DirectoryHandle dir, const char* name, unsigned permissions, bool textMode, DWORD sharing) {
    std::wstring path;
    bool isDevice = false;
    if (!pathInDirectory(dir, name, &path, &isDevice)) {
        errno = isDevice ? EACCES : ENOENT;
        return -1;
    }
    // CREATE_NEW never takes over an entry that appeared under the name meanwhile.
    HANDLE handle = openForWriting(path, CREATE_NEW, sharing);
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

}  // namespace

// A new file is shared for reading only while zex writes it.
int createNewFileAt(DirectoryHandle dir, const char* name, unsigned permissions, bool textMode) {
    return createFileAt(dir, name, permissions, textMode, FILE_SHARE_READ);
}

// The hidden replacement may also be removed by its name while it is open: a console event that
// ends the process arrives on a thread of its own and takes the file away from there, while this
// handle is still open on the main thread (process.cpp).
int createHiddenFileAt(DirectoryHandle dir, const char* name, unsigned permissions, bool textMode) {
    return createFileAt(dir, name, permissions, textMode, FILE_SHARE_READ | FILE_SHARE_DELETE);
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

long writeSome(int fd, const uint8_t* data, size_t count) {
    unsigned piece = count > 0x40000000u ? 0x40000000u : static_cast<unsigned>(count);
    return _write(fd, data, piece);
}

bool failureMeansNoReader() {
    DWORD error = GetLastError();
    return errno == EPIPE || error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA;
}

void closeDescriptor(int fd) { _close(fd); }

void setLastWriteTime(int handle, int64_t seconds) {
    long long ticks = static_cast<long long>(seconds) * 10000000LL + FILETIME_UNIX_EPOCH;
    FILETIME written;
    written.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
    written.dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(ticks) >> 32);
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(handle));
    if (file == INVALID_HANDLE_VALUE) return;
    SetFileTime(file, nullptr, &written, &written);
}
