#pragma once
// SPDX-License-Identifier: MIT
// zextra: a command that lists, tests, extracts and scans collections of old ZIP archives with
// words, verdicts and JSON, built on libzex's public interface alone. What the commands share:
// the exit statuses, an open archive, a member's record, the text helpers and the pattern rule.

#include <zex/zex.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// The exit statuses; the largest met wins. The man page lists them.
enum ExitStatus {
    EXIT_OK = 0,       // every member sound (or extracted)
    EXIT_MEMBERS = 1,  // a member failed its test or was skipped
    EXIT_USAGE = 2,    // the command line is wrong
    EXIT_ARCHIVE = 3,  // an archive cannot be read
    EXIT_WRITE = 4,    // an output cannot be written (standard output included)
};

struct Run {
    int status;            // the largest status met so far
    int codepage;          // how names and comments not flagged UTF-8 are read
    bool hasPassword;      // a password was given (--password, or answered at the prompt)
    std::string password;  // the bytes of encrypted members' password
    bool mayAsk;           // the password may be asked for on the terminal
    bool nested;           // --nested: the archives among the members are read as archives too
    unsigned openFlags;    // ZEX_OPEN_* for the archives named (salvage: ZEX_OPEN_SALVAGE)
    bool digests;          // the members' SHA-256 is wanted (the records of test --json and scan)
};

void note(Run& run, int status);
// One line on standard error, "zextra: SUBJECT: MESSAGE", and the status noted.
void complain(Run& run, const std::string& subject, const std::string& message, int status);

// An archive open for reading: its file, the library's reader over it, and a decoder.
struct OpenArchive {
    int fd;
    zex_archive* archive;
    zex_decoder* decoder;
    std::string path;
    bool hasPassword;  // the archive was opened with a password for its encrypted members
    bool digests;      // finishMember hashes what it decodes (a sound member's verdict has it)
};

// Opens path; on failure says why on standard error (status 3) and returns false. An archive
// with encrypted members, opened on a terminal without a password, has the password asked for
// first (once a run, without echo).
// With offerSalvage (test and scan), an archive whose records are too damaged to open is read
// again for the members it still holds, and the complaint says how many:
// "damaged archive: N of M members salvageable".
bool openArchive(Run& run, const std::string& path, OpenArchive& open, bool offerSalvage = false);
// That complaint for an archive that does not open, or "" when salvage finds no member in it.
std::string salvageableText(const std::string& path, const Run& run);
// Whether tryOpenArchive's reason comes from the archive's records, not from the file system.
bool damagedRecords(const std::string& reason);
// The reason an archive cannot be opened, or "" when it opens; the archive is then open.
std::string tryOpenArchive(const std::string& path, const Run& run, OpenArchive& open);
void closeArchive(OpenArchive& open);

// Archives within archives (--nested). A member whose name ends in .zip (in any case) is opened
// as an archive of its own, its bytes held by the library, and its members are shown under the
// path "outer.zip!inner.zip!NAME". Nesting ends at the library's bounds (depth and bytes held),
// so an archive that holds itself ends with a verdict instead of running on.
bool nameIsArchive(const zex_entry& entry);
// Opens member index of outer as an archive; "" on success, else why it cannot be read.
std::string tryOpenNested(const OpenArchive& outer, size_t index, const std::string& path, const Run& run,
                          OpenArchive& inner);

// Every member of an archive in order, and with run.nested, right after a member that is an
// archive, the members of that archive, depth first. visit gets the member's name within the
// outermost archive (inner archives' names joined by '!') and its depth (0 for the outermost
// archive's own members), and sets openIt to whether the member should be opened as an archive
// (a member whose own test failed is not). failed gets the path of an inner archive that cannot be
// read and why. The walk stops, returning false, when visit or failed returns false.
struct MemberVisit {
    const OpenArchive& open;
    size_t index;
    const zex_entry& entry;
    const std::string& name;
    int depth;
};
using MemberVisitor = std::function<bool(const MemberVisit& member, bool& openIt)>;
using NestedFailure = std::function<bool(const std::string& path, const std::string& reason)>;
bool walkMembers(const Run& run, const OpenArchive& open, const MemberVisitor& visit, const NestedFailure& failed);
// The failure callback of the commands that read inner archives as they read those named: the
// path and reason on standard error, status 3, and the walk goes on.
NestedFailure complainOfNested(Run& run);

