#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "archive/entry_reader.h"
#include "select/pattern_matcher.h"

namespace {

struct MatchCase {
    const char* pattern;
    std::string name;
    int fold;
    int expected;
};

class PatternMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(PatternMatch, GivesTheExpectedResult) {
    const MatchCase& c = GetParam();
    caseFoldFlag = static_cast<int16_t>(c.fold);
    EXPECT_EQ(matchPattern(c.name.c_str(), c.pattern), c.expected) << c.pattern << " vs " << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PatternMatch,
    ::testing::Values(
        MatchCase{"*", "", 0, 1}, MatchCase{"*", "docs/read.txt", 0, 1}, MatchCase{"*.txt", "docs/read.txt", 0, 1},
        MatchCase{"*.txt", "read.doc", 0, 0}, MatchCase{"a?c", "abc", 0, 1}, MatchCase{"a?c", "ac", 0, 0},
        MatchCase{"a?c", "abcd", 0, 0}, MatchCase{"[a-c]x", "bx", 0, 1}, MatchCase{"[!a-c]x", "dx", 0, 1},
        MatchCase{"[!a-c]x", "bx", 0, 0}, MatchCase{"[-a]", "-", 0, 1}, MatchCase{"[-a]", "a", 0, 1},
        MatchCase{"[-a]", "b", 0, 0}, MatchCase{"[a-c-e]", "-", 0, 1}, MatchCase{"[a-c-e]", "d", 0, 0},
        MatchCase{"[]", "a", 0, 0}, MatchCase{"[]", "]", 0, 0}, MatchCase{"[!]x", "qx", 0, 1},
        MatchCase{"[!]x", "x", 0, 0}, MatchCase{"\\*", "*", 0, 1}, MatchCase{"\\*", "a", 0, 0},
        MatchCase{"\\101", "101", 0, 1}, MatchCase{"\\101", "A", 0, 0}, MatchCase{"[\\101]", "A", 0, 1},
        MatchCase{"[\\1012]", "2", 0, 1}, MatchCase{"[\\400]x", std::string("\0x", 2), 0, 0},
        MatchCase{"[\\7]", "\a", 0, 1}, MatchCase{"[a\\]]", "a]", 0, 1}, MatchCase{"[a\\]]", "a", 0, 0},
        MatchCase{"[\\]]", "]", 0, 1}, MatchCase{"README.TXT", "readme.txt", 1, 1},
        MatchCase{"README.TXT", "readme.txt", 0, 0}, MatchCase{"[a-z]*", "readme.txt", 1, 1},
        MatchCase{"[A-Z]*", "readme.txt", 1, 0}, MatchCase{"[\\200-\\377]", "\x80", 0, 1},
        MatchCase{"[\\200-\\377]", "\xff", 0, 1}, MatchCase{"[\\200-\\377]", "a", 0, 0},
        MatchCase{"[a-\\377]", "b", 0, 0}, MatchCase{"[a-\\377]", "\xff", 0, 0}, MatchCase{"q[abc", "x", 0, 0},
        MatchCase{"*[abc", "", 0, 0}, MatchCase{"abc\\", "abc", 0, 1}, MatchCase{"abc\\", "abcd", 0, 0},
        MatchCase{"a*b*c", "aXbYc", 0, 1}, MatchCase{"a*b*c", "aXbYd", 0, 0}, MatchCase{"**x", "ax", 0, 1},
        MatchCase{"*\\**", "a*b", 0, 1}, MatchCase{"[*]", "*", 0, 1}));

// Patterns whose broken class is reached while a name character is left end the program.
TEST(PatternClassError, EndsTheProgramWithStatusOne) {
    const char* broken[] = {"[abc", "[!", "[", "[a-]", "[a\\", "[a-", "x*[ab"};
    for (const char* pattern : broken) {
        EXPECT_EXIT(matchPattern("xyz", pattern), ::testing::ExitedWithCode(1), "") << pattern;
    }
}

TEST(PatternMatchCost, ManyStarsAnswerAtOnce) {
    caseFoldFlag = 0;
    std::string name(1024, 'a');
    std::string pattern = std::string(30, '*');
    for (int i = 0; i < 30; ++i) pattern += "a*";
    pattern += "b";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(matchPattern(name.c_str(), pattern.c_str()), 0);
    EXPECT_EQ(matchPattern(name.c_str(), (std::string(30, '*') + "b").c_str()), 0);
    std::string separated;
    for (int i = 0; i < 30; ++i) separated += "*?";
    EXPECT_EQ(matchPattern(name.c_str(), (separated + "b").c_str()), 0);
    EXPECT_EQ(matchPattern(name.c_str(), (separated + "a").c_str()), 1);
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 2.0);
}

}  // namespace
