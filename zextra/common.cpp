// SPDX-License-Identifier: MIT
// What zextra's commands share: opening an archive through libzex's reader, a member's verdict
// in the command's words, the text of a member's fields (its date, attributes and comment), JSON
// strings, and the wildcard patterns that select members.

#include "zextra/zextra.h"

#include "zextra/sha256.h"
#include "zextra/system.h"

#include <cassert>
#include <cerrno>
#include <cstring>

void note(Run& run, int status) {
    if (status > run.status) run.status = status;
}

void complain(Run& run, const std::string& subject, const std::string& message, int status) {
    std::fflush(stdout);
    std::fprintf(stderr, "zextra: %s: %s\n", printable(subject).c_str(), message.c_str());
    note(run, status);
}

bool writeOut(const void* data, size_t size) { return size == 0 || std::fwrite(data, 1, size, stdout) == size; }
bool writeOut(const std::string& text) { return writeOut(text.data(), text.size()); }

// ---- Opening an archive. Only regular files are read: a FIFO or a device would block or never
// end. The library reads at offsets, so an archive of any size is never held in memory.

namespace {

size_t readAt(void* context, uint64_t offset, void* buffer, size_t size) {
    long got = readFileAt(*static_cast<int*>(context), buffer, size, offset);
    return got < 0 ? ZEX_READ_FAILED : static_cast<size_t>(got);
}

}  // namespace

std::string tryOpenArchive(const std::string& path, const Run& run, OpenArchive& open) {
    open = OpenArchive{-1, nullptr, nullptr, path, run.hasPassword, run.digests};
    uint64_t size = 0;
    std::string refusal = openInputFile(path, open.fd, size);
    if (!refusal.empty()) return refusal;
    zex_archive_options options = ZEX_ARCHIVE_OPTIONS_INIT;
    options.codepage = run.codepage;
    options.flags = run.openFlags;
    if (run.hasPassword) {
        options.password = run.password.data();
        options.password_size = run.password.size();
    }
    int code = zex_archive_open_reader2(readAt, &open.fd, size, &options, &open.archive);
    if (code != ZEX_OK) {
        closeArchive(open);
        if (code == ZEX_NOT_AN_ARCHIVE) return "not a ZIP archive";
        if (code == ZEX_READ_ERROR) return "read error";
        return std::string("damaged archive: ") + zex_code_text(code);
    }
    open.decoder = zex_decoder_new();
    if (open.decoder == nullptr) {
        closeArchive(open);
        return "out of memory";
    }
    return "";
}

namespace {

bool hasEncryptedMember(const OpenArchive& open) {
    size_t count = zex_archive_count(open.archive);
    for (size_t index = 0; index < count; ++index) {
        zex_entry entry;
        if (readEntry(open, index, entry) && entry.encrypted) return true;
    }
    return false;
}

// Reads a line from the terminal with its echo off; false when none can be read.
bool askPassword(const std::string& path, std::string& password) {
    std::fflush(stdout);
    std::fprintf(stderr, "password for %s: ", printable(path).c_str());
    std::fflush(stderr);
    bool got = readHiddenLine(password);
    std::fprintf(stderr, "\n");
    return got;
}

}  // namespace

std::string salvageableText(const std::string& path, const Run& run) {
    Run salvage = run;
    salvage.openFlags |= ZEX_OPEN_SALVAGE;
    OpenArchive open;
    if (!tryOpenArchive(path, salvage, open).empty()) return "";
    size_t count = zex_archive_count(open.archive), good = 0;
    for (size_t index = 0; index < count; ++index) {
        zex_salvage_info info;
        if (zex_archive_salvage_info(open.archive, index, &info, sizeof info) != ZEX_OK) continue;
        good += info.verdict == ZEX_SALVAGE_RECOVERED || info.verdict == ZEX_SALVAGE_REPAIRED;
    }
    closeArchive(open);
    if (count == 0) return "";
    return "damaged archive: " + std::to_string(good) + " of " + std::to_string(count) + " member" +
           (count == 1 ? "" : "s") + " salvageable";
}

