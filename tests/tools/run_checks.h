#pragma once
// Small checks shared by the end-to-end tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/zex_runner.h"
#include "tools/zip_writer.h"

inline const std::string NO_OUTPUT;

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
