// SPDX-License-Identifier: MIT
// Names and paths on Windows: the ANSI-to-wide conversion and the checks that windows_internal.h
// lists; names opened, looked up and removed relative to a directory's handle through ntdll; errno
// from Win32 errors and NT statuses.
#include "platform/windows/windows_internal.h"

#include <winternl.h>

#include <cerrno>
#include <cstring>
#include <cwchar>

// Declared by the driver kit's headers only; ntdll exports it on every Windows and on Wine.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE FileHandle, HANDLE Event, PVOID ApcRoutine, PVOID ApcContext,
                                               PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation, ULONG Length,
                                               FILE_INFORMATION_CLASS FileInformationClass, BOOLEAN ReturnSingleEntry,
                                               PUNICODE_STRING FileName, BOOLEAN RestartScan);

namespace {

bool equalsIgnoringCase(const std::wstring& a, const wchar_t* b) {
    if (a.size() != wcslen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        wchar_t c = a[i];
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
        if (c != b[i]) return false;
    }
    return true;
}

// Windows reads a device name in the part before the first dot, trailing spaces ignored. The
// serial and parallel ports take a digit, and Windows counts the superscript digits one, two and
// three among digits there (COM\u00B9 is COM1); Microsoft's naming rules reserve COM0 and LPT0
// as well. The check is made on the wide form, after the code page has given each byte its
// character, so that a byte that is a superscript digit in that code page is caught.
bool isReservedDeviceName(const std::wstring& level) {
    std::wstring base = level.substr(0, level.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    static const wchar_t* const DEVICES[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* device : DEVICES) {
        if (equalsIgnoringCase(base, device)) return true;
    }
    if (base.size() == 4) {
        wchar_t digit = base[3];
        bool portDigit =
            (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
        std::wstring stem = base.substr(0, 3);
        return portDigit && (equalsIgnoringCase(stem, L"COM") || equalsIgnoringCase(stem, L"LPT"));
    }
    return false;
}

UINT nameCodePage = CP_ACP;

}  // namespace

void setNameCodePage(unsigned codePage) { nameCodePage = codePage; }

// A UTF-8 name that is no UTF-8 is refused as a whole, never given a replacement character that
// could meet another name.
std::wstring widePath(const char* path) {
    const DWORD flags = nameCodePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    int length = MultiByteToWideChar(nameCodePage, flags, path, -1, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(nameCodePage, flags, path, -1, wide.data(), length);
    wide.resize(static_cast<size_t>(length - 1));
    for (wchar_t& c : wide) {
        if (c == L'/') c = L'\\';
    }
    return wide;
}

// Trailing dots and spaces are dropped as Windows would drop them, so that the name that is checked
// is the name that is used ("." and ".." stay what they are).
bool safeLevelName(const char* name, std::wstring* out, bool* isDevice) {
    *isDevice = false;
    if (strpbrk(name, "/\\:") != nullptr) return false;
    std::string level = name;
    if (level != "." && level != "..") {
        while (!level.empty() && (level.back() == '.' || level.back() == ' ')) level.pop_back();
    }
    if (level.empty()) return false;
    *out = widePath(level.c_str());
    // No character of a double-byte code page may become a separator or a colon either.
    if (out->empty() || out->find_first_of(L"\\:") != std::wstring::npos) return false;
    if (isReservedDeviceName(*out)) {
        *isDevice = true;
        return false;
    }
    return true;
}

void setErrnoFromWin32(unsigned long error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME: errno = ENOENT; break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: errno = EACCES; break;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS: errno = EEXIST; break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
        case ERROR_DIRECTORY: errno = ENOTDIR; break;
        default: errno = EINVAL; break;
    }
}

void setErrnoFromNtStatus(LONG status) {
    DWORD error = RtlNtStatusToDosError(status);
    SetLastError(error);
    setErrnoFromWin32(error);
}

namespace {

// A counted string over the name, as the NT calls take names; a level name is short (the output
// name's 63 characters at most), far below the 32767 characters a UNICODE_STRING can count.
UNICODE_STRING countedName(const std::wstring& name) {
    UNICODE_STRING counted;
    counted.Buffer = const_cast<wchar_t*>(name.c_str());
    counted.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    counted.MaximumLength = counted.Length;
    return counted;
}

bool sameName(const wchar_t* listed, ULONG bytes, const std::wstring& leaf) {
    return CompareStringOrdinal(listed, static_cast<int>(bytes / sizeof(wchar_t)), leaf.c_str(),
                                static_cast<int>(leaf.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

LONG openInDirectory(HANDLE root, const std::wstring& leaf, ACCESS_MASK access, ULONG sharing, ULONG disposition,
                     ULONG options, HANDLE* opened) {
    *opened = nullptr;
    if (root == nullptr || leaf.size() > 32767 / sizeof(wchar_t)) {
        errno = ENOENT;
        return static_cast<LONG>(0xC0000033L);  // STATUS_OBJECT_NAME_INVALID
    }
    UNICODE_STRING name = countedName(leaf);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, root, nullptr);
    IO_STATUS_BLOCK io;
    HANDLE handle = nullptr;
    NTSTATUS status = NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                                   sharing, disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (!NT_SUCCESS(status)) {
        setErrnoFromNtStatus(status);
        return status;
    }
    *opened = handle;
    return status;
}

// The listing is read through a handle of its own, opened on the directory itself (an empty name
// relative to it), since a directory handle keeps the first name pattern it was listed with. The
// name is the pattern; a name with wildcards, or one that the system matches by its short name,
// may list other entries first, so each listed one is compared with the name.
bool findEntry(HANDLE root, const std::wstring& leaf, EntryFacts* facts) {
    HANDLE listing = nullptr;
    if (!NT_SUCCESS(openInDirectory(root, std::wstring(), FILE_LIST_DIRECTORY,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                    FILE_DIRECTORY_FILE, &listing))) {
        return false;
    }
    UNICODE_STRING pattern = countedName(leaf);
    alignas(LONGLONG) unsigned char buffer[sizeof(FILE_ID_BOTH_DIR_INFO) + (MAX_PATH + 1) * sizeof(wchar_t)];
    bool found = false;
    for (BOOLEAN restart = TRUE; !found; restart = FALSE) {
        IO_STATUS_BLOCK io;
        NTSTATUS status = NtQueryDirectoryFile(listing, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                                               static_cast<FILE_INFORMATION_CLASS>(FileIdBothDirectoryInformation),
                                               TRUE, &pattern, restart);
        if (!NT_SUCCESS(status)) break;
        const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer);
        if (sameName(entry->FileName, entry->FileNameLength, leaf) ||
            (entry->ShortNameLength > 0 &&
             sameName(entry->ShortName, static_cast<ULONG>(entry->ShortNameLength), leaf))) {
            facts->attributes = entry->FileAttributes;
            facts->fileId = entry->FileId.QuadPart;
            found = true;
        }
    }
    CloseHandle(listing);
    if (!found) errno = ENOENT;
    return found;
}

LONGLONG fileIdOf(HANDLE handle) {
    FILE_INTERNAL_INFORMATION internal;
    IO_STATUS_BLOCK io;
    if (!NT_SUCCESS(NtQueryInformationFile(handle, &io, &internal, sizeof internal,
                                           static_cast<FILE_INFORMATION_CLASS>(FileInternalInformation)))) {
        return 0;
    }
    return internal.IndexNumber.QuadPart;
}

// A file system that lists no identifiers (0) cannot be checked this way; there the levels that
// zex holds open cannot be renamed by anyone (they are not shared for deletion).
bool isListedEntry(HANDLE handle, const EntryFacts& facts) {
    return facts.fileId == 0 || fileIdOf(handle) == facts.fileId;
}

bool removeOwnFile(HANDLE root, const std::wstring& leaf) {
    HANDLE file = nullptr;
    if (!NT_SUCCESS(openInDirectory(root, leaf, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                    FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &file))) {
        return false;
    }
    // Times left at 0 stay as they are.
    FILE_BASIC_INFO basic;
    memset(&basic, 0, sizeof basic);
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    const bool removed = SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
    CloseHandle(file);
    return removed;
}