// Records that salvage may read past. Overlapping entries are no damage to read past: their
// refusal is a bound on the work a small archive can ask for, and every client names it.
bool damagedRecords(const std::string& reason) {
    return reason == "not a ZIP archive" ||
           (reason.rfind("damaged archive: ", 0) == 0 && reason != "damaged archive: overlapping entries");
}

bool openArchive(Run& run, const std::string& path, OpenArchive& open, bool offerSalvage) {
    std::string reason = tryOpenArchive(path, run, open);
    if (reason.empty() && !run.hasPassword && run.mayAsk && hasEncryptedMember(open) &&
        askPassword(path, run.password)) {
        // The archive reads its password at the open: it is opened again with the answer.
        run.hasPassword = true;
        closeArchive(open);
        reason = tryOpenArchive(path, run, open);
    }
    if (reason.empty()) return true;
    if (offerSalvage && (run.openFlags & ZEX_OPEN_SALVAGE) == 0 && damagedRecords(reason)) {
        std::string salvageable = salvageableText(path, run);
        if (!salvageable.empty()) reason = salvageable;
    }
    complain(run, path, reason, EXIT_ARCHIVE);
    return false;
}

void closeArchive(OpenArchive& open) {
    zex_decoder_free(open.decoder);
    zex_archive_close(open.archive);
    if (open.fd >= 0) closeFile(open.fd);
    open.decoder = nullptr;
    open.archive = nullptr;
    open.fd = -1;
}

bool readEntry(const OpenArchive& open, size_t index, zex_entry& entry) {
    return zex_archive_entry2(open.archive, index, &entry, sizeof entry) == ZEX_OK;
}

// A directory entry is one whose name ends with '/', the separator the format prescribes.
bool entryIsDirectory(const zex_entry& entry) {
    size_t length = std::strlen(entry.name);
    return length > 0 && entry.name[length - 1] == '/';
}

// ---- A member's verdict.

bool verdictIsSkip(const std::string& word) { return word == "encrypted" || word == "unsupported"; }

namespace {

// The verdict's word and words for a finished decode's code. The output limit is set at the
// declared size (and one byte more), so reaching it is a size mismatch too.
Verdict verdictOf(int code, const char* reason) {
    switch (code) {
        case ZEX_OK: return Verdict{SOUND, "", "zex", ""};
        case ZEX_CRC_MISMATCH: return Verdict{"crc-mismatch", "CRC-32 mismatch", "zex", ""};
        case ZEX_SIZE_MISMATCH:
        case ZEX_LIMIT_REACHED: return Verdict{"size-mismatch", "size mismatch", "zex", ""};
        case ZEX_TRUNCATED: return Verdict{"truncated", "compressed data ends early", "zex", ""};
        case ZEX_READ_ERROR: return Verdict{"read-error", "read error", "zex", ""};
        case ZEX_DAMAGED:
            return Verdict{"damaged", std::string("damaged data: ") + (reason != nullptr ? reason : "invalid data"),
                           "zex", ""};
        default:
            return Verdict{"damaged",
                           std::string(zex_code_text(code)) + ": " + (reason != nullptr ? reason : "invalid data"),
                           "zex", ""};
    }
}

}  // namespace

Verdict startMember(const OpenArchive& open, size_t index, const zex_entry& entry) {
    if (entry.encrypted && !open.hasPassword) return Verdict{"encrypted", "encrypted, skipped", "", ""};
    zex_decoder_set_limit(open.decoder, static_cast<uint64_t>(entry.uncompressed_size) + 1);
    int code = zex_archive_open_member2(open.archive, index, open.decoder, nullptr);
    if (code == ZEX_OK) return Verdict{"", "", "zex", ""};
    if (code == ZEX_UNSUPPORTED_METHOD) {
        return Verdict{
            "unsupported",
            "method " + std::to_string(entry.method) + " (" + methodName(entry.method) + ") not supported, skipped", "",
            ""};
    }
    if (code == ZEX_ENCRYPTED) return Verdict{"encrypted", "encrypted, skipped", "", ""};
    if (code == ZEX_BAD_PASSWORD) return Verdict{"bad-password", "wrong password", "zex", ""};
    if (code == ZEX_READ_ERROR) return Verdict{"read-error", "read error", "zex", ""};
    return Verdict{"bad-header", std::string("bad local header: ") + zex_code_text(code), "zex", ""};
}

