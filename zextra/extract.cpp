// SPDX-License-Identifier: MIT
// zextra extract: members written into a target directory and never outside it.
//
// Every name is taken relative to a directory handle (system.h): the target is opened once, and
// each level of a member's path is made where missing and entered through its parent's handle,
// so that a link planted in the tree (or put there while the run goes on) is refused, never
// followed. Names that are absolute, carry a drive letter or step up with ".." are refused
// before anything is made, and each level is given the form the system can hold. A file is
// only ever created new under a free name, never through a link; an existing file that is
// to be replaced stays as it was until its replacement has decoded and passed its check: the new
// file is written under a temporary name beside it and renamed over it only then. A member that
// fails its check is not left under its name.
//
// Files get the member's DOS date and time (when the fields are a date) and the permissions the
// member asks for: read and write for all, or read-only when it says so (a Unix host's mode
// without owner write, else the MS-DOS read-only attribute); what a Unix host's mode denies the
// group or others stays denied; never an execute, set-id or sticky bit; the umask on top.

#include "zextra/zextra.h"

#include "zextra/system.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>

namespace {

struct Counts {
    size_t extracted, skipped, failed;
};

enum Outcome { EXTRACTED, SKIPPED, FAILED };

// Salvage of a sound archive decodes each member once: the archive is opened with its members
// left unproven, and the decode that writes a member (or, for one not written, a decode to
// nothing) is its proof. Until every recovered member is proven, what the run says is held back;
// when one fails, the archive is not sound after all, and it is salvaged again as a walk finds
// it, over the files that the first pass made, which are taken for the run's own.
struct Proof {
    bool unproven = false;  // the pass reads an archive opened with its members unproven
    bool unsound = false;   // a recovered member's decode failed
    std::string lines;      // what the unproven pass says
    // The files the unproven pass wrote, by their paths under the target: true for one that
    // did not exist before. The second pass replaces these without a question.
    std::map<std::string, bool> made;
    std::map<std::string, bool> answers;    // the replace questions answered in the first pass
    std::map<std::string, bool> rewritten;  // the files and directories the second pass wrote
    std::map<std::string, bool> levels;     // the directory levels the first pass entered: true when made
    bool second = false;                    // this is the second pass
};

struct Job {
    Run* run;
    const OpenArchive* open;  // the archive the member is in (with --nested, maybe an inner one)
    SystemDirectory root;
    Overwrite overwrite;
    Counts counts;
    // The directories to date last, with the entries that give their dates. Only an entry's date
    // fields are read then: the name of an inner archive's entry points into memory that archive
    // owned, and it is closed by then.
    std::vector<std::pair<std::vector<std::string>, zex_entry>> directories;
    Salvage salvage;
    std::string path;               // the archive's path, for salvage's JSON records
    size_t index;                   // the member being written
    zex_salvage_info info;          // salvage: its verdict and evidence
    std::string written;            // the file the member was written to, "" for none
    std::string shown;              // the member's name as its line shows it (with --nested, its path)
    std::vector<std::string> base;  // the directories under the target that its name is taken in
    Proof* proof;                   // salvage: how the archive's soundness is proven
    bool proved;                    // the member's decode was whole and met its CRC-32 and size
};

const char* salvageWord(int verdict) {
    switch (verdict) {
        case ZEX_SALVAGE_RECOVERED: return "recovered";
        case ZEX_SALVAGE_REPAIRED: return "repaired";
        case ZEX_SALVAGE_PARTIAL: return "partial";
        case ZEX_SALVAGE_LOST: return "lost";
        default: return "unchecked";
    }
}

std::string offsetOrNull(uint64_t offset) { return offset == UINT64_MAX ? "null" : std::to_string(offset); }

// A repair's kinds, as words.
std::string repairKinds(int kind) {
    static const struct {
        int bit;
        const char* word;
    } KINDS[] = {{ZEX_REPAIR_CR_RESTORED, "cr-restored"},
                 {ZEX_REPAIR_NUL_RESTORED, "nul-restored"},
                 {ZEX_REPAIR_CR_REMOVED, "cr-removed"},
                 {ZEX_REPAIR_NUL_REMOVED, "nul-removed"}};
    std::string words;
    for (const auto& k : KINDS) {
        if (kind & k.bit) words += (words.empty() ? "" : ", ") + std::string("\"") + k.word + "\"";
    }
    return "[" + words + "]";
}

// salvage --json: the member's verdict, its evidence and what was done with it.
std::string salvageRecord(const Job& job, const std::string& name, const std::string& text) {
    const zex_salvage_info& info = job.info;
    std::string out = "{\"type\": \"member\", \"archive\": " + jsonString(job.path);
    out += ", \"index\": " + std::to_string(job.index) + ", \"name\": " + jsonString(name);
    out += std::string(", \"verdict\": \"") + salvageWord(info.verdict) + "\"";
    out += ", \"reason\": " + (info.reason != nullptr ? jsonString(info.reason) : std::string("null"));
    out += ", \"method\": " + std::to_string(info.method);
    out += ", \"header_offset\": " + offsetOrNull(info.header_offset);
    out += ", \"data_offset\": " + offsetOrNull(info.data_offset);
    out += std::string(", \"central\": ") + (info.has_central ? "true" : "false");
    out += ", \"crc32\": \"" + hex8(info.crc32) + "\", \"output_crc32\": \"" + hex8(info.output_crc32) + "\"";
    out += ", \"compressed_size\": " + std::to_string(info.compressed_size);
    out += ", \"compressed_found\": " + std::to_string(info.compressed_found);
    out += ", \"size\": " + std::to_string(info.uncompressed_size);
    out += ", \"good_size\": " + std::to_string(info.good_size);
    out +=
        ", \"repairs\": " + std::to_string(info.repair_count) + ", \"repair_kinds\": " + repairKinds(info.repair_kind);
    out += ", \"repair_offsets\": [";
    size_t shown = info.repair_count < ZEX_SALVAGE_MAX_REPAIRS ? info.repair_count : ZEX_SALVAGE_MAX_REPAIRS;
    for (size_t i = 0; i < shown; ++i) out += (i == 0 ? "" : ", ") + std::to_string(info.repair_offsets[i]);
    out += "], \"file\": " + (job.written.empty() ? std::string("null") : jsonString(job.written));
    return out + ", \"outcome\": " + jsonString(text) + "}\n";
}

void say(Job& job, const std::string& name, const std::string& text, Outcome outcome, int status) {
    std::string line;
    if (job.salvage.json) {
        line = salvageRecord(job, name, text);
    } else if (job.salvage.on) {
        std::string word = salvageWord(job.info.verdict);
        if (job.info.verdict == ZEX_SALVAGE_REPAIRED) {
            word += " (" + std::to_string(job.info.repair_count) + " byte" + (job.info.repair_count == 1 ? "" : "s") +
                    " put back or taken out)";
        }
        line = printable(name) + ": " + word + ", " + text + "\n";
    } else {
        line = printable(name) + ": " + text + "\n";
    }
    if (job.proof != nullptr && job.proof->unproven) {
        job.proof->lines += line;
    } else {
        writeOut(line);
        std::fflush(stdout);
    }
    if (outcome == EXTRACTED) ++job.counts.extracted;
    if (outcome == SKIPPED) ++job.counts.skipped;
    if (outcome == FAILED) ++job.counts.failed;
    note(*job.run, status);
}

// The path components under the target for a member's name, both '/' and '\' taken as
// separators (MS-DOS archivers stored either), each as it is saved (its hidden characters made
// visible); "" when it has some, else why it is refused.
std::string safeParts(const std::string& name, std::vector<std::string>& parts) {
    parts.clear();
    bool drive = name.size() >= 2 && name[1] == ':' &&
                 ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
    if ((!name.empty() && (name[0] == '/' || name[0] == '\\')) || drive) return "absolute path, skipped";
    std::string part;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            if (part == "..") return "'..' in the path, skipped";
            if (!part.empty() && part != ".") {
                std::string refusal;
                std::string level = systemLevelName(visibleName(part), refusal);
                if (!refusal.empty()) return refusal;
                parts.push_back(level);
            }
            part.clear();
        } else {
            part += name[i];
        }
    }
    if (parts.empty()) return "empty name, skipped";
    return "";
}

