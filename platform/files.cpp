// SPDX-License-Identifier: MIT
// Files on POSIX: status queries, output files created without following links, writes with
// the text mode of the handle, and dates set from MS-DOS time and date words.
#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/text_mode.h"

namespace {

int lastWriteError = 0;  // errno of the last write that failed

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
        if (!writeAll(fd, out, static_cast<size_t>(used))) {
            lastWriteError = errno;
            return done > 0 ? done : -1;
        }
        done += taken;
    }
    return done;
}

}  // namespace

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

int createTemporaryFileAt(DirectoryHandle dir, unsigned permissions, bool textMode, char* temporaryName) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        ++counter;
        snprintf(temporaryName, TEMPORARY_NAME_SIZE, ".zex-%ld-%u.tmp", static_cast<long>(getpid()), counter);
        int fd = createNewFileAt(dir, temporaryName, permissions, textMode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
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

int writeHandle(int handle, const void* data, int count) {
    if (count <= 0) return 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (isTextMode(handle)) return writeTextMode(handle, bytes, count);
    int done = 0;
    while (done < count) {
        ssize_t n = write(handle, bytes + done, static_cast<size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            lastWriteError = errno;
            return done > 0 ? done : -1;
        }
        if (n == 0) break;
        done += static_cast<int>(n);
    }
    return done;
}

bool lastWriteFoundNoReader() { return lastWriteError == EPIPE; }

void closeHandle(int handle) {
    if (handle < 0) return;
    setTextMode(handle, false);
    close(handle);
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
    // mktime normalises fields out of range (day 0, month 13, hour 31) into a real date.
    time_t seconds = mktime(&when);
    if (seconds == static_cast<time_t>(-1)) return;
    struct timespec times[2];
    times[0].tv_sec = seconds;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    futimens(handle, times);
}
