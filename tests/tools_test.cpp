// SPDX-License-Identifier: MIT
// Checks of the test tools themselves: the archive writer puts every record and field where the
// ZIP layout says, and the runner reports exactly what a program did.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>

#include "tools/zex_runner.h"
#include "tools/zip_writer.h"

// Tests the tools the other tests stand on. Archives from buildArchive are read back at offsets
// worked out by hand, through slice and the little-endian readers, and the reported layout is
// compared with those offsets. The runner is given small shell scripts, and its status, signal and
// captured output are compared with what the script must produce. The file helpers are tried on a
// temporary tree. Each test builds its own data, so the tests need no order. An offset past the
// end makes slice return a marker text instead of reading there, so the test fails but can go on.
static std::string slice(const std::vector<uint8_t>& bytes, size_t at, size_t n) {
    EXPECT_LE(at + n, bytes.size());
    if (at + n > bytes.size()) return "<out of range>";
    return std::string(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n));
}

// ---- Archive writer ----

TEST(ToolsZipWriter, CrcAndDosPackingMatchKnownValues) {
    struct Case {
        std::string text;
        uint32_t crc;
    };
    // The empty text shows that the initial and final inversions cancel out to 0; "123456789" with
    // 0xCBF43926 is the customary check value of this CRC.
    const Case cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    // The string and the byte vector overload must agree on the same content.
    for (const Case& c : cases) {
        EXPECT_EQ(zipCrc32(c.text), c.crc) << c.text;
        EXPECT_EQ(zipCrc32(bytesOf(c.text)), c.crc) << c.text;
    }

    EXPECT_EQ(dosTime(14, 30, 20), 0x73CA);
    EXPECT_EQ(dosDate(1991, 6, 15), 0x16CF);
    // The ends of the ranges: 23:59:58 is the last time that two-second units can hold, 1980-01-01
    // the first date, and 2107 the last year, since 2107 - 1980 = 127 fills all seven bits.
    EXPECT_EQ(dosTime(23, 59, 58), 0xBF7D);
    EXPECT_EQ(dosDate(1980, 1, 1), 0x0021);
    EXPECT_EQ(dosDate(2107, 12, 31), 0xFF9F);
}

