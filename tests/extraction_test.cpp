// SPDX-License-Identifier: MIT
// End-to-end checks of the extraction pass through the binary: which members are extracted and
// with which exit status, batches of 64, pattern selection, test mode and console output. Each run
// happens in a fresh working directory; the archive lies outside it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "tools/run_checks.h"
#include "tools/zex_runner.h"
#include "tools/zip_writer.h"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;  // path and bytes

// The working directory holds exactly these files with these bytes.
void expectFiles(const std::string& dir, Files expected, const std::string& context) {
    // Callers list files in whatever order suits the case, while the comparison with listTree is
    // element by element, so the expected paths are sorted first.
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> names;
    for (const auto& f : expected) names.push_back(f.first);
    // A difference in names ends this function before any contents are read, so a missing file is
    // reported once. ASSERT leaves only this function: the calling test goes on with its next
    // case.
    ASSERT_EQ(listTree(dir), names) << context;
    for (const auto& f : expected)
        EXPECT_EQ(textOf(readFile(dir + "/" + f.first)), f.second) << context << ": " << f.first;
}

// The contents are the name in angle brackets, so "a" holds "<a>". A file on disk thus shows which
// member it came from, even when it was written under another name.
ZipMember member(const std::string& name) { return storedMember(name, "<" + name + ">"); }
// The counterpart of member(), valid only where the file keeps the stored name. Where the name is
// folded or loses its directory, the cases spell out the pair by hand.
std::pair<std::string, std::string> fileOf(const std::string& name) { return {name, "<" + name + ">"}; }

// Sets only the encryption bit in the flags, replacing other flags. The data stays plain, so a
// member that was wrongly extracted would show up as an ordinary file.
ZipMember encrypted(ZipMember m) {
    m.flags = 1;
    return m;
}

// The whole 16-bit field is set, high byte included, which lets a case give the two bytes
// separately.
ZipMember needing(uint16_t version, ZipMember m) {
    m.versionNeeded = version;
    return m;
}

ZipArchive archiveOf(const std::vector<ZipMember>& members) {
    ZipArchive zip;
    zip.members = members;
    return zip;
}

// ---- The pass ----

struct PassCase {
    // Goes into the failure message in front of the run's description; it has no part in the
    // checks.
    std::string what;
    std::vector<std::string> options;
    std::vector<std::string> patterns;
    ZipArchive zip;
    int status;
    // The complete contents of the working directory after the run: a file too many fails the case
    // just as a missing one does.
    Files files;
    // The whole of standard error, compared exactly. Cases that leave it out demand silence,
    // including those with a nonzero status.
    std::string err = "";
};

