// SPDX-License-Identifier: MIT
// The end-record search and the archive comment, through the built binary: where in a file the
// end record is found, how the comment reaches standard output (CR handling, NUL, 8192-byte
// pieces, text mode), a comment cut short by the end of the file, and the options that hide the
// comment or stop after it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/run_checks.h"
#include "tools/zex_runner.h"
#include "tools/zip_writer.h"

namespace {

// What text-mode standard output makes of bytes: every LF becomes CR LF.
std::string textMode(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Letters and bare LF line ends, no CR, no NUL, no 'P': n bytes of readable comment.
std::string commentText(size_t n) {
    std::string s;
    for (size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i) + " of the comment\n";
    s.resize(n);
    return s;
}

// One stored member F holding "found", after `prefix` bytes of padding, with the archive
// comment and the bytes behind it. The end record starts 83 bytes behind the padding.
constexpr size_t RECORD_AFTER_PREFIX = 30 + 1 + 5 + 46 + 1;

std::vector<uint8_t> memberArchive(size_t prefix, const std::string& comment, size_t trailer = 0) {
    ZipArchive archive;
    archive.prefix.assign(prefix, 'p');
    archive.members.push_back(storedMember("F", "found"));
    archive.comment = comment;
    archive.trailer.assign(trailer, 't');
    ZipLayout layout;
    std::vector<uint8_t> bytes = buildArchive(archive, &layout);
    EXPECT_EQ(layout.endOffset, prefix + RECORD_AFTER_PREFIX);
    return bytes;
}

// ---- Where the end record is found ----

// Each archive's member is read through the record that was found: -c writes the comment, then
// the member's "found". Lengths around the 512-byte blocks of the search and its window.
TEST(CommentEndRecordSearch, RecordIsFoundWhereverItLies) {
    struct Case {
        const char* what;
        size_t recordAt;
        std::string comment;
        size_t trailer;
        size_t length;
    };
    const std::string largest = commentText(65535);
    const Case cases[] = {
        {"512 bytes, record at its last place", 490, "", 0, 512},
        {"512 bytes, record and comment", 480, "0123456789", 0, 512},
        {"513 bytes, record in the full block", 491, "", 0, 513},
        {"513 bytes, comment in the 1-byte tail", 480, "abcdefghijk", 0, 513},
        {"1024 bytes, record at the very end", 1002, "", 0, 1024},
        {"1536 bytes, record at the very end", 1514, "", 0, 1536},
        {"65536 bytes, record at the very end", 65514, "", 0, 65536},
        {"signature across a block boundary, long tail", 1534, commentText(100), 0, 1656},
        {"signature across a block boundary, 20-byte tail", 1022, "", 0, 1044},
        {"signature one byte before a boundary", 1535, commentText(30), 0, 1587},
        {"record in the tail", 1100, commentText(2), 0, 1124},
        {"junk behind the comment", 600, "c", 300, 923},
        {"the largest comment: the record at the window's far end", 100, largest, 0, 100 + 22 + 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = memberArchive(c.recordAt - RECORD_AFTER_PREFIX, c.comment, c.trailer);
        ASSERT_EQ(bytes.size(), c.length);
        TempDir dir;
        put(dir.path, "a.zip", bytes);
        std::string shown = c.comment.empty() ? "" : textMode(c.comment) + "\r\n";
        expectRun(runZex(dir.path, {"-c", "a"}), 0, shown + "found", NO_OUTPUT);
        EXPECT_EQ(listTree(dir.path), std::vector<std::string>{"a.zip"});
    }
}

TEST(CommentEndRecordSearch, EmptyArchiveOf22BytesIsSound) {
    std::vector<uint8_t> bytes = buildArchive(ZipArchive{});
    ASSERT_EQ(bytes.size(), 22u);
    TempDir dir;
    put(dir.path, "empty.zip", bytes);
    for (const char* option : {"-t", "-l", "-z", "-c", "-o"}) {
        SCOPED_TRACE(option);
        expectRun(runZex(dir.path, {option, "empty"}), 0, NO_OUTPUT, NO_OUTPUT);
    }
    expectRun(runZex(dir.path, {"empty"}), 0, NO_OUTPUT, NO_OUTPUT);
    EXPECT_EQ(listTree(dir.path), std::vector<std::string>{"empty.zip"});
}

// A signature closer than 22 bytes to the end is taken when the search examines its place; the
// record then reads short and its missing fields count as 0 (no entries, the central directory
// at offset 0, where an empty archive's end record stands in these files). Where the place is
// not examined, that empty archive's record is found instead.
TEST(CommentEndRecordSearch, SignatureCloseToTheEndIsTakenWhereItsPlaceIsExamined) {
    struct Case {
        const char* what;
        size_t length;
        size_t signatureAt;
        uint8_t thisDisk;
        int status;
    };
    const Case cases[] = {
        {"10 bytes before the end of 1024, disk 2", 1024, 1014, 2, 11},
        {"6 bytes before the end of 1536, disk 2", 1536, 1530, 2, 11},
        {"21 bytes before the end of 512: not examined", 512, 491, 2, 0},
        {"20 bytes before the end of a 19-byte tail", 1043, 1023, 2, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = buildArchive(ZipArchive{});
        bytes.resize(c.length, 0);
        const uint8_t record[] = {'P', 'K', 5, 6, c.thisDisk, 0};
        std::copy(record, record + 6, bytes.begin() + static_cast<long>(c.signatureAt));
        TempDir dir;
        put(dir.path, "short.zip", bytes);
        expectRun(runZex(dir.path, {"-t", "short"}), c.status, NO_OUTPUT, NO_OUTPUT);
        expectRun(runZex(dir.path, {"-l", "short"}), c.status, NO_OUTPUT, NO_OUTPUT);
    }
}

// Only the last 65557 bytes and the tail are searched: a record wholly before them is not
// found, whatever follows it.
TEST(CommentEndRecordSearch, RecordBeforeTheSearchWindowIsNotFound) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> junk = memberArchive(100, "", 70000);
    // A comment length of 65535 is announced, but 1000 more bytes follow: the record lies 1000
    // bytes too far from the end.
    std::vector<uint8_t> overlong = memberArchive(100, commentText(65535), 1000);
    const Case cases[] = {{"70000 bytes of junk behind the record", junk},
                          {"a largest comment and more behind it", overlong}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        put(dir.path, "far.zip", c.bytes);
        for (const char* option : {"-c", "-z", "-l"}) {
            expectRun(runZex(dir.path, {option, "far"}), 2, NO_OUTPUT, NO_OUTPUT);
        }
        expectRun(runZex(dir.path, {"far"}), 2, NO_OUTPUT, NO_OUTPUT);
        EXPECT_EQ(listTree(dir.path), std::vector<std::string>{"far.zip"});
    }
}

// The search takes the signature nearest the end, also when it lies in the comment of the real
// record: the bytes from there are the end record, with their own comment and offsets.
TEST(CommentEndRecordSearch, SignatureInsideTheCommentIsTakenAsTheRecord) {
    ZipArchive plain;
    plain.members.push_back(storedMember("F", "found"));
    ZipLayout layout;
    buildArchive(plain, &layout);
    auto le16 = [](uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
    auto le32 = [&](uint32_t v) { return le16(static_cast<uint16_t>(v)) + le16(static_cast<uint16_t>(v >> 16)); };
    std::string fake = std::string("PK\x05\x06", 4) + le16(0) + le16(0) + le16(1) + le16(1) + le32(47) +
                       le32(static_cast<uint32_t>(layout.centralStart)) + le16(4) + "Fake";
    TempDir dir;
    put(dir.path, "a.zip", memberArchive(0, "Real " + fake));
    expectRun(runZex(dir.path, {"-c", "a"}), 0, "Fake\r\nfound", NO_OUTPUT);

    // The fake record names a second disk: the comment from the fake record, then 11.
    fake.replace(4, 2, le16(2));
    put(dir.path, "b.zip", memberArchive(0, "Real " + fake));
    expectRun(runZex(dir.path, {"-c", "b"}), 11, "Fake\r\n", NO_OUTPUT);
    EXPECT_EQ(listTree(dir.path), (std::vector<std::string>{"a.zip", "b.zip"}));
}

// ---- How the comment is shown ----

struct ShowCase {
    const char* what;
    std::string comment;
    std::string out;
};

// The comment of an archive without members: the run's whole output. A CR is dropped and the
// byte after it kept as it is; a NUL ends what is shown of the 8192-byte piece that holds it;
// one newline follows the last piece; text mode makes every LF CR LF.
TEST(CommentDisplay, ArchiveCommentReachesStandardOutputAsTheRulesSay) {
    const std::string a8191(8191, 'A');
    const std::string c808(808, 'C');
    const std::string piece1 = commentText(8192);
    const std::string piece2 = commentText(9000).substr(8192);
    const ShowCase cases[] = {
        {"CR LF", "a\r\nb", "a\r\nb\r\n"},
        {"bare LF", "a\nb", "a\r\nb\r\n"},
        {"lone CR", "a\rb", "ab\r\n"},
        {"CR CR LF", "a\r\r\nb", "a\r\r\nb\r\n"},
        {"CR as the last byte", "ab\r", "ab\r\n"},
        {"CR CR: the second is kept unexamined", "\r\rx", "\rx\r\n"},
        {"CR NUL: the NUL is kept and ends the text", std::string("a\r\0b", 4), "a\r\n"},
        {"empty lines", "\n\n", "\r\n\r\n\r\n"},
        {"NUL in the middle", std::string("ab\0cd\n", 6), "ab\r\n"},
        {"NUL first", std::string("\0abc", 4), "\r\n"},
        {"bytes above 0x7F and control bytes pass", "\x80\xE9\xFF\x1A\x07\t.", "\x80\xE9\xFF\x1A\x07\t.\r\n"},
        {"one byte", "x", "x\r\n"},
        {"exactly one piece", piece1, textMode(piece1) + "\r\n"},
        {"two pieces, 8192 and 808 bytes", piece1 + piece2, textMode(piece1 + piece2) + "\r\n"},
        {"NUL in the first piece cuts that piece only", "ab" + std::string(1, '\0') + piece1.substr(3) + piece2,
         "ab" + textMode(piece2) + "\r\n"},
        {"NUL in the second piece", piece1 + "xy" + std::string(1, '\0') + piece2.substr(3),
         textMode(piece1) + "xy\r\n"},
        // A CR that ends the first piece is dropped with nothing kept in its place; the second
        // piece starts afresh, so its leading CR is dropped in turn.
        {"CR CR across the pieces", a8191 + "\r\rb" + c808.substr(2), a8191 + "b" + c808.substr(2) + "\r\n"},
        {"CR LF across the pieces", a8191 + "\r\nb" + c808.substr(2), a8191 + "\r\nb" + c808.substr(2) + "\r\n"},
        {"CR then NUL across the pieces", a8191 + "\r" + std::string(1, '\0') + c808.substr(1), a8191 + "\r\n"},
    };
    for (const ShowCase& c : cases) {
        SCOPED_TRACE(c.what);
        ZipArchive archive;
        archive.comment = c.comment;
        TempDir dir;
        put(dir.path, "c.zip", buildArchive(archive));
        expectRun(runZex(dir.path, {"c"}), 0, c.out, NO_OUTPUT);
        EXPECT_EQ(listTree(dir.path), std::vector<std::string>{"c.zip"});
    }
}

// The comment's length promises more bytes than the file holds: what could be read is shown,
// piece by piece, without the final newline; the run warns with 1 and goes on, or ends with 0
// under z.
TEST(CommentDisplay, CommentCutShortByTheEndOfTheFileShowsWhatIsThere) {
    struct Case {
        const char* what;
        std::string present;
        uint16_t announced;
    };
    const std::string piece1 = commentText(8192);
    const Case cases[] = {
        {"40 of 100 bytes", "cut\nshort\r\nby the end of the file, forty", 100},
        {"nothing of 5 bytes", "", 5},
        {"a piece and a part of the next", commentText(8500), 9000},
        {"exactly one piece of two", piece1, 9000},
        {"10 of 65535 bytes", "0123456789", 65535},
        {"ends in a CR", "text\r", 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string shown;
        for (size_t at = 0; at < c.present.size(); at += 8192) {
            std::string piece = c.present.substr(at, 8192);
            std::string kept;
            for (size_t i = 0; i < piece.size(); ++i) {
                if (piece[i] == '\r') {
                    if (++i < piece.size()) kept += piece[i];
                } else {
                    kept += piece[i];
                }
            }
            shown += textMode(kept);
        }
        ZipArchive archive;
        archive.members.push_back(storedMember("F", "found"));
        archive.comment = c.present;
        archive.commentLength = c.announced;
        TempDir dir;
        put(dir.path, "cut.zip", buildArchive(archive));
        expectRun(runZex(dir.path, {"-c", "cut"}), 1, shown + "found", NO_OUTPUT);
        expectRun(runZex(dir.path, {"-t", "cut"}), 1, shown, NO_OUTPUT);
        expectRun(runZex(dir.path, {"-l", "cut"}), 1, shown, NO_OUTPUT);
        expectRun(runZex(dir.path, {"-z", "cut"}), 0, shown, NO_OUTPUT);
        expectRun(runZex(dir.path, {"-qz", "cut"}), 0, shown, NO_OUTPUT);
        // Quiet: the comment is not read, so nothing is cut short.
        expectRun(runZex(dir.path, {"-qt", "cut"}), 0, NO_OUTPUT, NO_OUTPUT);
        expectRun(runZex(dir.path, {"-p", "cut"}), 0, "found", NO_OUTPUT);
        EXPECT_EQ(listTree(dir.path), std::vector<std::string>{"cut.zip"});
        // And the member is still extracted behind the warning.
        expectRun(runZex(dir.path, {"cut"}), 1, shown, NO_OUTPUT);
        EXPECT_EQ(listTree(dir.path), (std::vector<std::string>{"cut.zip", "f"}));
    }
}

// q and p hide the archive comment; z shows it whatever the quiet level and stops before the
// members; the comment comes before any member data on standard output.
TEST(CommentOptions, QuietHidesTheCommentAndCommentOnlyStops) {
    struct Case {
        std::vector<std::string> options;
        std::string out;
        bool extracted;
    };
    const Case cases[] = {
        {{}, "Note\r\n\r\n", true},
        {{"-q"}, "", true},
        {{"-qq"}, "", true},
        {{"-c"}, "Note\r\n\r\nx\r\n", false},
        {{"-cq"}, "x\r\n", false},
        {{"-p"}, "x\r\n", false},
        {{"-t"}, "Note\r\n\r\n", false},
        {{"-tq"}, "", false},
        {{"-l"}, "Note\r\n\r\n", false},
        {{"-lq"}, "", false},
        {{"-z"}, "Note\r\n\r\n", false},
        {{"-zz"}, "Note\r\n\r\n", false},
        {{"-qz"}, "Note\r\n\r\n", false},
        {{"-zq"}, "Note\r\n\r\n", false},
        {{"-q", "-q", "-z"}, "Note\r\n\r\n", false},
        {{"-pz"}, "Note\r\n\r\n", false},
        {{"-zp"}, "Note\r\n\r\n", false},
        {{"-zl"}, "Note\r\n\r\n", false},
        {{"-zv"}, "Note\r\n\r\n", false},
        {{"-zo"}, "Note\r\n\r\n", false},
    };
    ZipArchive archive;
    archive.members.push_back(storedMember("A.TXT", "x\n"));
    archive.comment = "Note\n";
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        args.push_back("note");
        std::string trace;
        for (const std::string& a : args) trace += a + " ";
        SCOPED_TRACE(trace);
        TempDir dir;
        put(dir.path, "note.zip", buildArchive(archive));
        expectRun(runZex(dir.path, args), 0, c.out, NO_OUTPUT);
        std::vector<std::string> tree = {"note.zip"};
        if (c.extracted) tree = {"a.txt", "note.zip"};
        EXPECT_EQ(listTree(dir.path), tree);
    }
}

// z stops right after the comment: a directory that a pass would find broken, members that
// would fail, none of it is looked at. Without a comment, z writes nothing at all.
TEST(CommentOptions, CommentOnlyDoesNotLookAtTheDirectory) {
    ZipArchive archive;
    archive.members.push_back(storedMember("A.TXT", "x\n"));
    archive.members[0].centralSignature = 0x12345678;  // a pass would end with 3
    archive.members.push_back(storedMember("B.TXT", "y\n"));
    archive.members[1].localCrc32 = 1;  // extraction would warn
    archive.totalEntries = 7;
    TempDir dir;
    archive.comment = "Broken\r\n";
    put(dir.path, "broken.zip", buildArchive(archive));
    expectRun(runZex(dir.path, {"-z", "broken"}), 0, "Broken\r\n\r\n", NO_OUTPUT);
    expectRun(runZex(dir.path, {"-l", "broken"}), 3, "Broken\r\n\r\n", NO_OUTPUT);
    archive.comment = "";
    put(dir.path, "silent.zip", buildArchive(archive));
    expectRun(runZex(dir.path, {"-z", "silent"}), 0, NO_OUTPUT, NO_OUTPUT);
    EXPECT_EQ(listTree(dir.path), (std::vector<std::string>{"broken.zip", "silent.zip"}));
}

}  // namespace
