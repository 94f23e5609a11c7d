// SPDX-License-Identifier: MIT
// Wildcard matching of member names: stars, question marks, classes with ranges and negation,
// escapes and octal values, case folding, the class error, and the cost of many stars.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "select/pattern_matcher.h"

namespace {

struct MatchCase {
    const char* pattern;
    std::string name;
    int expected;
};

// The name as it can be read in a failure message: bytes outside printable ASCII as \xNN.
std::string shown(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

void expectMatches(const std::vector<MatchCase>& cases, int fold) {
    for (const MatchCase& c : cases) {
        SCOPED_TRACE("pattern \"" + shown(c.pattern) + "\" against name \"" + shown(c.name) + "\"");
        EXPECT_EQ(matchPattern(c.name.c_str(), c.pattern, static_cast<int16_t>(fold)), c.expected);
    }
}

TEST(PatternMatch, StarsAndQuestionMarks) {
    expectMatches({{"*", "", 1},
                   {"*", "docs/read.txt", 1},  // a star runs across '/'
                   {"*.txt", "docs/read.txt", 1},
                   {"*.txt", "read.doc", 0},
                   {"a?c", "abc", 1},
                   {"a?c", "ac", 0},
                   {"a?c", "abcd", 0},  // the whole name must match
                   {"a*b*c", "aXbYc", 1},
                   {"a*b*c", "aXbYd", 0},
                   {"**x", "ax", 1}},
                  0);
}

TEST(PatternMatch, ClassesMatchOneCharacterOfTheirSet) {
    expectMatches({{"[a-c]x", "bx", 1},
                   {"[!a-c]x", "dx", 1},
                   {"[!a-c]x", "bx", 0},
                   {"[-a]", "-", 1},  // a '-' that opens the class stands for itself
                   {"[-a]", "a", 1},
                   {"[-a]", "b", 0},
                   {"[a-c-e]", "-", 1},
                   {"[a-c-e]", "d", 0},
                   {"[]", "a", 0},  // an empty class matches nothing
                   {"[]", "]", 0},
                   {"[!]x", "qx", 1},  // and its negation any one character
                   {"[!]x", "x", 0},
                   {"[*]", "*", 1}},
                  0);
}

TEST(PatternMatch, EscapesAndOctalValues) {
    expectMatches({{"\\*", "*", 1},
                   {"\\*", "a", 0},
                   {"\\101", "101", 1},  // octal values count inside classes only
                   {"\\101", "A", 0},
                   {"[\\101]", "A", 1},
                   {"[\\1012]", "2", 1},  // at most three digits
                   {"[\\400]x", std::string("\0x", 2), 0},
                   {"[\\7]", "\a", 1},
                   {"[a\\]]", "a]", 1},
                   {"[a\\]]", "a", 0},
                   {"[\\]]", "]", 1},
                   {"abc\\", "abc", 1},  // a '\' that ends the pattern is dropped
                   {"abc\\", "abcd", 0},
                   {"*\\**", "a*b", 1}},
                  0);
}

// Class bounds and name characters compare as signed bytes: 0x80 to 0xFF lie below 'a'.
TEST(PatternMatch, RangesOverBytesAbove127) {
    expectMatches({{"[\\200-\\377]", "\x80", 1},
                   {"[\\200-\\377]", "\xff", 1},
                   {"[\\200-\\377]", "a", 0},
                   {"[a-\\377]", "b", 0},
                   {"[a-\\377]", "\xff", 0}},
                  0);
}

// With the case-fold flag set, letters written in the pattern are folded to lower case; the bounds
// of a class are not.
TEST(PatternMatch, CaseFoldFoldsPatternLettersButNotClassBounds) {
    expectMatches({{"README.TXT", "readme.txt", 1}, {"[a-z]*", "readme.txt", 1}, {"[A-Z]*", "readme.txt", 0}}, 1);
    expectMatches({{"README.TXT", "readme.txt", 0}}, 0);
}

// A broken class that is never reached, because no name character is left for it, is no error.
TEST(PatternMatch, BrokenClassNotReachedFailsQuietly) { expectMatches({{"q[abc", "x", 0}, {"*[abc", "", 0}}, 0); }

// Patterns whose broken class is reached while a name character is left are the class error,
// which the run then ends with; a hit on an earlier member of the class does not hide it.
TEST(PatternClassError, IsReportedWhereverTheBrokenClassIsReached) {
    const char* broken[] = {"[abc", "[!", "[", "[a-]", "[a\\", "[a-", "x*[ab", "[x-z"};
    for (const char* pattern : broken) EXPECT_EQ(matchPattern("xyz", pattern, 0), MATCH_CLASS_ERROR) << pattern;
}

TEST(PatternMatchCost, ManyStarsAnswerAtOnce) {
    std::string name(1024, 'a');
    std::string pattern = std::string(30, '*');
    for (int i = 0; i < 30; ++i) pattern += "a*";
    pattern += "b";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(matchPattern(name.c_str(), pattern.c_str(), 0), 0);
    EXPECT_EQ(matchPattern(name.c_str(), (std::string(30, '*') + "b").c_str(), 0), 0);
    std::string separated;
    for (int i = 0; i < 30; ++i) separated += "*?";
    EXPECT_EQ(matchPattern(name.c_str(), (separated + "b").c_str(), 0), 0);
    EXPECT_EQ(matchPattern(name.c_str(), (separated + "a").c_str(), 0), 1);
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 2.0);
}

}  // namespace
