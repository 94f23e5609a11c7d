// SPDX-License-Identifier: MIT
// zextra's command line and its commands list, test, cat and scan (extract is in extract.cpp).
// Each command takes its options anywhere among its arguments ("--" ends them), reads every
// archive named, says what happened to every member, and exits with the largest status met.

#include "zextra/zextra.h"

#include "zextra/system.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>

#ifndef ZEXTRA_VERSION
// Used only when the build passes no version of its own; it has to be a string literal, because
// --version prints it through %s.
#define ZEXTRA_VERSION "0"
#endif

namespace {

// Printed by --help on standard output and by usageError on standard error, each time through %s.
// The closing newline lets the text that follows start on a line of its own.
const char USAGE[] =
    "Usage: zextra list    [--codepage CP] [--nested] [--json] ARCHIVE...\n"
    "       zextra test    [--codepage CP] [--password PW] [--nested] [--json] ARCHIVE...\n"
    "       zextra cat     [--codepage CP] [--password PW] ARCHIVE... [-m] PATTERN...\n"
    "       zextra extract [--codepage CP] [--password PW] [-d DIR] [--overwrite never|ask|always]\n"
    "                      [--nested] ARCHIVE... [[-m] PATTERN...]\n"
    "       zextra salvage [--codepage CP] [--password PW] -d DIR [--partial] [--json]\n"
    "                      [--overwrite never|ask|always] ARCHIVE...\n"
    "       zextra scan    [--codepage CP] [--password PW] [--nested] [-o REPORT] PATH...\n"
    "       zextra convert [--password PW] [--skip-bad] [--overwrite never|always] [--jobs N]\n"
    "                      OLD.ZIP NEW.ZIP\n"
    "       zextra --help | --version\n";

// The empty first line separates this text from USAGE, which --help prints directly before it.
const char HELP[] =
    "\n"
    "List, test, show, extract, salvage, convert and scan ZIP archives, the legacy methods Shrink,\n"
    "Reduce and Implode included.\n"
    "\n"
    "Commands:\n"
    "  list     a table of the members: size, method, packed size, share saved, date, CRC-32,\n"
    "           attributes and name; --json gives one JSON object per member (JSON Lines)\n"
    "  test     decode and check every member: a line each with its verdict, then a summary;\n"
    "           --json gives one JSON object per member and no summary\n"
    "  cat      the members that match the patterns, their bytes as they are, to standard output\n"
    "  extract  the members (all, or those that match the patterns) into DIR (default .), never\n"
    "           outside it; an existing file is kept (never, the default), replaced after a\n"
    "           question (ask) or replaced (always)\n"
    "  convert  OLD.ZIP rewritten as NEW.ZIP, which current tools open: Shrink, Reduce and Implode\n"
    "           members decoded, proven by their CRC-32 and encoded as Deflate; Stored and Deflate\n"
    "           members copied; names, dates, attributes and comments kept. A member that fails\n"
    "           ends the run with nothing written, or with --skip-bad is left out and named;\n"
    "           --jobs N encodes on N threads (default: the cores, up to 8), to the same bytes\n"
    "  salvage  the members that damaged archives still hold into DIR, each proven by its CRC-32\n"
    "           (recovered, or repaired after a text-mode transfer); --partial also writes the\n"
    "           good first bytes of a member cut short as NAME.partial; --json gives one JSON\n"
    "           object per member with its verdict and evidence\n"
    "  scan     test every archive under the paths (files named *.zip in any case); a JSON Lines\n"
    "           report on standard output or in REPORT, a summary on standard error\n"
    "\n"
    "Options:\n"
    "  --codepage CP  code page of names and comments not flagged UTF-8: cp437 (the default),\n"
    "                 cp850 or cp866, also written IBM-850, ibm_866, 437 and so on\n"
    "  --password PW  the password of encrypted members (PKWARE's traditional encryption);\n"
    "                 without it test, cat and extract ask for one on a terminal\n"
    "  --nested       list, test, extract and scan also read the members named *.zip as\n"
    "                 archives, and show their members as OUTER.ZIP!INNER.ZIP!NAME; extract\n"
    "                 writes those of A/B.ZIP under DIR/A/B.ZIP.d/\n"
    "\n"
    "For cat and extract the first operand is an archive, and so is every later one whose name\n"
    "ends in .zip (in any case); the others are patterns, as is the value of each -m (--member).\n"
    "Patterns are shell wildcards over the whole name: * (any characters, '/' too), ?, [...] and\n"
    "[!...]. Names from MS-DOS, VMS, VM/CMS and CP/M hosts match in either case.\n"
    "\n"
    "Exit status: 0 all sound, 1 a member failed or was skipped, 2 usage, 3 an archive cannot be\n"
    "read, 4 an output cannot be written.\n";

// The command line of one command, options taken out.
struct CommandLine {
    // Set only after the name was found in COMMANDS, so main can take whatever its other branches
    // do not match to be scan.
    std::string command;
    // After parsing, cat and extract keep only archives here, convert has exactly two paths and
    // scan has files or directories; it is not empty when a command runs.
    std::vector<std::string> operands;
    std::vector<std::string> patterns;  // cat and extract: the operands that are patterns, and -m's
    bool json;
    // Starts as "." and so cannot show whether -d was given; hasDirectory tells that.
    std::string directory;  // extract -d
    // Empty means that the report goes to standard output.
    std::string report;     // scan -o
    // Kept apart from the text, since --password= gives an empty password, which is not the same
    // as none.
    bool hasPassword;
    std::string password;
    bool skipBad;  // convert --skip-bad
    bool nested;   // list, test, extract and scan --nested
    bool partial;  // salvage --partial
    // Set by -d, even for "-d .", so that salvage can insist on a directory being named.
    bool hasDirectory;
    Overwrite overwrite;
    // A value from zex_codepage_by_name or ZEX_CP437. Zero stands for an unknown name and ends
    // parsing, so no command runs with it.
    int codepage;
    unsigned jobs;  // convert --jobs, 0 when not given
};

// Folds only the ASCII letters A to Z of the last four bytes, so the answer does not depend on the
// locale. A.ZIP and the bare name .zip both match; names under four bytes are turned down first,
// which keeps the subtraction below from wrapping.
bool endsWithZip(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    return tail == ".zip";
}

// Returns the status as well as printing, so that the parser can report and leave in one return
// statement.
int usageError(const std::string& message) {
    std::fprintf(stderr, "zextra: %s\n%sTry 'zextra --help' for more.\n", message.c_str(), USAGE);
    return EXIT_USAGE;
}

// Parses argv into line; returns -1 when the command should run, else the exit status to end with.
int parseCommandLine(int argc, char** argv, CommandLine& line) {
    // The values go to the fields of CommandLine by position. A field added there needs its
    // default at the same place here, or the later ones shift.
    line =
        CommandLine{"", {}, {}, false, ".", "", false, "", false, false, false, false, OVERWRITE_NEVER, ZEX_CP437, 0};
    if (argc < 2) return usageError("no command given");
    std::string first = argv[1];
    // Help and version are recognised only as the first argument; "list --help" ends as an unknown
    // option of list.
    if (first == "--help" || first == "-h") {
        std::printf("%s%s", USAGE, HELP);
        // main returns this status at once and skips its own last check of standard output, so a
        // failed write has to be found here.
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? EXIT_OK : EXIT_WRITE;
    }
    if (first == "--version") {
        std::printf("zextra %s (libzex %s)\n", ZEXTRA_VERSION, zex_version());
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? EXIT_OK : EXIT_WRITE;
    }
    static const char* const COMMANDS[] = {"list", "test", "cat", "extract", "salvage", "scan", "convert"};
    // first is a std::string, so == compares the characters and not the addresses of the literals.
    if (std::find_if(std::begin(COMMANDS), std::end(COMMANDS), [&](const char* c) { return first == c; }) ==
        std::end(COMMANDS)) {
        return usageError("unknown command '" + first + "'");
    }
    line.command = first;
    bool optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        // An empty argument and a lone "-" are too short to be options and count as operands, as
        // does everything after "--".
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            line.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // An option with a value takes it as the next argument or after '='.
        std::string name = arg, value;
        bool hasValue = false;
        size_t equals = arg.find('=');
        // Only long options are split, and at the first '=': --password=a=b gives the value a=b,
        // while -d=out keeps its whole text as the name and is refused as unknown.
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            hasValue = true;
        }
        // Fills value and says whether there was one, so it has to run before value is read.
        // Without '=' it takes the next argument whatever it looks like ("-m -x" gives the pattern
        // -x), and moves the loop's own i past it so that it is not parsed again.
        auto takeValue = [&]() {
            if (hasValue) return true;
            if (i + 1 >= argc) return false;
            value = argv[++i];
            return true;
        };
        const std::string& c = line.command;
        if (name == "--codepage" || name == "--encoding") {
            if (!takeValue()) return usageError(name + " needs a code page");
            line.codepage = zex_codepage_by_name(value.c_str());
            if (line.codepage == 0) return usageError("unknown code page '" + value + "'");
        } else if (name == "--password" && c != "list") {
            // list is shut out by the condition above, so a password given to it ends as an
            // unknown option.
            if (!takeValue()) return usageError("--password needs the password");
            line.hasPassword = true;
            line.password = value;
        } else if (name == "--json" && !hasValue && (c == "list" || c == "test" || c == "salvage")) {
            // The hasValue test in the condition makes --json=1 fall through to the unknown option
            // message; the other options without a value are treated the same way.
            line.json = true;
        } else if (name == "--nested" && !hasValue && (c == "list" || c == "test" || c == "scan" || c == "extract")) {
            line.nested = true;
        } else if ((name == "-m" || name == "--member") && (c == "cat" || c == "extract")) {
            if (!takeValue()) return usageError(name + " needs a pattern");
            line.patterns.push_back(value);
        } else if (name == "-d" && (c == "extract" || c == "salvage")) {
            if (!takeValue()) return usageError("-d needs a directory");
            line.directory = value;
            line.hasDirectory = true;
        } else if (name == "--partial" && !hasValue && c == "salvage") {
            line.partial = true;
        } else if (name == "--skip-bad" && !hasValue && c == "convert") {
            line.skipBad = true;
        } else if (name == "--jobs" && c == "convert") {
            char* end = nullptr;
            // end stays null when the value is missing or empty, and the first test below catches
            // that before *end is read. "8x" leaves end at the x and is refused; a number too
            // large for the type becomes its maximum and fails the limit of 64.
            unsigned long jobs = takeValue() && !value.empty() ? std::strtoul(value.c_str(), &end, 10) : 0;
            // strtoul accepts a minus sign and wraps the result round, so with a 64-bit unsigned
            // long -18446744073709551612 would come out as 4. The test of the first character
            // refuses it.
            if (end == nullptr || *end != '\0' || jobs < 1 || jobs > 64 || value[0] == '-') {
                return usageError("--jobs takes a number of threads from 1 to 64");
            }
            line.jobs = static_cast<unsigned>(jobs);
        } else if (name == "--overwrite" && c == "convert") {
            // convert has no ask, so the two words are checked here and not in the branch that
            // extract and salvage share.
            if (!takeValue() || (value != "never" && value != "always")) {
                return usageError("--overwrite takes never or always for convert");
            }
            line.overwrite = value == "always" ? OVERWRITE_ALWAYS : OVERWRITE_NEVER;
        } else if (name == "--overwrite" && (c == "extract" || c == "salvage")) {
            if (!takeValue()) return usageError("--overwrite needs never, ask or always");
            if (value == "never") {
                line.overwrite = OVERWRITE_NEVER;
            } else if (value == "ask") {
                line.overwrite = OVERWRITE_ASK;
            } else if (value == "always") {
                line.overwrite = OVERWRITE_ALWAYS;
            } else {
                return usageError("--overwrite takes never, ask or always, not '" + value + "'");
            }
        } else if ((name == "-o" || name == "--output") && c == "scan") {
            if (!takeValue()) return usageError(name + " needs a file");
            line.report = value;
        } else {
            // Quotes arg and not name, so the user sees the option as typed, with any "=value".
            std::string message = "unknown option '" + arg;
            message += "' for " + c;
            return usageError(message);
        }
    }
    // Has to come before the sorting below, which reads operands[0].
    if (line.operands.empty()) return usageError(line.command == "scan" ? "no path given" : "no archive given");
    if (line.command == "cat" || line.command == "extract") {
        // Archives are the first operand and every later one named *.zip; the rest are patterns.
        std::vector<std::string> archives{line.operands[0]};
        // "cat data.bin a.txt B.ZIP" gives the archives data.bin and B.ZIP and the pattern a.txt.
        // Operand patterns are added after those from -m. A pattern that itself ends in .zip has
        // to be given with -m, since as a later operand it would be taken for an archive.
        for (size_t i = 1; i < line.operands.size(); ++i) {
            (endsWithZip(line.operands[i]) ? archives : line.patterns).push_back(line.operands[i]);
        }
        line.operands = archives;
    }
    if (line.command == "salvage" && !line.hasDirectory) return usageError("salvage needs -d DIR");
    if (line.command == "convert" && line.operands.size() != 2) return usageError("convert takes OLD.ZIP NEW.ZIP");
    // Checked after the sorting, because only then are the patterns among the operands known.
    if (line.command == "cat" && line.patterns.empty()) return usageError("cat needs the members' names");
    // The exit statuses are zero or more, so -1 cannot be mistaken for one, not even for the
    // EXIT_OK that --help returns.
    return -1;
}