// The cases are laid out by hand, one to a line or two.
// clang-format off
std::vector<PassCase> passCases() {
    std::vector<PassCase> cases;
    cases.push_back({"encrypted member passed by", {}, {}, archiveOf({member("a"), encrypted(member("b")), member("c")}), 1,
                     {fileOf("a"), fileOf("c")}});
    cases.push_back({"encrypted member passed by, with a pattern", {}, {"*"},
                     archiveOf({member("a"), encrypted(member("b")), member("c")}), 1, {fileOf("a"), fileOf("c")}});
    // The same archive is run here without a pattern and next with "*". Only the second run looks
    // at the version, so the status goes from 0 to 1 and "v" is left out.
    cases.push_back({"version 20 extracted without patterns", {}, {}, archiveOf({member("a"), needing(20, member("v"))}), 0,
                     {fileOf("a"), fileOf("v")}});
    cases.push_back({"version 20 passed by with a pattern", {}, {"*"}, archiveOf({member("a"), needing(20, member("v"))}), 1,
                     {fileOf("a")}});
    // 0x140B has low byte 11 and is accepted; 0x010C has low byte 12 and is passed by. Compared as
    // whole numbers, 0x140B would be the larger, so the result would be the other way round.
    cases.push_back({"only the low byte of the version counts", {}, {"*"},
                     archiveOf({needing(0x140B, member("high")), needing(0x010C, member("low"))}), 1, {fileOf("high")}});
    // "x" needs version 20 but matches neither pattern, so it must not raise the status. The
    // pattern "c", which selects nothing, must not raise it either.
    cases.push_back({"an entry matching no pattern gives no status", {}, {"b", "c"},
                     archiveOf({member("a"), needing(20, member("x")), member("b")}), 0, {fileOf("b")}});

    // One archive serves three cases. Each push_back copies it, so changing the offset afterwards
    // leaves the earlier cases as they were.
    ZipArchive badOffset = archiveOf({member("a"), member("b"), member("c")});
    badOffset.members[1].localOffset = 1;
    cases.push_back({"local header offset at no signature", {}, {}, badOffset, 3, {fileOf("a"), fileOf("c")}});
    badOffset.members[1].localOffset = 0x7FFFFF00;
    cases.push_back({"local header offset past the end", {}, {}, badOffset, 3, {fileOf("a"), fileOf("c")}});
    // All bits set is -1 when the field is read as a signed 32-bit number.
    badOffset.members[1].localOffset = 0xFFFFFFFF;
    cases.push_back({"negative local header offset", {}, {}, badOffset, 3, {fileOf("a"), fileOf("c")}});

    // The last four bytes of the archive are a local signature with no header behind it.
    ZipArchive cutLocal = archiveOf({member("a"), member("b"), member("c")});
    cutLocal.trailer = bytesOf("PK\x03\x04");
    // The trailer must be set before this build, since its four bytes count in the size. Changing
    // the offset afterwards does not move anything, as the field has a fixed width. The signature
    // is found here, so the status is 51 for the short header and not 3.
    cutLocal.members[1].localOffset = static_cast<uint32_t>(buildArchive(cutLocal).size() - 4);
    cases.push_back({"local header cut off by the archive's end", {}, {}, cutLocal, 51, {fileOf("a"), fileOf("c")}});

    // Contents are built from the central names before the local names are set, so each expected
    // pair joins a local name with central contents. Host 3 in the central entry keeps "LOCAL.UNX"
    // in capitals; the other two are folded to small letters.
    ZipArchive names = archiveOf({member("central.txt"), member("CENTRAL.DOS"), member("CENTRAL.UNX")});
    names.members[0].localName = "local.txt";
    names.members[1].localName = "LOCAL.DOS";
    names.members[2].localName = "LOCAL.UNX";
    names.members[2].hostSystem = 3;
    cases.push_back({"the local name is used, folded by the central entry's host", {}, {}, names, 0,
                     {{"local.txt", "<central.txt>"}, {"local.dos", "<CENTRAL.DOS>"}, {"LOCAL.UNX", "<CENTRAL.UNX>"}}});

    ZipArchive extra = archiveOf({member("a")});
    // The two lengths differ on purpose, 10 bytes locally and 2 centrally. With the central length
    // the data would start 8 bytes early, and the file would hold "234" in place of "<a>".
    extra.members[0].extra = "0123456789";
    extra.members[0].centralExtra = "xy";
    cases.push_back({"the local extra field's length places the data", {}, {}, extra, 0, {fileOf("a")}});

    ZipArchive sizes = archiveOf({member("a")});
    // The data "<a>" has three bytes; a local size of 2 yields "<a", whose CRC no longer matches,
    // hence the warning status.
    sizes.members[0].localCompressedSize = 2;
    cases.push_back({"the local compressed size bounds the data; the CRC tells", {}, {}, sizes, 1, {{"a", "<a"}}});

    // A wrong total is treated differently by direction: too small gives 1 and drops the surplus
    // entry "b", too large gives 3 but still extracts both members.
    ZipArchive surplus = archiveOf({member("a"), member("b")});
    surplus.totalEntries = 1;
    cases.push_back({"more entries than the total: surplus not looked at", {}, {}, surplus, 1, {fileOf("a")}});
    ZipArchive missing = archiveOf({member("a"), member("b")});
    missing.totalEntries = 3;
    cases.push_back({"fewer entries than the total: collected members still extracted", {}, {}, missing, 3,
                     {fileOf("a"), fileOf("b")}});
    ZipArchive none = archiveOf({member("a")});
    // Differs from the empty archive below only in that an entry is present: that alone turns
    // status 0 into 1.
    none.totalEntries = 0;
    cases.push_back({"a total of 0 with an entry in front of the end record", {}, {}, none, 1, {}});
    cases.push_back({"an archive with no entries", {}, {}, ZipArchive{}, 0, {}});

    // One character over the limit of 1024. The name is cut to 1024 twice and then to 63 for the
    // file, giving three warnings. The contents are data and keep all 1025 capital letters.
    ZipArchive truncatedName = archiveOf({member(std::string(1025, 'L'))});
    cases.push_back({"stored name over 1024 characters", {}, {}, truncatedName, 1, {{std::string(63, 'l'), "<" + std::string(1025, 'L') + ">"}},
                     "warning:  filename too long--truncating.\n[ " + std::string(1024, 'l') +
                         " ]\n"  // the central name, while collecting
                         "warning:  filename too long--truncating.\n[ " + std::string(1024, 'l') +
                         " ]\n"  // the local name, at the visit
                         "warning:  filename too long--truncating.\n[ " + std::string(63, 'l') + " ]\n"});
    return cases;
}
// clang-format on

