// The operating-system services on POSIX: files, directories, the console in text mode, dates
// and the process status.
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int TEXT_MODE_SLOTS = 1024;
bool textModeHandle[TEXT_MODE_SLOTS];

void setTextMode(int handle, bool on) {
    if (handle >= 0 && handle < TEXT_MODE_SLOTS) textModeHandle[handle] = on;
}

bool isTextMode(int handle) { return handle >= 0 && handle < TEXT_MODE_SLOTS && textModeHandle[handle]; }

bool writeAll(int fd, const uint8_t* data, size_t count) {
    while (count > 0) {
        ssize_t n = write(fd, data, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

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

// Standard output goes through stdio's buffer in text mode.
void writeStandardOutput(const char* text, size_t length) {
    size_t start = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\n') {
            fwrite(text + start, 1, i - start, stdout);
            fputs("\r\n", stdout);
            start = i + 1;
        }
    }
    fwrite(text + start, 1, length - start, stdout);
}

void vprintTo(bool toStandardOutput, const char* format, va_list args) {
    char local[2048];
    va_list copy;
    va_copy(copy, args);
    int needed = vsnprintf(local, sizeof local, format, copy);
    va_end(copy);
    if (needed < 0) return;
    char* text = local;
    char* heap = nullptr;
    if (static_cast<size_t>(needed) >= sizeof local) {
        heap = static_cast<char*>(malloc(static_cast<size_t>(needed) + 1));
        if (heap == nullptr) return;
        vsnprintf(heap, static_cast<size_t>(needed) + 1, format, args);
        text = heap;
    }
    if (toStandardOutput) {
        writeStandardOutput(text, static_cast<size_t>(needed));
    } else {
        fflush(stdout);
        writeAll(STDERR_FILENO, reinterpret_cast<const uint8_t*>(text), static_cast<size_t>(needed));
    }
    free(heap);
}

}  // namespace

// The file-status query of either kind: a name with a wildcard never matches anything.
static bool queryStatus(const char* path, FileStatus* status, bool followLinks) {
    if (strpbrk(path, "?*") != nullptr) return false;
    struct stat st;
    if ((followLinks ? stat(path, &st) : lstat(path, &st)) != 0) return false;
    status->isDirectory = S_ISDIR(st.st_mode);
    status->size = static_cast<int32_t>(static_cast<uint32_t>(st.st_size));
    return true;
}

bool queryFileStatus(const char* path, FileStatus* status) { return queryStatus(path, status, true); }

bool queryEntryStatus(const char* path, FileStatus* status) { return queryStatus(path, status, false); }

bool pathExists(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

// The archive is read through a read-ahead window: one system call brings many of the blocks
// that the reader above asks for one at a time. The window follows a logical file position.
namespace {

constexpr int READ_AHEAD_SIZE = 64 * 1024;

struct ReadAhead {
    int handle = -1;
    off_t position = 0;     // the logical file position
    off_t windowStart = 0;  // file offset of window[0]
    int windowCount = 0;    // valid bytes in the window
    uint8_t window[READ_AHEAD_SIZE];
};

ReadAhead readAhead;

// Loads the window so that it holds the byte at the logical position, if the file has it.
// A read that runs backwards (the end-record search) gets a window that ends at the request.
bool loadWindow(int count) {
    ReadAhead& r = readAhead;
    off_t start = r.position;
    if (r.windowCount > 0 && r.position < r.windowStart && r.position + count >= r.windowStart - READ_AHEAD_SIZE) {
        start = r.position + count - READ_AHEAD_SIZE;
        if (start < 0) start = 0;
    }
    ssize_t n;
    do {
        n = pread(r.handle, r.window, READ_AHEAD_SIZE, start);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        r.windowCount = 0;
        return false;
    }
    r.windowStart = start;
    r.windowCount = static_cast<int>(n);
    return r.position >= r.windowStart && r.position < r.windowStart + r.windowCount;
}

}  // namespace

// Only what MS-DOS could open as a file opens: a directory is refused, and a FIFO or device
// never blocks the open.
int openForReading(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fd;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    setTextMode(fd, false);
    if (readAhead.handle < 0) {
        readAhead.handle = fd;
        readAhead.position = 0;
        readAhead.windowCount = 0;
    }
    return fd;
}

bool seekHandle(int handle, int32_t offset) {
    if (handle == readAhead.handle && handle >= 0) {
        if (offset < 0) return false;
        readAhead.position = offset;
        return true;
    }
    return lseek(handle, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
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
    for (;;) {
        ssize_t n = read(handle, buffer, static_cast<size_t>(count));
        if (n < 0 && errno == EINTR) continue;
        return static_cast<int>(n);
    }
}

int lendHandleBytes(int handle, int pieceSize, const uint8_t** data) {
    ReadAhead& r = readAhead;
    if (handle != r.handle || handle < 0 || pieceSize <= 0) return 0;
    off_t ahead = r.windowStart + r.windowCount - r.position;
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

int createFile(const char* path, unsigned mode, bool textMode) {
    mode_t permissions = (mode & 0x80) ? 0666 : 0444;
    // Not following a link, and not blocking on a FIFO without reader (which then fails at once).
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    int fd = open(path, flags, permissions);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    if (st.st_nlink > 1) {
        // Rewriting the shared file would change it under its other names too.
        close(fd);
        if (unlink(path) != 0) return -1;
        fd = open(path, flags | O_EXCL, permissions);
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
    if (handle == readAhead.handle) {
        readAhead.handle = -1;
        readAhead.windowCount = 0;
    }
    setTextMode(handle, false);
    close(handle);
}

int duplicateStandardOutput() {
    int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) setTextMode(fd, true);
    return fd;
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

bool makeDirectory(const char* path) {
    if (mkdir(path, 0777) == 0) return true;
    int error = errno;
    struct stat st;
    if (error == EEXIST && lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) return true;
    errno = error;  // for printErrorText
    return false;
}

void printErrorText(const char* path) {
    const char* text = strerror(errno);
    if (path[0] == '\0') {
        printErr("%s\n", text);
    } else {
        printErr("%s: %s\n", path, text);
    }
}

void printOut(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintTo(true, format, args);
    va_end(args);
}

void printErr(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintTo(false, format, args);
    va_end(args);
}

void printOutText(const char* text) { writeStandardOutput(text, strlen(text)); }

void flushStandardOutput() { fflush(stdout); }

int readInputLine(char* buffer, int maxChars) {
    int count = 0;
    while (count < maxChars) {
        int c = getchar();
        if (c == EOF) break;
        buffer[count++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buffer[count] = '\0';
    return count;
}

bool guardStandardHandles() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is fd itself: those below it are open by now.
        int opened = open("/dev/null", O_RDWR);
        if (opened != fd) {
            if (opened >= 0) close(opened);
            return false;
        }
    }
    return true;
}

void ignoreWriteSignals() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

void endProcess(int status) {
    fflush(stdout);
    exit(status);
}