// Walks a built archive from its end as a reader would, with the offsets written by hand, and
// checks every field of every record.
TEST(ToolsZipWriter, RecordsLandWhereTheEndRecordAndHeadersPoint) {
    ZipArchive archive;
    archive.members.push_back(storedMember("FIRST.TXT", "first member\r\n"));
    // The fields get different values, most with unequal bytes, so a swapped pair or a wrong byte
    // order shows up. The CRC and uncompressed size do not match the data, which proves that the
    // writer copies them as given, and the two extra fields differ in length, so mixing them up
    // would shift what follows.
    ZipMember odd;
    odd.name = "lib/util.c";
    odd.data = {0x01, 0x02, 0x03, 0x04, 0x05};
    odd.versionMadeBy = 20;
    odd.hostSystem = 3;
    odd.versionNeeded = 0x0B14;
    odd.flags = 0x0607;
    odd.method = 0x0006;
    odd.time = 0x1234;
    odd.date = 0x5678;
    odd.crc32 = 0xDEADBEEF;
    odd.uncompressedSize = 0x00ABCDEF;
    odd.extra = "LOCALX";
    odd.centralExtra = "CX";
    odd.comment = "member comment";
    odd.diskStart = 0x0102;
    odd.internalAttributes = 0x0304;
    odd.externalAttributes = 0x81A40021;
    archive.members.push_back(odd);
    // A member without data: the gap must start right behind its local header.
    archive.members.push_back(storedMember("EMPTY", ""));
    archive.comment = "archive comment\r\n";
    // Three bytes in front move every offset, so a position counted from the first local header
    // instead of from the start of the archive would be wrong by 3.
    archive.prefix = {'S', 'F', 'X'};
    archive.beforeCentral = {'g', 'a', 'p'};
    archive.beforeEnd = {'j', 'u', 'n', 'k'};

    ZipLayout layout;
    std::vector<uint8_t> zip = buildArchive(archive, &layout);

    // End record: 22 bytes and the comment close the archive.
    size_t end = zip.size() - 22 - archive.comment.size();
    // The string literal is split by hex escapes but holds exactly the four signature bytes, in
    // file order.
    EXPECT_EQ(slice(zip, end, 4), "PK\x05\x06");
    EXPECT_EQ(readLe16(zip, end + 4), 0);
    EXPECT_EQ(readLe16(zip, end + 6), 0);
    EXPECT_EQ(readLe16(zip, end + 8), 3);
    EXPECT_EQ(readLe16(zip, end + 10), 3);
    EXPECT_EQ(readLe16(zip, end + 20), archive.comment.size());
    EXPECT_EQ(slice(zip, end + 22, archive.comment.size()), archive.comment);
    EXPECT_EQ(slice(zip, end - 4, 4), "junk");
    EXPECT_EQ(layout.endOffset, end);

    uint32_t central = readLe32(zip, end + 16);
    EXPECT_EQ(readLe32(zip, end + 12), end - 4 - central);  // the directory without beforeEnd
    EXPECT_EQ(slice(zip, central - 3, 3), "gap");
    EXPECT_EQ(layout.centralStart, central);

    size_t at = central;
    // Advanced by each member's own lengths, independently of the offsets stored in the central
    // headers, so the two can be compared.
    size_t expectedLocal = 3;  // behind the prefix
    for (size_t i = 0; i < archive.members.size(); ++i) {
        const ZipMember& m = archive.members[i];
        // Adds the member's name to each failure message of this pass.
        SCOPED_TRACE(m.name);
        // Fatal, unlike the field checks: without a signature here the offset itself is wrong and
        // every later comparison would only add noise.
        ASSERT_EQ(slice(zip, at, 4), "PK\x01\x02");
        EXPECT_EQ(layout.centralOffsets[i], at);
        EXPECT_EQ(zip[at + 4], m.versionMadeBy);
        EXPECT_EQ(zip[at + 5], m.hostSystem);
        EXPECT_EQ(readLe16(zip, at + 6), m.versionNeeded);
        EXPECT_EQ(readLe16(zip, at + 8), m.flags);
        EXPECT_EQ(readLe16(zip, at + 10), m.method);
        EXPECT_EQ(readLe16(zip, at + 12), m.time);
        EXPECT_EQ(readLe16(zip, at + 14), m.date);
        EXPECT_EQ(readLe32(zip, at + 16), m.crc32);
        EXPECT_EQ(readLe32(zip, at + 20), m.data.size());
        EXPECT_EQ(readLe32(zip, at + 24), m.uncompressedSize);
        uint16_t nameLength = readLe16(zip, at + 28);
        uint16_t extraLength = readLe16(zip, at + 30);
        uint16_t commentLength = readLe16(zip, at + 32);
        EXPECT_EQ(nameLength, m.name.size());
        EXPECT_EQ(extraLength, m.centralExtra.size());
        EXPECT_EQ(commentLength, m.comment.size());
        EXPECT_EQ(readLe16(zip, at + 34), m.diskStart);
        EXPECT_EQ(readLe16(zip, at + 36), m.internalAttributes);
        EXPECT_EQ(readLe32(zip, at + 38), m.externalAttributes);
        EXPECT_EQ(slice(zip, at + 46, nameLength), m.name);
        EXPECT_EQ(slice(zip, at + 46 + nameLength, extraLength), m.centralExtra);
        // The variable parts follow the 46 fixed bytes. For lib/util.c the name is at 46, the
        // extra field at 46 + 10 = 56 and the comment at 58, counted from the header.
        EXPECT_EQ(slice(zip, at + 46 + nameLength + extraLength, commentLength), m.comment);

        uint32_t local = readLe32(zip, at + 42);
        EXPECT_EQ(local, expectedLocal);
        EXPECT_EQ(layout.localOffsets[i], local);
        ASSERT_EQ(slice(zip, local, 4), "PK\x03\x04");
        EXPECT_EQ(readLe16(zip, local + 4), m.versionNeeded);
        EXPECT_EQ(readLe16(zip, local + 6), m.flags);
        EXPECT_EQ(readLe16(zip, local + 8), m.method);
        EXPECT_EQ(readLe16(zip, local + 10), m.time);
        EXPECT_EQ(readLe16(zip, local + 12), m.date);
        EXPECT_EQ(readLe32(zip, local + 14), m.crc32);
        EXPECT_EQ(readLe32(zip, local + 18), m.data.size());
        EXPECT_EQ(readLe32(zip, local + 22), m.uncompressedSize);
        uint16_t localName = readLe16(zip, local + 26);
        uint16_t localExtra = readLe16(zip, local + 28);
        EXPECT_EQ(slice(zip, local + 30, localName), m.name);
        EXPECT_EQ(slice(zip, local + 30 + localName, localExtra), m.extra);
        // For FIRST.TXT the data starts at 3 + 30 + 9 = 42; its 14 bytes end at 56, where the next
        // local header is expected.
        size_t data = local + 30 + localName + localExtra;
        EXPECT_EQ(layout.dataOffsets[i], data);
        EXPECT_EQ(slice(zip, data, m.data.size()), textOf(m.data));
        expectedLocal = data + m.data.size();

        // Uses the lengths read from the archive, so a wrong one makes the next signature check
        // fail. The second header takes 46 + 10 + 2 + 14 = 72 bytes.
        at += 46 + nameLength + extraLength + commentLength;
    }
    EXPECT_EQ(expectedLocal, central - 3);  // members end where the gap starts
    EXPECT_EQ(at, end - 4);                 // the directory ends where beforeEnd starts
    EXPECT_EQ(slice(zip, 0, 3), "SFX");
}

