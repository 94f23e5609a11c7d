// SPDX-License-Identifier: MIT
// The whole run extracting with -d -o into a fresh directory; afterwards everything made must
// lie inside it, and nothing may have appeared beside it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"

static std::string base;

static void removeTree(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return;
    while (dirent* e = readdir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        std::string child = path + "/" + e->d_name;
        struct stat st;
        if (lstat(child.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            removeTree(child);
            rmdir(child.c_str());
        } else {
            chmod(child.c_str(), 0600);
            unlink(child.c_str());
        }
    }
    closedir(dir);
}

// Everything under path must be a plain file or a directory (no links, nothing else).
static void checkTree(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) abort();
    while (dirent* e = readdir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        std::string child = path + "/" + e->d_name;
        struct stat st;
        if (lstat(child.c_str(), &st) != 0) abort();
        if (S_ISDIR(st.st_mode)) {
            checkTree(child);
        } else if (!S_ISREG(st.st_mode)) {
            abort();
        }
    }
    closedir(dir);
}

static int entriesIn(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) abort();
    int count = 0;
    while (dirent* e = readdir(dir)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) ++count;
    }
    closedir(dir);
    return count;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silenceStandardOutput();
    if (base.empty()) {
        char pattern[] = "/tmp/zex-fuzz-XXXXXX";
        if (mkdtemp(pattern) == nullptr) abort();
        base = pattern;
        // The parent of the working directory must stay as it is: only "work" lives there.
        if (mkdir((base + "/work").c_str(), 0700) != 0) abort();
    }
    std::string work = base + "/work";
    char previous[4096];
    if (getcwd(previous, sizeof previous) == nullptr) abort();
    int fd;
    std::string path = archiveFromBytes(data, size, &fd);
    if (chdir(work.c_str()) != 0) abort();
    runZex({"-do", path});
    if (chdir(previous) != 0) abort();
    close(fd);
    if (entriesIn(base) != 1) abort();
    checkTree(work);
    removeTree(work);
    return 0;
}