// ---- list

std::string saved(uint64_t size, uint64_t packed) {
    // The share of the size that compression saved, in whole per cent, rounded half to even (a
    // member that grew shows a negative share, an empty one 0%).
    if (size == 0) return "0%";
    // Both numbers become double before the subtraction, since unsigned values would wrap for a
    // member that grew. 200 bytes packed to 50 give 75, and 10 packed to 12 give -20.
    double share = 100.0 * (static_cast<double>(size) - static_cast<double>(packed)) / static_cast<double>(size);
    // Rounds by the current floating-point mode, which is to nearest even unless changed: 8 bytes
    // packed to 7 save 12.5 and show 12%, 8 packed to 5 save 37.5 and show 38%.
    double rounded = __builtin_nearbyint(share);
    // The cast to an integer also drops a negative zero: 1000 bytes packed to 1004 give -0.4,
    // which shows as 0% and not as -0%.
    return std::to_string(static_cast<long long>(rounded)) + "%";
}

// mingw-w64 builds zextra with its C99 printf (__USE_MINGW_ANSI_STDIO), whose checks are GNU's.
#ifdef __MINGW32__
#define ZEXTRA_PRINTF_ARCHETYPE gnu_printf
#else
#define ZEXTRA_PRINTF_ARCHETYPE printf
#endif
// The attribute has the compiler check the arguments from the second on against the pattern. It
// stands on a separate declaration because GNU C++ does not take it after the parameter list of a
// definition.
std::string format(const char* pattern, ...) __attribute__((format(ZEXTRA_PRINTF_ARCHETYPE, 1, 2)));
std::string format(const char* pattern, ...) {
    char text[4096];
    va_list arguments;
    va_start(arguments, pattern);
    // vsnprintf ends text with a null even where it has to cut at 4095 characters, so making the
    // string from it stays inside the buffer.
    std::vsnprintf(text, sizeof text, pattern, arguments);
    va_end(arguments);
    return text;
}