// Every override of a field that keeps all lengths changes exactly the bytes of that field.
TEST(ToolsZipWriter, FieldOverridesChangeOnlyTheirOwnBytes) {
    ZipArchive base;
    base.members.push_back(storedMember("ONE.TXT", "one"));
    base.members.push_back(storedMember("TWO.TXT", "second"));
    base.comment = "c";
    std::vector<uint8_t> plain = buildArchive(base);

    // Offsets of the second member's records and of the end record, by hand.
    const size_t local = 30 + 7 + 3;
    const size_t central = local + 30 + 7 + 6;
    const size_t central2 = central + 46 + 7;
    const size_t end = central2 + 46 + 7;
    // Confirms the hand-made offsets before they are used: local 40, central 83, central2 136 and
    // end 189, so 189 + 22 + 1 = 212 bytes in all.
    ASSERT_EQ(plain.size(), end + 22 + 1);

    // A copy of the base, so any difference between the two archives comes from the overrides
    // below.
    ZipArchive changed = base;
    ZipMember& m = changed.members[1];
    // Most values repeat one byte, so a field written in the wrong place is easy to recognise.
    // Byte order is not tested by them; the record test before this one does that.
    m.centralSignature = 0x11111111;
    m.centralNameLength = 0x2222;
    m.centralExtraLength = 0x3333;
    m.commentLength = 0x4444;
    m.localOffset = 0x55555555;
    m.localSignature = 0x66666666;
    // As long as TWO.TXT, so no later byte moves and the two archives can be compared position by
    // position.
    m.localName = "TWO.BAK";
    m.localNameLength = 0x7777;
    m.localExtraLength = 0x8888;
    m.localVersionNeeded = 0x9999;
    m.localFlags = 0xAAAA;
    m.localMethod = 0xBBBB;
    m.localTime = 0xCCCC;
    m.localDate = 0xDDDD;
    m.localCrc32 = 0xEEEEEEEE;
    m.localCompressedSize = 0x12121212;
    m.localUncompressedSize = 0x13131313;
    changed.endSignature = 0x14141414;
    changed.thisDisk = 0x1515;
    changed.centralStartDisk = 0x1616;
    changed.entriesOnDisk = 0x1717;
    changed.totalEntries = 0x1818;
    changed.centralSize = 0x19191919;
    changed.centralOffset = 0x1A1A1A1A;
    changed.commentLength = 0x1B1B;
    std::vector<uint8_t> zip = buildArchive(changed);
    // Fatal, because the loop at the end indexes both archives with the same i.
    ASSERT_EQ(zip.size(), plain.size());

    struct Field {
        const char* what;
        size_t at;
        int width;
        uint32_t value;
    };
    // The changed part of the name is read as a little-endian number, so 'B' is the low byte and
    // 'A' the high one. The first four bytes, "TWO.", are the same in both names and are left out.
    const Field fields[] = {
        {"local signature", local, 4, 0x66666666},
        {"local version needed", local + 4, 2, 0x9999},
        {"local flags", local + 6, 2, 0xAAAA},
        {"local method", local + 8, 2, 0xBBBB},
        {"local time", local + 10, 2, 0xCCCC},
        {"local date", local + 12, 2, 0xDDDD},
        {"local crc", local + 14, 4, 0xEEEEEEEE},
        {"local compressed size", local + 18, 4, 0x12121212},
        {"local uncompressed size", local + 22, 4, 0x13131313},
        {"local name length", local + 26, 2, 0x7777},
        {"local extra length", local + 28, 2, 0x8888},
        {"local name, changed part", local + 30 + 4, 2, 'B' | ('A' << 8)},
        {"local name, last byte", local + 30 + 6, 1, 'K'},
        {"central signature", central2, 4, 0x11111111},
        {"central name length", central2 + 28, 2, 0x2222},
        {"central extra length", central2 + 30, 2, 0x3333},
        {"central comment length", central2 + 32, 2, 0x4444},
        {"central local offset", central2 + 42, 4, 0x55555555},
        {"end signature", end, 4, 0x14141414},
        {"this disk", end + 4, 2, 0x1515},
        {"central start disk", end + 6, 2, 0x1616},
        {"entries on disk", end + 8, 2, 0x1717},
        {"total entries", end + 10, 2, 0x1818},
        {"central size", end + 12, 4, 0x19191919},
        {"central offset", end + 16, 4, 0x1A1A1A1A},
        {"comment length", end + 20, 2, 0x1B1B},
    };
    std::set<size_t> covered;
    for (const Field& f : fields) {
        // There is no reader for a single byte, so width 1 uses at(), which throws when the offset
        // is out of range.
        uint32_t got = f.width == 4 ? readLe32(zip, f.at) : f.width == 2 ? readLe16(zip, f.at) : zip.at(f.at);
        EXPECT_EQ(got, f.value) << f.what;
        // Collects each byte position that an override is allowed to change.
        for (int k = 0; k < f.width; ++k) covered.insert(f.at + static_cast<size_t>(k));
    }
    // The reverse check: the table proved that the overrides arrived, and this proves that nothing
    // else moved with them. A covered byte may stay equal, since its value was already compared.
    for (size_t i = 0; i < zip.size(); ++i) {
        if (zip[i] != plain[i]) {
            EXPECT_TRUE(covered.count(i)) << "byte " << i << " changed by no override";
        }
    }
    EXPECT_EQ(slice(zip, central2 + 46, 7), "TWO.TXT");  // the central name stays
}