// A member's central entry, with the library's name for its method.
bool readEntry(const OpenArchive& open, size_t index, zex_entry& entry);
bool entryIsDirectory(const zex_entry& entry);

// The verdict of a member's test: a word, the words for it (empty when sound), the decoder that
// judged it ("" when none ran), and the SHA-256 of its content when sound.
struct Verdict {
    std::string word;
    std::string text;
    std::string decoder;
    std::string sha256;
};
constexpr const char* SOUND = "ok";
bool verdictIsSkip(const std::string& word);  // encrypted or unsupported: skipped, not failed

// Streams a member's decoded bytes into sink (which may be null, or return false to stop on a
// write failure: then *writeFailed is set) and gives its verdict.
using ChunkSink = bool (*)(void* context, const unsigned char* data, size_t size);
// The same in two steps: startMember opens the member (a verdict with an empty word when it is
// open, else why not) and finishMember streams it to its verdict.
Verdict startMember(const OpenArchive& open, size_t index, const zex_entry& entry);
Verdict finishMember(const OpenArchive& open, ChunkSink sink, void* context, bool* writeFailed);
Verdict decodeMember(const OpenArchive& open, size_t index, const zex_entry& entry, ChunkSink sink, void* context,
                     bool* writeFailed);

// Text.
std::string methodName(int method);
// Names as a terminal line shows them: every character that Python's str.isprintable() refuses
// (controls, format characters, separators but the space, unassigned and private-use ones) as
// \xhh below U+0100, else \uhhhh, lower case. A byte that is no UTF-8 stands for U+DC80 to U+DCFF.
std::string printable(const std::string& utf8);
// A name component as it is saved: every character of the categories Cc, Cf, Zl, Zp and Cs as
// "[U+XXXX]" (upper case, four digits at least), in place, the rest as it is; so no file name
// holds a character that hides itself (a right-to-left override, a zero-width joiner, a tab).
std::string visibleName(const std::string& utf8);
// The two sets of code points above, from the generated unicode_table.cpp.
bool hiddenCharacter(uint32_t point);
bool unprintableCharacter(uint32_t point);
std::string jsonString(const std::string& utf8);
std::string dateText(const zex_entry& entry);
std::string attributesText(const zex_entry& entry);
std::string commentText(const zex_entry& entry, int codepage);
std::string hex8(uint32_t value);

// The JSON record of a member without its verdict: the fields of its central header, each
// followed by ", " (the caller closes the object).
// With nested runs the name is the member's path within the archive and a field "depth" follows.
std::string memberFields(const std::string& path, size_t index, const zex_entry& entry);
std::string memberFields(const std::string& path, size_t index, const zex_entry& entry, const std::string& name,
                         int depth, bool nested);

// Patterns: shell wildcards '*', '?', "[...]" and "[!...]" over the whole name ('*' crosses
// '/'); the letters of names from the one-case hosts of old match in either case.
bool matchesAny(const zex_entry& entry, const std::vector<std::string>& patterns);
// The same over a member's path within nested archives ("B.ZIP!A.TXT"); the letters fold as the
// member's own host asks.
bool matchesAny(const zex_entry& entry, const std::string& path, const std::vector<std::string>& patterns);

// Writes all of size bytes to standard output; false when it refuses them.
bool writeOut(const void* data, size_t size);
bool writeOut(const std::string& text);

// extract: members of one archive into target, never outside it.
enum Overwrite { OVERWRITE_NEVER, OVERWRITE_ASK, OVERWRITE_ALWAYS };
// With salvage, the archive is opened in the library's salvage mode and every member recovered
// or repaired is written; with partial, a partial member's good prefix too, as NAME.partial; with
// json, a JSON line per member gives its verdict and evidence instead of the text line.
struct Salvage {
    bool on, partial, json;
};
void extractArchive(Run& run, const std::string& path, const std::string& target,
                    const std::vector<std::string>& patterns, Overwrite overwrite, Salvage salvage);

// convert: the archive at path rewritten at target, its legacy members encoded as Deflate, on
// jobs threads (0: the machine's cores, up to 8).
void convertArchive(Run& run, const std::string& path, const std::string& target, bool skipBad, bool replace,
                    unsigned jobs);