// A handle of the directory root/parts[0..count), made where missing: the handle, or -1 with
// refusal set (a link or no directory in the way) or errno set (a failure of the system). The
// handle is root itself when count is 0; the caller closes it with leaveDirectories.
SystemDirectory enterDirectories(SystemDirectory root, const std::vector<std::string>& parts, size_t count,
                                 std::string& refusal) {
    SystemDirectory dir = root;
    std::string walked;
    for (size_t i = 0; i < count; ++i) {
        walked += (i == 0 ? "" : "/") + parts[i];
        bool refused = false;
        SystemDirectory inner = enterLevel(dir, parts[i], refused);
        int error = errno;
        if (dir != root) closeLevel(dir);
        if (inner < 0) {
            if (refused) refusal = walked + " is a link or not a directory, skipped";
            errno = error;
            return -1;
        }
        dir = inner;
    }
    return dir;
}

void leaveDirectories(SystemDirectory root, SystemDirectory dir) {
    if (dir != root) closeLevel(dir);
}

// The path under the target of parts[0..count).
std::string pathOf(const std::vector<std::string>& parts, size_t count) {
    std::string path;
    for (size_t i = 0; i < count; ++i) path += (i == 0 ? "" : "/") + parts[i];
    return path;
}

// Notes which of the levels parts[0..count) are missing, so made by entering them now: each
// level is looked at once a run, through the handle of the level before it.
void noteLevels(std::map<std::string, bool>& levels, SystemDirectory root, const std::vector<std::string>& parts,
                size_t count) {
    bool made = false;
    for (size_t i = 1; i <= count; ++i) {
        std::string path = pathOf(parts, i);
        auto known = levels.find(path);
        if (known != levels.end()) {
            made = known->second;
            continue;
        }
        if (!made) {
            std::string refusal;
            SystemDirectory dir = enterDirectories(root, parts, i - 1, refusal);
            if (dir < 0) return;
            made = nameKindAt(dir, parts[i - 1]) == NAME_ABSENT;
            leaveDirectories(root, dir);
        }
        levels[path] = made;
    }
}