TEST(ToolsZipWriter, StructuralOptionsAddAndDropRecords) {
    // Sizes that differ from the data, a local name and extra of other lengths than the central
    // ones, a member without local header, trailing bytes, and no end record.
    ZipMember sized = storedMember("A", "abcdef");
    // Both headers will claim 4 bytes while all 6 bytes of data are written.
    sized.compressedSize = 4;
    sized.localName = "LONGER/NAME";
    sized.extra = "XYZ";
    ZipMember missing = storedMember("B", "gone");
    ZipArchive archive;
    archive.members = {sized, missing};
    archive.trailer = {'T', 'R'};

    ZipLayout layout;
    std::vector<uint8_t> zip = buildArchive(archive, &layout);
    EXPECT_EQ(readLe32(zip, 18), 4u);
    // The length follows the local name of 11 bytes, so the extra field starts at 30 + 11 = 41 and
    // the data at 41 + 3 = 44.
    EXPECT_EQ(readLe16(zip, 26), 11);
    EXPECT_EQ(slice(zip, 30, 11), "LONGER/NAME");
    EXPECT_EQ(slice(zip, 41, 3), "XYZ");
    EXPECT_EQ(slice(zip, 44, 6), "abcdef");  // all the data, whatever the sizes say
    EXPECT_EQ(layout.dataOffsets[0], 44u);
    EXPECT_EQ(slice(zip, zip.size() - 2, 2), "TR");
    // The archive comment is empty, so only the two trailer bytes and the 22 bytes of the end
    // record lie behind this point.
    size_t end = zip.size() - 2 - 22;
    EXPECT_EQ(slice(zip, end, 4), "PK\x05\x06");
    size_t central = readLe32(zip, end + 16);
    EXPECT_EQ(readLe32(zip, central + 20), 4u);  // central compressed size follows the override too
    EXPECT_EQ(slice(zip, central + 46, 1), "A");

    // The second half reuses the archive with a member that has only its central header and with
    // no end record.
    archive.members[1].writeLocal = false;
    archive.writeEnd = false;
    archive.trailer.clear();
    archive.beforeEnd = {'E'};
    zip = buildArchive(archive, &layout);
    std::string text = textOf(zip);
    // The search starts at 1 because the first member's own local signature is at 0; a match
    // further on would be a header for the dropped member.
    EXPECT_EQ(text.find("PK\x03\x04", 1), std::string::npos);
    EXPECT_EQ(text.find("PK\x05\x06"), std::string::npos);
    EXPECT_EQ(text.find("gone"), std::string::npos);
    // The second central header follows the first member's data and points at the place its
    // local header would have had, which is the directory itself.
    size_t second = layout.centralOffsets[1];
    EXPECT_EQ(slice(zip, second, 4), "PK\x01\x02");
    EXPECT_EQ(readLe32(zip, second + 42), 50u);
    EXPECT_EQ(layout.centralStart, 50u);
    EXPECT_EQ(zip.back(), 'E');
    // The first member takes 30 + 11 + 3 + 6 = 50 bytes, each central header 46 + 1 because the
    // extra field is local only, and beforeEnd one: 145 in all.
    EXPECT_EQ(zip.size(), 50 + 46 + 1 + 46 + 1 + 1u);
}

