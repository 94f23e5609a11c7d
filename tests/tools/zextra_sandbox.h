#pragma once
// SPDX-License-Identifier: MIT
// What zextra's end-to-end tests share, on Linux and under Wine alike: a fresh directory a test
// works in, zextra run there as a user runs it, an archive of members written into it, and a
// run's output cut into its lines. ZEXTRA_BINARY, the program's path, is defined by the build of
// each test program.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/zex_runner.h"
#include "tools/zip_writer.h"

struct Sandbox {
    std::string dir = makeTempDir();
    ~Sandbox() { removeTree(dir); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
};

inline RunResult zextra(const Sandbox& box, const std::vector<std::string>& args, const std::string& input = "") {
    RunRequest request;
    request.program = ZEXTRA_BINARY;
    request.args = args;
    request.workDir = box.dir;
    request.stdinText = input;
    return runProgram(request);
}

inline void writeArchive(const Sandbox& box, const std::string& name, const std::vector<ZipMember>& members) {
    ZipArchive archive;
    archive.members = members;
    ASSERT_TRUE(writeFile(box.path(name), buildArchive(archive)));
}

// The lines of a run's output, without their LF; a last line without one counts too.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> found;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        found.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return found;
}
