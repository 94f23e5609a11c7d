// SPDX-License-Identifier: MIT
// Reading on Windows: the archive opened through the wide-character API, positioned reads with
// ReadFile at an offset, and the C runtime's reads and 64-bit seeks.
#include "platform/read_ahead.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/system_calls.h"
#include "platform/windows/windows_internal.h"

// Only what MS-DOS could open as a file opens: a directory is refused. The archive is shared for
// deletion too, so that a member written under the archive's own name can replace it as on POSIX
// while its old bytes stay readable through this handle.
int openFileForReading(const char* path) {
    std::wstring wide = widePath(path);
    if (wide.empty()) return -1;
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        setErrnoFromWin32(GetLastError());
        return -1;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        return -1;
    }
    struct _stat64 st;
    if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFDIR)) {
        _close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

bool seekTo(int fd, int64_t offset) { return _lseeki64(fd, offset, SEEK_SET) == offset; }

int readSome(int fd, void* buffer, int count) { return _read(fd, buffer, static_cast<unsigned>(count)); }

// Reads without moving the descriptor's own position.
int readAt(int fd, void* buffer, int count, int64_t offset) {
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    OVERLAPPED at;
    memset(&at, 0, sizeof at);
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
    DWORD got = 0;
    if (ReadFile(file, buffer, static_cast<DWORD>(count), &got, &at)) return static_cast<int>(got);
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}