TEST(ExtractionPass, EachCaseWritesItsFilesAndGivesItsStatus) {
    for (const PassCase& c : passCases()) {
        // A new sandbox for each case, so files left by one case cannot satisfy or spoil the next.
        Sandbox box;
        RunResult r = box.run(c.zip, c.options, c.patterns);
        std::string context = c.what + "\n" + describeRun(r);
        EXPECT_EQ(r.status, c.status) << context;
        EXPECT_EQ(r.out, "") << context;
        EXPECT_EQ(r.err, c.err) << context;
        expectFiles(box.work, c.files, context);
    }
}

// A CRC mismatch is only a warning: the file is complete and dated all the same.
TEST(ExtractionPass, CrcMismatchStillWritesAndDatesTheFile) {
    Sandbox box;
    ZipMember m = storedMember("f", "content");
    m.localCrc32 = m.crc32 ^ 1;  // the central copy is right; the local one decides
    // The second member shows that the pass goes on after the mismatch.
    RunResult r = box.run(archiveOf({m, member("g")}), {});
    EXPECT_EQ(r.status, 1) << describeRun(r);
    EXPECT_EQ(r.err, "");
    expectFiles(box.work, {{"f", "content"}, fileOf("g")}, describeRun(r));
    EXPECT_EQ(fileLocalTime(box.work + "/f"), "1991-06-15 14:30:20");  // storedMember's date
}

// A member whose method is 7 or above is given up before anything is opened.
TEST(ExtractionPass, UnsupportedMethodOpensNothing) {
    const struct {
        const char* what;
        std::vector<std::string> options;
        // On the console only "g" may appear; the given-up member must leave no bytes there.
        std::string out;
    } cases[] = {{"file", {}, ""}, {"file with o", {"-o"}, ""}, {"test", {"-t"}, ""}, {"console", {"-c"}, "<g>"}};
    for (const auto& c : cases) {
        Sandbox box;
        // A file of the member's name is already there. If the output were opened before the
        // method was looked at, "keep" would be lost, above all with -o.
        ASSERT_TRUE(writeFile(box.work + "/m8", "keep"));
        ZipMember m = storedMember("m8", "new bytes");
        m.localMethod = 8;
        m.method = 0;  // the local header's method decides
        RunResult r = box.run(archiveOf({m, member("g")}), c.options);
        std::string context = std::string(c.what) + "\n" + describeRun(r);
        EXPECT_EQ(r.status, 1) << context;
        EXPECT_EQ(r.out, c.out) << context;
        EXPECT_EQ(r.err, "") << context;
        Files files = {{"m8", "keep"}};
        // Only the two runs that extract to disk write "g"; test mode and console leave just the
        // old file.
        if (c.options.empty() || c.options[0] == "-o") files.push_back(fileOf("g"));
        expectFiles(box.work, files, context);
    }
}

// ---- Batches of 64 ----

std::string numbered(const char* prefix, int i) {
    // Two digits are a minimum: 5 gives "m05" and 127 gives "m127". Text order then differs from
    // number order, which expectFiles evens out by sorting.
    char name[32];
    snprintf(name, sizeof name, "%s%02d", prefix, i);
    return name;
}