TEST(ToolsZipWriter, FilesRoundTripEveryByteValue) {
    TempDir dir;
    std::vector<uint8_t> all;
    // 300 rounds of 256 make 76800 bytes, more than the 65536 that readFile takes at a time, so
    // its loop must join blocks. The XOR reorders the values from one round to the next, so a lost
    // or misplaced piece would not go unnoticed.
    for (int round = 0; round < 300; ++round)
        for (int b = 0; b < 256; ++b) all.push_back(static_cast<uint8_t>(b ^ round));
    ASSERT_TRUE(writeFile(dir.path + "/bytes.bin", all));
    EXPECT_EQ(readFile(dir.path + "/bytes.bin"), all);
    // The length is given because the text contains a zero byte, at which a string made from the
    // bare literal would end.
    ASSERT_TRUE(writeFile(dir.path + "/text.txt", std::string("a\0b\r\n", 5)));
    EXPECT_EQ(readFile(dir.path + "/text.txt"), std::vector<uint8_t>({'a', 0, 'b', '\r', '\n'}));
    ASSERT_TRUE(writeFile(dir.path + "/empty", std::string()));
    EXPECT_TRUE(readFile(dir.path + "/empty").empty());
    // readFile returns an empty vector for an empty file and for an absent one alike, so only this
    // check shows that the file was created.
    EXPECT_TRUE(pathExists(dir.path + "/empty"));
    EXPECT_TRUE(readFile(dir.path + "/absent").empty());
    EXPECT_FALSE(writeFile(dir.path + "/no/such/dir/file", all));
}

// ---- Runner ----

