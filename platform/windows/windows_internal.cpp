// SPDX-License-Identifier: MIT
// Names and paths on Windows: the ANSI-to-wide conversion and the checks that windows_internal.h
// lists; errno from Win32 errors.
#include "platform/windows/windows_internal.h"

#include <windows.h>

#include <cerrno>
#include <cstring>

namespace {

bool equalsIgnoringCase(const std::string& a, const char* b) {
    if (a.size() != strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != b[i]) return false;
    }
    return true;
}

// Windows reads a device name in the part before the first dot, trailing spaces ignored.
bool isReservedDeviceName(const std::string& level) {
    std::string base = level.substr(0, level.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    static const char* const DEVICES[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : DEVICES) {
        if (equalsIgnoringCase(base, device)) return true;
    }
    if (base.size() == 4 && base[3] >= '1' && base[3] <= '9') {
        std::string stem = base.substr(0, 3);
        return equalsIgnoringCase(stem, "COM") || equalsIgnoringCase(stem, "LPT");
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
    if (isReservedDeviceName(level)) {
        *isDevice = true;
        return false;
    }
    *out = widePath(level.c_str());
    return !out->empty();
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
