// SPDX-License-Identifier: MIT
// Every input in tests/fuzz-regressions through the whole program: test mode, verbose list mode and
// extraction with -do. Each run must end with a documented status, without a signal or a time-out,
// and make nothing outside its working directory.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tools/run_checks.h"
#include "tools/zex_runner.h"
#include "tools/zip_writer.h"

namespace {

const std::string REGRESSIONS_DIR = std::string(ZEX_SOURCE_DIR) + "/tests/fuzz-regressions";
// The statuses a damaged archive can bring (not 4, 9 or 10, which come from the machine or the
// command line).
const std::set<int> ARCHIVE_STATUSES = {0, 1, 2, 3, 11, 50, 51};

// The regression inputs: every file in the folder but its README.
std::vector<std::string> regressionInputs() {
    std::vector<std::string> names;
    DIR* dir = opendir(REGRESSIONS_DIR.c_str());
    if (dir == nullptr) return names;
    while (struct dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && name != "README.md") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FuzzRegressions, EveryInputEndsWithADocumentedStatusAndStaysInside) {
    ASSERT_TRUE(pathExists(REGRESSIONS_DIR + "/README.md")) << REGRESSIONS_DIR;
    const std::vector<std::vector<std::string>> optionSets = {{"-t"}, {"-t", "*"}, {"-v"}, {"-do"}};
    for (const std::string& name : regressionInputs()) {
        std::vector<uint8_t> bytes = readFile(std::string(REGRESSIONS_DIR).append("/").append(name));
        for (const std::vector<std::string>& options : optionSets) {
            Sandbox box;
            ASSERT_TRUE(writeFile(box.archive, bytes));
            RunRequest request;
            request.program = zexBinary();
            request.argv0 = "zex";
            request.args = {options[0], "../../arc.zip"};
            request.args.insert(request.args.end(), options.begin() + 1, options.end());
            request.workDir = box.work;
            request.timeLimitSeconds = 20;
            RunResult r = runProgram(request);
            std::string context = name + " with " + joined(options) + "\n" + describeRun(r);
            EXPECT_TRUE(r.started) << context;
            EXPECT_FALSE(r.timedOut) << context;
            EXPECT_EQ(r.signal, 0) << context;
            EXPECT_TRUE(ARCHIVE_STATUSES.count(r.status) == 1) << context;
            for (const std::string& path : listTree(box.root.path)) {
                bool inside = path.rfind("box/work/", 0) == 0;
                bool expected = path == "arc.zip" || path == "box/" || path == "box/outside/";
                EXPECT_TRUE(inside || expected) << path << " made outside the working directory\n" << context;
            }
        }
    }
}

}  // namespace