// Returns false only when standard output cannot be written, which makes main stop. An archive
// that does not open returns true, so main goes on with the next one.
bool listArchive(Run& run, const std::string& path, bool json, bool header) {
    OpenArchive open;
    if (!openArchive(run, path, open)) return true;
    bool written = true;
    // A member that cannot be deciphered is not read as an archive: list asks for no password.
    auto readable = [&](const MemberVisit& member, bool& openIt) {
        // Only ever clears openIt, so it cannot overrule a choice made before. The member itself
        // is still listed.
        if (member.entry.encrypted && !member.open.hasPassword) openIt = false;
    };
    if (json) {
        walkMembers(
            run, open,
            [&](const MemberVisit& member, bool& openIt) {
                readable(member, openIt);
                // memberFields leaves its JSON object open after a comma, so the comment is added
                // as the last key and the brace closes it. Each object is written as its member is
                // visited, unlike the table, which is gathered first.
                written =
                    writeOut(memberFields(path, member.index, member.entry, member.name, member.depth, run.nested) +
                             "\"comment\": " + jsonString(commentText(member.entry, run.codepage)) + "}\n");
                return written;
            },
            complainOfNested(run));
        closeArchive(open);
        return written;
    }
    std::string out;
    if (header) out += "Archive: " + printable(path) + "\n";
    out += "      Size  Method          Packed  Saved  Date        Time      CRC-32    Attributes  Name\n";
    out += "----------  ---------  ----------  -----  ----------  --------  --------  ----------  ----\n";
    // The sums have 64 bits, as many members together can pass what the 32-bit columns of the rows
    // hold. With --nested the members of inner archives go into the same sums and the same count.
    uint64_t totalSize = 0, totalPacked = 0;
    size_t count = 0;
    walkMembers(
        run, open,
        [&](const MemberVisit& member, bool& openIt) {
            readable(member, openIt);
            const zex_entry& entry = member.entry;
            ++count;
            totalSize += entry.uncompressed_size;
            totalPacked += entry.compressed_size;
            // The widths follow the two heading lines above, and dateText fills both the Date and
            // the Time column. A change to one column has to be made in the headings, the rows and
            // the total line together.
            out += format("%10u  %-9s  %10u  %5s  %s  %s  %-10s  %s\n", static_cast<unsigned>(entry.uncompressed_size),
                          methodName(entry.method).c_str(), static_cast<unsigned>(entry.compressed_size),
                          saved(entry.uncompressed_size, entry.compressed_size).c_str(), dateText(entry).c_str(),
                          hex8(entry.crc32).c_str(), attributesText(entry).c_str(), printable(member.name).c_str());
            return true;
        },
        complainOfNested(run));
    out += "----------             ----------  -----                                             ----\n";
    // The share is worked out from the sums and is not an average of the rows: members of 100
    // packed to 50 and 900 packed to 90 show 50% and 90%, and the total shows 86%.
    out += format("%10llu             %10llu  %5s  %45s  %zu member%s\n", static_cast<unsigned long long>(totalSize),
                  static_cast<unsigned long long>(totalPacked), saved(totalSize, totalPacked).c_str(), "", count,
                  count == 1 ? "" : "s");
    closeArchive(open);
    return writeOut(out);
}