TEST(ToolsRunner, CapturesStatusStdoutStderrAndFeedsStdin) {
    TempDir dir;
    struct Case {
        std::string script;
        std::string stdinText;
        int status;
        std::string out;
        std::string err;
    };
    // Each script fixes its status and both streams exactly, including a zero byte and 0xFF that
    // must come through unchanged. The 200000 bytes of unread input exceed the usual 64 KiB of a
    // Linux pipe, so they cannot all be handed over before the shell exits.
    const Case cases[] = {
        {"printf 'to out'; printf 'to err' >&2; exit 7", "", 7, "to out", "to err"},
        {"cat; echo done >&2", "line 1\nline 2\n", 0, "line 1\nline 2\n", "done\n"},
        {"read a; echo \"got $a\"; read b || echo eof", "first\n", 0, "got first\neof\n", ""},
        {"cat; echo eof", "", 0, "eof\n", ""},
        {"printf 'a\\000b\\r\\n'; printf '\\377' >&2; exit 255", "", 255, std::string("a\0b\r\n", 5), "\xFF"},
        // The program gets the default action of SIGPIPE back: yes ends quietly when head leaves.
        {"yes | head -n 2", "", 0, "y\ny\n", ""},
        // Input the program never reads must not disturb the run.
        {"exit 3", std::string(200000, 'x'), 3, "", ""},
    };
    for (const Case& c : cases) {
        RunResult r = runShell(dir.path, c.script, c.stdinText);
        // Puts the script and the whole run into each failure message, since the loop's line
        // numbers alone do not tell the cases apart.
        SCOPED_TRACE(c.script + "\n" + describeRun(r));
        EXPECT_TRUE(r.started);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// More than a pipe holds on every stream at once: the program fills stderr before it reads its
// input, then echoes the input and writes stderr again.
TEST(ToolsRunner, MovesBulkOnAllThreeStreamsWithoutDeadlock) {
    TempDir dir;
    std::string input;
    // About 429 kB. The numbered lines make each part of the input distinct, so a lost or repeated
    // block changes the result.
    for (int i = 0; i < 40000; ++i) input += "line " + std::to_string(i) + "\n";
    // The script does not read until its 300000 bytes of stderr are taken, so a runner that first
    // writes all the input would wait forever on a full pipe. Input must also be closed after the
    // text, or cat would not end.
    RunResult r = runShell(dir.path,
                           "head -c 300000 /dev/zero | tr '\\000' e >&2; cat; "
                           "head -c 200000 /dev/zero | tr '\\000' f >&2",
                           input, true, 30);
    // Only the first 500 characters are shown, because the full account would hold hundreds of
    // kilobytes.
    ASSERT_FALSE(r.timedOut) << describeRun(r).substr(0, 500);
    EXPECT_EQ(r.status, 0);
    // Compared inside EXPECT_TRUE so that a failure prints the sizes and not both strings.
    EXPECT_TRUE(r.out == input) << "stdout has " << r.out.size() << " bytes of " << input.size();
    EXPECT_TRUE(r.err == std::string(300000, 'e') + std::string(200000, 'f')) << "stderr has " << r.err.size();
}

TEST(ToolsRunner, RunsInTheWorkingDirectoryWithTheGivenArgv0) {
    TempDir dir;
    char real[PATH_MAX];
    // pwd -P prints the path with symbolic links resolved, so the expected path has to be resolved
    // as well.
    ASSERT_NE(realpath(dir.path.c_str(), real), nullptr);
    RunRequest request;
    request.program = "/bin/sh";
    request.argv0 = "zex";
    // /proc/PID/cmdline ends each argument with a zero byte, which tr turns into a bar; hence the
    // bar at the end of the expected text too. $$ is the shell, so its argv[0] is what shows. The
    // relative made.txt proves the working directory a second time.
    request.args = {"-c", "pwd -P; printf made > made.txt; tr '\\000' '|' < /proc/$$/cmdline"};
    request.workDir = dir.path;
    RunResult r = runProgram(request);
    EXPECT_EQ(r.status, 0) << describeRun(r);
    EXPECT_EQ(r.out, std::string(real) + "\nzex|-c|" + request.args[1] + "|");
    EXPECT_EQ(readFile(dir.path + "/made.txt"), bytesOf("made"));
}

// Dead: no such process, or a zombie that its new parent has not reaped yet.
static bool isDead(pid_t pid) {
    // Signal 0 is not delivered; kill only checks that the process exists. Another error, such as
    // a missing permission, does not count as death.
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::string stat = textOf(readFile("/proc/" + std::to_string(pid) + "/stat"));
    // The state letter stands two places behind the parenthesis that closes the program name. The
    // name may itself contain parentheses or spaces, so the last one is searched for: in "1234
    // (sleep) Z" it is at 11 and the state at 13.
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
}

TEST(ToolsRunner, ReportsSignalDeathAndTheTimeLimit) {
    TempDir dir;
    // $$ names the shell itself, so it dies before the last echo; what it printed before that must
    // still be captured.
    RunResult r = runShell(dir.path, "echo dying; kill -TERM $$; echo not reached");
    // The shell convention for death by a signal: 128 + 15 = 143.
    EXPECT_EQ(r.status, 128 + SIGTERM) << describeRun(r);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.out, "dying\n");
    EXPECT_NE(describeRun(r).find("signal 15"), std::string::npos);

    // A program that waits on a second line of input: with standard input kept open it runs into
    // the time limit and is killed with what it printed kept; a background child it started
    // dies with it. With input closed it ends on its own.
    const std::string script = "sleep 30 & echo $!; read a; echo \"$a\"; read b; echo end";
    time_t before = time(nullptr);
    r = runShell(dir.path, script, "one\n", false, 1);
    // The limit is 1 second. The bound of 10 leaves room for a slow machine but stays well under
    // the 30 seconds of the sleep.
    EXPECT_LT(time(nullptr) - before, 10);
    EXPECT_TRUE(r.timedOut) << describeRun(r);
    EXPECT_EQ(r.status, 128 + SIGKILL);
    EXPECT_EQ(r.signal, SIGKILL);
    // Keeps the LF, so the rest of the output starts right behind it. If there is no LF, npos + 1
    // is 0 and the line is empty.
    std::string firstLine = r.out.substr(0, r.out.find('\n') + 1);
    EXPECT_EQ(r.out.substr(firstLine.size()), "one\n");
    pid_t background = static_cast<pid_t>(atoi(firstLine.c_str()));
    // Must stop the test here: kill treats process id 0 as the caller's own process group, so a
    // failed parse would make isDead look at the wrong thing.
    ASSERT_GT(background, 1);
    bool gone = false;
    // The killed child may take a moment to disappear after the run returns, so this polls for up
    // to 500 x 10 ms = 5 seconds.
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = isDead(background);
        if (!gone) usleep(10000);
    }
    EXPECT_TRUE(gone) << "background child " << background << " outlived the time limit";

    // The same two reads with input closed: the second meets the end of input, so the script
    // finishes well within its limit.
    r = runShell(dir.path, "read a; echo \"$a\"; read b; echo end", "one\n", true, 10);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "one\nend\n");
}

