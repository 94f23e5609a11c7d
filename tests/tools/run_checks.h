#pragma once
// SPDX-License-Identifier: MIT
// Small checks shared by the end-to-end tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/zex_runner.h"
#include "tools/zip_writer.h"

inline const std::string NO_OUTPUT;

// The banner, word for word as the README's section "Messages" quotes it (tests/documented_test.cpp
// finds it there).
inline const std::string DOCUMENTED_BANNER =
    "zex v1.1 - extracts, tests and lists old ZIP archives.  Usage: zex [-acdlopqtUVvz] archive[.zip] [pattern "
    "...]\n";

inline void put(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(writeFile(dir + "/" + name, bytes)) << name;
}

// The exit status and the exact bytes of both streams.
inline void expectRun(const RunResult& r, int status, const std::string& out, const std::string& err) {
    EXPECT_EQ(r.status, status) << describeRun(r);
    EXPECT_EQ(r.out, out) << describeRun(r);
    EXPECT_EQ(r.err, err) << describeRun(r);
}

// The arguments as a shell would show them, for failure messages.
inline std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) {
        if (!s.empty()) s += ' ';
        s.append("'").append(a).append("'");
    }
    return s;
}

// root/arc.zip is the archive; zex runs in root/box/work, beside an empty root/box/outside, so a
// test can see that nothing was made outside the working directory.
struct Sandbox {
    TempDir root;
    std::string box = root.path + "/box";
    std::string work = box + "/work";
    std::string outside = box + "/outside";
    std::string archive = root.path + "/arc.zip";

    Sandbox() {
        makeDirectory(box);
        makeDirectory(work);
        makeDirectory(outside);
    }
    RunResult run(const ZipArchive& zip, const std::vector<std::string>& options,
                  const std::vector<std::string>& patterns = {}, long long fileSizeLimit = -1,
                  const std::string& input = "") {
        EXPECT_TRUE(writeFile(archive, buildArchive(zip)));
        RunRequest request;
        request.program = zexBinary();
        request.argv0 = "zex";
        request.args = options;
        request.args.push_back("../../arc.zip");
        request.args.insert(request.args.end(), patterns.begin(), patterns.end());
        request.workDir = work;
        request.stdinText = input;
        request.fileSizeLimit = fileSizeLimit;
        return runProgram(request);
    }
    RunResult runWithInput(const ZipArchive& zip, const std::vector<std::string>& options,
                           const std::string& input = "", long long fileSizeLimit = -1) {
        return run(zip, options, {}, fileSizeLimit, input);
    }
    std::string path(const std::string& name) const { return work + "/" + name; }
};