// The member's DOS date and time as a local time, or -1 when the fields are no date (the file
// then keeps the time it was written).
int64_t dosTime(const zex_entry& entry) {
    if (entry.month < 1 || entry.month > 12 || entry.day < 1 || entry.day > 31 || entry.hour > 23 ||
        entry.minute > 59 || entry.second > 59) {
        return -1;
    }
    struct tm fields = {};
    fields.tm_year = entry.year - 1900;
    fields.tm_mon = entry.month - 1;
    fields.tm_mday = entry.day;
    fields.tm_hour = entry.hour;
    fields.tm_min = entry.minute;
    fields.tm_sec = entry.second;
    fields.tm_isdst = -1;
    time_t when = mktime(&fields);
    return when == static_cast<time_t>(-1) ? -1 : static_cast<int64_t>(when);
}

// The read and write bits the file is to have (the system puts the umask on top).
unsigned fileMode(const zex_entry& entry) {
    uint32_t mode = entry.external_attributes >> 16;
    if (entry.host_system == 3 && (mode & 0170000) == 0100000) {
        return ((mode & 0200) ? 0666u : 0444u) & (0700u | (mode & 0077u));
    }
    return (entry.external_attributes & 0x01) ? 0444u : 0666u;
}

bool askToReplace(const std::string& name) {
    std::fflush(stdout);
    std::fprintf(stderr, "replace %s? [y/N] ", printable(name).c_str());
    std::fflush(stderr);
    char answer[64];
    if (std::fgets(answer, sizeof answer, stdin) == nullptr) {
        std::fprintf(stderr, "\n");
        return false;
    }
    return answer[0] == 'y' || answer[0] == 'Y';
}