Verdict finishMember(const OpenArchive& open, ChunkSink sink, void* context, bool* writeFailed) {
    if (writeFailed != nullptr) *writeFailed = false;
    Sha256 hash;
    sha256Start(hash);
    thread_local unsigned char buffer[1 << 16];
    int code;
    for (;;) {
        size_t produced = 0;
        code = zex_stream_read(open.decoder, buffer, sizeof buffer, &produced);
        // The digest is not free even on the processor's SHA instructions (about a third of a
        // scan's time): only records that carry it pay for it.
        if (open.digests) sha256Feed(hash, buffer, produced);
        if (sink != nullptr && produced > 0 && !sink(context, buffer, produced)) {
            if (writeFailed != nullptr) *writeFailed = true;
            return Verdict{"write-failed", "cannot write", "zex", ""};
        }
        if (code != ZEX_MORE) break;
    }
    zex_report report;
    zex_decoder_report2(open.decoder, &report, sizeof report);
    Verdict verdict = verdictOf(code, report.reason);
    if (verdict.word == SOUND && open.digests) verdict.sha256 = sha256Finish(hash);
    return verdict;
}

Verdict decodeMember(const OpenArchive& open, size_t index, const zex_entry& entry, ChunkSink sink, void* context,
                     bool* writeFailed) {
    if (writeFailed != nullptr) *writeFailed = false;
    Verdict started = startMember(open, index, entry);
    if (!started.word.empty()) return started;
    return finishMember(open, sink, context, writeFailed);
}

// ---- Archives within archives.

bool nameIsArchive(const zex_entry& entry) {
    size_t length = std::strlen(entry.name);
    if (entryIsDirectory(entry) || length < 4) return false;
    std::string tail(entry.name + length - 4);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    return tail == ".zip";
}

std::string tryOpenNested(const OpenArchive& outer, size_t index, const std::string& path, const Run& run,
                          OpenArchive& inner) {
    inner = OpenArchive{-1, nullptr, nullptr, path, outer.hasPassword, outer.digests};
    zex_archive_options options = ZEX_ARCHIVE_OPTIONS_INIT;
    options.codepage = run.codepage;
    if (run.hasPassword) {
        options.password = run.password.data();
        options.password_size = run.password.size();
    }
    // The member is decoded whole into memory the inner archive owns; no output limit of an
    // earlier member's test may cut it, so the decoder's limit is lifted (the library's own bound
    // on the bytes held by nested archives holds).
    zex_decoder_set_limit(outer.decoder, 0);
    int code = zex_archive_open_nested(outer.archive, index, outer.decoder, nullptr, &options, &inner.archive);
    if (code == ZEX_OK) {
        inner.decoder = zex_decoder_new();
        if (inner.decoder != nullptr) return "";
        closeArchive(inner);
        return "out of memory";
    }
    inner.archive = nullptr;
    switch (code) {
        case ZEX_TOO_DEEP:
            return "nested too deep, not opened: " + std::to_string(ZEX_NESTED_DEPTH_MAX) +
                   " archives within archives at most";
        case ZEX_LIMIT_REACHED:
            return "nested archives too large, not opened: " + std::to_string(ZEX_NESTED_BYTES_DEFAULT >> 20) +
                   " MiB together at most";
        case ZEX_NOT_AN_ARCHIVE: return "not a ZIP archive";
        case ZEX_ENCRYPTED: return "encrypted, not opened";
        case ZEX_BAD_PASSWORD: return "wrong password";
        case ZEX_UNSUPPORTED_METHOD: return "method not supported, not opened";
        case ZEX_NO_MEMORY: return "out of memory";
        case ZEX_CRC_MISMATCH:
        case ZEX_SIZE_MISMATCH:
        case ZEX_TRUNCATED:
        case ZEX_DAMAGED:
        case ZEX_READ_ERROR: return verdictOf(code, nullptr).text;
        default: return std::string("damaged archive: ") + zex_code_text(code);
    }
}