// The program meets a pipe that its reader left, and a file-size limit, with the default actions
// of SIGPIPE and SIGXFSZ, unless it ignores them itself.
TEST(ToolsRunner, ClosesStandardOutputEarlyAndLimitsFileSize) {
    TempDir dir;
    RunRequest request;
    request.program = "/bin/sh";
    request.workDir = dir.path;
    // yes never ends by itself, so the limit keeps the test from hanging if standard output is not
    // closed.
    request.timeLimitSeconds = 30;
    // exec replaces the shell, so yes is the very process the runner started and its death by a
    // signal is reported directly, not as an exit status of the shell.
    request.args = {"-c", "exec yes"};
    request.stdoutLimit = 5;
    RunResult r = runProgram(request);
    EXPECT_EQ(r.signal, SIGPIPE) << describeRun(r);
    // Exactly five bytes, cut in the middle of a line.
    EXPECT_EQ(r.out, "y\ny\ny");

    // The request is reused, so the limit of the first run has to be taken off again.
    request.stdoutLimit = -1;
    request.fileSizeLimit = 10;
    request.args = {"-c", "exec head -c 100 /dev/zero >f"};
    r = runProgram(request);
    EXPECT_EQ(r.signal, SIGXFSZ) << describeRun(r);
    // The kernel lets the write fill the file up to the limit; only writing beyond it raises the
    // signal.
    EXPECT_EQ(readFile(dir.path + "/f").size(), 10u);

    // An empty trap makes the shell ignore the signal, and head inherits that. Its write then
    // fails with an error instead of killing it, and the shell prints its exit status. There is no
    // exec here, since the shell must still run the echo.
    request.args = {"-c", "trap '' XFSZ; head -c 100 /dev/zero >g; echo $? >&2"};
    r = runProgram(request);
    EXPECT_EQ(r.signal, 0) << describeRun(r);
    // Only the last two characters are compared, because the error message of head comes before
    // the status and its wording may vary.
    EXPECT_EQ(r.err.substr(r.err.size() - 2), "1\n") << describeRun(r);
    EXPECT_EQ(readFile(dir.path + "/g").size(), 10u);
}

