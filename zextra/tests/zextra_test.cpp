// SPDX-License-Identifier: MIT
// zextra end to end: the real program in a fresh directory, on archives built here and on the
// corpus. Statuses and words are the man page's; bytes, dates and modes are those of the files
// the run leaves.

#include <gtest/gtest.h>
#include <zex/zex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "tools/corpus_reader.h"
#include "tools/sha256.h"
#include "tools/shrink_encoder.h"
#include "tools/traditional_encryption.h"
#include "tools/zex_runner.h"
#include "tools/zextra_sandbox.h"
#include "tools/zip_writer.h"

namespace {

// Small builders make archive members in memory, writeArchive puts them in a Sandbox directory,
// and the program is run there, by zextra(box, args) or by runProgram, giving a RunResult with
// status, out and err. The tests compare those texts exactly or search them for a record, then
// look at the files left with listTree, fileText, readFile, fileMode and fileMtime. Runs in one
// Sandbox share its files, so their order matters wherever a later run reads or meets what an
// earlier one wrote. Corpus tests group the manifest by archive and compare SHA-256 digests, and
// the salvage tests first damage the bytes of a sound archive.
ZipMember unixMember(const std::string& name, const std::string& content, uint32_t mode) {
    ZipMember member = storedMember(name, content);
    member.hostSystem = 3;
    // In the ZIP format, host system 3 is Unix, and the file's mode then sits in the upper 16 bits
    // of the external attributes. Octal 0100755 is 0x81ED, so the field becomes 0x81ED0000, which
    // list shows as -rwxr-xr-x. Without the host system the same bits would not be read as a mode.
    member.externalAttributes = mode << 16;
    return member;
}

// Gives the moment at which the local clock shows the given date. ZIP's MS-DOS dates carry no time
// zone, so the expected file times have to be worked out in the zone of the machine running the
// tests. Month and day count from 1 as people write them: June 1991 becomes tm_mon 5 and tm_year
// 91.
time_t localTime(int year, int month, int day, int hour, int minute, int second) {
    struct tm fields = {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // With -1, mktime finds out by itself whether summer time was in force on that date. A 0 here
    // would put a June time one hour off in zones that keep summer time.
    fields.tm_isdst = -1;
    return mktime(&fields);
}

TEST(ZextraList, TheTableShowsEveryFieldAndTheTotals) {
    Sandbox box;
    ZipMember readOnly = storedMember("DOCS/READ.ME", "hello\n");
    // 0x21 is the MS-DOS read-only bit (0x01) together with the archive bit (0x20), hence "r---a"
    // in the expected row.
    readOnly.externalAttributes = 0x21;
    writeArchive(box, "a.zip", {readOnly, unixMember("bin/run", "#!/bin/sh\n", 0100755)});
    RunResult run = zextra(box, {"list", "a.zip"});
    EXPECT_EQ(run.status, 0) << describeRun(run);
    // The whole table is compared as one text, so any change of a column's width or of the rules
    // breaks it. The totals add the two members, 6 + 10 = 16 bytes both plain and packed, which
    // saves 0%. The date is the one storedMember gives; its seconds are even, as MS-DOS times
    // count in steps of two.
    EXPECT_EQ(run.out,
              "      Size  Method          Packed  Saved  Date        Time      CRC-32    Attributes  Name\n"
              "----------  ---------  ----------  -----  ----------  --------  --------  ----------  ----\n"
              "         6  Stored              6     0%  1991-06-15 14:30:20  363a3020  r---a       DOCS/READ.ME\n"
              "        10  Stored             10     0%  1991-06-15 14:30:20  04fb9d1d  -rwxr-xr-x  bin/run\n"
              "----------             ----------  -----                                             ----\n"
              "        16                     16     0%                                                 2 members\n");
    EXPECT_EQ(run.err, "");
}

TEST(ZextraList, JsonGivesOneObjectPerMember) {
    Sandbox box;
    // The name's flags stay 0, so the byte is read as CP437 and must come out in the JSON as the
    // two UTF-8 bytes C3 A9. The hex escape ends at the dot, which is no hex digit.
    ZipMember member = storedMember("A\x82.TXT", "x");  // CP437 0x82 is e with acute
    member.comment = "note";
    writeArchive(box, "a.zip", {member});
    RunResult run = zextra(box, {"list", "--json", "a.zip"});
    EXPECT_EQ(run.status, 0) << describeRun(run);
    // The record is compared whole, with its keys in order. It holds no "depth" key: that one
    // appears in the records of members found inside inner archives, as the --nested tests show.
    EXPECT_EQ(
        run.out,
        "{\"type\": \"member\", \"archive\": \"a.zip\", \"index\": 0, \"name\": \"A\xc3\xa9.TXT\", \"method\": 0, "
        "\"method_name\": \"Stored\", \"flags\": 0, \"compressed_size\": 1, \"size\": 1, \"crc32\": \"8cdc1683\", "
        "\"date\": \"1991-06-15 14:30:20\", \"host\": 0, \"attributes\": \"-----\", \"encrypted\": false, "
        "\"directory\": false, \"comment\": \"note\"}\n");
}

// The verdicts and statuses of test, one case each.
struct TestCase {
    // Printed when a check fails, to tell which case it was.
    const char* label;
    std::vector<ZipMember> members;
    std::string line;  // the member's line
    // Kept without the "t.zip: " before it and the line end after it; the loop adds both when it
    // puts the expected output together.
    std::string summary;
    // 0 only when the member tests ok. A skipped member gives 1 just as a failed one does, since
    // its content was not verified.
    int status;
};

TEST(ZextraTest, EachVerdictHasItsLineSummaryAndStatus) {
    ZipMember badCrc = storedMember("BAD.TXT", "content");
    // Flipping the lowest bit of the recorded CRC-32 guarantees a mismatch while the member's data
    // stays readable. The same trick makes the bad members of the later tests.
    badCrc.crc32 ^= 1;
    ZipMember encrypted = storedMember("SECRET.TXT", "content");
    // Bit 0 of the flags marks a member as encrypted. The data is still plain text here: with no
    // password given, the verdict has to come from the flag alone.
    encrypted.flags = 1;
    ZipMember bzip2 = storedMember("NEW.TXT", "content");
    // Method 12 is BZip2. The data is not really compressed with it, which does not matter, as the
    // member is turned down on its method number before any decoding.
    bzip2.method = 12;
    const std::vector<TestCase> cases = {
        {"sound", {storedMember("GOOD.TXT", "content")}, "GOOD.TXT: ok\n", "1 member: 1 ok, 0 failed, 0 skipped", 0},
        {"crc", {badCrc}, "BAD.TXT: CRC-32 mismatch\n", "1 member: 0 ok, 1 failed, 0 skipped", 1},
        {"encrypted", {encrypted}, "SECRET.TXT: encrypted, skipped\n", "1 member: 0 ok, 0 failed, 1 skipped", 1},
        {"unsupported",
         {bzip2},
         "NEW.TXT: method 12 (BZip2) not supported, skipped\n",
         "1 member: 0 ok, 0 failed, 1 skipped",
         1},
    };
    for (const TestCase& c : cases) {
        // Every case gets its own directory, so that the archives named t.zip do not meet.
        Sandbox box;
        writeArchive(box, "t.zip", c.members);
        RunResult run = zextra(box, {"test", "t.zip"});
        EXPECT_EQ(run.status, c.status) << c.label << describeRun(run);
        EXPECT_EQ(run.out, c.line + "t.zip: " + c.summary + "\n") << c.label;
    }
}

// A member that cannot be read is given up before anything is made for it: no file, and no
// directory of its path either (an empty one would keep the time of the run, as no member dates
// it).
TEST(ZextraExtract, AMemberThatCannotBeReadLeavesNoDirectoryBehind) {
    Sandbox box;
    ZipMember bzip2 = storedMember("NEW/NEW.TXT", "content");
    // The member that cannot be decoded is the only one under NEW/, so a NEW/ directory in the
    // target could only come from preparing its path too early.
    bzip2.method = 12;
    writeArchive(box, "t.zip", {bzip2, storedMember("SUB/GOOD.TXT", "good\n")});
    RunResult run = zextra(box, {"extract", "-d", "out", "t.zip"});
    // One skipped member makes the status 1 even though the other was extracted.
    EXPECT_EQ(run.status, 1) << describeRun(run);
    EXPECT_EQ(run.out,
              "NEW/NEW.TXT: method 12 (BZip2) not supported, skipped\n"
              "SUB/GOOD.TXT: extracted\n"
              "t.zip: 1 extracted, 1 skipped, 0 failed\n");
    // listTree names directories with a slash at the end and gives its entries in sorted order, so
    // the missing "NEW/" is checked here together with the file.
    EXPECT_EQ(listTree(box.path("out")), (std::vector<std::string>{"SUB/", "SUB/GOOD.TXT"}));
}

TEST(ZextraTest, ArchivesThatCannotBeReadAreNamedWithStatus3AndTheRestGoOn) {
    Sandbox box;
    writeArchive(box, "good.zip", {storedMember("A", "a")});
    ASSERT_TRUE(writeFile(box.path("junk.zip"), std::string("not an archive at all")));
    makeDirectory(box.path("folder.zip"));
    // The sound archive comes last, after three that fail in three different ways, so its result
    // shows that none of them ended the run. The status remains 3 although the last archive tested
    // ok.
    RunResult run = zextra(box, {"test", "missing.zip", "junk.zip", "folder.zip", "good.zip"});
    EXPECT_EQ(run.status, 3) << describeRun(run);
    EXPECT_EQ(run.err,
              "zextra: missing.zip: no such file\n"
              "zextra: junk.zip: not a ZIP archive\n"
              "zextra: folder.zip: is a directory\n");
    // With several archives on the command line, test puts the archive's name before each member's
    // line: "good.zip: A: ok", where a single archive gives just "A: ok".
    EXPECT_EQ(run.out, "good.zip: A: ok\ngood.zip: 1 member: 1 ok, 0 failed, 0 skipped\n");

    // A path is named with what would hide in it escaped: a byte that is no UTF-8, a tab, a
    // right-to-left override, a no-break space; the rest of the text as it is.
    RunResult odd = zextra(box, {"test", "caf\xE9.zip", "tab\t.zip", "rlo\u202E.zip", "nb\u00A0\u00E9.zip"});
    EXPECT_EQ(odd.status, 3) << describeRun(odd);
    EXPECT_EQ(odd.err,
              "zextra: caf\\udce9.zip: no such file\n"
              "zextra: tab\\x09.zip: no such file\n"
              "zextra: rlo\\u202e.zip: no such file\n"
              "zextra: nb\\xa0\u00E9.zip: no such file\n");
}

TEST(ZextraTest, EveryCorpusMemberDecodesToItsManifestDigest) {
    Sandbox box;
    std::map<std::string, std::vector<CorpusMember>> byArchive;
    // Grouping the manifest by archive lets one run serve all members of an archive. The members
    // keep the manifest's order within their group.
    for (const CorpusMember& member : readCorpusManifest()) byArchive[member.archive].push_back(member);
    ASSERT_FALSE(byArchive.empty());
    for (const auto& [archive, members] : byArchive) {
        RunResult run = zextra(box, {"test", "--json", corpusPath(archive)});
        for (const CorpusMember& member : members) {
            std::string digest = "\"sha256\": \"" + member.sha256 + "\"";
            // The comma belongs to the search text: without it, index 1 would also match the
            // records of indexes 10 to 19.
            std::string index = "\"index\": " + std::to_string(member.index) + ",";
            size_t at = run.out.find(index);
            ASSERT_NE(at, std::string::npos) << archive;
            size_t end = run.out.find('\n', at);
            // Records are one line each. Cutting at the line end ties the digest and the verdict
            // to this member, so a digest in another member's record cannot satisfy the check.
            const std::string record = run.out.substr(at, end - at);
            // The legacy methods 0 to 6 always decode; a later one may be left unsupported.
            const bool decoded = record.find(digest) != std::string::npos;
            const bool unsupported = record.find("\"verdict\": \"unsupported\"") != std::string::npos;
            // The run's status is not compared, because an archive with an unsupported member ends
            // with 1 even when the rest decode. What counts is the record: the right digest, or,
            // for methods above 6 only, the verdict "unsupported".
            EXPECT_TRUE(decoded || (member.method > 6 && unsupported)) << archive << " " << member.index;
        }
    }
}

TEST(ZextraCat, WritesTheBytesAsTheyAreAndNamesPatternsThatMatchNothing) {
    Sandbox box;
    static const char BYTES[] = "line\nnext\r\n\0\xff\x1a end";
    // The bytes hold a NUL, so the length has to be given: a string made from the bare array would
    // stop after the first 11. sizeof counts the literal's closing NUL too, hence the minus 1,
    // which leaves 18 bytes.
    const std::string binary(BYTES, sizeof BYTES - 1);
    // storedMember leaves the host system at 0, MS-DOS, and that is what lets the pattern data.bin
    // match DATA.BIN below. unixMember sets 3, and its name must be given in its own case.
    ZipMember dos = storedMember("DATA.BIN", binary);
    ZipMember unix = unixMember("README.TXT", "unix\n", 0100644);
    writeArchive(box, "c.zip", {dos, unix});
    RunResult run = zextra(box, {"cat", "c.zip", "data.bin"});  // an MS-DOS name matches in either case
    EXPECT_EQ(run.status, 0) << describeRun(run);
    // CR LF, the lone LF, the NUL and the 0x1A that MS-DOS took as end of file all have to pass
    // through unchanged.
    EXPECT_EQ(run.out, binary);
    run = zextra(box, {"cat", "c.zip", "readme.txt"});  // a Unix name does not
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "zextra: c.zip: no member matches 'readme.txt'\n");
}

// Several archives in one run: the first operand and every later *.zip are archives, the rest
// patterns; -m makes a pattern of a name that ends in .zip.
TEST(ZextraCat, SeveralArchivesAreReadInTurnAndMTakesAZipNameAsAPattern) {
    Sandbox box;
    writeArchive(box, "ONE.ZIP", {storedMember("README.TXT", "one\n"), storedMember("INNER.ZIP", "PK-one")});
    writeArchive(box, "two.zip", {storedMember("README.TXT", "two\n"), storedMember("OTHER.DAT", "x")});
    RunResult run = zextra(box, {"cat", "ONE.ZIP", "readme.txt", "two.zip"});
    EXPECT_EQ(run.status, 0) << describeRun(run);
    EXPECT_EQ(run.out, "one\ntwo\n");
    EXPECT_EQ(run.err, "");
    // two.zip is read as an archive because it ends in .zip, while inner.zip follows -m and is a
    // pattern. Patterns are accounted for archive by archive: *.dat matches in two.zip but not in
    // ONE.ZIP, so ONE.ZIP gets an error line and the status is 1.
    run = zextra(box, {"cat", "ONE.ZIP", "two.zip", "-m", "inner.zip", "--member=*.dat"});
    EXPECT_EQ(run.status, 1) << describeRun(run);
    // INNER.ZIP's content "PK-one" and OTHER.DAT's "x" follow each other directly: cat puts
    // nothing between members or archives.
    EXPECT_EQ(run.out, "PK-onex");
    EXPECT_EQ(run.err,
              "zextra: ONE.ZIP: no member matches '*.dat'\n"
              "zextra: two.zip: no member matches 'inner.zip'\n");
    run = zextra(box, {"cat", "ONE.ZIP", "readme.txt", "inner.zip"});  // a second archive, which is not there
    EXPECT_EQ(run.status, 3) << describeRun(run);
    EXPECT_EQ(run.out, "one\n");
    EXPECT_EQ(run.err, "zextra: inner.zip: no such file\n");
}

TEST(ZextraExtract, SeveralArchivesGoIntoOneTargetAndALaterOneKeepsWhatAnEarlierWrote) {
    Sandbox box;
    writeArchive(box, "a.zip", {storedMember("README.TXT", "from a"), storedMember("A.TXT", "a")});
    writeArchive(box, "B.ZIP", {storedMember("README.TXT", "from b"), storedMember("B.TXT", "b")});
    // B.ZIP is recognised as a second archive although its ending is in capitals. Both archives
    // hold a README.TXT, so the second meets a file that the same run has just written.
    RunResult run = zextra(box, {"extract", "-d", "out", "a.zip", "B.ZIP", "missing.zip"});
    // The missing archive's 3 wins over the 1 that the skipped README.TXT would give alone.
    EXPECT_EQ(run.status, 3) << describeRun(run);
    EXPECT_EQ(run.out,
              "README.TXT: extracted\nA.TXT: extracted\na.zip: 2 extracted, 0 skipped, 0 failed\n"
              "README.TXT: exists, skipped (--overwrite always replaces it)\nB.TXT: extracted\n"
              "B.ZIP: 1 extracted, 1 skipped, 0 failed\n");
    EXPECT_EQ(run.err, "zextra: missing.zip: no such file\n");
    EXPECT_EQ(listTree(box.path("out")), (std::vector<std::string>{"A.TXT", "B.TXT", "README.TXT"}));
    EXPECT_EQ(fileText(box.path("out/README.TXT")), "from a");
    // b.* does not end in .zip and so is a pattern for both archives. a.zip holds no match and
    // just reports a zero total, with status 0; cat, by contrast, gives 1 when a pattern matches
    // nothing in one of its archives. A new target keeps the first run's files out of the result.
    run = zextra(box, {"extract", "-d", "again", "a.zip", "B.ZIP", "b.*", "--overwrite", "always"});
    EXPECT_EQ(run.status, 0) << describeRun(run);
    EXPECT_EQ(run.out,
              "a.zip: 0 extracted, 0 skipped, 0 failed\nB.TXT: extracted\nB.ZIP: 1 extracted, 0 skipped, 0 failed\n");
    EXPECT_EQ(listTree(box.path("again")), (std::vector<std::string>{"B.TXT"}));
}

// Encrypted members: skipped without a password, decoded with the right one, refused with a
// wrong one (the check byte of this fixture's header refuses it), in every command that reads.
TEST(ZextraPassword, EncryptedMembersOpenWithThePasswordOnly) {
    Sandbox box;
    ZipMember secret = storedMember("SECRET.TXT", "the plans\n");
    // Traditional ZIP encryption checks a password against a single byte, so about one wrong
    // password in 256 gets past it and is caught later, by the CRC-32. The arguments are fixed so
    // that the wrong passwords used below are refused at the check byte. Changing the password or
    // the last argument can change that.
    encryptMember(secret, "Open Sesame", 7);
    writeArchive(box, "e.zip", {storedMember("PLAIN.TXT", "plain\n"), secret});
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // The cases run in turn in one directory, so each extract names its own target: out, none and
    // wrong. The wrong password is counted differently by command: test reports the member as
    // failed, extract as skipped. Passwords are compared in their exact case, so "open sesame" is
    // wrong, while the pattern secret.txt still finds SECRET.TXT.
    const std::vector<Case> cases = {
        {{"test", "e.zip"},
         1,
         "PLAIN.TXT: ok\nSECRET.TXT: encrypted, skipped\ne.zip: 2 members: 1 ok, 0 failed, 1 skipped\n"},
        {{"test", "--password", "Open Sesame", "e.zip"},
         0,
         "PLAIN.TXT: ok\nSECRET.TXT: ok\ne.zip: 2 members: 2 ok, 0 failed, 0 skipped\n"},
        {{"test", "--password=open sesame", "e.zip"},
         1,
         "PLAIN.TXT: ok\nSECRET.TXT: wrong password\ne.zip: 2 members: 1 ok, 1 failed, 0 skipped\n"},
        {{"cat", "--password", "Open Sesame", "e.zip", "*.TXT"}, 0, "plain\nthe plans\n"},
        {{"extract", "-d", "out", "--password", "Open Sesame", "e.zip", "secret.txt"},
         0,
         "SECRET.TXT: extracted\ne.zip: 1 extracted, 0 skipped, 0 failed\n"},
        {{"extract", "-d", "none", "e.zip"},
         1,
         "PLAIN.TXT: extracted\nSECRET.TXT: encrypted, skipped\ne.zip: 1 extracted, 1 skipped, 0 failed\n"},
        {{"extract", "-d", "wrong", "--password", "x", "e.zip", "secret.txt"},
         1,
         "SECRET.TXT: wrong password, skipped\ne.zip: 0 extracted, 1 skipped, 0 failed\n"},
    };
    for (const Case& c : cases) {
        RunResult run = zextra(box, c.args);
        EXPECT_EQ(run.status, c.status) << describeRun(run);
        EXPECT_EQ(run.out, c.out) << describeRun(run);
    }
    // These look at what the extract cases of the loop left. The refused member must have left
    // nothing in its target, not even an empty file.
    EXPECT_EQ(fileText(box.path("out/SECRET.TXT")), "the plans\n");
    EXPECT_EQ(listTree(box.path("none")), (std::vector<std::string>{"PLAIN.TXT"}));
    EXPECT_EQ(listTree(box.path("wrong")), (std::vector<std::string>{}));
    RunResult json = zextra(box, {"test", "--json", "--password", "wrong", "e.zip"});
    EXPECT_NE(json.out.find("\"name\": \"SECRET.TXT\", \"method\": 0"), std::string::npos) << json.out;
    // The verdict has its own word in JSON, "bad-password", beside the readable text that the
    // plain lines show.
    EXPECT_NE(json.out.find("\"verdict\": \"bad-password\", \"error\": \"wrong password\""), std::string::npos)
        << json.out;
}

// convert and encrypted members: refused without the password (the run stops and writes
// nothing, or --skip-bad leaves the member out), written unencrypted with it, and said so.
TEST(ZextraConvert, EncryptedMembersNeedThePasswordAndAreWrittenUnencrypted) {
    Sandbox box;
    ZipMember secret = storedMember("SECRET.TXT", "the plans\n");
    encryptMember(secret, "Open Sesame", 7);
    writeArchive(box, "e.zip", {storedMember("PLAIN.TXT", "plain\n"), secret});
    RunResult run = zextra(box, {"convert", "e.zip", "new.zip"});
    EXPECT_EQ(run.status, 1) << describeRun(run);
    // The lines are printed as members are dealt with, so PLAIN.TXT is told as copied even though
    // the run then stops and no archive is kept.
    EXPECT_EQ(run.out, "PLAIN.TXT: copied, Stored\n");
    EXPECT_EQ(run.err,
              "zextra: e.zip: SECRET.TXT: encrypted (--password decrypts it); nothing written (--skip-bad leaves it "
              "out)\n");
    // Only the input is there: neither new.zip nor an unfinished file under another name.
    EXPECT_EQ(listTree(box.dir), (std::vector<std::string>{"e.zip"}));
    run = zextra(box, {"convert", "--skip-bad", "e.zip", "new.zip"});
    // Leaving a member out still gives status 1, though new.zip is written and complete in itself.
    EXPECT_EQ(run.status, 1) << describeRun(run);
    EXPECT_EQ(run.out,
              "PLAIN.TXT: copied, Stored\nSECRET.TXT: encrypted (--password decrypts it), left out\n"
              "new.zip: 1 member: 0 re-encoded, 1 copied, 1 left out\n");
    // A decrypted member counts as re-encoded even though it goes from Stored to Stored, since its
    // bytes in the archive change. That is why the total says 1 re-encoded and 1 copied.
    run = zextra(box, {"convert", "--password", "Open Sesame", "e.zip", "open.zip"});
    EXPECT_EQ(run.status, 0) << describeRun(run);
    EXPECT_EQ(run.out,
              "PLAIN.TXT: copied, Stored\nSECRET.TXT: decrypted, Stored to Stored, written unencrypted\n"
              "open.zip: 2 members: 1 re-encoded, 1 copied, 0 left out, 1 decrypted and written unencrypted\n");
    RunResult listed = zextra(box, {"test", "--json", "open.zip"});
    EXPECT_EQ(listed.status, 0) << describeRun(listed);
    // Flags of 0 show that the encryption bit was cleared in the new archive. The cat below, run
    // without a password, confirms that the data is plain.
    EXPECT_NE(listed.out.find("\"name\": \"SECRET.TXT\", \"method\": 0, \"method_name\": \"Stored\", \"flags\": 0,"),
              std::string::npos)
        << listed.out;
    RunResult plain = zextra(box, {"cat", "open.zip", "SECRET.TXT"});
    EXPECT_EQ(plain.out, "the plans\n");
    EXPECT_EQ(listTree(box.dir), (std::vector<std::string>{"e.zip", "new.zip", "open.zip"}));
}

// convert of many members (encoded in batches, on several threads): the new archive keeps their
// order, and a bad member in a later batch stops the run with nothing written, or is left out.
TEST(ZextraConvert, ManyMembersKeepTheirOrderAndABadOneStopsTheRun) {
    Sandbox box;
    std::vector<ZipMember> members;
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        // Starting at 1000 gives every name the same length, F1000.TXT to F1299.TXT, so a search
        // for "F1281" finds one line only.
        std::string name = std::to_string(1000 + i);
        name.insert(0, 1, 'F');
        name += ".TXT";
        members.push_back(storedMember(name, "member " + std::to_string(i) + "\n"));
        // Member 280 gets no line here, because its line differs between the two runs: an error in
        // the first, "left out" in the second.
        if (i != 280) expected += name + ": copied, Stored\n";
    }
    members[280].crc32 ^= 1;
    writeArchive(box, "many.zip", members);
    RunResult run = zextra(box, {"convert", "many.zip", "new.zip"});
    EXPECT_EQ(run.status, 1) << describeRun(run);
    // Expected are the lines of the 280 members before the bad one. F1280 has no line in the
    // expected text, so the place where F1281 starts is exactly where the first run must have
    // stopped. A line of any later member, perhaps encoded already on another thread, would show
    // up here as a difference.
    EXPECT_EQ(run.out, expected.substr(0, expected.find("F1281")));
    EXPECT_EQ(run.err, "zextra: many.zip: F1280.TXT: CRC-32 mismatch; nothing written (--skip-bad leaves it out)\n");
    EXPECT_EQ(listTree(box.dir), (std::vector<std::string>{"many.zip"}));
    run = zextra(box, {"convert", "--skip-bad", "many.zip", "new.zip"});
    EXPECT_EQ(run.status, 1) << describeRun(run);
    const std::string leftOut = "F1280.TXT: CRC-32 mismatch, left out\n";
    std::string withLeftOut = expected;
    // The position is looked up in the unchanged text and used in its copy. It puts the bad
    // member's line between those of F1279 and F1281, its place in the archive.
    withLeftOut.insert(expected.find("F1281"), leftOut);
    EXPECT_EQ(run.out, withLeftOut + "new.zip: 299 members: 0 re-encoded, 299 copied, 1 left out\n");
    RunResult all = zextra(box, {"cat", "new.zip", "*"});
    std::string content;
    for (int i = 0; i < 300; ++i) {
        // Every member's content carries its own number, so the joined output of cat proves both
        // the bytes and the order of the 299 members.
        if (i != 280) content += "member " + std::to_string(i) + "\n";
    }
    EXPECT_EQ(all.status, 0) << describeRun(all);
    EXPECT_EQ(all.out, content);
}