// ---- test

std::string nullable(const std::string& text) { return text.empty() ? "null" : jsonString(text); }

// One line of JSON, shared by test --json and scan so that their member records have the same
// form. Empty texts become null through nullable; the verdict word is written as a string whatever
// it is.
std::string testRecord(const std::string& path, const MemberVisit& member, bool nested, const Verdict& verdict) {
    return memberFields(path, member.index, member.entry, member.name, member.depth, nested) +
           "\"verdict\": " + jsonString(verdict.word) + ", \"error\": " + nullable(verdict.text) +
           ", \"decoder\": " + nullable(verdict.decoder) + ", \"sha256\": " + nullable(verdict.sha256) + "}\n";
}

// Has no defaults, so whoever creates one sets all three to zero.
struct Counts {
    size_t ok, failed, skipped;
};

// Raises exactly one counter per call, so the three add up to the number of members visited. A
// word that is neither sound nor a skip counts as failed.
void countVerdict(Counts& counts, const Verdict& verdict) {
    if (verdict.word == SOUND) {
        ++counts.ok;
    } else if (verdictIsSkip(verdict.word)) {
        ++counts.skipped;
    } else {
        ++counts.failed;
    }
}

// Decodes each member for its verdict alone and returns false only for a failed write. Bad members
// show up in the counts, which set the exit status at the end.
bool testArchive(Run& run, const std::string& path, bool json, bool prefix) {
    OpenArchive open;
    if (!openArchive(run, path, open, true)) return true;
    Counts counts{0, 0, 0};
    bool written = true;
    walkMembers(
        run, open,
        [&](const MemberVisit& member, bool& openIt) {
            // No output function is passed, so the decoded bytes go nowhere and only the verdict
            // comes back.
            Verdict verdict = decodeMember(member.open, member.index, member.entry, nullptr, nullptr, nullptr);
            // Narrows the choice already made: a member that did not decode soundly is not read as
            // an inner archive, since its bytes cannot be relied on.
            openIt = openIt && verdict.word == SOUND;
            countVerdict(counts, verdict);
            if (json) {
                written = writeOut(testRecord(path, member, run.nested, verdict));
            } else {
                // With several archives the line starts with the archive's name, as in "a.zip:
                // b.txt: ok"; with one it starts with the member's.
                written = writeOut((prefix ? printable(path) + ": " : "") + printable(member.name) + ": " +
                                   (verdict.word == SOUND ? "ok" : verdict.text) + "\n");
            }
            // Flushed after each member, so that a long test shows its results as they come and a
            // write that fails is noticed here and not at the end.
            written = written && std::fflush(stdout) == 0;
            return written;
        },
        complainOfNested(run));
    closeArchive(open);
    size_t members = counts.ok + counts.failed + counts.skipped;
    // The summary is left out with --json, where each line has to be an object, and after a failed
    // write.
    if (!json && written) {
        written = writeOut(format("%s: %zu member%s: %zu ok, %zu failed, %zu skipped\n", printable(path).c_str(),
                                  members, members == 1 ? "" : "s", counts.ok, counts.failed, counts.skipped));
    }
    if (counts.failed != 0 || counts.skipped != 0) note(run, EXIT_MEMBERS);
    return written;
}

