// SPDX-License-Identifier: MIT
// zextra's system layer on POSIX: the *at calls relative to directory descriptors, with
// O_NOFOLLOW and O_DIRECTORY so that no level and no file is reached through a symbolic link;
// O_EXCL so that a file is only ever created new; pread and pwrite at offsets; termios for a
// password read without echo.

#include "zextra/system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

std::vector<std::string> startRun(int argc, char** argv) {
    // A reader that goes away makes a write fail with EPIPE, which ends the run with its status,
    // instead of killing the process without a status of its own. A write past the file-size
    // limit likewise fails with EFBIG, so that the command names the file, removes its unfinished
    // temporary file and ends with status 4, rather than dying of SIGXFSZ and leaving it behind.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    return std::vector<std::string>(argv, argv + argc);
}

bool standardInputIsTerminal() { return isatty(STDIN_FILENO) != 0; }
bool standardErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }

bool readHiddenLine(std::string& line) {
    struct termios saved;
    bool quiet = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
        struct termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    char buffer[1024];
    bool got = std::fgets(buffer, sizeof buffer, stdin) != nullptr;
    if (quiet) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    if (!got) return false;
    line = buffer;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return true;
}

unsigned long processNumber() { return static_cast<unsigned long>(getpid()); }

unsigned processorCount() {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online < 1 ? 1u : static_cast<unsigned>(online);
}

std::string openInputFile(const std::string& path, int& fd, uint64_t& size) {
    fd = -1;
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return errno == ENOENT ? "no such file" : std::strerror(errno);
    if (S_ISDIR(status.st_mode)) return "is a directory";
    if (!S_ISREG(status.st_mode)) return "not a regular file";
    int opened = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (opened < 0) return std::strerror(errno);
    // What was opened may not be what stat saw: the name may have been swapped meanwhile.
    if (fstat(opened, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(opened);
        return "not a regular file";
    }
    fd = opened;
    size = static_cast<uint64_t>(status.st_size);
    return "";
}

long readFileAt(int fd, void* buffer, size_t size, uint64_t offset) {
    size_t done = 0;
    while (done < size) {
        ssize_t got = pread(fd, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<long>(done);
}

TargetState targetState(const std::string& path, int fd) {
    struct stat existing, input;
    if (stat(path.c_str(), &existing) != 0) return TARGET_ABSENT;
    if (fstat(fd, &input) == 0 && existing.st_dev == input.st_dev && existing.st_ino == input.st_ino) {
        return TARGET_IS_INPUT;
    }
    return TARGET_EXISTS;
}

bool isDirectoryPath(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool listDirectory(const std::string& path, std::vector<std::string>& files, std::vector<std::string>& directories) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return false;
    std::string prefix = path + (path.back() == '/' ? "" : "/");
    while (const dirent* item = readdir(dir)) {
        std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        struct stat status, target;
        if (lstat((prefix + name).c_str(), &status) != 0) continue;
        if (S_ISDIR(status.st_mode)) {
            directories.push_back(name);
        } else if (!S_ISLNK(status.st_mode) || stat((prefix + name).c_str(), &target) != 0 ||
                   !S_ISDIR(target.st_mode)) {
            files.push_back(name);
        }
    }
    closedir(dir);
    return true;
}

std::vector<std::string> expandOperands(const std::vector<std::string>& operands) { return operands; }

FILE* openReport(const std::string& path) { return std::fopen(path.c_str(), "w"); }

int createExclusive(const std::string& path) {
    return open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// Without replace the name is taken by a hard link, which never replaces a file that appeared
// under it meanwhile; the file's own temporary name then goes.
bool nameFile(const std::string& from, const std::string& to, bool replace) {
    if (replace) return rename(from.c_str(), to.c_str()) == 0;
    if (link(from.c_str(), to.c_str()) != 0) return false;
    unlink(from.c_str());
    return true;
}

void removePath(const std::string& path) { unlink(path.c_str()); }

long writeFile(int fd, const void* data, size_t size) {
    for (;;) {
        ssize_t put = write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        return static_cast<long>(put);
    }
}

bool writeFileAt(int fd, const void* data, size_t size, uint64_t offset) {
    return pwrite(fd, data, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

bool cutFile(int fd, uint64_t size) {
    return ftruncate(fd, static_cast<off_t>(size)) == 0 && lseek(fd, 0, SEEK_END) >= 0;
}

bool syncFile(int fd) { return fsync(fd) == 0; }
bool closeFile(int fd) { return close(fd) == 0; }

void setFileTime(int fd, int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    futimens(fd, times);
}

// The user's own path: its levels are made where missing, and links in it followed.
SystemDirectory openTargetDirectory(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0777);
    }
    mkdir(path.c_str(), 0777);
    return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

SystemDirectory enterLevel(SystemDirectory dir, const std::string& name, bool& refused) {
    refused = false;
    if (mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
    int inner = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0 && (errno == ELOOP || errno == ENOTDIR)) refused = true;
    return inner;
}

void closeLevel(SystemDirectory dir) {
    if (dir >= 0) close(dir);
}

void setDirectoryTime(SystemDirectory dir, int64_t seconds) { setFileTime(dir, seconds); }

std::string systemLevelName(const std::string& level, std::string& refusal) {
    refusal.clear();
    return level;
}

NameKind nameKindAt(SystemDirectory dir, const std::string& name) {
    struct stat existing;
    if (fstatat(dir, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) return NAME_ABSENT;
    if (S_ISLNK(existing.st_mode)) return NAME_LINK;
    return S_ISREG(existing.st_mode) ? NAME_FILE : NAME_OTHER;
}

int createFileAt(SystemDirectory dir, const std::string& name, unsigned permissions) {
    return openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(permissions & 0666));
}

bool renameAt(SystemDirectory dir, const std::string& from, const std::string& to) {
    return renameat(dir, from.c_str(), dir, to.c_str()) == 0;
}

void removeAt(SystemDirectory dir, const std::string& name) { unlinkat(dir, name.c_str(), 0); }

void removeEmptyDirectoryAt(SystemDirectory dir, const std::string& name) { unlinkat(dir, name.c_str(), AT_REMOVEDIR); }