namespace {

bool walkLevel(const Run& run, const OpenArchive& open, const std::string& prefix, int depth,
               const MemberVisitor& visit, const NestedFailure& failed) {
    size_t count = zex_archive_count(open.archive);
    for (size_t index = 0; index < count; ++index) {
        zex_entry entry;
        if (!readEntry(open, index, entry)) break;
        std::string name = prefix + entry.name;
        bool openIt = run.nested && nameIsArchive(entry);
        if (!visit(MemberVisit{open, index, entry, name, depth}, openIt)) return false;
        if (!openIt) continue;
        OpenArchive inner;
        std::string path = open.path + "!" + entry.name;
        std::string reason = tryOpenNested(open, index, path, run, inner);
        if (!reason.empty()) {
            if (!failed(path, reason)) return false;
            continue;
        }
        bool goOn = walkLevel(run, inner, name + "!", depth + 1, visit, failed);
        closeArchive(inner);
        if (!goOn) return false;
    }
    return true;
}

}  // namespace

bool walkMembers(const Run& run, const OpenArchive& open, const MemberVisitor& visit, const NestedFailure& failed) {
    return walkLevel(run, open, "", 0, visit, failed);
}

NestedFailure complainOfNested(Run& run) {
    return [&run](const std::string& path, const std::string& reason) {
        complain(run, path, reason, EXIT_ARCHIVE);
        return true;
    };
}

// ---- Text.

std::string methodName(int method) {
    const char* name = zex_method_name(method);
    return name != nullptr ? name : "method " + std::to_string(method);
}

std::string hex8(uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
    return text;
}