// A new file in the directory, opened for writing: named leaf, or a temporary name beside it
// (hidden, unique to this process) when temporary; never an existing file or a link.
int createFile(SystemDirectory directory, const std::string& leaf, bool temporary, unsigned permissions,
               std::string& written) {
    if (!temporary) {
        written = leaf;
        return createFileAt(directory, leaf, permissions);
    }
    for (unsigned counter = 0;; ++counter) {
        written = ".zextra-" + std::to_string(processNumber()) + "-" + std::to_string(counter) + ".tmp";
        int fd = createFileAt(directory, written, permissions);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
}

struct FileSink {
    int fd;
    int error;
    uint64_t room;  // the bytes still to be written; a partial member's good prefix ends there
    bool full;
};

bool toFile(void* context, const unsigned char* data, size_t size) {
    FileSink& sink = *static_cast<FileSink*>(context);
    if (size > sink.room) {
        size = static_cast<size_t>(sink.room);
        sink.full = true;
    }
    sink.room -= size;
    while (size > 0) {
        long put = writeFile(sink.fd, data, size);
        if (put <= 0) {
            sink.error = put < 0 ? errno : ENOSPC;
            return false;
        }
        data += put;
        size -= static_cast<size_t>(put);
    }
    return !sink.full;
}

std::string cannotWrite(int error) { return std::string("cannot write: ") + std::strerror(error); }

// Writes the member under parts. keep is UINT64_MAX for the whole member, which must pass its
// check; for a partial member, the length of its good prefix, which is written (under the leaf
// name with suffix) and kept although the member as a whole fails.
void extractFile(Job& job, size_t index, const zex_entry& entry, std::vector<std::string> parts,
                 uint64_t keep = UINT64_MAX, const std::string& suffix = "") {
    const std::string name = job.shown;
    const bool prefixOnly = keep != UINT64_MAX;
    parts.back() += suffix;
    std::string key;
    for (const std::string& part : parts) key += (key.empty() ? "" : "/") + part;
    Proof* proof = job.proof;
    // A file the first pass of this run made is replaced by the second without a question (once:
    // a later member of the same name finds the second pass's own file there).
    const bool second = proof != nullptr && proof->second;
    const bool ours = second && proof->made.count(key) != 0 && proof->rewritten.count(key) == 0;
    // The member is opened before anything is made, its directories included: a member that
    // cannot be read (a method not decoded, a damaged local header) leaves nothing behind.
    Verdict started = startMember(*job.open, index, entry);
    if (!started.word.empty()) {
        if (started.word == "read-error") return say(job, name, started.text + ", not kept", FAILED, EXIT_MEMBERS);
        bool skip = verdictIsSkip(started.word);
        return say(job, name, skip ? started.text : started.text + ", skipped", SKIPPED, EXIT_MEMBERS);
    }
    if (proof != nullptr && proof->unproven) noteLevels(proof->levels, job.root, parts, parts.size() - 1);
    std::string refusal;
    SystemDirectory directory = enterDirectories(job.root, parts, parts.size() - 1, refusal);
    if (directory < 0) {
        if (!refusal.empty()) return say(job, name, refusal, SKIPPED, EXIT_MEMBERS);
        return say(job, name, cannotWrite(errno), FAILED, EXIT_WRITE);
    }
    const std::string& leaf = parts.back();
    NameKind existing = nameKindAt(directory, leaf);
    bool exists = existing != NAME_ABSENT;
    if (exists) {
        std::string problem;
        if (existing == NAME_LINK) {
            problem = "a link is in the way, skipped";
        } else if (existing != NAME_FILE) {
            problem = "exists and is not a regular file, skipped";
        } else if (ours) {
        } else if (job.overwrite == OVERWRITE_NEVER) {
            problem = "exists, skipped (--overwrite always replaces it)";
        } else if (job.overwrite == OVERWRITE_ASK) {
            bool replace = false;
            auto answered = second ? proof->answers.find(key) : std::map<std::string, bool>::iterator{};
            if (second && answered != proof->answers.end()) {
                replace = answered->second;
            } else {
                replace = askToReplace(name);
                if (proof != nullptr) proof->answers[key] = replace;
            }
            if (!replace) {
                leaveDirectories(job.root, directory);
                return say(job, name, "exists, kept as answered", SKIPPED, EXIT_OK);
            }
        }
        if (!problem.empty()) {
            leaveDirectories(job.root, directory);
            return say(job, name, problem, SKIPPED, EXIT_MEMBERS);
        }
    }
    std::string written;
    int fd = createFile(directory, leaf, exists, fileMode(entry), written);
    if (fd < 0) {
        int error = errno;
        leaveDirectories(job.root, directory);
        if (error == ELOOP) return say(job, name, "a link is in the way, skipped", SKIPPED, EXIT_MEMBERS);
        return say(job, name, cannotWrite(error), FAILED, EXIT_WRITE);
    }
    FileSink sink{fd, 0, keep, false};
    bool writeFailed = false;
    Verdict verdict = finishMember(*job.open, toFile, &sink, &writeFailed);
    job.proved = !prefixOnly && verdict.word == SOUND;
    if (prefixOnly) {
        // The good prefix is all there once the sink is full, or the stream ended right at it.
        bool whole = sink.room == 0 && sink.error == 0;
        writeFailed = sink.error != 0;
        verdict = whole ? Verdict{SOUND, "", "zex", ""} : Verdict{"partial", "the good prefix ended early", "zex", ""};
    }
    if (!writeFailed && verdict.word == SOUND) {
        int64_t when = dosTime(entry);
        if (when != -1) setFileTime(fd, when);
    }
    if (!closeFile(fd) && !writeFailed) {
        writeFailed = true;
        sink.error = errno;
    }
    if (writeFailed || verdict.word != SOUND) {
        removeAt(directory, written);
        leaveDirectories(job.root, directory);
        if (writeFailed) return say(job, name, cannotWrite(sink.error), FAILED, EXIT_WRITE);
        return say(job, name, verdict.text + ", not kept", FAILED, EXIT_MEMBERS);
    }
    if (written != leaf && !renameAt(directory, written, leaf)) {
        int error = errno;
        removeAt(directory, written);
        leaveDirectories(job.root, directory);
        return say(job, name, cannotWrite(error), FAILED, EXIT_WRITE);
    }
    leaveDirectories(job.root, directory);
    job.written = key;
    if (second) {
        proof->rewritten[key] = true;
    } else if (proof != nullptr && proof->unproven && proof->made.count(key) == 0) {
        proof->made[key] = !exists;
    }
    if (prefixOnly) {
        return say(job, name, "first " + std::to_string(keep) + " bytes written to " + job.written, EXTRACTED,
                   EXIT_MEMBERS);
    }
    say(job, name, "extracted", EXTRACTED, EXIT_OK);
}

// The member's path components under the target: the directories of the archive it is in
// (none for the outer archive's own members) and its own, or why it is refused.
std::string placeOf(const Job& job, const zex_entry& entry, std::vector<std::string>& parts) {
    std::string refusal = safeParts(entry.name, parts);
    parts.insert(parts.begin(), job.base.begin(), job.base.end());
    return refusal;
}

void extractMember(Job& job, size_t index, const zex_entry& entry) {
    std::vector<std::string> parts;
    std::string refusal = placeOf(job, entry, parts);
    if (refusal.empty() && entry.encrypted && !job.open->hasPassword) refusal = "encrypted, skipped";
    if (!refusal.empty()) return say(job, job.shown, refusal, SKIPPED, EXIT_MEMBERS);
    if (!entryIsDirectory(entry)) return extractFile(job, index, entry, parts);
    Proof* proof = job.proof;
    if (proof != nullptr && proof->unproven) noteLevels(proof->levels, job.root, parts, parts.size());
    SystemDirectory dir = enterDirectories(job.root, parts, parts.size(), refusal);
    if (dir < 0) {
        if (!refusal.empty()) return say(job, job.shown, refusal, SKIPPED, EXIT_MEMBERS);
        return say(job, job.shown, cannotWrite(errno), FAILED, EXIT_WRITE);
    }
    leaveDirectories(job.root, dir);
    if (proof != nullptr && proof->second) proof->rewritten[pathOf(parts, parts.size())] = true;
    job.directories.emplace_back(parts, entry);
    say(job, job.shown, "directory", EXTRACTED, EXIT_OK);
}

// Directories are dated last, since writing the files inside changed their times.
void dateDirectories(Job& job) {
    for (auto it = job.directories.rbegin(); it != job.directories.rend(); ++it) {
        std::string refusal;
        SystemDirectory dir = enterDirectories(job.root, it->first, it->first.size(), refusal);
        if (dir < 0) continue;
        int64_t when = dosTime(it->second);
        if (when != -1) setDirectoryTime(dir, when);
        leaveDirectories(job.root, dir);
    }
}

}  // namespace