// ---- cat

bool toStandardOutput(void*, const unsigned char* data, size_t size) { return writeOut(data, size); }

// Goes through the archive's own members by index and not through walkMembers, so it does not look
// inside inner archives. Returns false only when standard output fails.
bool catArchive(Run& run, const std::string& path, const std::vector<std::string>& patterns) {
    OpenArchive open;
    if (!openArchive(run, path, open)) return true;
    // Kept per archive: a pattern that matches in the first of two archives is still reported for
    // the second if nothing there matches it.
    std::vector<bool> used(patterns.size(), false);
    size_t count = zex_archive_count(open.archive);
    bool written = true;
    for (size_t index = 0; index < count && written; ++index) {
        zex_entry entry;
        if (!readEntry(open, index, entry)) break;
        // Comes before the matching, so a pattern that fits only a directory is reported as
        // matching no member.
        if (entryIsDirectory(entry)) continue;
        bool selected = false;
        for (size_t p = 0; p < patterns.size(); ++p) {
            // Each pattern is tried alone and the loop does not stop at the first match, because
            // every pattern that fits has to be marked as used. The member is still written only
            // once.
            if (matchesAny(entry, {patterns[p]})) {
                used[p] = true;
                selected = true;
            }
        }
        if (!selected) continue;
        bool writeFailed = false;
        Verdict verdict = decodeMember(open, index, entry, toStandardOutput, nullptr, &writeFailed);
        // Tested before the verdict, so that trouble with standard output is not blamed on the
        // member. A bad member alone is reported and the loop goes on.
        if (writeFailed) {
            written = false;
        } else if (verdict.word != SOUND) {
            complain(run, entry.name, verdict.text, EXIT_MEMBERS);
        }
    }
    closeArchive(open);
    // Skipped after a failed write, since the loop then ended early and a pattern may be unused
    // only because its member was not reached.
    for (size_t p = 0; p < patterns.size() && written; ++p) {
        if (!used[p]) complain(run, path, "no member matches '" + patterns[p] + "'", EXIT_MEMBERS);
    }
    return written;
}

