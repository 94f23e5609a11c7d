// SPDX-License-Identifier: MIT
// End-to-end checks of the names under which members are written: how a stored name becomes an
// output name, the directories option d makes, the messages for names that cannot be used, and
// that no stored name, however hostile, leads zex to touch anything outside its working directory.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "tools/run_checks.h"
#include "tools/zex_runner.h"
#include "tools/zip_writer.h"

namespace {

// Builds one stored member for each name, in the order given, so expected messages can be listed
// in the same order. All members get the same host number, which decides about letter case: in the
// cases below "DOCS/READ.ME" comes out as "docs/read.me" with host 0 and unchanged with host 3.
ZipArchive archiveOfNames(const std::vector<std::string>& names, uint8_t host) {
    ZipArchive zip;
    for (const std::string& name : names) {
        ZipMember m = storedMember(name, "data");
        m.hostSystem = host;
        zip.members.push_back(m);
    }
    return zip;
}

// The name shown is the one left after the cut, not the stored one. For LONG_64 the message
// therefore holds LONG_63.
std::string truncationMessages(const std::string& cut) {
    return "warning:  filename too long--truncating.\n[ " + cut + " ]\n";
}

// The two sides of the length limit: 63 characters pass whole with status 0, and 64 are cut to
// exactly LONG_63 with status 1.
const std::string LONG_63 = std::string(63, 'n');
const std::string LONG_64 = std::string(64, 'n');
// Longer than a directory entry's name may be.
const std::string LONG_LEVEL = std::string(300, 'n');
// ".", 60 separators, then "..../f": with d the mapped name cut to 63 characters ends in "..".
const std::string CUT_TO_DOTS = std::string(".").append(60, '/').append("..../f");

// The cases fill this struct by position, so the order of the fields matters. The last two have
// defaults and can be left out, but a case that sets the host must also give existingFile, as the
// Unix case does with "".
struct NameCase {
    const char* what;
    std::vector<std::string> options;
    std::vector<std::string> names;  // stored names, each member holding "data"
    // In this table 0 means that every member was written under its full mapped name, 1 that a
    // name was cut, and 2 that a name could not be used.
    int status;
    std::string err;
    std::vector<std::string> tree;  // the working directory afterwards; files hold "data"
    // It must also appear in tree, because tree lists everything found after the run and not only
    // what zex made.
    std::string existingFile = "";  // a file holding "keep" put there before the run
    uint8_t host = 0;
};

TEST(OutputNamesMapping, StoredNamesBecomeOutputNames) {
    const NameCase cases[] = {
        {"space to underscore, directory part dropped", {}, {"docs/read me.txt"}, 0, "", {"read_me.txt"}},
        {"d makes the directory once and uses it",
         {"-d"},
         {"docs/read me.txt", "docs/other"},
         0,
         "",
         {"docs/", "docs/other", "docs/read_me.txt"}},
        {"backslash separates", {}, {"docs\\read.me"}, 0, "", {"read.me"}},
        {"backslash separates with d",
         {"-d"},
         {"docs\\sub\\read.me"},
         0,
         "",
         {"docs/", "docs/sub/", "docs/sub/read.me"}},
        {"colon drops what precedes it", {}, {"a:file.txt"}, 0, "", {"file.txt"}},
        {"colon within a later component", {"-d"}, {"dir/c:x"}, 0, "", {"dir/", "dir/x"}},
        {"drive and path with d: empty first level",
         {"-d"},
         {"c:/docs/x"},
         2,
         "No such file or directory\nUnable to process [c:/docs/x]\n",
         {}},
        {"leading separator with d", {"-d"}, {"/abs"}, 2, "No such file or directory\nUnable to process [/abs]\n", {}},
        {"leading separator without d", {}, {"/abs"}, 0, "", {"abs"}},
        {"semicolon ends the name", {}, {"file.txt;2"}, 0, "", {"file.txt"}},
        {"semicolon kept with V", {"-V"}, {"file.txt;2"}, 0, "", {"file.txt;2"}},
        {"nothing after a semicolon counts, separators included", {"-d"}, {"a;b/c"}, 0, "", {"a"}},
        {"angle span dropped", {}, {"a<b>c"}, 0, "", {"ac"}},
        {"square span dropped", {}, {"a[b]c"}, 0, "", {"ac"}},
        {"unclosed span drops the rest", {}, {"a<bc"}, 0, "", {"a"}},
        {"separator inside a span dropped with it", {"-d"}, {"d<x/y>e"}, 0, "", {"de"}},
        {"closing characters outside a span are kept", {}, {"a>b]c"}, 0, "", {"a>b]c"}},
        {"Control-V keeps a semicolon", {}, {"a\x16;b"}, 0, "", {"a;b"}},
        {"Control-V keeps span openers", {}, {"a\x16<b>\x16[c"}, 0, "", {"a<b>[c"}},
        {"Control-V keeps a space as a space", {}, {"a\x16 b"}, 0, "", {"a b"}},
        {"Control-V keeps a high byte",
         {},
         {"a\x16\xE9"
          "b"},
         0,
         "",
         {"a\xE9"
          "b"}},
        // A control character is dropped, quoted or not: no name carries ESC, BEL or a line end.
        {"Control-V drops a tab, an escape, a line end, DEL and itself",
         {},
         {"a\x16\tb\x16\x1B"
          "c\x16\n"
          "d\x16\x7F"
          "e\x16\x16"
          "f"},
         0,
         "",
         {"abcdef"}},
        {"Control-V before a slash: still a separator", {}, {"x\x16/y"}, 0, "", {"y"}},
        {"Control-V before a slash with d", {"-d"}, {"x\x16/y"}, 0, "", {"x/", "x/y"}},
        {"Control-V before a backslash and a colon", {}, {"x\x16\\y\x16:z"}, 0, "", {"z"}},
        {"control bytes, DEL and high bytes dropped",
         {},
         {"a\tb\x7F\xE9"
          "c\x01"},
         0,
         "",
         {"abc"}},
        {"name ending in a separator", {}, {"dir/"}, 2, "conversion of [dir/] failed\n", {}},
        {"name ending in a separator with d: directory made",
         {"-d"},
         {"dir/sub/"},
         2,
         "conversion of [dir/sub/] failed\n",
         {"dir/", "dir/sub/"}},
        {"63 characters kept whole", {}, {"d/" + LONG_63}, 0, "", {LONG_63}},
        {"64 characters cut to 63", {}, {LONG_64}, 1, truncationMessages(LONG_63), {LONG_63}},
        {"with d the limit covers the directories",
         {"-d"},
         {"d/" + std::string(62, 'n')},
         1,
         truncationMessages("d/" + std::string(61, 'n')),
         {"d/", "d/" + std::string(61, 'n')}},
        {"a level that exists as a file",
         {"-d"},
         {"docs/x", "docs/y/z"},
         2,
         "docs:  exists but is not a directory\nunable to process [docs/x]\n"
         "docs:  exists but is not a directory\nunable to process [docs/y/z]\n",
         {"docs"},
         "docs"},
        {"a deeper level that exists as a file",
         {"-d"},
         {"a/docs/x"},
         2,
         "a/docs:  exists but is not a directory\nunable to process [a/docs/x]\n",
         {"a/", "a/docs"},
         "a/docs"},
        {"a level that cannot be made: its path and the error text",
         {"-d"},
         {LONG_LEVEL + "/x"},
         2,
         LONG_LEVEL + ": File name too long\nUnable to process [" + LONG_LEVEL + "/x]\n",
         {}},
        // The status of a name with a wildcard is never found: the level is made, and found made.
        {"a level with a wildcard in its name", {"-d"}, {"a*/x", "a*/y"}, 0, "", {"a*/", "a*/x", "a*/y"}},
        {"two dots as a directory with d", {"-d"}, {"../x"}, 2, "Unable to process [../x]\n", {}},
        {"two dots after a made directory", {"-d"}, {"a/../x"}, 2, "Unable to process [a/../x]\n", {"a/"}},
        {"two dots dropped with the directory part", {}, {"../x"}, 0, "", {"x"}},
        {"two dots as the last component", {}, {"x/.."}, 2, "Unable to process [x/..]\n", {}},
        {"two dots as the last component with d", {"-d"}, {"a/.."}, 2, "Unable to process [a/..]\n", {"a/"}},
        {"one dot as the last component", {}, {"."}, 2, "Unable to process [.]\n", {}},
        {"cut to 63 characters right behind two dots",
         {"-d"},
         {CUT_TO_DOTS},
         2,
         "Unable to process [" + CUT_TO_DOTS + "]\n",
         {"..../"}},
        {"three dots are a name", {}, {"..."}, 0, "", {"..."}},
        {"only a span", {}, {"<x>"}, 2, "conversion of [<x>] failed\n", {}},
        {"a lone colon", {}, {":"}, 2, "conversion of [:] failed\n", {}},
        {"an empty name", {}, {""}, 2, "conversion of [] failed\n", {}},
        {"MS-DOS names folded, messages show the folded name",
         {"-d"},
         {"DOCS/READ.ME", "<X>"},
         2,
         "conversion of [<x>] failed\n",
         {"docs/", "docs/read.me"}},
        {"Unix names kept as stored", {"-d"}, {"DOCS/READ.ME"}, 0, "", {"DOCS/", "DOCS/READ.ME"}, "", 3},
        {"U keeps MS-DOS names as stored", {"-dU"}, {"DOCS/READ.ME"}, 0, "", {"DOCS/", "DOCS/READ.ME"}},
    };
    for (const NameCase& c : cases) {
        Sandbox box;
        if (!c.existingFile.empty()) {
            size_t slash = c.existingFile.rfind('/');
            if (slash != std::string::npos) mkdir((box.work + "/" + c.existingFile.substr(0, slash)).c_str(), 0755);
            ASSERT_TRUE(writeFile(box.work + "/" + c.existingFile, "keep"));
        }
        RunResult r = box.runWithInput(archiveOfNames(c.names, c.host), c.options);
        std::string context = std::string(c.what) + "\n" + describeRun(r);
        EXPECT_EQ(r.status, c.status) << context;
        EXPECT_EQ(r.out, "") << context;
        EXPECT_EQ(r.err, c.err) << context;
        std::vector<std::string> tree = c.tree;
        std::sort(tree.begin(), tree.end());
        ASSERT_EQ(listTree(box.work), tree) << context;
        for (const std::string& path : tree) {
            if (path.back() == '/') continue;
            EXPECT_EQ(textOf(readFile(box.work + "/" + path)), path == c.existingFile ? "keep" : "data")
                << context << ": " << path;
        }
        EXPECT_EQ(listTree(box.outside), std::vector<std::string>{}) << context;
    }
}

// The directories are made before the file is opened, so they stay when the file is refused
// or when its method is not supported.
TEST(OutputNamesMapping, DirectoriesStayWhenTheMemberIsNotWritten) {
    Sandbox box;
    ASSERT_EQ(mkdir((box.work + "/a").c_str(), 0755), 0);
    ASSERT_TRUE(writeFile(box.work + "/a/f", "keep"));
    // This name already exists, so it brings the question, and the answer "n" keeps the old file.
    ZipMember refused = storedMember("a/f", "data");
    ZipMember method8 = storedMember("c/d/g", "data");
    // Only the method number changes and the bytes stay plain "data". The member has to be turned
    // down by its number.
    method8.method = 8;
    ZipArchive zip;
    zip.members = {refused, method8};
    // One answer is enough, since nothing exists under c/d/g and no second question is expected.
    RunResult r = box.runWithInput(zip, {"-d"}, "n\n");
    EXPECT_EQ(r.status, 50) << describeRun(r);
    EXPECT_EQ(r.err, "a/f Exists. Replace Y/N: [Y] ") << describeRun(r);
    // The entries c/ and c/d/ without c/d/g show that the directories were made although the
    // member was not written.
    EXPECT_EQ(listTree(box.work), (std::vector<std::string>{"a/", "a/f", "c/", "c/d/"}));
    EXPECT_EQ(textOf(readFile(box.work + "/a/f")), "keep");
}

// ---- Hostile names ----

// Whatever the stored name, the run leaves the sandbox as it was outside the working directory,
// and inside it makes only plain files and directories.
TEST(OutputNamesHostile, NothingIsMadeOutsideTheWorkingDirectory) {
    const std::vector<std::string> names = {
        "@OUTSIDE@/abs",
        "../outside/up",
        "../../up2",
        "../../../up3",
        "..\\outside\\backslash",
        "c:\\..\\outside\\drive",
        "c:..\\outside\\drive2",
        "c:/x",
        "c:\\x",
        "..\x16/outside\x16/quoted",
        "\x16.\x16./outside/quoted2",
        "..\x16\\outside\x16\\quoted3",
        std::string("ok\0/../../outside/nul", 21),
        std::string("..\0/x", 5),
        "..",
        ".",
        "x/..",
        "./..",
        "a/b/../../..",
        "a/b/../../../outside/deep",
        ".../outside/dots",
        // 1025 characters: cut to 1024 on reading, then by the mapping.
        repeat("../", 341) + "xy",
        repeat("../", 339) + "outside/lo",
        // Cut to 63 characters right behind "..": the cut name would name the parent directory.
        CUT_TO_DOTS,
        std::string(".").append(61, '/').append("..../f"),
    };
    const std::vector<std::vector<std::string>> optionSets = {{}, {"-d"}, {"-o"}, {"-do"}, {"-a"}};
    for (const std::string& storedName : names) {
        for (const std::vector<std::string>& options : optionSets) {
            Sandbox box;
            std::string name = storedName;
            if (name.rfind("@OUTSIDE@", 0) == 0) name = box.outside + name.substr(9);
            ZipArchive zip;
            zip.members = {storedMember(name, "data")};
            zip.members.back().hostSystem = 3;
            // Every question is answered so as to replace.
            RunResult r = box.runWithInput(zip, options, repeat("y\n", 4));
            std::string context =
                "name [" + name + "] options " + (options.empty() ? "none" : options[0]) + "\n" + describeRun(r);
            EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 2 || r.status == 50) << context;
            EXPECT_EQ(r.out, "") << context;
            EXPECT_EQ(listTree(box.outside), std::vector<std::string>{}) << context;
            std::vector<std::string> top = listTree(box.root.path);
            std::vector<std::string> above;
            for (const std::string& path : top) {
                if (path.rfind("box/work/", 0) != 0 || path == "box/work/") above.push_back(path);
            }
            EXPECT_EQ(above, (std::vector<std::string>{"arc.zip", "box/", "box/outside/", "box/work/"})) << context;
            for (const std::string& path : listTree(box.work)) {
                struct stat st;
                ASSERT_EQ(lstat((box.work + "/" + path).c_str(), &st), 0) << context << path;
                EXPECT_TRUE(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) << context << path;
            }
        }
    }
}

}  // namespace