// convert re-encodes every legacy member of the corpus as Deflate and copies the rest: the new
// archive's members decode to the manifest's digests, in the same order.
TEST(ZextraConvert, CorpusMembersKeepTheirBytesAndOrderUnderDeflate) {
    Sandbox box;
    std::map<std::string, std::vector<CorpusMember>> byArchive;
    for (const CorpusMember& member : readCorpusManifest()) byArchive[member.archive].push_back(member);
    ASSERT_FALSE(byArchive.empty());
    for (const auto& [archive, members] : byArchive) {
        SCOPED_TRACE(archive);
        // The Sandbox serves all corpus archives in turn, so new.zip from the previous one is
        // still there and has to be replaced.
        RunResult run = zextra(box, {"convert", "--skip-bad", "--overwrite=always", corpusPath(archive), "new.zip"});
        RunResult tested = zextra(box, {"test", "--json", "new.zip"});
        EXPECT_EQ(tested.status, 0) << describeRun(tested);
        // index counts the members expected in the new archive, which are numbered afresh once
        // others are left out. If the manifest has methods 6, 12 and 1, the members with 6 and 1
        // get the indexes 0 and 1. at moves forward with each record found, so a record out of
        // order is not found.
        size_t index = 0, at = 0;
        for (const CorpusMember& member : members) {
            if (member.method > 6) continue;  // a later method than the legacy ones: left out, and named
            size_t found = tested.out.find("\"index\": " + std::to_string(index++) + ",", at);
            ASSERT_NE(found, std::string::npos) << tested.out;
            const std::string record = tested.out.substr(found, tested.out.find('\n', found) - found);
            EXPECT_NE(record.find("\"sha256\": \"" + member.sha256 + "\""), std::string::npos) << record;
            const bool deflated = record.find("\"method\": 8,") != std::string::npos;
            // Stored members are copied and remain method 0; the other legacy methods, 1 to 6,
            // must have become method 8, Deflate.
            EXPECT_EQ(deflated, member.method != 0) << record;
            at = found;
        }
        // After the loop, index is the number of members kept. If it equals the manifest's count
        // nothing was left out and the status is 0; otherwise it is 1.
        EXPECT_EQ(run.status, index == members.size() ? 0 : 1) << describeRun(run);
    }
}