// salvage: what is done with a member by its verdict. A member recovered or repaired is written
// as extract writes any member (its stream gives the repaired bytes, and its check must pass);
// a partial one only with --partial, its good prefix under NAME.partial; a lost one never.
void salvageMember(Job& job, size_t index, const zex_entry& entry) {
    int verdict = job.info.verdict;
    if (verdict == ZEX_SALVAGE_LOST) {
        return say(job, job.shown, job.info.reason != nullptr ? job.info.reason : "nothing left", FAILED, EXIT_MEMBERS);
    }
    if (verdict != ZEX_SALVAGE_PARTIAL || entryIsDirectory(entry)) return extractMember(job, index, entry);
    std::vector<std::string> parts;
    std::string refusal = placeOf(job, entry, parts);
    if (!refusal.empty()) return say(job, job.shown, refusal, SKIPPED, EXIT_MEMBERS);
    if (!job.salvage.partial || job.info.good_size == 0) {
        return say(job, job.shown,
                   std::to_string(job.info.good_size) + " good bytes, not written" +
                       (job.info.good_size == 0 ? "" : " (--partial writes them)"),
                   SKIPPED, EXIT_MEMBERS);
    }
    extractFile(job, index, entry, parts, job.info.good_size, ".partial");
}

namespace {

// One pass of extract or salvage over the archive at path. With proof, the archive is opened as
// run's flags say, and an archive that the library left unproven is proven by the pass.
void extractPass(Run& run, const std::string& path, const std::string& target, const std::vector<std::string>& patterns,
                 Overwrite overwrite, Salvage salvage, Proof* proof) {
    OpenArchive open;
    if (!openArchive(run, path, open)) return;
    if (proof != nullptr && !proof->second) {
        zex_salvage_summary opened{};
        proof->unproven =
            zex_archive_salvage_summary(open.archive, &opened, sizeof opened) == ZEX_OK && opened.unproven != 0;
    }
    if (salvage.on && zex_archive_count(open.archive) == 0) {
        // Salvage reads any file; one in which not a single header was found holds nothing to
        // write, which is a failure to say, not an empty success.
        complain(run, path, "no member found, nothing salvaged", EXIT_ARCHIVE);
        closeArchive(open);
        return;
    }
    SystemDirectory root = openTargetDirectory(target);
    if (root < 0) {
        complain(run, target, std::string("cannot write here: ") + std::strerror(errno), EXIT_WRITE);
        closeArchive(open);
        return;
    }
    Job job{&run, &open, root, overwrite, Counts{0, 0, 0}, {}, salvage, path, 0, {}, "", "", {}, proof, false};
    // With --nested, the members of an inner archive A/B.ZIP go under A/B.ZIP.d/, beside the
    // archive's own file: bases[d] is that directory for the archive whose members are at depth
    // d. The walk is depth first, so an inner archive's entry is set right before its members.
    // A directory that something was written into gets the archive member's date, as a
    // directory entry gets its own.
    struct Base {
        std::vector<std::string> parts;
        zex_entry entry;
        bool used;
    };
    std::vector<Base> bases(1);
    auto retire = [&](size_t from) {
        for (size_t d = from; d < bases.size(); ++d) {
            if (bases[d].used) job.directories.emplace_back(bases[d].parts, bases[d].entry);
        }
        bases.resize(from);
    };
    walkMembers(
        run, open,
        [&](const MemberVisit& member, bool& openIt) {
            const zex_entry& entry = member.entry;
            const size_t depth = static_cast<size_t>(member.depth);
            job.open = &member.open;
            job.index = member.index;
            job.written.clear();
            job.shown = member.name;
            job.base = bases[depth].parts;
            if (openIt) {
                // An archive whose name is refused has no place for its members either, and one
                // that cannot be deciphered cannot be read.
                std::vector<std::string> parts;
                openIt = placeOf(job, entry, parts).empty() && !(entry.encrypted && !member.open.hasPassword);
                if (openIt) {
                    parts.back() += ".d";
                    retire(depth + 1);
                    bases.push_back(Base{parts, entry, false});
                }
            }
            if (!matchesAny(entry, member.name, patterns)) return true;
            size_t failed = job.counts.failed, extracted = job.counts.extracted;
            job.proved = false;
            if (!salvage.on) {
                extractMember(job, member.index, entry);
            } else if (zex_archive_salvage_info(open.archive, member.index, &job.info, sizeof job.info) == ZEX_OK) {
                salvageMember(job, member.index, entry);
                if (proof != nullptr && proof->unproven && job.info.verdict == ZEX_SALVAGE_RECOVERED && !job.proved) {
                    // Not written (refused, in the way, or a write that failed): decoded to
                    // nothing, as its proof.
                    proof->unsound =
                        decodeMember(*job.open, member.index, entry, nullptr, nullptr, nullptr).word != SOUND;
                }
                if (proof != nullptr && proof->unsound) return false;
            }
            if (job.counts.extracted != extracted) {
                for (size_t d = 1; d <= depth; ++d) bases[d].used = true;
            }
            // A member that failed its check is not read as an archive: that would only say so
            // again.
            if (job.counts.failed != failed) openIt = false;
            return true;
        },
        complainOfNested(run));
    retire(1);
    if (proof != nullptr && proof->unsound) {
        closeLevel(root);
        closeArchive(open);
        return;
    }
    dateDirectories(job);
    closeLevel(root);
    // Central headers that salvage could not read in line are no entries (a name read from them
    // could be made of their neighbours' bytes): only their count is told.
    zex_salvage_summary summary{};
    bool summed = salvage.on && zex_archive_salvage_summary(open.archive, &summary, sizeof summary) == ZEX_OK;
    size_t unreadable = summed ? summary.unreadable_centrals : 0;
    if (unreadable > 0) note(run, EXIT_MEMBERS);
    closeArchive(open);
    if (proof != nullptr && proof->unproven) {
        // Proven: what the pass said is said.
        writeOut(proof->lines);
        proof->unproven = false;
    }
    if (salvage.json) {
        if (unreadable > 0) {
            writeOut("{\"type\": \"archive\", \"archive\": " + jsonString(path) +
                     ", \"unreadable_central_entries\": " + std::to_string(unreadable) + "}\n");
        }
        return;
    }
    writeOut(printable(path) + ": " + std::to_string(job.counts.extracted) +
             (salvage.on ? " written, " : " extracted, ") + std::to_string(job.counts.skipped) + " skipped, " +
             std::to_string(job.counts.failed) + (salvage.on ? " failed or lost\n" : " failed\n"));
    if (unreadable > 0) {
        writeOut(printable(path) + ": " + std::to_string(unreadable) +
                 (unreadable == 1 ? " central entry unreadable\n" : " central entries unreadable\n"));
    }
}

// Removes the file (or, with level, the empty directory) at key, a path under the target.
void removeUnder(SystemDirectory root, const std::string& key, bool level) {
    std::vector<std::string> parts;
    for (size_t from = 0;;) {
        size_t slash = key.find('/', from);
        parts.push_back(key.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    std::string refusal;
    SystemDirectory directory = enterDirectories(root, parts, parts.size() - 1, refusal);
    if (directory < 0) return;
    if (level) {
        removeEmptyDirectoryAt(directory, parts.back());
    } else if (nameKindAt(directory, parts.back()) == NAME_FILE) {
        removeAt(directory, parts.back());
    }
    leaveDirectories(root, directory);
}

// Whether the second pass wrote the directory at path or anything under it.
bool keptBySecond(const Proof& proof, const std::string& path) {
    if (proof.rewritten.count(path) != 0) return true;
    auto at = proof.rewritten.lower_bound(path + "/");
    return at != proof.rewritten.end() && at->first.compare(0, path.size() + 1, path + "/") == 0;
}

}  // namespace

void extractArchive(Run& run, const std::string& path, const std::string& target,
                    const std::vector<std::string>& patterns, Overwrite overwrite, Salvage salvage) {
    if (!salvage.on) return extractPass(run, path, target, patterns, overwrite, salvage, nullptr);
    Proof proof;
    Run first = run;
    first.openFlags |= ZEX_OPEN_SALVAGE_UNPROVEN;
    extractPass(first, path, target, patterns, overwrite, salvage, &proof);
    if (!proof.unsound) {
        run.status = first.status;
        return;
    }
    // A member of the archive taken for sound failed its decode: the archive is salvaged as a
    // walk finds it. Of the files the first pass made new, those the second does not write again
    // are taken away, so that the files left are the second pass's alone.
    proof.unproven = false;
    proof.unsound = false;
    proof.second = true;
    extractPass(run, path, target, patterns, overwrite, salvage, &proof);
    SystemDirectory root = openTargetDirectory(target);
    if (root < 0) return;
    for (const auto& made : proof.made) {
        if (made.second && proof.rewritten.count(made.first) == 0) removeUnder(root, made.first, false);
    }
    // The levels it made, deepest first (a level sorts before the paths under it).
    for (auto level = proof.levels.rbegin(); level != proof.levels.rend(); ++level) {
        if (level->second && !keptBySecond(proof, level->first)) removeUnder(root, level->first, true);
    }
    closeLevel(root);
}