// ---- scan

// Under directory, every file named *.zip in any case, in name order, directories after the
// files of their parent, links to directories not followed.
void walk(const std::string& directory, std::vector<std::string>& found) {
    std::vector<std::string> entries, subdirectories;
    if (!listDirectory(directory, entries, subdirectories)) return;
    std::vector<std::string> files;
    for (const std::string& name : entries) {
        if (endsWithZip(name)) files.push_back(name);
    }
    // Sorting by bytes makes the order of the report independent of the order in which the system
    // lists a directory.
    std::sort(files.begin(), files.end());
    std::sort(subdirectories.begin(), subdirectories.end());
    // Adds a slash only where none is there, so "zips/" and "zips" give the same paths. directory
    // must not be empty, as back() needs a character.
    std::string prefix = directory + (directory.back() == '/' ? "" : "/");
    for (const std::string& name : files) found.push_back(prefix + name);
    // The recursion appends to the same list after this directory's files, so d/z.zip comes before
    // d/a/b.zip.
    for (const std::string& name : subdirectories) walk(prefix + name, found);
}

// An archive's records, each member's test record then the archive's closing record.
std::string archiveRecord(const std::string& path, size_t members, const std::string& reason) {
    // An empty reason is what marks an archive as read; any text makes it unreadable and becomes
    // its error.
    return "{\"type\": \"archive\", \"archive\": " + jsonString(path) + ", \"members\": " + std::to_string(members) +
           ", \"verdict\": \"" + (reason.empty() ? "read" : "unreadable") + "\", \"error\": " + nullable(reason) +
           "}\n";
}

