// SPDX-License-Identifier: MIT
// Directories: the walk to a path's parent level by level, and the error text.
#include "platform/directories.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/console.h"

DirectoryHandle openParentDirectory(const char* path, const char** leaf) {
    DirectoryHandle dir = WORKING_DIRECTORY;
    std::string level;
    const char* start = path;
    for (const char* slash = strchr(start, '/'); slash != nullptr; slash = strchr(start, '/')) {
        level.assign(start, static_cast<size_t>(slash - start));
        // A leading slash is an empty level too, so "/a/b" opens a under the working directory and
        // leaves "b" as the leaf.
        if (!level.empty()) {
            DirectoryHandle next = openDirectoryAt(dir, level.c_str());
            // The parent is closed whether or not the open succeeded, so a failed walk leaves no
            // handle behind.
            closeDirectory(dir);
            if (next < 0) return -1;
            dir = next;
        }
        start = slash + 1;
    }
    *leaf = start;
    // Still WORKING_DIRECTORY when no level was opened; *leaf points into path and is empty after
    // a trailing slash.
    return dir;
}

void printErrorText(const char* path) {
    // Read first, since the calls below may change errno.
    const char* text = strerror(errno);
    if (path[0] == '\0') {
        printErr("%s\n", text);
    } else {
        char shown[SHOWN_NAME_SIZE];
        printErr("%s: %s\n", shownName(path, shown), text);
    }
}
