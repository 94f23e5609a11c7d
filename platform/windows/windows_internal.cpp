// SPDX-License-Identifier: MIT
// Names and paths on Windows: the ANSI-to-wide conversion and the checks that windows_internal.h
// lists; errno from Win32 errors.
#include "platform/windows/windows_internal.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <cwchar>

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

}  // namespace

std::wstring widePath(const char* path) {
    int length = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), length);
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

std::wstring directoryOf(const std::wstring& path) {
    size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}