// An archive's records: each member's test record (with --nested, the members of the archives
// within it after their archive's own record, and the record of an inner archive that cannot be
// read), then the archive's closing record. unreadable counts the archives that cannot be read.
std::string scanRecords(const std::string& path, const Run& run, std::map<std::string, size_t>& byMethod,
                        std::map<std::string, size_t>& byVerdict, size_t& unreadable) {
    // Gathers everything in memory and writes nothing itself; scanPaths writes the result in one
    // piece. The three counters are added to and not reset, so they run on over all archives of
    // the scan.
    OpenArchive open;
    // run is const here, so a failure comes back as text for the record and does not touch the
    // exit status; scanPaths sets that from the counters.
    std::string reason = tryOpenArchive(path, run, open);
    if (damagedRecords(reason)) {
        // Replaces the reason only by a text that is not empty, so an archive that failed to open
        // cannot turn into one that was read.
        std::string salvageable = salvageableText(path, run);
        if (!salvageable.empty()) reason = salvageable;
    }
    std::string out;
    size_t members = 0;
    if (reason.empty()) {
        walkMembers(
            run, open,
            [&](const MemberVisit& member, bool& openIt) {
                Verdict verdict = decodeMember(member.open, member.index, member.entry, nullptr, nullptr, nullptr);
                openIt = openIt && verdict.word == SOUND;
                out += testRecord(path, member, run.nested, verdict);
                ++byMethod[methodName(member.entry.method)];
                ++byVerdict[verdict.word];
                // Counts the visited members of inner archives too, so the closing record of the
                // outer archive gives them all together.
                ++members;
                return true;
            },
            [&](const std::string& innerPath, const std::string& innerReason) {
                // An inner archive that cannot be read gets a closing record of its own with 0
                // members, and counts as unreadable like an outer one.
                out += archiveRecord(innerPath, 0, innerReason);
                ++unreadable;
                return true;
            });
        closeArchive(open);
    } else {
        ++unreadable;
    }
    return out + archiveRecord(path, members, reason);
}

// The map is ordered by key, so the text comes out by name, as in "Deflate 3, Stored 2".
std::string joinCounts(const std::map<std::string, size_t>& counts) {
    std::string text;
    for (const auto& [name, count] : counts) text += (text.empty() ? "" : ", ") + name + " " + std::to_string(count);
    return text;
}

