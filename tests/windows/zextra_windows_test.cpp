// SPDX-License-Identifier: MIT
// zextra.exe end to end on Windows (under Wine in CI): every command run as a user runs it, in a
// fresh directory, on archives built here and on the corpus. Statuses and words are the man
// page's (0 all sound, 1 a member failed or was skipped, 3 an archive cannot be read); bytes,
// dates and attributes are those of the files the run leaves. What only Windows has is here too:
// names that Windows cannot hold, standard output in binary mode, the read-only attribute.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tools/corpus_reader.h"
#include "tools/sha256.h"
#include "tools/shrink_encoder.h"
#include "tools/zex_runner.h"
#include "tools/zextra_sandbox.h"
#include "tools/zip_writer.h"

namespace {

// Drives the program as a child process through zextra() in a Sandbox and compares its exit
// status, both output streams and the files it leaves with literal expectations. Input archives
// come from storedMember and writeArchive, with fields altered where a case needs it, or are read
// from the corpus. The manifest, grouped here by archive, supplies the digests that
// expectManifestDigests looks for in JSON records. Each test has its own Sandbox, but the runs
// within one test build on each other's files, so their order matters.
std::map<std::string, std::vector<CorpusMember>> corpusByArchive() {
    std::map<std::string, std::vector<CorpusMember>> byArchive;
    for (const CorpusMember& member : readCorpusManifest()) byArchive[member.archive].push_back(member);
    return byArchive;
}

// Every member of the manifest's archive has its digest in the records of test --json.
void expectManifestDigests(const std::string& records, const std::vector<CorpusMember>& members,
                           const std::string& label) {
    for (const CorpusMember& member : members) {
        // The comma belongs to the search text: without it, index 1 would also match the record of
        // member 10 or 12.
        const std::string index = "\"index\": " + std::to_string(member.index) + ",";
        const size_t at = records.find(index);
        // A failed ASSERT here returns from this helper only; the calling test goes on with its
        // next archive.
        ASSERT_NE(at, std::string::npos) << label << " " << member.index;
        // The record runs from its index field to the end of its line, so a digest from another
        // member cannot satisfy the check. On a last line with no newline, the huge count is
        // clamped by substr.
        const std::string record = records.substr(at, records.find('\n', at) - at);
        const bool decoded = record.find("\"sha256\": \"" + member.sha256 + "\"") != std::string::npos;
        const bool unsupported = record.find("\"verdict\": \"unsupported\"") != std::string::npos;
        // Methods 0 to 6 must decode to the manifest's digest. Only a method above 6 may be
        // reported as unsupported instead, and if it is decoded its digest must match as well.
        EXPECT_TRUE(decoded || (member.method > 6 && unsupported)) << label << " " << member.index << ": " << record;
    }
}

TEST(ZextraWindows, ListGivesTheTableAndTheJsonByteForByteWithoutACarriageReturn) {
    Sandbox box;
    ZipMember readOnly = storedMember("DOCS/READ.ME", "hello\n");
    // 0x21 is the MS-DOS read-only bit (0x01) plus the archive bit (0x20), which the table shows
    // as r---a.
    readOnly.externalAttributes = 0x21;
    ZipMember accented = storedMember("A\x82.TXT", "x");  // CP437 0x82 is e with acute
    writeArchive(box, "a.zip", {readOnly, accented});
    RunResult run = zextra(box, {"list", "a.zip"});
    EXPECT_EQ(run.status, 0) << describeRun(run);
    // The expected lines end in a bare LF, so a single CR LF from a text-mode stream would break
    // the equality. The accented name is stored as one byte and comes out as the two UTF-8 bytes
    // C3 A9.
    EXPECT_EQ(run.out,
              "      Size  Method          Packed  Saved  Date        Time      CRC-32    Attributes  Name\n"
              "----------  ---------  ----------  -----  ----------  --------  --------  ----------  ----\n"
              "         6  Stored              6     0%  1991-06-15 14:30:20  363a3020  r---a       DOCS/READ.ME\n"
              "         1  Stored              1     0%  1991-06-15 14:30:20  8cdc1683  -----       A\xc3\xa9.TXT\n"
              "----------             ----------  -----                                             ----\n"
              "         7                      7     0%                                                 2 members\n");
    EXPECT_EQ(run.err, "");
    run = zextra(box, {"list", "--json", "a.zip"});
    EXPECT_EQ(run.status, 0) << describeRun(run);
    // One line per member; the ASSERT guards the [1] below, which would otherwise read past the
    // end of a shorter result.
    ASSERT_EQ(lines(run.out).size(), 2u) << run.out;
    EXPECT_EQ(
        lines(run.out)[1],
        "{\"type\": \"member\", \"archive\": \"a.zip\", \"index\": 1, \"name\": \"A\xc3\xa9.TXT\", \"method\": 0, "
        "\"method_name\": \"Stored\", \"flags\": 0, \"compressed_size\": 1, \"size\": 1, \"crc32\": \"8cdc1683\", "
        "\"date\": \"1991-06-15 14:30:20\", \"host\": 0, \"attributes\": \"-----\", \"encrypted\": false, "
        "\"directory\": false, \"comment\": \"\"}");
}

TEST(ZextraWindows, TestGivesEveryCorpusMemberItsManifestDigestAndNamesWhatCannotBeRead) {
    Sandbox box;
    const auto byArchive = corpusByArchive();
    ASSERT_FALSE(byArchive.empty());
    for (const auto& [archive, members] : byArchive) {
        RunResult run = zextra(box, {"test", "--json", corpusPath(archive)});
        // Status 1 is allowed because a corpus archive may hold members of unsupported methods; 3
        // would mean that the archive itself could not be read.
        EXPECT_LE(run.status, 1) << archive << describeRun(run);
        expectManifestDigests(run.out, members, archive);
    }
    writeArchive(box, "good.zip", {storedMember("A", "a")});
    ZipMember bad = storedMember("BAD.TXT", "content");
    // Flipping one bit guarantees a CRC that differs from the one storedMember set, while the data
    // stay intact.
    bad.crc32 ^= 1;
    writeArchive(box, "bad.zip", {bad});
    ASSERT_TRUE(writeFile(box.path("junk.zip"), std::string("not an archive at all")));
    ASSERT_TRUE(makeDirectory(box.path("folder.zip")));
    // Three unreadable arguments come before a sound and a failing archive: the later ones must
    // still be tested, and the final status is 3 although bad.zip alone gives 1, as the second run
    // shows.
    RunResult run = zextra(box, {"test", "missing.zip", "junk.zip", "folder.zip", "good.zip", "bad.zip"});
    EXPECT_EQ(run.status, 3) << describeRun(run);
    EXPECT_EQ(run.err,
              "zextra: missing.zip: no such file\n"
              "zextra: junk.zip: not a ZIP archive\n"
              "zextra: folder.zip: is a directory\n");
    EXPECT_EQ(run.out,
              "good.zip: A: ok\ngood.zip: 1 member: 1 ok, 0 failed, 0 skipped\n"
              "bad.zip: BAD.TXT: CRC-32 mismatch\nbad.zip: 1 member: 0 ok, 1 failed, 0 skipped\n");
    run = zextra(box, {"test", "bad.zip"});
    EXPECT_EQ(run.status, 1) << describeRun(run);
}

// No shell expands wildcards on Windows: zextra.exe expands them in the archives' names (case
// ignored, in byte order), and a pattern for the members stays a pattern.
TEST(ZextraWindows, WildcardsInArchiveNamesAreExpandedAndMemberPatternsAreNot) {
    Sandbox box;
    ASSERT_TRUE(makeDirectory(box.path("set")));
    writeArchive(box, "set/B.ZIP", {storedMember("B.TXT", "b\n")});
    // Z.ZIP is a member with an archive's name and plain text inside: it must be tested as
    // ordinary data, not opened as an archive.
    writeArchive(box, "set/a.zip", {storedMember("A.TXT", "a\n"), storedMember("Z.ZIP", "not read")});
    // The pattern has to match the whole name, so a.zipped must stay out of both *.ZIP and a?zip.
    writeArchive(box, "set/a.zipped", {storedMember("X.TXT", "x\n")});
    ASSERT_TRUE(writeFile(box.path("set/c.txt"), std::string("not an archive")));
    // The first pattern finds B.ZIP and a.zip, in that order because 'B' (0x42) sorts before 'a'
    // (0x61). The second finds nothing, is reported under its own text as a missing file, and so
    // brings the status to 3.
    RunResult run = zextra(box, {"test", "set/*.ZIP", "none*.zip"});
    EXPECT_EQ(run.status, 3) << describeRun(run);
    EXPECT_EQ(run.out,
              "set/B.ZIP: B.TXT: ok\nset/B.ZIP: 1 member: 1 ok, 0 failed, 0 skipped\n"
              "set/a.zip: A.TXT: ok\nset/a.zip: Z.ZIP: ok\nset/a.zip: 2 members: 2 ok, 0 failed, 0 skipped\n");
    EXPECT_EQ(run.err, "zextra: none*.zip: no such file\n");
    // A backslash path works as well, and ? stands for the dot. *.TXT then selects A.TXT inside
    // the archive and leaves Z.ZIP out, hence the single line of output.
    run = zextra(box, {"cat", "set\\a?zip", "*.TXT"});
    EXPECT_EQ(run.status, 0) << describeRun(run);
    EXPECT_EQ(run.out, "a\n");
}

// Standard output is binary: LF stays LF, CR LF stays CR LF, and neither NUL nor Ctrl-Z ends it.
TEST(ZextraWindows, CatWritesTheBytesAsTheyAre) {
    Sandbox box;
    static const char BYTES[] = "line\nnext\r\n\0\xff\x1a end\n";
    // The length is given because the text holds a NUL: built from the pointer alone, the string
    // would stop after 11 of its 19 bytes. The 1 taken off is the literal's own terminator.
    const std::string binary(BYTES, sizeof BYTES - 1);
    writeArchive(box, "c.zip", {storedMember("DATA.BIN", binary), storedMember("B.TXT", "b\n")});
    // Lower-case patterns must find the upper-case names, and the two members' bytes must follow
    // each other with nothing in between.
    RunResult run = zextra(box, {"cat", "c.zip", "data.bin", "b.txt"});
    EXPECT_EQ(run.status, 0) << describeRun(run);
    EXPECT_EQ(run.out, binary + "b\n");
    EXPECT_EQ(run.err, "");
    // A pattern that matches no member is a failure of status 1, not 3, since the archive itself
    // was read.
    run = zextra(box, {"cat", "c.zip", "none.*"});
    EXPECT_EQ(run.status, 1) << describeRun(run);
    EXPECT_EQ(run.err, "zextra: c.zip: no member matches 'none.*'\n");
}

TEST(ZextraWindows, ExtractWritesTheBytesDatesAndReadOnlyAttributeAndKeepsWhatExists) {
    Sandbox box;
    ZipMember readOnly = storedMember("DOCS/READ.ME", "read only\r\n");
    readOnly.externalAttributes = 0x21;
    // MS-DOS times count in steps of two seconds, so the seconds in these cases are even; an odd
    // value could not come back exactly.
    readOnly.time = dosTime(8, 15, 42);
    readOnly.date = dosDate(1989, 11, 9);
    // The folder comes first in the archive, and files are then created inside it, which updates a
    // directory's modification time. Its 1993 date survives only if it is set after its contents
    // are written.
    ZipMember folder = storedMember("DOCS/", "");
    folder.externalAttributes = 0x10;
    folder.time = dosTime(23, 59, 58);
    folder.date = dosDate(1993, 12, 31);
    const std::vector<uint8_t> corpus = readFile(corpusPath("commons-compress__moby-imploded.zip"));
    writeArchive(box, "a.zip", {folder, readOnly, storedMember("PLAIN.TXT", "plain\n")});
    // Neither out nor out\new exists yet, so the run has to create both levels.
    RunResult run = zextra(box, {"extract", "-d", "out\\new", "a.zip"});
    EXPECT_EQ(run.status, 0) << describeRun(run);
    EXPECT_EQ(run.out,
              "DOCS/: directory\nDOCS/READ.ME: extracted\nPLAIN.TXT: extracted\n"
              "a.zip: 3 extracted, 0 skipped, 0 failed\n");
    EXPECT_EQ(listTree(box.path("out/new")), (std::vector<std::string>{"DOCS/", "DOCS/READ.ME", "PLAIN.TXT"}));
    EXPECT_EQ(fileText(box.path("out/new/DOCS/READ.ME")), "read only\r\n");
    EXPECT_EQ(fileLocalTime(box.path("out/new/DOCS/READ.ME")), "1989-11-09 08:15:42");
    EXPECT_EQ(fileLocalTime(box.path("out/new/DOCS")), "1993-12-31 23:59:58");
    // 0200 is the owner's write bit: the read-only attribute shows as its absence, and PLAIN.TXT
    // below is the counter-check.
    EXPECT_EQ(fileMode(box.path("out/new/DOCS/READ.ME")) & 0200, 0) << "read-only";
    EXPECT_NE(fileMode(box.path("out/new/PLAIN.TXT")) & 0200, 0);

    // An existing file is kept by default and replaced whole with --overwrite always.
    ASSERT_TRUE(writeFile(box.path("out/new/PLAIN.TXT"), std::string("mine")));
    // The pattern limits the run to the one file that now differs from its member, so "mine" or
    // "plain\n" afterwards tells whether it was replaced.
    run = zextra(box, {"extract", "-d", "out/new", "a.zip", "plain.txt"});
    EXPECT_EQ(run.status, 1) << describeRun(run);
    EXPECT_EQ(run.out,
              "PLAIN.TXT: exists, skipped (--overwrite always replaces it)\n"
              "a.zip: 0 extracted, 1 skipped, 0 failed\n");
    EXPECT_EQ(fileText(box.path("out/new/PLAIN.TXT")), "mine");
    // --overwrite ask: the question on standard error, the answer a console gives (CR LF) read.
    run = zextra(box, {"extract", "-d", "out/new", "--overwrite", "ask", "a.zip", "plain.txt"}, "n\r\n");
    // A file kept because the user answered no gives status 0, whereas the default skip above
    // gives 1; the summary counts both as skipped.
    EXPECT_EQ(run.status, 0) << describeRun(run);
    EXPECT_EQ(run.err, "replace PLAIN.TXT? [y/N] ");
    EXPECT_EQ(run.out, "PLAIN.TXT: exists, kept as answered\na.zip: 0 extracted, 1 skipped, 0 failed\n");
    EXPECT_EQ(fileText(box.path("out/new/PLAIN.TXT")), "mine");
    run = zextra(box, {"extract", "-d", "out/new", "--overwrite", "ask", "a.zip", "plain.txt"}, "y\r\n");
    EXPECT_EQ(run.status, 0) << describeRun(run);
    EXPECT_EQ(fileText(box.path("out/new/PLAIN.TXT")), "plain\n");
    // The previous run left the member's own text here. Without different content, the next check
    // would pass even if nothing were replaced.
    ASSERT_TRUE(writeFile(box.path("out/new/PLAIN.TXT"), std::string("mine again")));
    run = zextra(box, {"extract", "-d", "out/new", "--overwrite", "always", "a.zip", "plain.txt"});
    EXPECT_EQ(run.status, 0) << describeRun(run);
    EXPECT_EQ(fileText(box.path("out/new/PLAIN.TXT")), "plain\n");
    // A read-only file is replaced too, and the new one is read-only again.
    ASSERT_TRUE(writeFile(box.path("a2.zip"), [] {
        ZipMember again = storedMember("DOCS/READ.ME", "read only, again\r\n");
        again.externalAttributes = 0x21;
        ZipArchive archive;
        archive.members = {again};
        return buildArchive(archive);
    }()));
    run = zextra(box, {"extract", "-d", "out/new", "--overwrite", "always", "a2.zip"});
    EXPECT_EQ(run.status, 0) << describeRun(run);
    EXPECT_EQ(fileText(box.path("out/new/DOCS/READ.ME")), "read only, again\r\n");
    EXPECT_EQ(fileMode(box.path("out/new/DOCS/READ.ME")) & 0200, 0) << "read-only";
    EXPECT_EQ(listTree(box.path("out/new")), (std::vector<std::string>{"DOCS/", "DOCS/READ.ME", "PLAIN.TXT"}))
        << "no temporary file is left";

    // A corpus archive: every member's bytes are the manifest's.
    ASSERT_TRUE(writeFile(box.path("moby.zip"), corpus));
    run = zextra(box, {"extract", "-d", "moby", "moby.zip"});
    EXPECT_EQ(run.status, 0) << describeRun(run);
    // The vector is copied because the map is a temporary: a reference into it would dangle after
    // this statement. For an absent key, operator[] yields an empty vector, which the ASSERT below
    // turns into a failure instead of a loop that checks nothing.
    const std::vector<CorpusMember> moby = corpusByArchive()["commons-compress__moby-imploded.zip"];
    ASSERT_FALSE(moby.empty());
    for (const CorpusMember& member : moby) {
        EXPECT_EQ(sha256Hex(readFile(box.path("moby/" + member.name))), member.sha256) << member.name;
    }
}

// Names that would leave the target, and names that Windows cannot hold: each member's line, and
// what is written (all inside the target, nothing beside it).
struct NameCase {
    // As stored in the archive; the member's content is "of " plus this name, so each file found
    // can be traced to its member.
    const char* name;
    // The expected output without its newline. It can differ from the stored name: a tab is
    // printed as \x09.
    const char* line;
    const char* file;  // the file made under the target, nullptr for none
};

TEST(ZextraWindows, ExtractKeepsEveryNameInsideTheTargetAndInAFormWindowsHolds) {
    // Ten names are skipped and ten extracted. Both slashes separate components, and device names
    // count in any case, with an extension or in a subdirectory, while CONSOLE.TXT merely starts
    // like one. Trailing dots and spaces are dropped from each component, so "DIR. /IN.TXT"
    // becomes DIR/IN.TXT. A character that Windows forbids becomes its code point in brackets: ?
    // is 0x3F, hence [U+003F]. A colon after a leading drive letter makes the path absolute;
    // elsewhere it is replaced like the others.
    const NameCase cases[] = {
        {"../ESCAPE.TXT", "../ESCAPE.TXT: '..' in the path, skipped", nullptr},
        {"SUB\\..\\..\\UP.TXT", "SUB\\..\\..\\UP.TXT: '..' in the path, skipped", nullptr},
        {"/ROOT.TXT", "/ROOT.TXT: absolute path, skipped", nullptr},
        {"\\ROOT2.TXT", "\\ROOT2.TXT: absolute path, skipped", nullptr},
        {"C:DRIVE.TXT", "C:DRIVE.TXT: absolute path, skipped", nullptr},
        {"CON", "CON: a device's name on Windows, skipped", nullptr},
        {"sub/nul.txt", "sub/nul.txt: a device's name on Windows, skipped", nullptr},
        {"COM1.LOG", "COM1.LOG: a device's name on Windows, skipped", nullptr},
        {"LPT9", "LPT9: a device's name on Windows, skipped", nullptr},
        {"...", "...: a name of dots and spaces only, which Windows cannot hold, skipped", nullptr},
        {"README.", "README.: extracted", "README"},
        {"TRAIL  ", "TRAIL  : extracted", "TRAIL"},
        {"DIR. /IN.TXT", "DIR. /IN.TXT: extracted", "DIR/IN.TXT"},
        {"WHAT?.TXT", "WHAT?.TXT: extracted", "WHAT[U+003F].TXT"},
        {"A<B>C.TXT", "A<B>C.TXT: extracted", "A[U+003C]B[U+003E]C.TXT"},
        {"PIPE|STAR*.TXT", "PIPE|STAR*.TXT: extracted", "PIPE[U+007C]STAR[U+002A].TXT"},
        {"Q\"T.TXT", "Q\"T.TXT: extracted", "Q[U+0022]T.TXT"},
        {"TIME 12:00.TXT", "TIME 12:00.TXT: extracted", "TIME 12[U+003A]00.TXT"},
        {"TAB\t.TXT", "TAB\\x09.TXT: extracted", "TAB[U+0009].TXT"},
        {"CONSOLE.TXT", "CONSOLE.TXT: extracted", "CONSOLE.TXT"},
    };
    Sandbox box;
    std::vector<ZipMember> members;
    for (const NameCase& c : cases) members.push_back(storedMember(c.name, std::string("of ") + c.name));
    writeArchive(box, "names.zip", members);
    // The target lies one level down so that an escape stays observable: ../ESCAPE.TXT would land
    // in in/, where the listing of the whole sandbox at the end would show it.
    ASSERT_TRUE(makeDirectory(box.path("in")));
    RunResult run = zextra(box, {"extract", "-d", "in/target", "names.zip"});
    EXPECT_EQ(run.status, 1) << describeRun(run);
    std::vector<std::string> expectedFiles;
    std::string expectedOut;
    size_t extracted = 0;
    for (const NameCase& c : cases) {
        expectedOut += std::string(c.line) + "\n";
        // A skipped name still has its output line, added above, but no file to expect.
        if (c.file == nullptr) continue;
        ++extracted;
        const std::string file = c.file;
        // The listing names directories too, with a trailing slash. Only one level is handled, and
        // the directory is added once per case, so two cases that share a directory would put it
        // in the list twice.
        if (file.find('/') != std::string::npos) expectedFiles.push_back(file.substr(0, file.find('/') + 1));
        expectedFiles.push_back(file);
        EXPECT_EQ(fileText(box.path("in/target/" + file)), std::string("of ") + c.name) << c.name;
    }
    expectedOut += "names.zip: " + std::to_string(extracted) + " extracted, " +
                   std::to_string(std::size(cases) - extracted) + " skipped, 0 failed\n";
    EXPECT_EQ(run.out, expectedOut);
    // The table is ordered by kind of name, so the list has to be sorted before it can equal the
    // tree's listing.
    std::sort(expectedFiles.begin(), expectedFiles.end());
    EXPECT_EQ(listTree(box.path("in/target")), expectedFiles);
    // The same files seen from the sandbox's root, with the archive and the two directories: one
    // more entry anywhere in the sandbox fails the comparison.
    std::vector<std::string> everything = {"in/", "in/target/", "names.zip"};
    for (const std::string& file : expectedFiles) everything.push_back("in/target/" + file);
    std::sort(everything.begin(), everything.end());
    EXPECT_EQ(listTree(box.dir), everything) << "nothing outside the target";
}

// A name reaches Windows as its characters, whatever the ANSI code page: an MS-DOS name read in
// code page 437, a name flagged UTF-8; a device's name spelt with a superscript digit is a device
// all the same.
TEST(ZextraWindows, NamesReachWindowsAsTheirCharacters) {
    Sandbox box;
    ZipMember euro = storedMember("\xe2\x82\xac.TXT", "euro");
    // Flag bit 11 marks the name as UTF-8; without it the three bytes E2 82 AC would be read as
    // three code page 437 characters.
    euro.flags = 0x800;
    // In code page 437 the byte 0xFD is superscript two, so the last name reads COM² and must be
    // refused like COM2.
    writeArchive(box, "u.zip", {storedMember("CAF\x82.TXT", "cafe"), euro, storedMember("COM\xFD.TXT", "port")});
    RunResult run = zextra(box, {"extract", "-d", "out", "u.zip"});
    EXPECT_EQ(run.status, 1) << describeRun(run);
    EXPECT_EQ(run.out,
              "CAF\xc3\xa9.TXT: extracted\n\xe2\x82\xac.TXT: extracted\n"
              "COM\xc2\xb2.TXT: a device's name on Windows, skipped\nu.zip: 2 extracted, 1 skipped, 0 failed\n");
    // The files are looked up by their UTF-16 names through the wide function, so a name that had
    // passed through the ANSI code page and changed on the way would not be found.
    for (const wchar_t* name : {L"CAF\u00e9.TXT", L"\u20ac.TXT"}) {
        const std::wstring path = wide(box.dir) + L"\\out\\" + name;
        EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << "no file " << box.dir;
    }
    // Exactly two entries: the device name left no file, and no garbled second copy of the others
    // exists.
    EXPECT_EQ(listTree(box.path("out")).size(), 2u);
}

// convert under Windows: the new archive tests sound with every member's manifest digest, and the
// name is never taken while the run is incomplete or from a file that is there.
TEST(ZextraWindows, ConvertGivesADeflateArchiveWithTheManifestContent) {
    Sandbox box;
    const auto byArchive = corpusByArchive();
    for (const char* name : {"commons-compress__moby-imploded.zip", "defacto2-server__PKZ110.ZIP"}) {
        const auto found = byArchive.find(name);
        ASSERT_NE(found, byArchive.end()) << name;
        ASSERT_TRUE(writeFile(box.path("old.zip"), readFile(corpusPath(name))));
        // The second archive reuses both names, and convert refuses an existing destination, so
        // the first round's result has to go.
        removeTree(box.path("new.zip"));
        RunResult run = zextra(box, {"convert", "old.zip", "new.zip"});
        EXPECT_EQ(run.status, 0) << name << describeRun(run);
        EXPECT_NE(run.out.find("new.zip: " + std::to_string(found->second.size()) + " members: "), std::string::npos)
            << run.out;
        RunResult tested = zextra(box, {"test", "--json", "new.zip"});
        EXPECT_EQ(tested.status, 0) << name << describeRun(tested);
        EXPECT_EQ(tested.out.find("\"method\": 6,"), std::string::npos) << "no member is left Imploded";
        // The digests are of the uncompressed content and are looked up by index, so this also
        // requires convert to keep the members in their order.
        expectManifestDigests(tested.out, found->second, name);
    }
    // Both files are left over from the loop's last round, so the destination exists here.
    RunResult again = zextra(box, {"convert", "old.zip", "new.zip"});
    EXPECT_EQ(again.status, 4) << describeRun(again);
    EXPECT_EQ(again.err, "zextra: new.zip: exists; not replaced (--overwrite always replaces it)\n");
    // Even "always" must not let the destination be the source, which is still being read while
    // the new archive is written.
    RunResult same = zextra(box, {"convert", "--overwrite", "always", "old.zip", "old.zip"});
    EXPECT_EQ(same.status, 4) << describeRun(same);
    EXPECT_EQ(same.err, "zextra: old.zip: is the archive being converted; not replaced\n");
    EXPECT_EQ(listTree(box.dir), (std::vector<std::string>{"new.zip", "old.zip"})) << "no temporary file is left";
}

// A member past 16 MiB is converted straight into the file: its local header's compressed size is
// patched in place once the data is written, and a big member that fails its check is cut off the
// file again.
TEST(ZextraWindows, ConvertWritesABigMemberStraightIntoTheFile) {
    Sandbox box;
    // 17 MiB is 17,825,792 bytes, just past the 16 MiB (16,777,216) limit. The 14-byte line
    // repeated through it makes it compress well.
    std::string big(17u << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>("old archives\r\n"[i % 14]);
    // A Shrunk one, re-encoded as it decodes: its check fails only at its end, once its Deflate
    // bytes are in the file.
    ZipMember bad = storedMember("BAD.BIN", big);
    bad.data = shrinkEncode(std::vector<uint8_t>(big.begin(), big.end()));
    // The data were swapped for the Shrunk stream, so the compressed size and the method must
    // follow; the uncompressed size still describes big.
    bad.compressedSize = static_cast<uint32_t>(bad.data.size());
    bad.method = 1;
    bad.crc32 ^= 1;
    writeArchive(box, "big.zip", {storedMember("BIG.BIN", big)});
    // SMALL.TXT comes after the bad member, so it shows that writing resumes at the right place
    // once the bad member is cut off.
    writeArchive(box, "bad.zip", {bad, storedMember("SMALL.TXT", "small\n")});
    RunResult run = zextra(box, {"convert", "big.zip", "new.zip"});
    EXPECT_EQ(run.status, 0) << describeRun(run);
    std::vector<uint8_t> bytes = readFile(box.path("new.zip"));
    // Guards the fixed offsets read below. In a local header the CRC-32 is at 14, the compressed
    // size at 18, the uncompressed size at 22 and the name at 30.
    ASSERT_GT(bytes.size(), big.size() + 60);
    EXPECT_EQ(readLe32(bytes, 0), 0x04034b50u);
    EXPECT_EQ(readLe32(bytes, 14), zipCrc32(big));
    // Equal to the full size: a Stored member keeps its bytes as they are, despite how well they
    // would compress.
    EXPECT_EQ(readLe32(bytes, 18), big.size()) << "the local header's compressed size";
    EXPECT_EQ(readLe32(bytes, 22), big.size());
    EXPECT_EQ(textOf(std::vector<uint8_t>(bytes.begin() + 30, bytes.begin() + 37)), "BIG.BIN");
    run = zextra(box, {"test", "new.zip"});
    EXPECT_EQ(run.status, 0) << describeRun(run);

    run = zextra(box, {"convert", "--skip-bad", "bad.zip", "skipped.zip"});
    EXPECT_EQ(run.status, 1) << describeRun(run);
    EXPECT_EQ(run.out.find("BAD.BIN: CRC-32 mismatch"), 0u) << run.out;
    bytes = readFile(box.path("skipped.zip"));
    ASSERT_GT(bytes.size(), 37u);
    // Deflate shrinks data by at most about 1032 to 1, so the bad member's 17 MiB would take over
    // 17,000 bytes; a file below 4096 cannot still hold them.
    EXPECT_LT(bytes.size(), 4096u) << "nothing of the bad member stays";
    // The name at offset 30 belongs to the file's first local header, so the cut went back to the
    // very start of the bad member's header.
    EXPECT_EQ(textOf(std::vector<uint8_t>(bytes.begin() + 30, bytes.begin() + 39)), "SMALL.TXT");
    run = zextra(box, {"test", "skipped.zip"});
    EXPECT_EQ(run.status, 0) << describeRun(run);
    EXPECT_EQ(run.out, "SMALL.TXT: ok\nskipped.zip: 1 member: 1 ok, 0 failed, 0 skipped\n");
}

TEST(ZextraWindows, SalvageGivesTheIntactMembersOfACutArchiveBackExactly) {
    Sandbox box;
    const char* name = "commons-compress__moby-imploded.zip";
    const std::vector<CorpusMember> manifest = corpusByArchive()[name];
    ASSERT_FALSE(manifest.empty());
    std::vector<uint8_t> bytes = readFile(corpusPath(name));
    // Three fifths of the size, rounded down to a multiple of 512: 10,000 bytes would give 6,000,
    // then 11 * 512 = 5,632.
    bytes.resize(bytes.size() * 3 / 5 / 512 * 512);  // the directory and the later members are gone
    ASSERT_TRUE(writeFile(box.path("cut.zip"), bytes));
    RunResult tested = zextra(box, {"test", "cut.zip"});
    EXPECT_EQ(tested.status, 3) << describeRun(tested);
    // rfind with position 0 is a test for a prefix; the detail after the colon is left open.
    EXPECT_EQ(tested.err.rfind("zextra: cut.zip: damaged archive: ", 0), 0u) << tested.err;
    RunResult run = zextra(box, {"salvage", "-d", "out", "cut.zip"});
    EXPECT_EQ(run.status, 1) << describeRun(run);
    size_t written = 0;
    for (const CorpusMember& member : manifest) {
        const std::string path = box.path("out/" + member.name);
        // A missing file is acceptable, since the cut took its member. One that exists must match
        // its digest in full, so a partly written member fails the test.
        if (!pathExists(path)) continue;
        ++written;
        EXPECT_EQ(sha256Hex(readFile(path)), member.sha256) << member.name;
    }
    // The bounds keep the loop from passing on nothing: more than a third of the members must be
    // back, yet not all of them, or the cut removed none. The count comes from the disk and must
    // then agree with the summary.
    EXPECT_GT(written, manifest.size() / 3) << run.out;
    EXPECT_LT(written, manifest.size()) << run.out;
    EXPECT_NE(run.out.find("cut.zip: " + std::to_string(written) + " written, "), std::string::npos) << run.out;
}

TEST(ZextraWindows, ScanWalksTheTreeIntoJsonLinesAndAReport) {
    Sandbox box;
    ASSERT_TRUE(makeDirectory(box.path("tree")));
    ASSERT_TRUE(makeDirectory(box.path("tree/sub")));
    writeArchive(box, "tree/sub/B.ZIP", {storedMember("B", "b")});
    writeArchive(box, "tree/a.zip", {storedMember("A", "a")});
    ASSERT_TRUE(writeFile(box.path("tree/c.zip"), std::string("junk")));
    ASSERT_TRUE(writeFile(box.path("tree/notes.txt"), std::string("not looked at")));
    // The report is written outside tree, so the scan does not meet its own output.
    RunResult run = zextra(box, {"scan", "tree", "-o", "report.jsonl"});
    EXPECT_EQ(run.status, 3) << describeRun(run);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "scan: 3 archives (1 unreadable), 2 members\n  by method: Stored 2\n  by verdict: ok 2\n");
    const std::vector<std::string> records = lines(fileText(box.path("report.jsonl")));
    // Each readable archive gives its member records and then its own, an unreadable one only its
    // own: two for a.zip, one for c.zip and two for sub/B.ZIP. notes.txt leaves no record.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_NE(records[0].find("\"archive\": \"tree/a.zip\", \"index\": 0, \"name\": \"A\""), std::string::npos);
    EXPECT_EQ(records[2],
              "{\"type\": \"archive\", \"archive\": \"tree/c.zip\", \"members\": 0, \"verdict\": "
              "\"unreadable\", \"error\": \"not a ZIP archive\"}");
    EXPECT_EQ(records[4],
              "{\"type\": \"archive\", \"archive\": \"tree/sub/B.ZIP\", \"members\": 1, \"verdict\": \"read\", "
              "\"error\": null}");
}

}  // namespace