namespace {

// The next code point of a UTF-8 string at i, advancing i. Only well-formed sequences count (no
// overlong forms, no surrogates, nothing above U+10FFFF); a byte that starts none stands for
// itself as U+DC80 to U+DCFF, the lone surrogate that Python reads such a byte of a path as, so
// that it is shown and saved as Python's commands show and save it.
uint32_t nextCodePoint(const std::string& text, size_t& i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    size_t length = (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    uint32_t point = lead & (0x7Fu >> length);
    bool good = length != 0 && i + length <= text.size();
    for (size_t k = 1; good && k < length; ++k) {
        good = (byte(i + k) & 0xC0) == 0x80;
        point = point << 6 | (byte(i + k) & 0x3Fu);
    }
    static const uint32_t LEAST[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (!good || point < LEAST[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        ++i;
        return 0xDC00 | lead;
    }
    i += length;
    return point;
}

}  // namespace

std::string printable(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        size_t start = i;
        uint32_t point = nextCodePoint(utf8, i);
        if (unprintableCharacter(point)) {
            char escape[16];
            std::snprintf(escape, sizeof escape, point < 0x100 ? "\\x%02x" : "\\u%04x", static_cast<unsigned>(point));
            out += escape;
        } else {
            out.append(utf8, start, i - start);
        }
    }
    return out;
}

std::string visibleName(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        size_t start = i;
        uint32_t point = nextCodePoint(utf8, i);
        if (hiddenCharacter(point)) {
            char mark[16];
            std::snprintf(mark, sizeof mark, "[U+%04X]", static_cast<unsigned>(point));
            out += mark;
        } else {
            out.append(utf8, start, i - start);
        }
    }
    return out;
}

std::string jsonString(const std::string& utf8) {
    std::string out = "\"";
    for (char c : utf8) {
        unsigned char byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (byte < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(byte));
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// The DOS date and time as stored, "YYYY-MM-DD HH:MM:SS", even where the fields are no date.
std::string dateText(const zex_entry& entry) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", entry.year, entry.month, entry.day, entry.hour,
                  entry.minute, entry.second);
    return text;
}

// A Unix host's mode as ls shows it when it stored one (the file's type, then the three triplets
// with the set-id and sticky bits in the execute places); else the MS-DOS attribute letters r
// (read-only), h (hidden), s (system), d (directory) and a (archive), '-' for each one unset.
std::string attributesText(const zex_entry& entry) {
    uint32_t mode = entry.external_attributes >> 16;
    if (entry.host_system == 3 && mode != 0) {
        std::string text;
        switch (mode & 0170000) {
            case 0100000: text = "-"; break;
            case 0040000: text = "d"; break;
            case 0120000: text = "l"; break;
            case 0060000: text = "b"; break;
            case 0020000: text = "c"; break;
            case 0010000: text = "p"; break;
            case 0140000: text = "s"; break;
            default: text = "?";
        }
        static const char LETTERS[] = "rwxrwxrwx";
        for (int bit = 0; bit < 9; ++bit) text += (mode & (0400u >> bit)) ? LETTERS[bit] : '-';
        auto special = [&](size_t place, uint32_t flag, char set, char setNoExecute) {
            if (mode & flag) text[place] = text[place] == 'x' ? set : setNoExecute;
        };
        special(3, 04000, 's', 'S');
        special(6, 02000, 's', 'S');
        special(9, 01000, 't', 'T');
        return text;
    }
    static const struct {
        char letter;
        uint32_t bit;
    } DOS_BITS[] = {{'r', 0x01}, {'h', 0x02}, {'s', 0x04}, {'d', 0x10}, {'a', 0x20}};
    std::string text;
    for (const auto& dos : DOS_BITS) text += (entry.external_attributes & dos.bit) ? dos.letter : '-';
    return text;
}

namespace {

void put16(std::string& out, unsigned value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}
void put32(std::string& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

}  // namespace

// A member's comment as text, read as its name is: UTF-8 when flag bit 11 says so, else in the
// archive's code page. The library reads code pages for names alone, so the comment's bytes are
// given to it as the name of a one-entry archive made here in memory: one table of the code
// pages serves every name and comment. A comment is at most 65535 bytes, as a name is; it ends
// at a NUL, as a name does.
std::string commentText(const zex_entry& entry, int codepage) {
    if (entry.comment_size == 0) return "";
    std::string bytes(reinterpret_cast<const char*>(entry.comment), entry.comment_size);
    unsigned flags = entry.flags & 0x0800u;
    std::string zip = "PK\3\4";
    put16(zip, 10);
    put16(zip, flags);
    put16(zip, 0);
    put32(zip, 0);
    put32(zip, 0);
    put32(zip, 0);
    put32(zip, 0);
    put16(zip, static_cast<unsigned>(bytes.size()));
    put16(zip, 0);
    zip += bytes;
    uint32_t central = static_cast<uint32_t>(zip.size());
    zip += "PK\1\2";
    put16(zip, 10);
    put16(zip, 10);
    put16(zip, flags);
    put16(zip, 0);
    put32(zip, 0);
    put32(zip, 0);
    put32(zip, 0);
    put32(zip, 0);
    put16(zip, static_cast<unsigned>(bytes.size()));
    for (int field = 0; field < 4; ++field) put16(zip, 0);  // extra, comment, disk, internal
    put32(zip, 0);
    put32(zip, 0);
    zip += bytes;
    uint32_t centralSize = static_cast<uint32_t>(zip.size()) - central;
    zip += "PK\5\6";
    put32(zip, 0);
    put16(zip, 1);
    put16(zip, 1);
    put32(zip, centralSize);
    put32(zip, central);
    put16(zip, 0);
    zex_archive_options options = ZEX_ARCHIVE_OPTIONS_INIT;
    options.codepage = codepage;
    zex_archive* archive = nullptr;
    std::string text;
    if (zex_archive_open_memory2(zip.data(), zip.size(), &options, &archive) == ZEX_OK) {
        zex_entry decoded;
        if (zex_archive_entry2(archive, 0, &decoded, sizeof decoded) == ZEX_OK) text = decoded.name;
        zex_archive_close(archive);
    }
    return text;
}

std::string memberFields(const std::string& path, size_t index, const zex_entry& entry) {
    return memberFields(path, index, entry, entry.name, 0, false);
}

std::string memberFields(const std::string& path, size_t index, const zex_entry& entry, const std::string& name,
                         int depth, bool nested) {
    std::string out = "{\"type\": \"member\", \"archive\": " + jsonString(path);
    out += ", \"index\": " + std::to_string(index);
    out += ", \"name\": " + jsonString(name);
    if (nested) out += ", \"depth\": " + std::to_string(depth);
    out += ", \"method\": " + std::to_string(entry.method);
    out += ", \"method_name\": " + jsonString(methodName(entry.method));
    out += ", \"flags\": " + std::to_string(entry.flags);
    out += ", \"compressed_size\": " + std::to_string(entry.compressed_size);
    out += ", \"size\": " + std::to_string(entry.uncompressed_size);
    out += ", \"crc32\": \"" + hex8(entry.crc32) + "\"";
    out += ", \"date\": \"" + dateText(entry) + "\"";
    out += ", \"host\": " + std::to_string(entry.host_system);
    out += ", \"attributes\": \"" + attributesText(entry) + "\"";
    out += std::string(", \"encrypted\": ") + (entry.encrypted ? "true" : "false");
    out += std::string(", \"directory\": ") + (entryIsDirectory(entry) ? "true" : "false");
    return out + ", ";
}

// ---- Patterns.

namespace {

// The hosts whose file systems had one case (MS-DOS, VMS, VM/CMS, CP/M): their names match a
// pattern in either case.
bool oneCaseHost(int host) { return host == 0 || host == 2 || host == 4 || host == 9; }

uint32_t lowerAscii(uint32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
uint32_t upperAscii(uint32_t c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

std::vector<uint32_t> codePoints(const std::string& text) {
    std::vector<uint32_t> points;
    for (size_t i = 0; i < text.size();) points.push_back(nextCodePoint(text, i));
    return points;
}

// Whether c is in the class that starts after the '[' at p; sets end to the index after its ']'.
// Returns -1 when the class has no closing ']' (the '[' is then a plain character).
int inClass(const std::vector<uint32_t>& pattern, size_t p, uint32_t c, bool fold, size_t& end) {
    size_t i = p + 1;
    bool negate = i < pattern.size() && pattern[i] == '!';
    if (negate) ++i;
    size_t first = i;
    bool found = false;
    while (i < pattern.size() && (pattern[i] != ']' || i == first)) {
        uint32_t low = pattern[i], high = low;
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            high = pattern[i + 2];
            i += 3;
        } else {
            i += 1;
        }
        auto inRange = [&](uint32_t x) { return x >= low && x <= high; };
        if (inRange(c) || (fold && (inRange(lowerAscii(c)) || inRange(upperAscii(c))))) {
            found = true;
        }
    }
    if (i >= pattern.size()) return -1;
    end = i + 1;
    return found != negate ? 1 : 0;
}

// One step of the pattern at p against the name's character c: the index after the pattern
// element when it matches, or 0 when it does not (a pattern element is never at index 0 after it).
size_t stepMatches(const std::vector<uint32_t>& pattern, size_t p, uint32_t c, bool fold) {
    if (pattern[p] == '?') return p + 1;
    if (pattern[p] == '[') {
        size_t end = 0;
        int in = inClass(pattern, p, c, fold, end);
        if (in >= 0) return in == 1 ? end : 0;
    }
    bool same = fold ? lowerAscii(pattern[p]) == lowerAscii(c) : pattern[p] == c;
    return same ? p + 1 : 0;
}

bool matches(const std::vector<uint32_t>& name, const std::vector<uint32_t>& pattern, bool fold) {
    size_t n = 0, p = 0;
    size_t starP = SIZE_MAX, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = ++p;
            starN = n;
            continue;
        }
        size_t next = p < pattern.size() ? stepMatches(pattern, p, name[n], fold) : 0;
        if (next != 0) {
            p = next;
            ++n;
            continue;
        }
        if (starP == SIZE_MAX) return false;
        p = starP;
        n = ++starN;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

bool matchesAny(const zex_entry& entry, const std::vector<std::string>& patterns) {
    return matchesAny(entry, entry.name, patterns);
}

bool matchesAny(const zex_entry& entry, const std::string& path, const std::vector<std::string>& patterns) {
    if (patterns.empty()) return true;
    std::vector<uint32_t> name = codePoints(path);
    for (const std::string& pattern : patterns) {
        if (matches(name, codePoints(pattern), oneCaseHost(entry.host_system))) return true;
    }
    return false;
}