TEST(ToolsRunner, ReportsAProgramThatCannotStart) {
    TempDir dir;
    RunRequest request;
    // The directory was just created and is empty, so nothing can exist under this name.
    request.program = dir.path + "/no-such-program";
    request.workDir = dir.path;
    RunResult r = runProgram(request);
    EXPECT_FALSE(r.started);
    // -1 lies outside the exit statuses 0 to 255, so it cannot be taken for a result of the
    // program.
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.err, "runProgram: cannot run " + request.program + ": No such file or directory");

    request.program = "/bin/sh";
    // The program exists now and only the directory is missing, so the message must blame the
    // directory and not the program.
    request.workDir = dir.path + "/no-such-dir";
    r = runProgram(request);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.err, "runProgram: cannot enter " + request.workDir + ": No such file or directory");
}

// ---- Looking at results ----

TEST(ToolsFiles, ListTreeModesTimesAndRemoval) {
    // Stands outside the tree that is removed and holds the target of its link, so removal that
    // follows links would destroy the kept file.
    TempDir outside;
    ASSERT_TRUE(writeFile(outside.path + "/keep", "kept"));
    std::string path;
    {
        // The inner block ends the life of this directory before the checks at the end of the
        // test, which look at what its destructor did.
        TempDir dir;
        // A copy, because d refers to a string inside dir and is gone after the block.
        path = dir.path;
        const std::string& d = dir.path;
        ASSERT_EQ(mkdir((d + "/b").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((d + "/b/c").c_str(), 0755), 0);
        ASSERT_TRUE(writeFile(d + "/a.txt", "a"));
        ASSERT_TRUE(writeFile(d + "/b/x", "x"));
        ASSERT_TRUE(writeFile(d + "/b/c/d", "d"));
        ASSERT_TRUE(writeFile(d + "/B", "upper case sorts first"));
        ASSERT_EQ(symlink(outside.path.c_str(), (d + "/link").c_str()), 0);
        ASSERT_EQ(chmod((d + "/a.txt").c_str(), 0444), 0);
        // The first entry is the access time, the second the modification time. It is set after
        // the file was written, since writing would replace it.
        struct timespec times[2] = {{674'000'000, 0}, {674'000'000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (d + "/b/x").c_str(), times, 0), 0);

        // Names are in byte order, so B (0x42) comes before a (0x61), and directories end in a
        // slash. The link has no slash and nothing listed beneath it, although it points to a
        // directory with a file in it.
        EXPECT_EQ(listTree(d), (std::vector<std::string>{"B", "a.txt", "b/", "b/c/", "b/c/d", "b/x", "link"}));
        EXPECT_EQ(fileMode(d + "/a.txt"), 0444);
        EXPECT_EQ(fileMode(d + "/b"), 0755);
        EXPECT_EQ(fileMode(d + "/absent"), -1);
        EXPECT_EQ(fileMtime(d + "/b/x"), 674'000'000);
        EXPECT_EQ(fileMtime(d + "/absent"), -1);
        EXPECT_EQ(fileLocalTime(d + "/absent"), "");
        struct tm when = {};
        // tm_year counts from 1900 and tm_mon from 0, so 91 and 5 mean June 1991.
        when.tm_year = 91;
        when.tm_mon = 5;
        when.tm_mday = 15;
        when.tm_hour = 14;
        when.tm_min = 30;
        when.tm_sec = 20;
        // -1 lets mktime decide whether daylight saving time applied, so the expected local time
        // holds in whatever zone the test runs.
        when.tm_isdst = -1;
        struct timespec local[2] = {{mktime(&when), 0}, {mktime(&when), 0}};
        // The file is read-only by now, but its owner may still set its times.
        ASSERT_EQ(utimensat(AT_FDCWD, (d + "/a.txt").c_str(), local, 0), 0);
        EXPECT_EQ(fileLocalTime(d + "/a.txt"), "1991-06-15 14:30:20");
        EXPECT_TRUE(listTree(d + "/absent").empty());

        // Read-only and unsearchable directories go too.
        ASSERT_EQ(chmod((d + "/b/c").c_str(), 0), 0);
        // For a user other than root, mode 0 bars looking into b/c, and 0555 bars deleting
        // anything in b, so removal has to change both modes before it can succeed.
        ASSERT_EQ(chmod((d + "/b").c_str(), 0555), 0);
    }
    EXPECT_FALSE(pathExists(path));
    EXPECT_EQ(readFile(outside.path + "/keep"), bytesOf("kept"));  // the link was not followed
}
