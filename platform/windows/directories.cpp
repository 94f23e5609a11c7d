// SPDX-License-Identifier: MIT
// Directories on Windows. A directory handle is a slot in a small table that holds the directory
// open, not shared for deletion (so that on Windows no one can rename or remove it, or put a
// junction in its place, while zex uses it); every name in it is reached relative to that handle,
// never by a path. Wine lets another process rename a directory all the same, and so a level is
// entered only once its handle is known to be the entry that the parent lists under the name
// (windows_internal.h). A reparse point (symbolic link, junction) is never entered: it is reported
// as something other than a directory, as a symbolic link is on Linux.
#include "platform/directories.h"

#include <winternl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/windows/windows_internal.h"

const DirectoryHandle WORKING_DIRECTORY = -100;

namespace {

constexpr int DIRECTORY_SLOTS = 64;

HANDLE directories[DIRECTORY_SLOTS];

// What a level may be opened for: listing it, passing through it, and the parent's part in names
// made, renamed and removed in it.
constexpr ACCESS_MASK LEVEL_ACCESS = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr ULONG LEVEL_SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The working directory as it is when a name is first looked up in it; zex never changes it, and
// holding it keeps every later name relative to the same directory.
HANDLE workingDirectory() {
    static HANDLE held = nullptr;
    if (held == nullptr) {
        HANDLE opened = CreateFileW(L".", LEVEL_ACCESS, LEVEL_SHARING | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (opened == INVALID_HANDLE_VALUE) {
            setErrnoFromWin32(GetLastError());
            return nullptr;
        }
        held = opened;
    }
    return held;
}

bool isDirectoryItself(const EntryFacts& facts) {
    return (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) && !(facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

bool nameInDirectory(DirectoryHandle dir, const char* name, HANDLE* root, std::wstring* leaf, bool* isDevice) {
    if (!safeLevelName(name, leaf, isDevice)) return false;
    // ".." never reaches here (the names are mapped without it); it would leave the directory.
    if (*leaf == L"..") return false;
    if (dir == WORKING_DIRECTORY) {
        *root = workingDirectory();
    } else if (dir >= 0 && dir < DIRECTORY_SLOTS) {
        *root = directories[dir];
    } else {
        *root = nullptr;
    }
    return *root != nullptr;
}

EntryKind queryEntryAt(DirectoryHandle dir, const char* name) {
    if (strpbrk(name, "?*") != nullptr) return ENTRY_ABSENT;
    HANDLE root = nullptr;
    std::wstring leaf;
    bool isDevice = false;
    if (!nameInDirectory(dir, name, &root, &leaf, &isDevice)) return isDevice ? ENTRY_OTHER : ENTRY_ABSENT;
    if (leaf == L".") return ENTRY_DIRECTORY;
    EntryFacts facts;
    if (!findEntry(root, leaf, &facts)) return ENTRY_ABSENT;
    if (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) return ENTRY_OTHER;
    if (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) return ENTRY_DIRECTORY;
    return (facts.attributes & FILE_ATTRIBUTE_DEVICE) ? ENTRY_OTHER : ENTRY_FILE;
}

bool entryExistsAt(DirectoryHandle dir, const char* name) {
    HANDLE root = nullptr;
    std::wstring leaf;
    bool isDevice = false;
    if (!nameInDirectory(dir, name, &root, &leaf, &isDevice)) return isDevice;
    EntryFacts facts;
    return leaf == L"." || findEntry(root, leaf, &facts);
}

// FILE_CREATE makes the directory in the held parent, or fails when the name is taken; a name
// taken by a directory (made by another run meanwhile) is that directory, a link to one is not.
bool makeDirectoryAt(DirectoryHandle dir, const char* name) {
    HANDLE root = nullptr;
    std::wstring leaf;
    bool isDevice = false;
    if (!nameInDirectory(dir, name, &root, &leaf, &isDevice)) {
        errno = isDevice ? EEXIST : ENOENT;
        return false;
    }
    if (leaf == L".") return true;
    HANDLE made = nullptr;
    const LONG status = openInDirectory(root, leaf, FILE_LIST_DIRECTORY, LEVEL_SHARING | FILE_SHARE_DELETE, FILE_CREATE,
                                        FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &made);
    if (NT_SUCCESS(status)) {
        CloseHandle(made);
        return true;
    }
    const int error = errno;
    EntryFacts facts;
    if (error == EEXIST && findEntry(root, leaf, &facts) && isDirectoryItself(facts)) return true;
    errno = error;  // for printErrorText
    return false;
}

// FILE_OPEN_REPARSE_POINT opens a link or junction itself, so that Windows shows it and it is
// refused instead of followed. Wine follows a Linux symbolic link all the same and shows the
// directory behind it: the parent's listing, compared after the open, tells. A link at the name
// when the listing is read is a reparse point there; a link put at the name before the open and
// taken away again before the listing led the open to another directory, with another
// identifier. Either way the level is "not a directory" (ENOTDIR), as a link at a level is on
// Linux; the handle kept is the directory that the name stood for.
DirectoryHandle openDirectoryAt(DirectoryHandle dir, const char* name) {
    HANDLE root = nullptr;
    std::wstring leaf;
    bool isDevice = false;
    if (!nameInDirectory(dir, name, &root, &leaf, &isDevice)) {
        errno = isDevice ? ENOTDIR : ENOENT;
        return -1;
    }
    int slot = 0;
    while (slot < DIRECTORY_SLOTS && directories[slot] != nullptr) ++slot;
    if (slot == DIRECTORY_SLOTS) {
        errno = EMFILE;
        return -1;
    }
    // "." is the directory itself: opened again through its own handle.
    const bool itself = leaf == L".";
    HANDLE handle = nullptr;
    if (!NT_SUCCESS(openInDirectory(root, itself ? std::wstring() : leaf, LEVEL_ACCESS, LEVEL_SHARING, FILE_OPEN,
                                    FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &handle))) {
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info;
    EntryFacts facts;
    if (!GetFileInformationByHandle(handle, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        (!itself && (!findEntry(root, leaf, &facts) || !isDirectoryItself(facts) || !isListedEntry(handle, facts)))) {
        CloseHandle(handle);
        errno = ENOTDIR;
        return -1;
    }
    directories[slot] = handle;
    return slot;
}

DirectoryHandle adoptDirectory(HANDLE handle) {
    int slot = 0;
    while (slot < DIRECTORY_SLOTS && directories[slot] != nullptr) ++slot;
    if (slot == DIRECTORY_SLOTS) {
        CloseHandle(handle);
        errno = EMFILE;
        return -1;
    }
    directories[slot] = handle;
    return slot;
}

void closeDirectory(DirectoryHandle dir) {
    if (dir < 0 || dir >= DIRECTORY_SLOTS || directories[dir] == nullptr) return;
    CloseHandle(directories[dir]);
    directories[dir] = nullptr;
}