// A Shrink member of content, as an old archiver wrote it.
ZipMember shrunkMember(const std::string& name, const std::vector<uint8_t>& content) {
    ZipMember member = storedMember(name, content);
    // Method 1 is Shrink. Only the method, the data and the compressed size are replaced; the
    // CRC-32 and the plain size that storedMember worked out still describe the content before
    // compression, as the format requires.
    member.method = 1;
    member.data = shrinkEncode(content);
    member.compressedSize = static_cast<uint32_t>(member.data.size());
    return member;
}

// Text that compresses as old documents do: words drawn by a fixed generator, with line ends.
std::vector<uint8_t> wordsOf(size_t size, uint32_t seed) {
    static const char* const WORDS[] = {"the ", "archive ", "of ",   "DOS ",    "member ",     "and ",
                                        "BBS ", "floppy ",  "1991 ", "README ", "CONFIG.SYS ", "\r\n"};
    std::vector<uint8_t> text;
    while (text.size() < size) {
        // The arithmetic wraps at 32 bits, so a seed gives the same text on every machine. The
        // word is picked by the upper half, because the low bits of such a generator repeat after
        // short periods. From seed 0 the next value is 12345, whose upper half is 0, giving "the
        // "; the one after has the upper half 54236, and 54236 % 12 = 8 gives "1991 ".
        seed = seed * 1103515245u + 12345u;
        const char* word = WORDS[(seed >> 16) % 12];
        text.insert(text.end(), word, word + std::strlen(word));
    }
    // The last word may run past the size and is cut here, so the result has exactly the length
    // asked for. A size of 0 skips the loop and gives an empty text.
    text.resize(size);
    return text;
}

// convert deflates a long member in pieces on several threads: whatever the number of threads,
// the archive written is the same, byte for byte, and its members decode to their content. The
// sizes sit at the edges of the piece rule (one piece; pieces of 32 KiB; an eighth of the member;
// 64 KiB) and past the size above which a member is written straight to the file (16 MiB).
TEST(ZextraConvert, TheArchiveWrittenIsTheSameOnAnyNumberOfThreads) {
    Sandbox box;
    // 32768 and 65536 stand with a neighbour on either side. 262144 is eight times 32 KiB, so an
    // eighth of it is just 32 KiB and one byte more goes past that; 524289 is one byte more than
    // eight times 64 KiB. The last size is 16 MiB and 70000 bytes, 16847216 in all.
    const size_t sizes[] = {0,     1,      32767,  32768,  32769,  65535,  65536,
                            65537, 197608, 262144, 262145, 300001, 524289, (16u << 20) + 70000};
    std::vector<ZipMember> members;
    std::vector<std::string> digests;
    for (size_t k = 0; k < std::size(sizes); ++k) {
        // The member's number is the seed, so members of different sizes are not merely beginnings
        // of one text.
        std::vector<uint8_t> content = wordsOf(sizes[k], static_cast<uint32_t>(k));
        std::string name = "M";
        name += std::to_string(k);
        name += ".TXT";
        members.push_back(shrunkMember(name, content));
        digests.push_back(sha256Hex(content));
    }
    writeArchive(box, "old.zip", members);
    std::string first;
    // The run with one thread has to come first: its archive becomes the reference for those with
    // 2 and 7. new.zip is overwritten by each run and read back before the next.
    for (const char* jobs : {"1", "2", "7"}) {
        SCOPED_TRACE(jobs);
        RunResult run = zextra(box, {"convert", "--jobs", jobs, "--overwrite", "always", "old.zip", "new.zip"});
        EXPECT_EQ(run.status, 0) << describeRun(run);
        EXPECT_EQ(run.err, "");
        const std::string written = fileText(box.path("new.zip"));
        if (first.empty()) first = written;
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both archives, megabytes of
        // binary data, when they differ.
        EXPECT_TRUE(written == first) << "the bytes differ from those of one thread";
    }
    // new.zip is now the one written by seven threads. Equal bytes alone would not show that the
    // content is right, so its members are decoded and their digests looked up.
    RunResult tested = zextra(box, {"test", "--json", "new.zip"});
    EXPECT_EQ(tested.status, 0) << describeRun(tested);
    for (size_t k = 0; k < digests.size(); ++k) {
        EXPECT_NE(tested.out.find("\"sha256\": \"" + digests[k] + "\""), std::string::npos) << k;
    }
    // 0 and 65 lie just outside the range from 1 to 64, and the other two are not a number and a
    // negative one. Only the first line of the message is compared, as more may follow it.
    for (const char* wrong : {"0", "65", "many", "-1"}) {
        RunResult run = zextra(box, {"convert", "--jobs", wrong, "old.zip", "other.zip"});
        EXPECT_EQ(run.status, 2) << wrong;
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "zextra: --jobs takes a number of threads from 1 to 64");
    }
}

TEST(ZextraExtract, FilesGetTheirBytesDatesAndModesWithoutExecuteBits) {
    Sandbox box;
    ZipMember readOnly = storedMember("DOCS/READ.ME", "hello\n");
    readOnly.externalAttributes = 0x01;
    // The slash at the end of the name makes this member a directory. It is counted among the 5
    // extracted, though its line says "directory".
    ZipMember directory = storedMember("EMPTY/", "");
    writeArchive(box, "x.zip",
                 {storedMember("A.TXT", "alpha"), readOnly, unixMember("bin/run", "#!/bin/sh\n", 0100755),
                  unixMember("key", "secret", 0100600), directory});
    RunResult run = zextra(box, {"extract", "-d", "out", "x.zip"});
    EXPECT_EQ(run.status, 0) << describeRun(run);
    EXPECT_EQ(run.out,
              "A.TXT: extracted\nDOCS/READ.ME: extracted\nbin/run: extracted\nkey: extracted\nEMPTY/: directory\n"
              "x.zip: 5 extracted, 0 skipped, 0 failed\n");
    // The program creates its files under the umask it inherits, so the expected modes are masked
    // in the same way. With a umask of 022, A.TXT gets 0644, the read-only file 0444, bin/run 0644
    // rather than its stored 0755, and key 0600.
    const int mask = currentUmask();
    EXPECT_EQ(listTree(box.path("out")),
              (std::vector<std::string>{"A.TXT", "DOCS/", "DOCS/READ.ME", "EMPTY/", "bin/", "bin/run", "key"}));
    EXPECT_EQ(fileText(box.path("out/A.TXT")), "alpha");
    EXPECT_EQ(fileText(box.path("out/bin/run")), "#!/bin/sh\n");
    EXPECT_EQ(fileMode(box.path("out/A.TXT")), 0666 & ~mask);
    EXPECT_EQ(fileMode(box.path("out/DOCS/READ.ME")), 0444 & ~mask);
    EXPECT_EQ(fileMode(box.path("out/bin/run")), 0644 & ~mask);
    EXPECT_EQ(fileMode(box.path("out/key")), 0600 & ~mask);
    const time_t when = localTime(1991, 6, 15, 14, 30, 20);
    EXPECT_EQ(fileMtime(box.path("out/A.TXT")), when);
    // A directory that is a member of its own gets its member's date too, not the time of the run.
    EXPECT_EQ(fileMtime(box.path("out/EMPTY")), when);
}

