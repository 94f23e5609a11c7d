// SPDX-License-Identifier: MIT
// The console on POSIX: the terminal test, the duplicate of standard output, and whether standard
// input is a given file.
#include "platform/console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system_calls.h"

bool isTerminal(int fd) { return isatty(fd) != 0; }

int duplicateDescriptor(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 0); }

bool standardInputIsFileOf(int handle) {
    struct stat input;
    struct stat file;
    return fstat(STDIN_FILENO, &input) == 0 && fstat(handle, &file) == 0 && input.st_dev == file.st_dev &&
           input.st_ino == file.st_ino;
}