// Batches are seen from outside through the class error: it ends the program while the next
// batch is collected, so what was extracted before it shows where the batch ended. The pattern
// "z[x" reaches its broken class only for names that begin with 'z'.
TEST(ExtractionBatches, SixtyFourSelectedMembersMakeOneBatch) {
    const struct {
        const char* what;
        // Counts only the plain "m" members; the entries passed by come on top. The field
        // extracted says how many of them must be on disk at the end.
        int selected;
        bool trigger;
        bool badOffset;
        int status;
        int extracted;
        const char* out;
    } cases[] = {
        {"64 selected, then the class error: the batch was extracted", 64, true, false, 1, 64,
         "Character class error\r\n"},
        {"63 selected, then the class error: nothing extracted", 63, true, false, 1, 0, "Character class error\r\n"},
        {"the class error's status replaces a larger one", 64, true, true, 1, 63, "Character class error\r\n"},
        {"65 selected: two batches", 65, false, false, 1, 65, ""},
        {"128 selected: two full batches", 128, false, false, 1, 128, ""},
    };
    // Every case has entries passed by for encryption or version, hence status 1 at least.
    for (const auto& c : cases) {
        Sandbox box;
        ZipArchive zip;
        Files files;
        // With 63 selected, 18 more entries are mixed in, 81 in all before the trigger. If those
        // counted, a batch would fill up and be extracted before the class error, and the case
        // expecting no files would fail.
        for (int i = 0; i < c.selected; ++i) {
            // Entries passed by, for encryption, version or no match, count for nothing.
            if (i % 10 == 3) zip.members.push_back(encrypted(member(numbered("menc", i))));
            // The names "menc" and "mver" match "m*", so these are refused for encryption or
            // version, while "skip" matches neither pattern.
            if (i % 10 == 5) zip.members.push_back(needing(20, member(numbered("mver", i))));
            if (i % 10 == 7) zip.members.push_back(member(numbered("skip", i)));
            zip.members.push_back(member(numbered("m", i)));
            files.push_back(fileOf(numbered("m", i)));
        }
        if (c.badOffset) {
            // Index 1 is m01 in both lists, because the first entry passed by is not added until i
            // is 3. Its status of 3 is what the class error must replace with 1.
            zip.members[1].localOffset = 7;  // m01
            files.erase(files.begin() + 1);
        }
        // Must come last: "zz" fails "m*", then matches the 'z' of the second pattern and runs
        // into the broken class.
        if (c.trigger) zip.members.push_back(member("zz"));
        // Cuts the list to the files extracted before the error. It must follow the erase above,
        // which has already brought 64 down to 63 in the bad offset case.
        files.resize(static_cast<size_t>(c.extracted));
        RunResult r = box.run(zip, {}, {"m*", "z[x"});
        std::string context = std::string(c.what) + "\n" + describeRun(r);
        EXPECT_EQ(r.status, c.status) << context;
        EXPECT_EQ(r.out, c.out) << context;
        EXPECT_EQ(r.err, "") << context;
        expectFiles(box.work, files, context);
    }
}

// A write failure in the first batch outweighs the warning for an encrypted member in the second.
TEST(ExtractionBatches, WriteFailureInTheFirstBatchStaysTheStatus) {
    Sandbox box;
    ZipArchive zip;
    Files files;
    zip.members.push_back(storedMember("big", std::string(20000, 'b')));
    // The run below is given 10000 as its last argument, and "big" is expected to stop there, with
    // its first half left on disk.
    files.push_back({"big", std::string(10000, 'b')});
    // "big" and these 63 fill the first batch exactly, so "secret" is met while the second is
    // collected. "last" proves that the pass continues after the write failure.
    for (int i = 1; i < 64; ++i) {
        zip.members.push_back(member(numbered("m", i)));
        files.push_back(fileOf(numbered("m", i)));
    }
    zip.members.push_back(encrypted(member("secret")));
    zip.members.push_back(member("last"));
    files.push_back(fileOf("last"));
    RunResult r = box.run(zip, {}, {}, 10000);
    EXPECT_EQ(r.status, 50) << describeRun(r);
    // The message is expected twice although only one member fails.
    EXPECT_EQ(r.err, "Fatal write error.\nFatal write error.\n") << describeRun(r);
    expectFiles(box.work, files, describeRun(r));
}

// ---- Patterns ----