TEST(ZextraExtract, HostileNamesAndLinksNeverWriteOutsideTheTarget) {
    Sandbox box;
    makeDirectory(box.path("out"));
    makeDirectory(box.path("outside"));
    // A relative link is resolved from the directory it lies in, so out/link leads to outside
    // beside out. The file that out/leaf points to does not exist: a program that opened it for
    // writing without looking would create it outside the target.
    ASSERT_EQ(symlink("../outside", box.path("out/link").c_str()), 0);
    ASSERT_EQ(symlink("../outside/file", box.path("out/leaf").c_str()), 0);
    // The names try absolute paths, '..' at the start and in the middle, a drive letter, a
    // backslash as separator, and the two links. The harmless ok.txt comes last and shows that the
    // run continues after seven refusals.
    writeArchive(box, "h.zip",
                 {storedMember("/etc/evil", "1"), storedMember("../up", "2"), storedMember("a/../../b", "3"),
                  storedMember("C:\\evil", "4"), storedMember("link/x", "5"), storedMember("leaf", "6"),
                  storedMember("..\\win", "7"), storedMember("ok.txt", "8")});
    RunResult run = zextra(box, {"extract", "-d", "out", "h.zip"});
    EXPECT_EQ(run.status, 1) << describeRun(run);
    EXPECT_EQ(run.out,
              "/etc/evil: absolute path, skipped\n"
              "../up: '..' in the path, skipped\n"
              "a/../../b: '..' in the path, skipped\n"
              "C:\\evil: absolute path, skipped\n"
              "link/x: link is a link or not a directory, skipped\n"
              "leaf: a link is in the way, skipped\n"
              "..\\win: '..' in the path, skipped\n"
              "ok.txt: extracted\n"
              "h.zip: 1 extracted, 7 skipped, 0 failed\n");
    EXPECT_EQ(listTree(box.path("outside")), std::vector<std::string>{});
    // Both links are still in place: the one in the way of leaf was neither followed nor replaced.
    // No directory "a" was made for a/../../b either.
    EXPECT_EQ(listTree(box.path("out")), (std::vector<std::string>{"leaf", "link", "ok.txt"}));
    // These are the places, beside the target, where ../up and a/../../b would have landed.
    EXPECT_FALSE(pathExists(box.path("up")));
    EXPECT_FALSE(pathExists(box.path("b")));
}

// Characters that hide themselves (controls, format characters such as the right-to-left
// override and the zero-width ones, line and paragraph separators) are saved as "[U+XXXX]" and
// shown escaped, from a UTF-8-flagged name and from CP437 bytes alike. The no-break space
// (CP437 0xFF) hides nothing: it is saved as it is, though a terminal line shows it escaped.
TEST(ZextraExtract, NamesThatHideCharactersAreSavedAndShownVisibly) {
    struct Case {
        std::string stored;  // the name's bytes
        bool utf8;           // flag bit 11
        std::string shown;   // in extract's and test's lines
        std::string saved;   // the file made, under the target
    };
    const std::vector<Case> cases = {
        {"invoice\u202Etxt.exe", true, "invoice\\u202etxt.exe", "invoice[U+202E]txt.exe"},
        {"a\u200Db.txt", true, "a\\u200db.txt", "a[U+200D]b.txt"},
        {"tab\tname.txt", true, "tab\\x09name.txt", "tab[U+0009]name.txt"},
        {"line\u2028sep.txt", true, "line\\u2028sep.txt", "line[U+2028]sep.txt"},
        {"d\u200Bir/f.txt", true, "d\\u200bir/f.txt", "d[U+200B]ir/f.txt"},
        {"tag\U000E0041.txt", true, "tag\\ue0041.txt", "tag[U+E0041].txt"},
        {"TAB\t\x7F\xFF.TXT", false, "TAB\\x09\\x7f\\xa0.TXT", "TAB[U+0009][U+007F]\u00A0.TXT"},
        {"RLO\xE2\x80\xAE.TXT", false, "RLO\u0393\u00C7\u00AB.TXT", "RLO\u0393\u00C7\u00AB.TXT"},
    };
    Sandbox box;
    std::vector<ZipMember> members;
    std::string extracted, tested;
    // Starts with the directory that the name with a slash brings about, as listTree reports
    // directories too.
    std::vector<std::string> files = {"d[U+200B]ir/"};
    for (const Case& c : cases) {
        members.push_back(storedMember(c.stored, "x"));
        // 0x800 is bit 11, which says that the name is UTF-8.
        if (c.utf8) members.back().flags = 0x800;
        extracted += c.shown + ": extracted\n";
        tested += c.shown + ": ok\n";
        files.push_back(c.saved);
    }
    writeArchive(box, "n.zip", members);
    RunResult run = zextra(box, {"extract", "-d", "out", "n.zip"});
    EXPECT_EQ(run.status, 0) << describeRun(run);
    // The 8 here and in the test run below is the number of cases; a new case has to change both.
    // The directory made on the way is not counted.
    EXPECT_EQ(run.out, extracted + "n.zip: 8 extracted, 0 skipped, 0 failed\n");
    EXPECT_EQ(run.err, "");
    // listTree gives its entries sorted, while the cases are in an order of their own.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(listTree(box.path("out")), files);
    for (const Case& c : cases) EXPECT_EQ(readFile(box.path("out/" + c.saved)), std::vector<uint8_t>{'x'}) << c.saved;

    RunResult test = zextra(box, {"test", "n.zip"});
    EXPECT_EQ(test.status, 0) << describeRun(test);
    EXPECT_EQ(test.out, tested + "n.zip: 8 members: 8 ok, 0 failed, 0 skipped\n");
}

