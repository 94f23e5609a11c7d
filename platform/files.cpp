// Files on POSIX: status queries, output files created without following links, writes with
// the text mode of the handle, and dates set from MS-DOS time and date words.
#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/text_mode.h"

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

}  // namespace

// A name with a wildcard never matches anything.
bool queryFileStatus(const char* path, FileStatus* status) {
    if (strpbrk(path, "?*") != nullptr) return false;
    struct stat st;
    if (stat(path, &st) != 0) return false;
    status->isDirectory = S_ISDIR(st.st_mode);
    status->size = static_cast<int32_t>(static_cast<uint32_t>(st.st_size));
    return true;
}

int createFileAt(DirectoryHandle dir, const char* name, unsigned mode, bool textMode) {
    mode_t permissions = (mode & 0x80) ? 0666 : 0444;
    // Not following a link, and not blocking on a FIFO without reader (which then fails at once).
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    int fd = openat(dir, name, flags, permissions);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    if (st.st_nlink > 1) {
        // Rewriting the shared file would change it under its other names too.
        close(fd);
        if (unlinkat(dir, name, 0) != 0) return -1;
        fd = openat(dir, name, flags | O_EXCL, permissions);
        if (fd < 0) return -1;
    } else if (ftruncate(fd, 0) != 0) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // An existing file keeps its old permissions; give it the member's.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, permissions & ~mask);
    setTextMode(fd, textMode);
    return fd;
}

int writeHandle(int handle, const void* data, int count) {
    if (count <= 0) return 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (isTextMode(handle)) return writeTextMode(handle, bytes, count);
    int done = 0;
    while (done < count) {
        ssize_t n = write(handle, bytes + done, static_cast<size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? done : -1;
        }
        if (n == 0) break;
        done += static_cast<int>(n);
    }
    return done;
}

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
