// SPDX-License-Identifier: MIT
// Directories on POSIX: the *at calls relative to an open directory descriptor, with
// O_NOFOLLOW and O_DIRECTORY so that a level is never entered through a link.
#include "platform/directories.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const DirectoryHandle WORKING_DIRECTORY = AT_FDCWD;

EntryKind queryEntryAt(DirectoryHandle dir, const char* name) {
    if (strpbrk(name, "?*") != nullptr) return ENTRY_ABSENT;
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return ENTRY_ABSENT;
    if (S_ISDIR(st.st_mode)) return ENTRY_DIRECTORY;
    return S_ISREG(st.st_mode) ? ENTRY_FILE : ENTRY_OTHER;
}

bool entryExistsAt(DirectoryHandle dir, const char* name) {
    struct stat st;
    return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool makeDirectoryAt(DirectoryHandle dir, const char* name) {
    if (mkdirat(dir, name, 0777) == 0) return true;
    int error = errno;
    struct stat st;
    if (error == EEXIST && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) return true;
    errno = error;  // for printErrorText
    return false;
}

DirectoryHandle openDirectoryAt(DirectoryHandle dir, const char* name) {
    return openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
}

void closeDirectory(DirectoryHandle dir) {
    if (dir >= 0) close(dir);
}
