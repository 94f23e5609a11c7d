// SPDX-License-Identifier: MIT
// Directories on Windows. A directory handle is a slot in a small table that holds the directory
// open (without FILE_SHARE_DELETE, so that no one can rename or remove it, or put a junction in
// its place, while zex uses it) together with its path; names in it are reached as that path and
// the name. A reparse point (symbolic link, junction) is never entered: it is reported as
// something other than a directory, as a symbolic link is on Linux.
#include "platform/directories.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/windows/windows_internal.h"

const DirectoryHandle WORKING_DIRECTORY = -100;

namespace {

constexpr int DIRECTORY_SLOTS = 64;

struct OpenDirectory {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring path;  // ends with '\'
};

OpenDirectory directories[DIRECTORY_SLOTS];

}  // namespace

bool pathInDirectory(DirectoryHandle dir, const char* name, std::wstring* path, bool* isDevice) {
    std::wstring relative;
    if (!safeLevelName(name, &relative, isDevice)) return false;
    if (dir == WORKING_DIRECTORY) {
        *path = relative;
        return true;
    }
    if (dir < 0 || dir >= DIRECTORY_SLOTS || directories[dir].handle == INVALID_HANDLE_VALUE) return false;
    *path = directories[dir].path + relative;
    return true;
}

EntryKind queryEntryAt(DirectoryHandle dir, const char* name) {
    if (strpbrk(name, "?*") != nullptr) return ENTRY_ABSENT;
    std::wstring path;
    bool isDevice = false;
    if (!pathInDirectory(dir, name, &path, &isDevice)) return isDevice ? ENTRY_OTHER : ENTRY_ABSENT;
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return ENTRY_ABSENT;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return ENTRY_OTHER;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return ENTRY_DIRECTORY;
    return (attributes & FILE_ATTRIBUTE_DEVICE) ? ENTRY_OTHER : ENTRY_FILE;
}

bool entryExistsAt(DirectoryHandle dir, const char* name) {
    std::wstring path;
    bool isDevice = false;
    if (!pathInDirectory(dir, name, &path, &isDevice)) return isDevice;
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool makeDirectoryAt(DirectoryHandle dir, const char* name) {
    std::wstring path;
    bool isDevice = false;
    if (!pathInDirectory(dir, name, &path, &isDevice)) {
        errno = isDevice ? EEXIST : ENOENT;
        return false;
    }
    if (CreateDirectoryW(path.c_str(), nullptr)) return true;
    DWORD error = GetLastError();
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return true;
    }
    setErrnoFromWin32(error);
    return false;
}

DirectoryHandle openDirectoryAt(DirectoryHandle dir, const char* name) {
    std::wstring path;
    bool isDevice = false;
    if (!pathInDirectory(dir, name, &path, &isDevice)) return -1;
    int slot = 0;
    while (slot < DIRECTORY_SLOTS && directories[slot].handle != INVALID_HANDLE_VALUE) ++slot;
    if (slot == DIRECTORY_SLOTS) return -1;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link or junction itself, so that it can be seen and
    // refused instead of followed.
    HANDLE handle = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        setErrnoFromWin32(GetLastError());
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(handle);
        errno = ENOTDIR;
        return -1;
    }
    directories[slot].handle = handle;
    directories[slot].path = path + L"\\";
    return slot;
}

void closeDirectory(DirectoryHandle dir) {
    if (dir < 0 || dir >= DIRECTORY_SLOTS || directories[dir].handle == INVALID_HANDLE_VALUE) return;
    CloseHandle(directories[dir].handle);
    directories[dir].handle = INVALID_HANDLE_VALUE;
    directories[dir].path.clear();
}
