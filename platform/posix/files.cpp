// SPDX-License-Identifier: MIT
// Files on POSIX: status queries, output files created without following links, writes, the
// close, and last-write times set with futimens.
#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system_calls.h"
#include "platform/text_mode.h"

// A name with a wildcard never matches anything.
bool queryFileStatus(const char* path, FileStatus* status) {
    if (strpbrk(path, "?*") != nullptr) return false;
    struct stat st;
    if (stat(path, &st) != 0) return false;
    status->isDirectory = S_ISDIR(st.st_mode);
    status->size = static_cast<int64_t>(st.st_size);
    return true;
}

namespace {

// The owner/group/other bits as the umask leaves them.
mode_t lessUmask(unsigned permissions) {
    mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(permissions & 0777) & ~mask;
}

}  // namespace

int createNewFileAt(DirectoryHandle dir, const char* name, unsigned permissions, bool textMode) {
    // Not following a link, and never taking over an entry that appeared under the name meanwhile.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
    int fd = openat(dir, name, flags, lessUmask(permissions));
    if (fd < 0) return -1;
    setTextMode(fd, textMode);
    return fd;
}

// Any process that may write the directory may remove a file from it, open or not: the hidden
// replacement needs nothing more.
int createHiddenFileAt(DirectoryHandle dir, const char* name, unsigned permissions, bool textMode) {
    return createNewFileAt(dir, name, permissions, textMode);
}

bool isReplaceableFileAt(DirectoryHandle dir, const char* name) {
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
    // Opening it for writing (without truncating) tells whether the file may be written at all.
    int fd = openat(dir, name, O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return regular;
}

bool renameEntryAt(DirectoryHandle dir, const char* from, const char* to) { return renameat(dir, from, dir, to) == 0; }

void removeFileAt(DirectoryHandle dir, const char* name) { unlinkat(dir, name, 0); }

long writeSome(int fd, const uint8_t* data, size_t count) {
    for (;;) {
        ssize_t n = write(fd, data, count);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

bool failureMeansNoReader() { return errno == EPIPE; }

void closeDescriptor(int fd) { close(fd); }

void setLastWriteTime(int handle, int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    futimens(handle, times);
}
