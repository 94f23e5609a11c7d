// SPDX-License-Identifier: MIT
// Reading on POSIX: the archive opened so that only what MS-DOS could open as a file opens, and
// reads and seeks with interruptions retried; the read-ahead's positioned reads are preads.
#include "platform/read_ahead.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/system_calls.h"

// A directory is refused, and a FIFO or device never blocks the open.
int openFileForReading(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fd;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool seekTo(int fd, int64_t offset) {
    return lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

int readSome(int fd, void* buffer, int count) {
    for (;;) {
        ssize_t n = read(fd, buffer, static_cast<size_t>(count));
        if (n < 0 && errno == EINTR) continue;
        return static_cast<int>(n);
    }
}

int readAt(int fd, void* buffer, int count, int64_t offset) {
    for (;;) {
        ssize_t n = pread(fd, buffer, static_cast<size_t>(count), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        return static_cast<int>(n);
    }
}
