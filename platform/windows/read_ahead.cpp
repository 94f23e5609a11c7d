// SPDX-License-Identifier: MIT
// The archive's read-ahead window on Windows, as on POSIX: positioned reads of 64 KiB (ReadFile at
// an offset) that follow a logical file position, forwards for the directory and the members,
// backwards for the end-record search.
#include "platform/read_ahead.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/windows/windows_internal.h"

namespace {

constexpr int READ_AHEAD_SIZE = 64 * 1024;
using FileOffset = long long;  // positions past 2 GiB too

// Reads up to count bytes at the offset without moving the descriptor's own position.
long pread(int fd, void* buffer, int count, FileOffset offset) {
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    OVERLAPPED at;
    memset(&at, 0, sizeof at);
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
    DWORD got = 0;
    if (ReadFile(file, buffer, static_cast<DWORD>(count), &got, &at)) return static_cast<long>(got);
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

struct ReadAhead {
    int handle = -1;
    FileOffset position = 0;     // the logical file position
    FileOffset windowStart = 0;  // file offset of window[0]
    int windowCount = 0;         // valid bytes in the window
    uint8_t window[READ_AHEAD_SIZE];
};

ReadAhead readAhead;

// Loads the window so that it holds the byte at the logical position, if the file has it.
// A read that runs backwards (the end-record search) gets a window that ends at the request.
bool loadWindow(int count) {
    ReadAhead& r = readAhead;
    FileOffset start = r.position;
    if (r.windowCount > 0 && r.position < r.windowStart && r.position + count >= r.windowStart - READ_AHEAD_SIZE) {
        start = r.position + count - READ_AHEAD_SIZE;
        if (start < 0) start = 0;
    }
    long n = pread(r.handle, r.window, READ_AHEAD_SIZE, start);
    if (n < 0) {
        r.windowCount = 0;
        return false;
    }
    r.windowStart = start;
    r.windowCount = static_cast<int>(n);
    return r.position >= r.windowStart && r.position < r.windowStart + r.windowCount;
}

}  // namespace

// Only what MS-DOS could open as a file opens: a directory is refused. The archive is shared for
// deletion too, so that a member written under the archive's own name can replace it as on POSIX
// while its old bytes stay readable through this handle.
int openForReading(const char* path) {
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
    if (readAhead.handle < 0) {
        readAhead.handle = fd;
        readAhead.position = 0;
        readAhead.windowCount = 0;
    }
    return fd;
}

bool seekHandle(int handle, int64_t offset) {
    if (handle == readAhead.handle && handle >= 0) {
        if (offset < 0) return false;
        readAhead.position = offset;
        return true;
    }
    return _lseeki64(handle, offset, SEEK_SET) == static_cast<FileOffset>(offset);
}

int readHandle(int handle, void* buffer, int count) {
    if (handle == readAhead.handle && handle >= 0) {
        ReadAhead& r = readAhead;
        uint8_t* out = static_cast<uint8_t*>(buffer);
        int done = 0;
        while (done < count) {
            bool inWindow = r.position >= r.windowStart && r.position < r.windowStart + r.windowCount;
            if (!inWindow && !loadWindow(count - done)) return done;
            int offset = static_cast<int>(r.position - r.windowStart);
            int take = r.windowCount - offset;
            if (take > count - done) take = count - done;
            memcpy(out + done, r.window + offset, static_cast<size_t>(take));
            done += take;
            r.position += take;
        }
        return done;
    }
    return _read(handle, buffer, static_cast<unsigned>(count));
}

int lendHandleBytes(int handle, int pieceSize, const uint8_t** data) {
    ReadAhead& r = readAhead;
    if (handle != r.handle || handle < 0 || pieceSize <= 0) return 0;
    FileOffset ahead = r.windowStart + r.windowCount - r.position;
    if (r.position < r.windowStart || ahead < pieceSize) {
        if (!loadWindow(pieceSize)) return 0;
        ahead = r.windowStart + r.windowCount - r.position;
    }
    int n = static_cast<int>(ahead - ahead % pieceSize);
    if (n == 0) return 0;
    *data = r.window + (r.position - r.windowStart);
    r.position += n;
    return n;
}

void closeReadHandle(int handle) {
    if (handle < 0) return;
    if (handle == readAhead.handle) {
        readAhead.handle = -1;
        readAhead.windowCount = 0;
    }
    closeHandle(handle);
}