TEST(ZextraExtract, ExistingFilesFollowTheOverwriteChoice) {
    struct Case {
        std::vector<std::string> options;
        // Given to the program as its standard input. It matters only for --overwrite ask.
        std::string answer;
        std::string content;  // the file's content afterwards
        std::string line;
        int status;
    };
    // Without the option, an existing file is treated as with "never". An empty answer means that
    // the input has ended, and that counts as no. A file kept by such an answer gives status 0, as
    // the user chose it, whereas one skipped by "never" gives 1.
    const std::vector<Case> cases = {
        {{}, "", "old", "F.TXT: exists, skipped (--overwrite always replaces it)\n", 1},
        {{"--overwrite", "never"}, "", "old", "F.TXT: exists, skipped (--overwrite always replaces it)\n", 1},
        {{"--overwrite", "always"}, "", "new", "F.TXT: extracted\n", 0},
        {{"--overwrite", "ask"}, "y\n", "new", "F.TXT: extracted\n", 0},
        {{"--overwrite", "ask"}, "n\n", "old", "F.TXT: exists, kept as answered\n", 0},
        {{"--overwrite", "ask"}, "", "old", "F.TXT: exists, kept as answered\n", 0},
    };
    for (const Case& c : cases) {
        Sandbox box;
        writeArchive(box, "o.zip", {storedMember("F.TXT", "new")});
        makeDirectory(box.path("out"));
        ASSERT_TRUE(writeFile(box.path("out/F.TXT"), std::string("old")));
        // A hard link to the old file keeps the old content: the replacement is a new file.
        ASSERT_EQ(link(box.path("out/F.TXT").c_str(), box.path("other").c_str()), 0);
        std::vector<std::string> args = {"extract", "-d", "out"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("o.zip");
        RunResult run = zextra(box, args, c.answer);
        EXPECT_EQ(run.status, c.status) << c.answer << describeRun(run);
        // The counts follow from the content expected afterwards: "new" means one file extracted,
        // "old" one skipped.
        EXPECT_EQ(run.out, c.line +
                               "o.zip: " + (c.content == "new" ? "1 extracted, 0 skipped" : "0 extracted, 1 skipped") +
                               ", 0 failed\n");
        EXPECT_EQ(fileText(box.path("out/F.TXT")), c.content);
        // If the program wrote into the existing file, the second link would show "new" as well,
        // since both names would still lead to the same file.
        EXPECT_EQ(fileText(box.path("other")), "old");
        // Only F.TXT is in the target, so no temporary file of the replacement is left, whichever
        // way the choice went.
        EXPECT_EQ(listTree(box.path("out")), std::vector<std::string>{"F.TXT"});
    }
}

TEST(ZextraExtract, AMemberThatFailsItsCheckIsNotKept) {
    Sandbox box;
    ZipMember bad = storedMember("BAD.TXT", "content");
    bad.crc32 ^= 1;
    writeArchive(box, "b.zip", {bad});
    RunResult run = zextra(box, {"extract", "-d", "out", "b.zip"});
    EXPECT_EQ(run.status, 1);
    // A member that fails its check counts as failed, not as skipped. Its bytes had to be decoded
    // before the CRC-32 could be compared, so whatever was written by then has to be gone again.
    EXPECT_EQ(run.out, "BAD.TXT: CRC-32 mismatch, not kept\nb.zip: 0 extracted, 0 skipped, 1 failed\n");
    EXPECT_EQ(listTree(box.path("out")), std::vector<std::string>{});
}

// A write past the file-size limit is a failed write like any other: the file is named, nothing
// unfinished is left behind, and the status is 4, "an output cannot be written"; never a death by
// SIGXFSZ with a temporary file left over.
TEST(ZextraWriteFailure, PastTheFileSizeLimitTheRunSaysSoAndLeavesNothingUnfinished) {
    Sandbox box;
    std::string noise(100000, '\0');
    uint32_t seed = 12345;
    // The top byte of the generator is taken, as its low bits repeat quickly. The result is the
    // same noise in every run.
    for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    writeArchive(box, "big.zip", {storedMember("BIG.BIN", noise), storedMember("A.TXT", "hello")});
    struct Case {
        std::vector<std::string> args;
        // The two commands report the failure in different places: convert on standard error, as
        // the whole output is lost, and extract in the member's own line on standard output, after
        // which it goes on with A.TXT.
        std::string out, err;
        std::vector<std::string> tree;
    };
    const Case cases[] = {
        {{"convert", "big.zip", "new.zip"}, "", "zextra: new.zip: cannot write: File too large\n", {"big.zip"}},
        {{"extract", "-d", "out", "big.zip"},
         "BIG.BIN: cannot write: File too large\nA.TXT: extracted\nbig.zip: 1 extracted, 0 skipped, 1 failed\n",
         "",
         {"big.zip", "out/", "out/A.TXT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        RunRequest request;
        request.program = ZEXTRA_BINARY;
        request.args = c.args;
        request.workDir = box.dir;
        // In bytes. BIG.BIN's 100000 go past it both in the new archive and as an extracted file,
        // while A.TXT's 5 fit. big.zip was written by the test itself, outside the limited
        // program.
        request.fileSizeLimit = 8192;
        RunResult run = runProgram(request);
        // By default SIGXFSZ kills the process that writes past its limit, and that would show
        // here as a signal instead of a status.
        EXPECT_EQ(run.signal, 0) << describeRun(run);
        EXPECT_EQ(run.status, 4) << describeRun(run);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(listTree(box.dir), c.tree);
        // The trees are listed in full from the Sandbox's top, so what one case extracted must not
        // remain for the next.
        removeTree(box.path("out"));
    }
}

TEST(ZextraScan, WalksTheTreeInNameOrderIntoJsonLines) {
    Sandbox box;
    makeDirectory(box.path("tree"));
    makeDirectory(box.path("tree/sub"));
    writeArchive(box, "tree/sub/B.ZIP", {storedMember("B", "b")});
    writeArchive(box, "tree/a.zip", {storedMember("A", "a")});
    ASSERT_TRUE(writeFile(box.path("tree/c.zip"), std::string("junk")));
    ASSERT_TRUE(writeFile(box.path("tree/notes.txt"), std::string("not looked at")));
    // Status 3 comes from c.zip, which is named like an archive but holds junk. notes.txt is
    // passed over without a record.
    RunResult run = zextra(box, {"scan", "tree"});
    EXPECT_EQ(run.status, 3) << describeRun(run);
    std::vector<std::string> lines;
    for (size_t at = 0; at < run.out.size();) {
        size_t end = run.out.find('\n', at);
        lines.push_back(run.out.substr(at, end - at));
        at = end + 1;
    }
    // A readable archive gives a record for each member and then one for itself; an unreadable one
    // gives only the latter. That makes 2 for a.zip, 1 for c.zip and 2 for sub/B.ZIP, in the order
    // of the names.
    ASSERT_EQ(lines.size(), 5u) << run.out;
    EXPECT_NE(lines[0].find("\"archive\": \"tree/a.zip\", \"index\": 0, \"name\": \"A\""), std::string::npos);
    EXPECT_EQ(lines[1],
              "{\"type\": \"archive\", \"archive\": \"tree/a.zip\", \"members\": 1, \"verdict\": \"read\", "
              "\"error\": null}");
    EXPECT_EQ(lines[2],
              "{\"type\": \"archive\", \"archive\": \"tree/c.zip\", \"members\": 0, \"verdict\": "
              "\"unreadable\", \"error\": \"not a ZIP archive\"}");
    EXPECT_NE(lines[3].find("\"archive\": \"tree/sub/B.ZIP\""), std::string::npos);
    // Not a terminal: no progress line, only the summary.
    EXPECT_EQ(run.err, "scan: 3 archives (1 unreadable), 2 members\n  by method: Stored 2\n  by verdict: ok 2\n");
}

// ---- --nested

ZipMember archiveMember(const std::string& name, const std::vector<ZipMember>& members) {
    ZipArchive archive;
    archive.members = members;
    return storedMember(name, buildArchive(archive));
}

TEST(ZextraNested, InnerMembersComeUnderTheirPathOnlyWithNested) {
    Sandbox box;
    // The inner archive is itself sound. If HIDDEN.TXT appeared in any output below, an archive
    // that failed its own check would have been opened.
    ZipMember badCrc = archiveMember("BAD.ZIP", {storedMember("HIDDEN.TXT", "h")});
    badCrc.crc32 ^= 1;
    ZipMember mid = archiveMember(
        "MID.ZIP", {archiveMember("INNER.ZIP", {storedMember("A.TXT", "hello\n")}), storedMember("B.TXT", "b")});
    writeArchive(box, "o.zip", {mid, storedMember("FAKE.ZIP", "nope"), badCrc});

    RunResult plain = zextra(box, {"test", "o.zip"});
    EXPECT_EQ(plain.status, 1) << describeRun(plain);
    EXPECT_EQ(plain.out,
              "MID.ZIP: ok\nFAKE.ZIP: ok\nBAD.ZIP: CRC-32 mismatch\no.zip: 3 members: 2 ok, 1 failed, 0 skipped\n");
    EXPECT_EQ(plain.err, "");

    // The inner archives' members follow their archive; a member named .zip that holds no
    // archive is an archive that cannot be read (status 3); one that fails its own test is not
    // opened at all.
    RunResult nested = zextra(box, {"test", "--nested", "o.zip"});
    EXPECT_EQ(nested.status, 3) << describeRun(nested);
    EXPECT_EQ(nested.out,
              "MID.ZIP: ok\n"
              "MID.ZIP!INNER.ZIP: ok\n"
              "MID.ZIP!INNER.ZIP!A.TXT: ok\n"
              "MID.ZIP!B.TXT: ok\n"
              "FAKE.ZIP: ok\n"
              "BAD.ZIP: CRC-32 mismatch\n"
              "o.zip: 6 members: 5 ok, 1 failed, 0 skipped\n");
    EXPECT_EQ(nested.err, "zextra: o.zip!FAKE.ZIP: not a ZIP archive\n");

    // list too reads an inner archive only when its member decodes to its CRC-32.
    RunResult table = zextra(box, {"list", "--nested", "o.zip"});
    EXPECT_EQ(table.status, 3) << describeRun(table);
    std::vector<std::string> rows = lines(table.out);
    // Two heading rows, six members, the closing rule and the totals. The members are therefore
    // the rows 2 to 7 and the totals row 9.
    ASSERT_EQ(rows.size(), 10u) << table.out;
    const char* const names[] = {"MID.ZIP",       "MID.ZIP!INNER.ZIP", "MID.ZIP!INNER.ZIP!A.TXT",
                                 "MID.ZIP!B.TXT", "FAKE.ZIP",          "BAD.ZIP"};
    for (size_t i = 0; i < 6; ++i) {
        // The two spaces that part the columns are compared as well, so a longer path that merely
        // ends in the expected name does not pass.
        const std::string tail = std::string("  ") + names[i];
        EXPECT_EQ(rows[2 + i].substr(rows[2 + i].size() - tail.size()), tail) << rows[2 + i];
    }
    EXPECT_EQ(rows[9].substr(rows[9].size() - 9), "6 members") << rows[9];
    // list has no verdict column, so the failed CRC-32 of BAD.ZIP goes to standard error, where
    // test gives it on the member's line.
    EXPECT_EQ(table.err, "zextra: o.zip!FAKE.ZIP: not a ZIP archive\nzextra: o.zip!BAD.ZIP: CRC-32 mismatch\n");

    RunResult json = zextra(box, {"list", "--json", "--nested", "o.zip"});
    std::vector<std::string> records = lines(json.out);
    ASSERT_GE(records.size(), 3u) << json.out;
    // Members come depth first: MID.ZIP, INNER.ZIP, then A.TXT as the third record. "archive"
    // remains the file on disk, the path is in "name", and "index" counts within the inner
    // archive, which is why it is 0 here.
    EXPECT_EQ(records[2],
              "{\"type\": \"member\", \"archive\": \"o.zip\", \"index\": 0, \"name\": \"MID.ZIP!INNER.ZIP!A.TXT\", "
              "\"depth\": 2, \"method\": 0, \"method_name\": \"Stored\", \"flags\": 0, \"compressed_size\": 6, "
              "\"size\": 6, \"crc32\": \"363a3020\", \"date\": \"1991-06-15 14:30:20\", \"host\": 0, "
              "\"attributes\": \"-----\", \"encrypted\": false, \"directory\": false, \"comment\": \"\"}");
}

TEST(ZextraNested, NestingDeeperThanTheBoundEndsWithAVerdict) {
    // Ten archives, each holding the next: what an archive that holds itself gives, level after
    // level. Eight levels within the outer archive are read; the ninth is not opened.
    Sandbox box;
    auto levelName = [](int level) {
        std::string name = std::to_string(level);
        name.insert(0, 1, 'L');
        return name + ".ZIP";
    };
    ZipMember member = storedMember("CORE.TXT", "core");
    // Each round wraps the previous member, so L1.ZIP is the innermost, around CORE.TXT, and
    // L10.ZIP is the one that deep.zip holds.
    for (int level = 1; level <= 10; ++level) member = archiveMember(levelName(level), {member});
    writeArchive(box, "deep.zip", {member});
    // The path runs from the outside in: L10.ZIP!L9.ZIP and so on down to L2.ZIP, nine names.
    // Opening L10 to L3 uses up the eight levels allowed, so L2.ZIP is still listed as a member of
    // L3.ZIP but is not opened, and L1.ZIP and CORE.TXT do not appear.
    std::string ninth = "L10.ZIP";
    for (int level = 9; level >= 2; --level) {
        ninth += '!';
        ninth += levelName(level);
    }

    RunResult run = zextra(box, {"test", "--nested", "deep.zip"});
    EXPECT_EQ(run.status, 3) << describeRun(run);
    EXPECT_EQ(run.err,
              "zextra: deep.zip!" + ninth + ": nested too deep, not opened: 8 archives within archives at most\n");
    std::vector<std::string> out = lines(run.out);
    // Nine member lines and the total. L2.ZIP itself is ok, as its bytes match their CRC-32; only
    // opening it is refused, and that is an error of its own.
    ASSERT_EQ(out.size(), 10u) << run.out;
    EXPECT_EQ(out[8], ninth + ": ok");
    EXPECT_EQ(out[9], "deep.zip: 9 members: 9 ok, 0 failed, 0 skipped");

    makeDirectory(box.path("tree"));
    ASSERT_TRUE(writeFile(box.path("tree/deep.zip"), readFile(box.path("deep.zip"))));
    RunResult scan = zextra(box, {"scan", "--nested", "tree"});
    EXPECT_EQ(scan.status, 3) << describeRun(scan);
    std::vector<std::string> records = lines(scan.out);
    // Nine members, then the record of the nested archive that was not opened, then that of the
    // file itself, which comes last because it gives the count of all members found below it.
    ASSERT_EQ(records.size(), 11u) << scan.out;
    EXPECT_EQ(records[9], "{\"type\": \"archive\", \"archive\": \"tree/deep.zip!" + ninth +
                              "\", \"members\": 0, \"verdict\": \"unreadable\", \"error\": \"nested too deep, not "
                              "opened: 8 archives within archives at most\"}");
    EXPECT_EQ(records[10],
              "{\"type\": \"archive\", \"archive\": \"tree/deep.zip\", \"members\": 9, \"verdict\": \"read\", "
              "\"error\": null}");
    // The refused inner archive counts as unreadable but not as an archive of its own, so the
    // summary says 1 archive and 1 unreadable although deep.zip was read.
    EXPECT_EQ(scan.err, "scan: 1 archive (1 unreadable), 9 members\n  by method: Stored 9\n  by verdict: ok 9\n");
}

TEST(ZextraNested, CorpusArchivesInsideAnArchiveDecodeToTheirManifestDigests) {
    Sandbox box;
    std::map<std::string, std::vector<CorpusMember>> byArchive;
    for (const CorpusMember& member : readCorpusManifest()) byArchive[member.archive].push_back(member);
    ASSERT_FALSE(byArchive.empty());
    std::vector<ZipMember> members;
    members.reserve(byArchive.size());
    for (const auto& item : byArchive) members.push_back(storedMember(item.first, readFile(corpusPath(item.first))));
    writeArchive(box, "all.zip", members);
    RunResult run = zextra(box, {"test", "--json", "--nested", "all.zip"});
    for (const auto& [archive, inner] : byArchive) {
        for (const CorpusMember& member : inner) {
            // Indexes start again in each inner archive, so the key needs the start of the path as
            // well. The '!' ends the archive's name, so one name that begins with another cannot
            // be mistaken for it.
            std::string key = "\"index\": " + std::to_string(member.index) + ", \"name\": \"" + archive + "!";
            size_t at = run.out.find(key);
            ASSERT_NE(at, std::string::npos) << archive << " " << member.index;
            const std::string record = run.out.substr(at, run.out.find('\n', at) - at);
            EXPECT_NE(record.find("\"depth\": 1,"), std::string::npos) << record;
            const bool decoded = record.find("\"sha256\": \"" + member.sha256 + "\"") != std::string::npos;
            const bool unsupported = record.find("\"verdict\": \"unsupported\"") != std::string::npos;
            EXPECT_TRUE(decoded || (member.method > 6 && unsupported)) << record;
        }
    }
}

// extract --nested: the members of an inner archive A/B.ZIP land under A/B.ZIP.d/, by extract's
// own rules at every level; patterns see the path with '!' between the levels.
TEST(ZextraNested, ExtractWritesInnerMembersBesideTheirArchiveAndNeverOutsideTheTarget) {
    Sandbox box;
    ZipMember badCrc = archiveMember("BAD.ZIP", {storedMember("HIDDEN.TXT", "h")});
    badCrc.crc32 ^= 1;
    // INNER.ZIP holds a name with '..' and a file with a mode of its own, two levels down, to show
    // that the rules for names and modes hold there as they do at the top.
    ZipMember inner = archiveMember(
        "SUB/INNER.ZIP",
        {storedMember("A.TXT", "hello\n"), storedMember("../EVIL.TXT", "e"), unixMember("key", "secret", 0100600)});
    ZipMember mid = archiveMember("DIR/MID.ZIP", {inner, storedMember("B.TXT", "b")});
    writeArchive(box, "o.zip",
                 {mid, storedMember("FAKE.ZIP", "nope"), badCrc,
                  archiveMember("../UP.ZIP", {storedMember("X.TXT", "x")}), storedMember("C.TXT", "c")});

    RunResult run = zextra(box, {"extract", "--nested", "-d", "out", "o.zip"});
    // Status 3 is due to FAKE.ZIP. The total counts every level: seven written, two skipped for
    // '..' (EVIL.TXT and UP.ZIP) and BAD.ZIP failed. UP.ZIP was not written, and its X.TXT has no
    // line, so it was not opened either.
    EXPECT_EQ(run.status, 3) << describeRun(run);
    EXPECT_EQ(run.out,
              "DIR/MID.ZIP: extracted\n"
              "DIR/MID.ZIP!SUB/INNER.ZIP: extracted\n"
              "DIR/MID.ZIP!SUB/INNER.ZIP!A.TXT: extracted\n"
              "DIR/MID.ZIP!SUB/INNER.ZIP!../EVIL.TXT: '..' in the path, skipped\n"
              "DIR/MID.ZIP!SUB/INNER.ZIP!key: extracted\n"
              "DIR/MID.ZIP!B.TXT: extracted\n"
              "FAKE.ZIP: extracted\n"
              "BAD.ZIP: CRC-32 mismatch, not kept\n"
              "../UP.ZIP: '..' in the path, skipped\n"
              "C.TXT: extracted\n"
              "o.zip: 7 extracted, 2 skipped, 1 failed\n");
    EXPECT_EQ(run.err, "zextra: o.zip!FAKE.ZIP: not a ZIP archive\n");
    EXPECT_EQ(listTree(box.path("out")),
              (std::vector<std::string>{"C.TXT", "DIR/", "DIR/MID.ZIP", "DIR/MID.ZIP.d/", "DIR/MID.ZIP.d/B.TXT",
                                        "DIR/MID.ZIP.d/SUB/", "DIR/MID.ZIP.d/SUB/INNER.ZIP",
                                        "DIR/MID.ZIP.d/SUB/INNER.ZIP.d/", "DIR/MID.ZIP.d/SUB/INNER.ZIP.d/A.TXT",
                                        "DIR/MID.ZIP.d/SUB/INNER.ZIP.d/key", "FAKE.ZIP"}));
    // The tree above already rules out strays inside the target; the first three of these look
    // beside it, where names with '..' could lead from the top level.
    EXPECT_FALSE(pathExists(box.path("EVIL.TXT")));
    EXPECT_FALSE(pathExists(box.path("UP.ZIP")));
    EXPECT_FALSE(pathExists(box.path("UP.ZIP.d")));
    EXPECT_FALSE(pathExists(box.path("out/DIR/MID.ZIP.d/EVIL.TXT")));
    const std::string deepest = box.path("out/DIR/MID.ZIP.d/SUB/INNER.ZIP.d/");
    EXPECT_EQ(fileText(deepest + "A.TXT"), "hello\n");
    // Two levels down, a file still gets the date of its own member and key still gets its mode.
    EXPECT_EQ(fileMtime(deepest + "A.TXT"), localTime(1991, 6, 15, 14, 30, 20));
    EXPECT_EQ(fileMode(deepest + "key"), 0600 & ~currentUmask());
    // The directories made for an inner archive's members get the date of the archive's member.
    EXPECT_EQ(fileMtime(box.path("out/DIR/MID.ZIP.d")), localTime(1991, 6, 15, 14, 30, 20));
    EXPECT_EQ(fileMtime(deepest), localTime(1991, 6, 15, 14, 30, 20));
    // The inner archive's own file holds its bytes as the outer archive stores them.
    EXPECT_EQ(readFile(box.path("out/DIR/MID.ZIP")), mid.data);

    // Without --nested an inner archive is a member like any other.
    RunResult plain = zextra(box, {"extract", "-d", "plain", "o.zip"});
    // FAKE.ZIP is now just a file, so nothing is unreadable. The 1 comes from BAD.ZIP, which
    // failed, and ../UP.ZIP, which was skipped.
    EXPECT_EQ(plain.status, 1) << describeRun(plain);
    EXPECT_EQ(listTree(box.path("plain")), (std::vector<std::string>{"C.TXT", "DIR/", "DIR/MID.ZIP", "FAKE.ZIP"}));

    // Patterns are matched against the path: '*' crosses '!' as it crosses '/', and an inner
    // archive that is not selected is still read for the members that are.
    struct Case {
        std::vector<std::string> patterns;
        // The expected trees include the directories made on the way. An inner archive that is
        // only passed through gets its .d directory but no file of its own. The last case expects
        // nothing: B.TXT has to match the whole path, and the member's path is DIR/MID.ZIP!B.TXT.
        std::vector<std::string> files;
    } const cases[] = {
        {{"*.TXT"},
         {"C.TXT", "DIR/", "DIR/MID.ZIP.d/", "DIR/MID.ZIP.d/B.TXT", "DIR/MID.ZIP.d/SUB/",
          "DIR/MID.ZIP.d/SUB/INNER.ZIP.d/", "DIR/MID.ZIP.d/SUB/INNER.ZIP.d/A.TXT"}},
        {{"-m", "*INNER.ZIP"}, {"DIR/", "DIR/MID.ZIP.d/", "DIR/MID.ZIP.d/SUB/", "DIR/MID.ZIP.d/SUB/INNER.ZIP"}},
        // Letters of names from MS-DOS hosts match in either case, at every level.
        {{"dir/mid.zip!b.txt"}, {"DIR/", "DIR/MID.ZIP.d/", "DIR/MID.ZIP.d/B.TXT"}},
        {{"B.TXT"}, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string target = "p" + std::to_string(n++);
        std::vector<std::string> args{"extract", "--nested", "-d", target, "o.zip"};
        args.insert(args.end(), c.patterns.begin(), c.patterns.end());
        RunResult picked = zextra(box, args);
        // FAKE.ZIP matches none of the patterns, yet it is opened to look for members that might,
        // so each of these runs ends with 3, even the one that writes nothing.
        EXPECT_EQ(picked.status, 3) << describeRun(picked);
        EXPECT_EQ(listTree(box.path(target)), c.files) << c.patterns.back();
    }
}

TEST(ZextraNested, ExtractOfAChainDeeperThanTheBoundStopsAtTheBound) {
    Sandbox box;
    ZipMember member = storedMember("CORE.TXT", "core");
    std::vector<std::string> levels;
    for (int level = 1; level <= 10; ++level) {
        std::string name = std::to_string(level) + ".ZIP";
        name.insert(0, 1, 'L');
        // The newest name goes to the front, so after the loop levels[0] is L10.ZIP, the
        // outermost, and levels[8] is L2.ZIP, the last one that gets written.
        levels.insert(levels.begin(), name);
        member = archiveMember(levels.front(), {member});
    }
    writeArchive(box, "deep.zip", {member});
    RunResult run = zextra(box, {"extract", "--nested", "-d", "out", "deep.zip"});
    EXPECT_EQ(run.status, 3) << describeRun(run);
    // Nine archive files are written, each the member of the one before; the ninth is not opened.
    std::string path = "out";
    std::string shown;
    for (size_t i = 0; i < 9; ++i) {
        path += "/" + levels[i];
        shown += (i == 0 ? "" : "!") + levels[i];
        EXPECT_TRUE(pathExists(box.path(path))) << path;
        // On disk each opened archive's members lie in its .d directory, so the path grows as
        // out/L10.ZIP, out/L10.ZIP.d/L9.ZIP and so on. The ninth gets no ".d" here, so that the
        // check below can ask whether a directory was made for it.
        if (i < 8) path += ".d";
    }
    EXPECT_FALSE(pathExists(box.path(path + ".d")));
    EXPECT_EQ(run.err,
              "zextra: deep.zip!" + shown + ": nested too deep, not opened: 8 archives within archives at most\n");
    std::vector<std::string> out = lines(run.out);
    ASSERT_EQ(out.size(), 10u) << run.out;
    EXPECT_EQ(out[8], shown + ": extracted");
    EXPECT_EQ(out[9], "deep.zip: 9 extracted, 0 skipped, 0 failed");
}

TEST(ZextraNested, ExtractOfCorpusArchivesInsideAnArchiveGivesTheirManifestBytes) {
    Sandbox box;
    std::map<std::string, std::vector<CorpusMember>> byArchive;
    for (const CorpusMember& member : readCorpusManifest()) byArchive[member.archive].push_back(member);
    ASSERT_FALSE(byArchive.empty());
    std::vector<ZipMember> members;
    members.reserve(byArchive.size());
    for (const auto& item : byArchive) {
        members.push_back(storedMember("OLD/" + item.first, readFile(corpusPath(item.first))));
    }
    writeArchive(box, "all.zip", members);
    RunResult run = zextra(box, {"extract", "--nested", "-d", "out", "all.zip"});
    // 0 or 1, as members may be skipped. A higher status would mean an archive that could not be
    // read or a file that could not be written.
    EXPECT_LE(run.status, 1) << describeRun(run);
    size_t written = 0;
    for (const auto& [archive, inner] : byArchive) {
        for (const CorpusMember& member : inner) {
            // The manifest writes the bytes of names that are not ASCII as \xhh escapes; the
            // naming of such files is another test's, so only their lines are looked at here.
            if (member.name.empty() || member.name.back() == '/' || member.name.find("\\x") != std::string::npos) {
                continue;
            }
            const std::string shown = "OLD/" + archive + "!" + member.name + ": ";
            const std::string path = box.path("out/OLD/" + archive + ".d/" + member.name);
            if (!pathExists(path)) {
                // Only a method the library leaves undecoded is skipped, or a name whose directory
                // is a file that an earlier member wrote; the line says which.
                const bool unsupported = run.out.find(shown + "method ") != std::string::npos;
                // The name up to its last slash, as the path that extract would name when a file
                // stands where this directory is needed.
                const std::string directory = "OLD/" + archive + ".d/" + member.name.substr(0, member.name.rfind('/'));
                const bool blocked =
                    run.out.find(shown + directory + " is a link or not a directory, skipped") != std::string::npos;
                // A missing file is accepted for two reasons only, each proved by the member's own
                // line. Deflate, method 8, is excepted from the first one: it is above 6 but is
                // decoded, so a Deflate member may be missing only when its directory is blocked.
                EXPECT_TRUE((unsupported && member.method > 6 && member.method != 8) || blocked)
                    << archive << ": " << member.name;
                continue;
            }
            EXPECT_EQ(sha256Hex(readFile(path)), member.sha256) << archive << ": " << member.name;
            ++written;
        }
    }
    // Guards against an empty success: if every member were passed over or missing with an excuse,
    // no digest would have been compared.
    EXPECT_GT(written, 0u);
}

// ---- salvage

// Where each member of a sound archive lies: from its local header up to the next member's (or
// the central directory).
std::vector<std::pair<uint64_t, uint64_t>> memberRanges(const std::vector<uint8_t>& bytes) {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    zex_archive* archive = nullptr;
    // An archive that does not open gives an empty list. The callers compare the list's size with
    // the manifest's, so that ends their test.
    if (zex_archive_open_memory(bytes.data(), bytes.size(), 0, &archive) != ZEX_OK) return ranges;
    std::vector<uint64_t> starts;
    for (size_t i = 0; i < zex_archive_count(archive); ++i) {
        zex_entry entry;
        zex_archive_entry2(archive, i, &entry, sizeof entry);
        starts.push_back(entry.local_header_offset);
    }
    zex_archive_close(archive);
    // Members need not lie in the file in the directory's order, so the next start is looked up in
    // a sorted copy. starts itself keeps the directory's order, because the ranges are indexed by
    // the manifest's member numbers.
    std::vector<uint64_t> sorted = starts;
    std::sort(sorted.begin(), sorted.end());
    // The central directory starts where the end record says.
    uint64_t end = bytes.size();
    // The end record is 22 bytes long and may have a comment after it, so the search begins 22
    // bytes before the end and goes backwards to its signature, PK 5 6. In a file shorter than 22
    // bytes the loop does not run, and the end remains the file's size.
    for (size_t at = bytes.size() >= 22 ? bytes.size() - 22 : 0; at + 22 <= bytes.size(); --at) {
        if (bytes[at] == 'P' && bytes[at + 1] == 'K' && bytes[at + 2] == 5 && bytes[at + 3] == 6) {
            // Bytes 16 to 19 of the record hold the directory's offset, lowest byte first. The top
            // byte is widened before the shift, because as an int a value of 128 or more shifted
            // by 24 would run into the sign bit.
            end = bytes[at + 16] | bytes[at + 17] << 8 | bytes[at + 18] << 16 | uint64_t(bytes[at + 19]) << 24;
            break;
        }
        // at is unsigned: counting down from 0 would wrap round to a huge value.
        if (at == 0) break;
    }
    for (uint64_t start : starts) {
        // upper_bound gives the first start beyond this one. With starts 0, 250 and 100 and the
        // directory at 400, the ranges are 0 to 100, 250 to 400 and 100 to 250, in that order.
        auto next = std::upper_bound(sorted.begin(), sorted.end(), start);
        ranges.emplace_back(start, next == sorted.end() ? end : *next);
    }
    return ranges;
}

// One way of damaging an archive. make and spares both work from the sound bytes and must agree on
// what is touched: spares decides which members have to come back, so a wrong yes there would
// demand the impossible. Both are plain function pointers, so the lambdas below cannot capture
// anything.
struct Damage {
    const char* label;
    std::vector<uint8_t> (*make)(const std::vector<uint8_t>& sound);
    // Whether the damage left the bytes [start, end) of the sound archive as they were.
    bool (*spares)(const std::vector<uint8_t>& sound, uint64_t start, uint64_t end);
};

// Three fifths of the size, rounded down to a multiple of 512 by the order of the divisions: 10000
// bytes give 6000, then 11 whole sectors, 5632.
uint64_t cutAt(const std::vector<uint8_t>& sound) { return sound.size() * 3 / 5 / 512 * 512; }
// A third of the size, rounded down likewise: 10000 bytes give 3333, then 3072, so the bytes from
// 3072 up to 3584 are zeroed. The archive must have at least 512 bytes for the sector to lie
// inside it.
uint64_t zeroedAt(const std::vector<uint8_t>& sound) { return sound.size() / 3 / 512 * 512; }

const Damage DAMAGES[] = {
    {"cut at a 512-byte boundary",
     [](const std::vector<uint8_t>& sound) {
         return std::vector<uint8_t>(sound.begin(), sound.begin() + static_cast<long>(cutAt(sound)));
     },
     [](const std::vector<uint8_t>& sound, uint64_t, uint64_t end) { return end <= cutAt(sound); }},
    {"a zeroed sector",
     [](const std::vector<uint8_t>& sound) {
         std::vector<uint8_t> bytes = sound;
         std::fill(bytes.begin() + static_cast<long>(zeroedAt(sound)),
                   bytes.begin() + static_cast<long>(zeroedAt(sound) + 512), 0);
         return bytes;
     },
     [](const std::vector<uint8_t>& sound, uint64_t start, uint64_t end) {
         // The end of a range is exclusive, so a member that ends just where the sector begins, or
         // starts just after it, is untouched.
         return end <= zeroedAt(sound) || start >= zeroedAt(sound) + 512;
     }},
    {"a text-mode transfer, CR LF to LF",
     [](const std::vector<uint8_t>& sound) {
         std::vector<uint8_t> bytes;
         for (size_t i = 0; i < sound.size(); ++i) {
             // The transfer drops a CR before an LF and, in the next test, a NUL after a CR. Both
             // look at the sound bytes, not at what was already written: 0D 0A 0D 00 41 becomes 0A
             // 0D 41.
             if (sound[i] == '\r' && i + 1 < sound.size() && sound[i + 1] == '\n') continue;
             if (sound[i] == 0 && i > 0 && sound[i - 1] == '\r') continue;
             bytes.push_back(sound[i]);
         }
         return bytes;
     },
     [](const std::vector<uint8_t>& sound, uint64_t start, uint64_t end) {
         // The condition amounts to i < end, so the last byte of the range is judged together with
         // the one after it. A CR there followed by an LF would be dropped, although the LF
         // belongs to the next member.
         for (uint64_t i = start; i + 1 < end + 1 && i + 1 < sound.size(); ++i) {
             if (sound[i] == '\r' && (sound[i + 1] == '\n' || sound[i + 1] == 0)) return false;
         }
         return true;
     }},
};

TEST(ZextraSalvage, DamagedCorpusArchivesGiveTheirIntactMembersBackExactly) {
    std::map<std::string, std::vector<CorpusMember>> byArchive;
    for (const CorpusMember& member : readCorpusManifest()) byArchive[member.archive].push_back(member);
    for (const char* name : {"defacto2-server__PKZ110.ZIP", "commons-compress__moby-imploded.zip"}) {
        const std::vector<CorpusMember>& manifest = byArchive[name];
        ASSERT_FALSE(manifest.empty()) << name;
        const std::vector<uint8_t> sound = readFile(corpusPath(name));
        const std::vector<std::pair<uint64_t, uint64_t>> ranges = memberRanges(sound);
        // ranges is indexed by member.index below, so the two lists must be of equal length.
        ASSERT_EQ(ranges.size(), manifest.size()) << name;
        for (const Damage& damage : DAMAGES) {
            Sandbox box;
            ASSERT_TRUE(writeFile(box.path("damaged.zip"), damage.make(sound)));
            RunResult run = zextra(box, {"salvage", "--json", "-d", "out", "damaged.zip"});
            EXPECT_LE(run.status, 1) << name << ", " << damage.label << describeRun(run);
            size_t spared = 0, repaired = 0;
            for (const CorpusMember& member : manifest) {
                const std::string path = box.path("out/" + member.name);
                const bool intact = damage.spares(sound, ranges[member.index].first, ranges[member.index].second);
                struct stat status;
                const bool written = stat(path.c_str(), &status) == 0;
                // A member the damage spared always comes back; nothing ever comes back wrong.
                if (intact) {
                    ++spared;
                    EXPECT_TRUE(written) << name << ", " << damage.label << ": " << member.name;
                }
                if (written) {
                    EXPECT_EQ(sha256Hex(readFile(path)), member.sha256)
                        << name << ", " << damage.label << ": " << member.name;
                    // Adds 1 for a member whose bytes were damaged and that still came back with
                    // the manifest's digest.
                    repaired += !intact;
                }
            }
            EXPECT_GT(spared, 0u) << name << ", " << damage.label;
            // The choice hangs on the word "text" in the damage's label, so rewording the label
            // would switch these checks off. Only this damage can be repaired for certain: bytes
            // that were cut off or zeroed are gone, whereas dropped CRs and NULs can be put back
            // and checked against the CRC-32.
            if (std::string(damage.label).find("text") != std::string::npos) {
                EXPECT_GT(repaired, 0u) << name << ": members the transfer changed are repaired";
                EXPECT_NE(run.out.find("\"verdict\": \"repaired\""), std::string::npos);
                EXPECT_NE(run.out.find("\"repair_kinds\": [\""), std::string::npos) << "the repair's kind is named";
            }
        }
    }
}

// An archive whose directory is sound is salvaged member by member as it is written; when a
// member then fails its check, the archive is salvaged again as a walk finds it. Either way a
// member is told once, and what is left in the directory is what the verdicts say: the members
// written with their manifest bytes, a file that was there and is kept, and no file or
// directory of a member not written.
TEST(ZextraSalvage, AMemberThatFailsAfterTheDirectoryReadsSoundLeavesNothingOfItBehind) {
    const char* name = "sharpcompress__Zip.implode.zip";
    // The manifest's digests by the names the members are saved under (the third's CP437 name
    // in UTF-8).
    const std::string exe = "EXE/TEST.EXE", jpg = "JPG/TEST.JPG", txt = "\xce\x93\xc3\x91\xc3\x9f\xce\x93.txt";
    std::map<std::string, std::string> manifest;
    for (const CorpusMember& member : readCorpusManifest()) {
        if (member.archive == name && member.index < 3)
            manifest[std::vector<std::string>{exe, jpg, txt}[member.index]] = member.sha256;
    }
    // Also fails if two members came under the same name, as the map would then hold fewer
    // entries.
    ASSERT_EQ(manifest.size(), 3u);
    const std::vector<uint8_t> sound = readFile(corpusPath(name));
    const std::vector<std::pair<uint64_t, uint64_t>> ranges = memberRanges(sound);
    ASSERT_EQ(ranges.size(), 3u);
    const struct {
        const char* label;
        int zeroed;                     // the member whose data gets a zeroed sector, -1 for none
        const char* before;             // a file put in the directory first ("" for none), holding "mine"
        bool overwrite;                 // --overwrite always
        std::vector<std::string> tree;  // what the directory holds afterwards
        int status;
    } CASES[] = {
        {"sound", -1, "", false, {"EXE/", exe, "JPG/", jpg, txt}, 0},
        {"the first member damaged", 0, "", false, {"JPG/", jpg, txt}, 1},
        {"the second member damaged", 1, "", false, {"EXE/", exe, txt}, 1},
        {"the second damaged, the third there", 1, "third", false, {"EXE/", exe, txt}, 1},
        {"the second damaged, the first replaced", 1, "first", true, {"EXE/", exe, txt}, 1},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> bytes = sound;
        if (c.zeroed >= 0) {
            // A sector in the middle of the member's data: its headers and the directory stay whole.
            const uint64_t middle = (ranges[c.zeroed].first + ranges[c.zeroed].second) / 2;
            // Only the copy is damaged. The directory still reads as sound, so the fault shows up
            // only when the member is decoded, perhaps after others have been written.
            std::fill(bytes.begin() + static_cast<long>(middle), bytes.begin() + static_cast<long>(middle + 512), 0);
        }
        for (bool json : {false, true}) {
            Sandbox box;
            ASSERT_TRUE(writeFile(box.path("damaged.zip"), bytes));
            // The cases name the file by its place, and the same variables as in the expected
            // trees turn that into a path.
            const std::string before = std::string(c.before) == "third"   ? txt
                                       : std::string(c.before) == "first" ? exe
                                                                          : "";
            if (!before.empty()) {
                ASSERT_EQ(mkdir(box.path("out").c_str(), 0777), 0);
                if (before == exe) {
                    ASSERT_EQ(mkdir(box.path("out/EXE").c_str(), 0777), 0);
                }
                ASSERT_TRUE(writeFile(box.path("out/" + before), std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
            }
            std::vector<std::string> args = {"salvage", "-d", "out", "damaged.zip"};
            // Options are put in right after the command's name. With both, the line reads salvage
            // --overwrite always --json -d out damaged.zip.
            if (json) args.insert(args.begin() + 1, "--json");
            if (c.overwrite) args.insert(args.begin() + 1, {"--overwrite", "always"});
            RunResult run = zextra(box, args);
            EXPECT_EQ(run.status, c.status) << describeRun(run);
            EXPECT_EQ(listTree(box.path("out")), c.tree) << describeRun(run);
            for (const std::string& member : {exe, jpg, txt}) {
                const std::string path = box.path("out/" + member);
                if (!pathExists(path)) continue;
                const std::vector<uint8_t> got = readFile(path);
                // A file that was there before and may not be replaced keeps its own text, even
                // when salvage starts over. Any other file must match the manifest, so a damaged
                // member's bytes cannot pass under its real name.
                if (member == before && !c.overwrite) {
                    EXPECT_EQ(std::string(got.begin(), got.end()), "mine");
                } else {
                    EXPECT_EQ(sha256Hex(got), manifest[member]) << member;
                }
            }
            // Each member is told once, in the archive's order, and its verdict matches the tree.
            const std::string key = json ? "\"name\": \"" : "";
            size_t at = 0, written = 0;
            for (const std::string& member : {exe, jpg, txt}) {
                const std::string told = json ? key + member + "\"" : member + ": ";
                // The search starts where the previous member was found, which checks the order;
                // the one after it checks that no second telling follows, as would happen if the
                // lines of the first attempt were printed and then those of the repeated one.
                size_t found = run.out.find(told, at);
                ASSERT_NE(found, std::string::npos) << member << describeRun(run);
                EXPECT_EQ(run.out.find(told, found + 1), std::string::npos) << member << " told twice";
                at = found;
                const size_t lineEnd = run.out.find('\n', found);
                const std::string line = run.out.substr(found, lineEnd - found);
                const bool damaged = c.zeroed >= 0 && member == (c.zeroed == 0 ? exe : jpg);
                if (!json) {
                    if (damaged) {
                        // rfind with position 0 asks whether the line begins with the text. How
                        // much of the member is still good depends on its method and on where the
                        // sector fell, so both verdicts are accepted.
                        EXPECT_TRUE(line.rfind(member + ": partial, ", 0) == 0 ||
                                    line.rfind(member + ": lost, ", 0) == 0)
                            << line;
                    } else if (member == before && !c.overwrite) {
                        EXPECT_EQ(line, member + ": recovered, exists, skipped (--overwrite always replaces it)");
                    } else {
                        EXPECT_EQ(line, member + ": recovered, extracted");
                        ++written;
                    }
                } else {
                    // A member that is recovered but not written, because a file is in the way,
                    // still has the verdict "recovered"; the one that is damaged has no file.
                    EXPECT_NE(line.find(damaged ? "\"file\": null" : "\"verdict\": \"recovered\""), std::string::npos)
                        << line;
                }
            }
            if (!json) {
                // A lost member counts as failed, a partial one as skipped. In the case with the
                // third file there, one is written; the other two are 2 skipped if the damaged one
                // is partial, or 1 skipped and 1 lost.
                const size_t failed = c.zeroed >= 0 && run.out.find(": lost, ") != std::string::npos ? 1 : 0;
                EXPECT_NE(run.out.find("damaged.zip: " + std::to_string(written) + " written, " +
                                       std::to_string(3 - written - failed) + " skipped, " + std::to_string(failed) +
                                       " failed or lost\n"),
                          std::string::npos)
                    << describeRun(run);
            }
        }
    }
}

TEST(ZextraSalvage, APartialMemberIsWrittenOnlyWithPartialUnderItsOwnName) {
    Sandbox box;
    std::string big(3000, 'x');
    // The alphabet repeats, so a good prefix that began at the wrong byte would show as different
    // text; a run of one letter would hide it.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    ZipArchive archive;
    archive.members = {storedMember("FIRST.TXT", "first\n"), storedMember("BIG.TXT", big)};
    std::vector<uint8_t> bytes = buildArchive(archive);
    bytes.resize(1024);  // cut inside BIG.TXT's data, the directory gone
    ASSERT_TRUE(writeFile(box.path("cut.zip"), bytes));
    // A local header is 30 bytes and the name. FIRST.TXT takes 30 + 9 + 6 = 45 bytes and BIG.TXT's
    // header 30 + 7 = 37, so 1024 - 45 - 37 = 942 bytes of its data are left.
    const uint64_t good = 1024 - (30 + 9 + 6) - (30 + 7);  // after FIRST.TXT and BIG.TXT's local header

    RunResult plain = zextra(box, {"salvage", "-d", "out", "cut.zip"});
    EXPECT_EQ(plain.status, 1) << describeRun(plain);
    EXPECT_EQ(plain.out, "FIRST.TXT: recovered, extracted\nBIG.TXT: partial, " + std::to_string(good) +
                             " good bytes, not written (--partial writes them)\n"
                             "cut.zip: 1 written, 1 skipped, 0 failed or lost\n");
    EXPECT_EQ(readFile(box.path("out/FIRST.TXT")), std::vector<uint8_t>({'f', 'i', 'r', 's', 't', '\n'}));
    struct stat status;
    EXPECT_NE(stat(box.path("out/BIG.TXT.partial").c_str(), &status), 0);
    EXPECT_NE(stat(box.path("out/BIG.TXT").c_str(), &status), 0);

    // The same target as before: FIRST.TXT is there from the first run and is now skipped, while
    // the partial file is new and counts as the one written.
    RunResult partial = zextra(box, {"salvage", "--partial", "-d", "out", "cut.zip"});
    EXPECT_EQ(partial.status, 1) << describeRun(partial);
    EXPECT_EQ(partial.out,
              "FIRST.TXT: recovered, exists, skipped (--overwrite always replaces it)\n"
              "BIG.TXT: partial, first " +
                  std::to_string(good) +
                  " bytes written to BIG.TXT.partial\n"
                  "cut.zip: 1 written, 1 skipped, 0 failed or lost\n");
    std::vector<uint8_t> prefix(big.begin(), big.begin() + static_cast<long>(good));
    EXPECT_EQ(readFile(box.path("out/BIG.TXT.partial")), prefix);
    // Incomplete content may not appear under the member's real name.
    EXPECT_NE(stat(box.path("out/BIG.TXT").c_str(), &status), 0);

    // salvage insists on a target given with -d; without one the command line is refused.
    RunResult usage = zextra(box, {"salvage", "cut.zip"});
    EXPECT_EQ(usage.status, 2) << describeRun(usage);

    // A file without a single member is a failure to say, and nothing is made for it.
    ASSERT_TRUE(writeFile(box.path("text.zip"), std::string("no archive here\n")));
    RunResult nothing = zextra(box, {"salvage", "-d", "none", "text.zip"});
    EXPECT_EQ(nothing.status, 3) << describeRun(nothing);
    EXPECT_EQ(nothing.out, "");
    EXPECT_EQ(nothing.err, "zextra: text.zip: no member found, nothing salvaged\n");
    EXPECT_NE(stat(box.path("none").c_str(), &status), 0);
}

// A central header that cannot be read in line, whose member is gone, is no member: its count is
// told after the totals (and in a JSON record of its own), with status 1.
TEST(ZextraSalvage, UnreadableCentralEntriesAreCountedNotNamed) {
    Sandbox box;
    ZipArchive archive;
    archive.members = {storedMember("KEPT.TXT", "kept\n"), storedMember("GONE.TXT", "gone\n")};
    ZipLayout layout;
    std::vector<uint8_t> bytes = buildArchive(archive, &layout);
    // GONE.TXT's local header signature is zeroed, and its central header lost four bytes of its
    // CRC-32, more than salvage puts back.
    std::fill_n(bytes.begin() + static_cast<long>(layout.localOffsets[1]), 4, 0);
    // A central header has 46 fixed bytes and then the name, 8 bytes for KEPT.TXT, so the second
    // header begins 54 bytes after the first.
    size_t central = layout.centralStart + 46 + 8;  // KEPT.TXT's central header, then GONE.TXT's
    // Makes sure that the sum above really lands on GONE.TXT's header before bytes are taken out
    // of it.
    ASSERT_EQ(
        std::string(bytes.begin() + static_cast<long>(central + 46), bytes.begin() + static_cast<long>(central + 54)),
        "GONE.TXT");
    // The CRC-32 stands at byte 16 of a central header. Taking its four bytes out moves everything
    // behind it forward, so the sizes and the name are no longer where the format puts them.
    bytes.erase(bytes.begin() + static_cast<long>(central + 16), bytes.begin() + static_cast<long>(central + 20));
    ASSERT_TRUE(writeFile(box.path("damaged.zip"), bytes));

    RunResult run = zextra(box, {"salvage", "-d", "out", "damaged.zip"});
    EXPECT_EQ(run.status, 1) << describeRun(run);
    EXPECT_EQ(run.out,
              "KEPT.TXT: recovered, extracted\n"
              "damaged.zip: 1 written, 0 skipped, 0 failed or lost\n"
              "damaged.zip: 1 central entry unreadable\n");
    EXPECT_EQ(listTree(box.path("out")), (std::vector<std::string>{"KEPT.TXT"}));

    RunResult json = zextra(box, {"salvage", "--json", "-d", "again", "damaged.zip"});
    EXPECT_EQ(json.status, 1) << describeRun(json);
    // The line end at the front of the search text shows that the record starts a line of its own
    // and that at least one other stands before it.
    EXPECT_NE(
        json.out.find("\n{\"type\": \"archive\", \"archive\": \"damaged.zip\", \"unreadable_central_entries\": 1}\n"),
        std::string::npos)
        << json.out;
}

// salvage saves names as extract does: a member recovered from its local header and the good
// prefix of one cut short keep their hidden characters as "[U+XXXX]", in the lines, the files
// and the JSON records' "file".
TEST(ZextraSalvage, NamesThatHideCharactersAreSavedVisibly) {
    Sandbox box;
    ZipArchive archive;
    archive.members = {storedMember("invoice\u202Etxt.exe", "first\n"),
                       storedMember("cut\u200B.txt", std::string(3000, 'c'))};
    for (ZipMember& member : archive.members) member.flags = 0x800;
    std::vector<uint8_t> bytes = buildArchive(archive);
    bytes.resize(1024);  // cut inside the second member's data, the directory gone
    ASSERT_TRUE(writeFile(box.path("cut.zip"), bytes));
    // The names count in UTF-8 bytes: each hidden character takes 3, which makes 17 and 10. That
    // leaves 1024 - 53 - 40 = 931 bytes of the second member.
    const uint64_t good = 1024 - (30 + 17 + 6) - (30 + 10);  // after the first member and the second one's header

    RunResult run = zextra(box, {"salvage", "--partial", "-d", "out", "cut.zip"});
    EXPECT_EQ(run.status, 1) << describeRun(run);
    // One line shows both forms: the member's name is escaped for reading, while the name of the
    // file written is given as it stands on disk, with .partial added after the visible form.
    EXPECT_EQ(run.out, "invoice\\u202etxt.exe: recovered, extracted\ncut\\u200b.txt: partial, first " +
                           std::to_string(good) + " bytes written to cut[U+200B].txt.partial\n" +
                           "cut.zip: 2 written, 0 skipped, 0 failed or lost\n");
    EXPECT_EQ(listTree(box.path("out")),
              (std::vector<std::string>{"cut[U+200B].txt.partial", "invoice[U+202E]txt.exe"}));
    EXPECT_EQ(readFile(box.path("out/cut[U+200B].txt.partial")), std::vector<uint8_t>(good, 'c'));

    // A new target and no --partial: only the whole member is written, and its record must give
    // the name on disk, not the stored one.
    RunResult json = zextra(box, {"salvage", "--json", "--overwrite", "always", "-d", "again", "cut.zip"});
    EXPECT_EQ(json.status, 1) << describeRun(json);
    EXPECT_NE(json.out.find("\"file\": \"invoice[U+202E]txt.exe\""), std::string::npos) << json.out;
}

TEST(ZextraSalvage, TestAndScanCountTheMembersADamagedArchiveStillHolds) {
    Sandbox box;
    ZipArchive archive;
    archive.members = {storedMember("A.TXT", "first\n"), storedMember("B.TXT", "second\n"),
                       storedMember("C.TXT", std::string(2000, 'c'))};
    std::vector<uint8_t> bytes = buildArchive(archive);
    // A.TXT takes 30 + 5 + 6 = 41 bytes and B.TXT 30 + 5 + 7 = 42. C.TXT's header ends at byte
    // 118, so only 394 of its 2000 bytes are left and 2 of 3 members can be saved.
    bytes.resize(512);  // a sector in: A and B whole, C cut short, the directory gone
    makeDirectory(box.path("tree"));
    ASSERT_TRUE(writeFile(box.path("tree/cut.zip"), bytes));
    ASSERT_TRUE(writeFile(box.path("tree/junk.zip"), std::string("no archive here")));

    RunResult test = zextra(box, {"test", "tree/cut.zip", "tree/junk.zip"});
    EXPECT_EQ(test.status, 3) << describeRun(test);
    // Without a directory the archive is not tested member by member; it is named as an error that
    // says how much salvage would bring back. A file in which no member is found gets the plain
    // message instead.
    EXPECT_EQ(test.out, "");
    EXPECT_EQ(test.err,
              "zextra: tree/cut.zip: damaged archive: 2 of 3 members salvageable\n"
              "zextra: tree/junk.zip: not a ZIP archive\n");

    RunResult scan = zextra(box, {"scan", "tree"});
    EXPECT_EQ(scan.status, 3) << describeRun(scan);
    // scan counts the salvageable members only in the error text. "members" stays 0 and there are
    // no member records, as the archive was not read.
    EXPECT_EQ(scan.out,
              "{\"type\": \"archive\", \"archive\": \"tree/cut.zip\", \"members\": 0, \"verdict\": \"unreadable\", "
              "\"error\": \"damaged archive: 2 of 3 members salvageable\"}\n"
              "{\"type\": \"archive\", \"archive\": \"tree/junk.zip\", \"members\": 0, \"verdict\": \"unreadable\", "
              "\"error\": \"not a ZIP archive\"}\n");
}

TEST(ZextraUsage, WrongCommandLinesGiveStatus2AndHelpAndVersionGive0) {
    Sandbox box;
    // In order: no command, an unknown one, no archive, an unknown option, a codepage and an
    // overwrite choice that are not accepted, cat without a pattern, and an option that test does
    // not take.
    const std::vector<std::vector<std::string>> wrong = {{},
                                                         {"frobnicate"},
                                                         {"list"},
                                                         {"list", "--bogus", "a.zip"},
                                                         {"list", "--codepage", "cp1252", "a.zip"},
                                                         {"extract", "--overwrite", "sometimes", "a.zip"},
                                                         {"cat", "a.zip"},
                                                         {"test", "-d", "x", "a.zip"}};
    for (const auto& args : wrong) {
        RunResult run = zextra(box, args);
        // There is no a.zip in the directory, so a command that got as far as opening it would
        // give 3. The 2 shows that the line was refused before that.
        EXPECT_EQ(run.status, 2) << describeRun(run);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("zextra: ", 0), 0u) << run.err;
    }
    RunResult help = zextra(box, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: zextra list", 0), 0u);
    RunResult version = zextra(box, {"--version"});
    EXPECT_EQ(version.status, 0);
    // Compared only up to the second dot of the library's version, so its last part is free to
    // change; a new major or minor version has to be entered here.
    EXPECT_EQ(version.out.rfind("zextra 1.2 (libzex 1.2.", 0), 0u) << version.out;
}

}  // namespace
