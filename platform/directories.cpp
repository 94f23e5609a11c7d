// SPDX-License-Identifier: MIT
// Directories on POSIX: the *at calls relative to an open directory descriptor, with
// O_NOFOLLOW and O_DIRECTORY so that a level is never entered through a link.
#include "platform/directories.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/console.h"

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

DirectoryHandle openParentDirectory(const char* path, const char** leaf) {
    DirectoryHandle dir = WORKING_DIRECTORY;
    char level[PATH_MAX];
    const char* start = path;
    for (const char* slash = strchr(start, '/'); slash != nullptr; slash = strchr(start, '/')) {
        size_t length = static_cast<size_t>(slash - start);
        if (length >= sizeof level) {
            closeDirectory(dir);
            errno = ENAMETOOLONG;
            return -1;
        }
        if (length > 0) {
            memcpy(level, start, length);
            level[length] = '\0';
            DirectoryHandle next = openDirectoryAt(dir, level);
            closeDirectory(dir);
            if (next < 0) return -1;
            dir = next;
        }
        start = slash + 1;
    }
    *leaf = start;
    return dir;
}

void closeDirectory(DirectoryHandle dir) {
    if (dir >= 0) close(dir);
}

void printErrorText(const char* path) {
    const char* text = strerror(errno);
    if (path[0] == '\0') {
        printErr("%s\n", text);
    } else {
        char shown[SHOWN_NAME_SIZE];
        printErr("%s: %s\n", shownName(path, shown), text);
    }
}
