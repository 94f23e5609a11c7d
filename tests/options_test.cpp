// SPDX-License-Identifier: MIT
// The option letters as flags: what each group of letters turns on, that a letter given again
// changes nothing but l's list level, and the conflicts. Long runs of one letter are here too:
// the options must not turn themselves off however often a letter is given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/run_state.h"
#include "run/options.h"
#include "tools/case_names.h"

namespace {

// The flags as letters, in a fixed order, so that a case states every flag at once.
std::string flagsOf(const RunOptions& o) {
    std::string s;
    if (o.convertText) s += 'a';
    if (o.toConsole) s += 'c';
    if (o.makeDirs) s += 'd';
    if (o.listing) s += 'l';
    if (o.listComments) s += 'C';
    if (o.overwrite) s += 'o';
    if (o.quiet) s += 'q';
    if (o.testOnly) s += 't';
    if (o.keepCase) s += 'U';
    if (o.keepVersions) s += 'V';
    if (o.commentOnly) s += 'z';
    return s;
}

RunOptions parse(const std::vector<std::string>& groups, int* archiveIndex = nullptr) {
    runOptions = RunOptions{};
    std::vector<std::string> args = {"zex"};
    args.insert(args.end(), groups.begin(), groups.end());
    args.emplace_back("archive.zip");
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    bool bannerShown = false;
    int index = parseOptions(static_cast<int>(args.size()), argv.data(), &bannerShown);
    if (archiveIndex != nullptr) *archiveIndex = index;
    EXPECT_FALSE(bannerShown);
    return runOptions;
}

struct LetterCase {
    const char* what;
    std::vector<std::string> groups;
    const char* flags;  // as flagsOf writes them; C is "member comments shown"
    bool conflict;
};

class OptionLetters : public ::testing::TestWithParam<LetterCase> {};

TEST_P(OptionLetters, SetTheirFlags) {
    const LetterCase& c = GetParam();
    int index = 0;
    RunOptions o = parse(c.groups, &index);
    EXPECT_EQ(flagsOf(o), c.flags);
    EXPECT_EQ(optionsConflict(o), c.conflict);
    EXPECT_EQ(index, static_cast<int>(c.groups.size()) + 1);  // the archive's name comes next
}

const LetterCase LETTER_CASES[] = {
    {"no option", {}, "", false},
    {"each letter alone", {"-a", "-c", "-d", "-o", "-q", "-U", "-V", "-z"}, "acdoqUVz", false},
    {"p is console output and quiet", {"-p"}, "cq", false},
    {"l lists without comments", {"-l"}, "l", false},
    {"v lists with comments", {"-v"}, "lC", false},
    {"l twice lists with comments", {"-ll"}, "lC", false},
    {"l in two groups counts twice", {"-l", "-l"}, "lC", false},
    {"l then v", {"-lv"}, "lC", false},
    {"e and x are accepted and do nothing", {"-ex"}, "", false},
    {"a letter given again changes nothing", {"-qqq", "-dd", "-tt"}, "dqt", false},
    {"p after q", {"-qp"}, "cq", false},
    {"t with l conflicts", {"-tl"}, "lt", true},
    {"t with c conflicts", {"-tc"}, "ct", true},
    {"v with p conflicts", {"-vp"}, "clCq", true},
    {"t with a conflicts", {"-ta"}, "at", true},
    {"a with l conflicts", {"-al"}, "al", true},
    {"d with o and q does not", {"-doq"}, "doq", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, OptionLetters, ::testing::ValuesIn(LETTER_CASES), nameFromWhat<LetterCase>);

// However often a letter is given, its option stays on: 65536 letters of one kind (32768 of v or
// p, which count two) would bring a 16-bit count back round to 0.
TEST(OptionLetters, ALongRunOfOneLetterKeepsItsOptionOn) {
    for (char letter : {'l', 'q', 'v', 'p', 'd'}) {
        for (size_t count : {32768u, 65536u}) {
            std::string run(count + 1, letter);
            run[0] = '-';
            RunOptions o = parse({run});
            RunOptions twice = parse({std::string{'-', letter, letter}});
            EXPECT_EQ(flagsOf(o), flagsOf(twice)) << letter << " x " << count;
            EXPECT_FALSE(flagsOf(o).empty()) << letter << " x " << count;
        }
    }
}

}  // namespace
