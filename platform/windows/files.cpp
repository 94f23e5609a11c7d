// Files on Windows: status queries through the wide-character API, output files created with
// CreateFileW (never through a reparse point, never onto a device), the read-only attribute, writes
// with zex's own text mode, and dates set with SetFileTime from MS-DOS words read as local time.
// Handles are C runtime descriptors in binary mode over the Win32 handles, so that the program
// above sees the same small integers as on POSIX.
#include "platform/files.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/text_mode.h"
#include "platform/windows/windows_directories.h"
#include "platform/windows/windows_names.h"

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
        if (!writeAll(fd, out, static_cast<size_t>(used))) return done > 0 ? done : -1;
        done += taken;
    }
    return done;
}

HANDLE openForWriting(const std::wstring& path, DWORD disposition) {
    return CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ,
                       nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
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
    status->size = static_cast<int32_t>(static_cast<uint32_t>(st.st_size));
    return true;
}

int createFileAt(DirectoryHandle dir, const char* name, unsigned mode, bool textMode) {
    std::wstring path;
    bool isDevice = false;
    if (!pathInDirectory(dir, name, &path, &isDevice)) {
        errno = isDevice ? EACCES : ENOENT;
        return -1;
    }
    HANDLE handle = openForWriting(path, OPEN_ALWAYS);
    if (handle == INVALID_HANDLE_VALUE) {
        setErrnoFromWin32(GetLastError());
        return -1;
    }
    // Only a regular file is written: a reparse point, a directory or a device is refused.
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        CloseHandle(handle);
        errno = EACCES;
        return -1;
    }
    if (info.nNumberOfLinks > 1) {
        // Rewriting the shared file would change it under its other names too.
        CloseHandle(handle);
        if (!DeleteFileW(path.c_str())) {
            setErrnoFromWin32(GetLastError());
            return -1;
        }
        handle = openForWriting(path, CREATE_NEW);
        if (handle == INVALID_HANDLE_VALUE) {
            setErrnoFromWin32(GetLastError());
            return -1;
        }
    } else if (!SetEndOfFile(handle)) {
        setErrnoFromWin32(GetLastError());
        CloseHandle(handle);
        return -1;
    }
    // Without the owner-write bit the file becomes read-only now; this handle, opened for
    // writing before, still writes.
    if (!(mode & 0x80)) {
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

int writeHandle(int handle, const void* data, int count) {
    if (count <= 0) return 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (isTextMode(handle)) return writeTextMode(handle, bytes, count);
    int done = 0;
    while (done < count) {
        int n = _write(handle, bytes + done, static_cast<unsigned>(count - done));
        if (n < 0) return done > 0 ? done : -1;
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
