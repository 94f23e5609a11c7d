// SPDX-License-Identifier: MIT
// Files on Windows: status queries through the wide-character API; output files created new
// relative to their directory's handle (never through a reparse point, never onto a device), a
// replacement written beside the old file (open for removal by name meanwhile) and renamed over
// its name relative to the same handle; the read-only attribute; writes and the close through the
// C runtime; last-write times set with SetFileTime. Handles are C runtime descriptors in binary
// mode over the Win32 handles, so that the program above sees the same small integers as on POSIX.
#include "platform/files.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <winternl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/system_calls.h"
#include "platform/text_mode.h"
#include "platform/windows/windows_internal.h"

namespace {

constexpr ULONG SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The path that the system resolves an open file or directory to (with the "\\?\" prefix, the
// same for every handle).
std::wstring finalPath(HANDLE handle) {
    wchar_t buffer[MAX_PATH * 4];
    DWORD length = GetFinalPathNameByHandleW(handle, buffer, sizeof buffer / sizeof buffer[0], FILE_NAME_NORMALIZED);
    if (length == 0 || length >= sizeof buffer / sizeof buffer[0]) return std::wstring();
    return std::wstring(buffer, length);
}

}  // namespace

// The path the open file resolves to is the directory's own resolved path and the name.
bool isTheNameItself(HANDLE file, HANDLE directory, const std::wstring& leaf) {
    std::wstring expected = finalPath(directory);
    if (expected.empty()) return false;
    if (expected.back() != L'\\') expected += L'\\';
    expected += leaf;
    std::wstring actual = finalPath(file);
    return !actual.empty() && CompareStringOrdinal(expected.c_str(), static_cast<int>(expected.size()), actual.c_str(),
                                                   static_cast<int>(actual.size()), TRUE) == CSTR_EQUAL;
}

namespace {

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

// A new file under a name that must be free, open for writing with the sharing given, created in
// the directory that dir holds.
int createFileAt(DirectoryHandle dir, const char* name, unsigned permissions, bool textMode, ULONG sharing) {
    HANDLE root = nullptr;
    std::wstring leaf;
    bool isDevice = false;
    if (!nameInDirectory(dir, name, &root, &leaf, &isDevice)) {
        errno = isDevice ? EACCES : ENOENT;
        return -1;
    }
    // FILE_CREATE never takes over an entry that appeared under the name meanwhile, a link among
    // them; "." is the directory, never a file.
    HANDLE handle = nullptr;
    if (leaf == L"." ||
        !NT_SUCCESS(openInDirectory(root, leaf, GENERIC_WRITE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, sharing,
                                    FILE_CREATE, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &handle))) {
        if (leaf == L".") errno = EEXIST;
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
    HANDLE root = nullptr;
    std::wstring leaf;
    bool isDevice = false;
    if (!nameInDirectory(dir, name, &root, &leaf, &isDevice) || leaf == L".") return false;
    EntryFacts facts;
    if (!findEntry(root, leaf, &facts) ||
        (facts.attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
        return false;
    }
    // Opening it for writing (without truncating) tells whether the file may be written at all;
    // the open handle then shows whether the name is the file itself, the one that was listed.
    HANDLE file = nullptr;
    if (!NT_SUCCESS(openInDirectory(root, leaf, GENERIC_WRITE | FILE_READ_ATTRIBUTES, SHARE_ALL, FILE_OPEN,
                                    FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &file))) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    bool replaceable = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
                       !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
                       isListedEntry(file, facts) && isTheNameItself(file, root, leaf);
    CloseHandle(file);
    return replaceable;
}

// The file is opened under its name for the rename, and the new name is given relative to the same
// directory: the entry moves inside the directory that dir holds, over whatever is under the name.
bool renameEntryAt(DirectoryHandle dir, const char* from, const char* to) {
    HANDLE root = nullptr;
    std::wstring fromLeaf;
    std::wstring toLeaf;
    bool isDevice = false;
    if (!nameInDirectory(dir, from, &root, &fromLeaf, &isDevice) ||
        !nameInDirectory(dir, to, &root, &toLeaf, &isDevice))
        return false;
    HANDLE file = nullptr;
    if (!NT_SUCCESS(openInDirectory(root, fromLeaf, DELETE, SHARE_ALL, FILE_OPEN,
                                    FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &file))) {
        return false;
    }
    // A level name is short (the output name's 63 characters at most, a hidden name fewer).
    alignas(FILE_RENAME_INFO) unsigned char record[sizeof(FILE_RENAME_INFO) + MAX_PATH * sizeof(wchar_t)];
    const size_t nameBytes = toLeaf.size() * sizeof(wchar_t);
    if (nameBytes >= MAX_PATH * sizeof(wchar_t)) {
        CloseHandle(file);
        errno = ENAMETOOLONG;
        return false;
    }
    memset(record, 0, sizeof record);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(record);
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = root;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    memcpy(rename->FileName, toLeaf.c_str(), nameBytes);
    IO_STATUS_BLOCK io;
    const NTSTATUS status = NtSetInformationFile(file, &io, rename, static_cast<ULONG>(sizeof record),
                                                 static_cast<FILE_INFORMATION_CLASS>(FileRenameInformation));
    CloseHandle(file);
    if (!NT_SUCCESS(status)) {
        setErrnoFromNtStatus(status);
        return false;
    }
    return true;
}

// Only the program's own files are removed (a temporary file, or a new file that got nothing).
void removeFileAt(DirectoryHandle dir, const char* name) {
    HANDLE root = nullptr;
    std::wstring leaf;
    bool isDevice = false;
    if (nameInDirectory(dir, name, &root, &leaf, &isDevice) && leaf != L".") removeOwnFile(root, leaf);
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
