#pragma once
// SPDX-License-Identifier: MIT
// Test names for parameterized suites, made from each case's description: "record at the very
// end" becomes RecordAtTheVeryEnd. The names stay the same from build to build, so ctest -N lists
// them and ctest -R can pick one case.

#include <gtest/gtest.h>

#include <cctype>
#include <string>

// The words of what, each begun with a capital, with everything but letters and digits dropped;
// two numbers that would run together are kept apart by '_'.
inline std::string caseNameOf(const char* what) {
    std::string name;
    bool wordStart = true;
    for (const char* p = what; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (isalnum(c) == 0) {
            wordStart = true;
            continue;
        }
        if (wordStart && isdigit(c) != 0 && !name.empty() && isdigit(static_cast<unsigned char>(name.back())) != 0) {
            name += '_';
        }
        name += static_cast<char>(wordStart ? toupper(c) : c);
        wordStart = false;
    }
    return name;
}

// The name generator for INSTANTIATE_TEST_SUITE_P over cases that carry a `what` description.
template <class Case>
std::string nameFromWhat(const ::testing::TestParamInfo<Case>& info) {
    return caseNameOf(info.param.what);
}