TEST(ExtractionPatterns, PatternsChooseTheMembersExtracted) {
    ZipArchive mixed = archiveOf({member("a.txt"), member("b.doc"), member("sub/c.txt")});
    ZipArchive dos = archiveOf({member("README.TXT")});
    ZipArchive unix = dos;
    unix.members[0].hostSystem = 3;
    // The directory part is dropped from the file name, while the contents still show the full
    // stored name.
    const Files allOfMixed = {fileOf("a.txt"), fileOf("b.doc"), {"c.txt", "<sub/c.txt>"}};
    // Folding covers the name and the literal letters of a pattern, not classes: "README.TXT"
    // finds "readme.txt", but "[A-Z]*" does not. In the class error case "a.txt" is already
    // selected when "b.doc" reaches "[x"; the batch is never extracted, so no file appears.
    const struct {
        const char* what;
        // A reference to one of the archives above, which must outlive the table.
        const ZipArchive& zip;
        std::vector<std::string> options;
        std::vector<std::string> patterns;
        int status;
        std::string out;
        Files files;
    } cases[] = {
        {"'*' runs across '/'", mixed, {}, {"*.txt"}, 0, "", {fileOf("a.txt"), {"c.txt", "<sub/c.txt>"}}},
        {"first matching pattern selects", mixed, {}, {"nothing", "b.*", "*"}, 0, "", allOfMixed},
        {"no member matches", mixed, {}, {"*.c", "a.tx"}, 0, "", {}},
        {"MS-DOS host: pattern letters folded", dos, {}, {"README.TXT"}, 0, "", {{"readme.txt", "<README.TXT>"}}},
        {"MS-DOS host: classes are not folded", dos, {}, {"[A-Z]*"}, 0, "", {}},
        {"Unix host: exact comparison", unix, {}, {"readme.txt"}, 0, "", {}},
        {"Unix host: exact match", unix, {}, {"README.TXT"}, 0, "", {{"README.TXT", "<README.TXT>"}}},
        {"U: MS-DOS names kept and matched exactly", dos, {"-U"}, {"readme.txt"}, 0, "", {}},
        {"class error: nothing of the batch extracted", mixed, {}, {"a.txt", "[x"}, 1, "Character class error\r\n", {}},
        {"broken class in a later pattern not reached", mixed, {}, {"*", "[x"}, 0, "", allOfMixed},
        {"broken class behind a mismatch not reached", mixed, {}, {"q[x"}, 0, "", {}},
    };
    for (const auto& c : cases) {
        Sandbox box;
        RunResult r = box.run(c.zip, c.options, c.patterns);
        std::string context = std::string(c.what) + "\n" + describeRun(r);
        EXPECT_EQ(r.status, c.status) << context;
        EXPECT_EQ(r.out, c.out) << context;
        EXPECT_EQ(r.err, "") << context;
        expectFiles(box.work, c.files, context);
    }
}

// ---- Test mode and console ----

// Members whose names the mapping would cut or refuse, one with a bad CRC and one with an
// unsupported method: in test mode and on the console no name is mapped.
ZipArchive awkwardArchive(bool badCrc) {
    ZipMember bad = storedMember("crc", "checked");
    // The bad member stands last, so the output of the others comes before it in either variant. A
    // single flipped bit, here the highest, must be enough for a mismatch.
    if (badCrc) bad.crc32 ^= 0x80000000u;
    ZipArchive zip = archiveOf({storedMember(std::string(70, 'n'), "long\n"), storedMember("dir/sub/x", "deep"),
                                storedMember("..", "dots"), storedMember("dir/", ""), bad});
    return zip;
}

// Names such as ".." or "dir/" must bring no warning here, so the status is 0 unless the CRC is
// wrong.
TEST(ExtractionTestMode, NothingWrittenAndStatusFromTheCrcAlone) {
    for (const char* option : {"-t", "-td"}) {
        for (bool badCrc : {false, true}) {
            Sandbox box;
            // Bears the name of a member, so a test run that wrote or removed files would be
            // caught by its contents.
            ASSERT_TRUE(writeFile(box.work + "/crc", "keep"));
            RunResult r = box.run(awkwardArchive(badCrc), {option});
            std::string context = std::string(option) + (badCrc ? " bad CRC\n" : " good CRCs\n") + describeRun(r);
            EXPECT_EQ(r.status, badCrc ? 1 : 0) << context;
            EXPECT_EQ(r.out, "") << context;
            EXPECT_EQ(r.err, "") << context;
            expectFiles(box.work, {{"crc", "keep"}}, context);
        }
    }
}

TEST(ExtractionConsole, MembersFollowEachOtherOnStandardOutput) {
    for (const char* option : {"-c", "-p", "-cd"}) {
        for (bool badCrc : {false, true}) {
            Sandbox box;
            RunResult r = box.run(awkwardArchive(badCrc), {option});
            std::string context = std::string(option) + (badCrc ? " bad CRC\n" : " good CRCs\n") + describeRun(r);
            EXPECT_EQ(r.status, badCrc ? 1 : 0) << context;
            // Members are joined with no separator or heading, and the empty "dir/" adds nothing.
            // The newline in "long\n" comes out as "\r\n". A bad CRC changes only the status: the
            // member's bytes appear all the same.
            EXPECT_EQ(r.out, "long\r\ndeepdotschecked") << context;
            EXPECT_EQ(r.err, "") << context;
            expectFiles(box.work, {}, context);
        }
    }
}

}  // namespace