// Collects the archives first, then writes the records of one after another, and ends with the
// summary and the exit status. A failed write of the records returns before the summary.
void scanPaths(Run& run, const std::vector<std::string>& paths, const std::string& reportPath) {
    std::vector<std::string> archives;
    for (const std::string& path : paths) {
        if (isDirectoryPath(path)) {
            walk(path, archives);
        } else {
            // A path that is not a directory is taken whatever its name; the .zip test applies
            // only to files found by walk.
            archives.push_back(path);
        }
    }
    FILE* report = stdout;
    if (!reportPath.empty()) {
        // Opened only after the directories were walked, so a report newly created under one of
        // them is not in the list.
        report = openReport(reportPath);
        if (report == nullptr) {
            complain(run, reportPath, std::string("cannot write the report: ") + std::strerror(errno), EXIT_WRITE);
            return;
        }
    }
    // A progress line on a terminal only: a report piped on or a log never holds it.
    bool progress = standardErrorIsTerminal();
    std::map<std::string, size_t> byMethod, byVerdict;
    size_t unreadableCount = 0, members = 0, done = 0;
    for (const std::string& path : archives) {
        std::string records = scanRecords(path, run, byMethod, byVerdict, unreadableCount);
        // The flush puts each archive's records into the report before the next is begun, so they
        // are there even if the scan is stopped halfway.
        if (std::fwrite(records.data(), 1, records.size(), report) != records.size() || std::fflush(report) != 0) {
            complain(run, reportPath.empty() ? "standard output" : reportPath,
                     std::string("cannot write the report: ") + std::strerror(errno), EXIT_WRITE);
            if (report != stdout) std::fclose(report);
            return;
        }
        ++done;
        // The carriage return goes back to the start of the line, so each count overwrites the one
        // before.
        if (progress) std::fprintf(stderr, "\rscan: %zu/%zu archives", done, archives.size());
    }
    // Blanks 40 columns and returns to the first, so the summary does not run into what is left of
    // the progress line: "scan: 120/350 archives" takes 22.
    if (progress && done > 0) std::fprintf(stderr, "\r%40s\r", "");
    // Closing can still report a write error, so its result is checked. Standard output is left
    // open for main, which flushes and checks it.
    if (report != stdout && std::fclose(report) != 0) {
        complain(run, reportPath, std::string("cannot write the report: ") + std::strerror(errno), EXIT_WRITE);
    }
    // Each member raised exactly one verdict counter, so their sum is the number of members.
    for (const auto& item : byVerdict) members += item.second;
    std::fprintf(stderr, "scan: %zu archive%s (%zu unreadable), %zu member%s\n", archives.size(),
                 archives.size() == 1 ? "" : "s", unreadableCount, members, members == 1 ? "" : "s");
    if (!byMethod.empty()) std::fprintf(stderr, "  by method: %s\n", joinCounts(byMethod).c_str());
    if (!byVerdict.empty()) std::fprintf(stderr, "  by verdict: %s\n", joinCounts(byVerdict).c_str());
    if (unreadableCount != 0) note(run, EXIT_ARCHIVE);
    for (const auto& item : byVerdict) {
        // Verdicts for skipped members count here as well; only the sound one leaves the status as
        // it is.
        if (item.first != SOUND) note(run, EXIT_MEMBERS);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The arguments as UTF-8; a reader that goes away makes a write fail, which ends the run with
    // status 4, instead of killing the process without a status of its own.
    std::vector<std::string> arguments = startRun(argc, argv);
    std::vector<char*> pointers;
    pointers.reserve(arguments.size() + 1);
    // The pointers lead into the strings of arguments, which must neither change nor move while
    // the parser reads them.
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    // Comes before parsing, which already calls libzex for code pages and the version.
    if (zex_check_version() != ZEX_OK) {
        std::fprintf(stderr, "zextra: libzex %s does not fit this program\n", zex_version());
        return EXIT_ARCHIVE;
    }
    CommandLine line;
    // Takes the count from arguments, as pointers has one entry more, the closing null.
    int parsed = parseCommandLine(static_cast<int>(arguments.size()), pointers.data(), line);
    if (parsed >= 0) return parsed;
    // The password is asked for on a terminal only, and never by scan, which runs unattended.
    bool terminal = standardInputIsTerminal() && standardErrorIsTerminal();
    // Filled by position, so the order has to follow the fields of Run. Only salvage opens
    // archives with ZEX_OPEN_SALVAGE; the others pass no flag.
    Run run{EXIT_OK,
            line.codepage,
            line.hasPassword,
            line.password,
            terminal && line.command != "scan" && line.command != "list",
            line.nested,
            line.command == "salvage" ? ZEX_OPEN_SALVAGE : 0u,
            (line.command == "test" && line.json) || line.command == "scan"};
    bool written = true;
    // Where no shell expands wildcards (Windows), the program expands those in the archives' and
    // paths' names itself; convert names one archive and the one to make.
    if (line.command != "convert") line.operands = expandOperands(line.operands);
    const std::vector<std::string>& operands = line.operands;
    if (line.command == "list") {
        // Stops at the first failed write, as the later archives would have nowhere to go. The
        // name of the archive is shown when there is more than one after expansion.
        for (size_t i = 0; i < operands.size() && written; ++i) {
            written = listArchive(run, operands[i], line.json, operands.size() > 1);
        }
    } else if (line.command == "test") {
        for (size_t i = 0; i < operands.size() && written; ++i) {
            written = testArchive(run, operands[i], line.json, operands.size() > 1);
        }
    } else if (line.command == "cat") {
        for (size_t i = 0; i < operands.size() && written; ++i) written = catArchive(run, operands[i], line.patterns);
    } else if (line.command == "extract") {
        // Every archive is tried whatever happened to the one before; what went wrong is kept in
        // run and comes out as the exit status.
        for (const std::string& path : operands)
            extractArchive(run, path, line.directory, line.patterns, line.overwrite, Salvage{false, false, false});
    } else if (line.command == "salvage") {
        for (const std::string& path : operands) {
            // Salvage takes no patterns, so the empty list is passed where extract passes its own.
            extractArchive(run, path, line.directory, {}, line.overwrite, Salvage{true, line.partial, line.json});
        }
    } else if (line.command == "convert") {
        // The parser made sure of exactly two operands, so both indexes exist.
        convertArchive(run, operands[0], operands[1], line.skipBad, line.overwrite == OVERWRITE_ALWAYS, line.jobs);
    } else {
        scanPaths(run, operands, line.report);
    }
    if (!written || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        // errno is saved first, because printing the message could change it.
        int error = errno;
        std::fprintf(stderr, "zextra: standard output: cannot write: %s\n", std::strerror(error));
        note(run, EXIT_WRITE);
    }
    return run.status;
}
