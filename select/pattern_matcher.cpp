// SPDX-License-Identifier: MIT
// Wildcard matching of member names: '*', '?', classes with ranges, negation, escapes and octal
// values; a memo of failed positions keeps many stars from costing exponential time.
#include "select/pattern_matcher.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/run_state.h"

namespace {

constexpr long CLASS_BROKEN = -2;   // matchClass: the pattern ends inside the class
constexpr long STEP_MISMATCH = -1;  // stepLiteral: the name does not match here
constexpr long STEP_MATCHED = -2;   // stepLiteral: the whole pattern matched the whole name
constexpr long STEP_BROKEN = -3;    // stepLiteral: the class error

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// Reads one class character at *cursor; the end of the pattern inside it is the class error,
// which sets *broken.
int8_t readClassChar(const char** cursor, bool* broken) {
    const char* c = *cursor;
    if (*c == '\0') {
        *broken = true;
        return 0;
    }
    char taken = *c++;
    if (taken != '\\') {
        *cursor = c;
        return static_cast<int8_t>(taken);
    }
    if (*c == '\0') {
        *broken = true;
        return 0;
    }
    taken = *c++;
    if (!isOctal(taken)) {
        *cursor = c;
        return static_cast<int8_t>(taken);
    }
    unsigned value = static_cast<unsigned>(taken - '0');
    for (int digits = 1; digits < 3 && isOctal(*c); ++digits)
        value = (value * 8 + static_cast<unsigned>(*c++ - '0')) & 0xFF;
    *cursor = c;
    return static_cast<int8_t>(value);
}

// Matches x against the class that starts at pattern[p] ('['). Returns the position behind the
// closing ']' on a hit, -1 when x is not in the class, or CLASS_BROKEN.
long matchClass(const char* pattern, long p, char nameChar) {
    const int8_t x = static_cast<int8_t>(nameChar);
    const char* c = pattern + p + 1;
    int hit = 1;
    int result = 0;
    if (*c == '!') {
        ++c;
        hit = 0;
        result = 1;
    }
    bool broken = false;
    if (*c != ']') {
        while (*c != '\0') {
            int8_t low = readClassChar(&c, &broken);
            int8_t high = low;
            if (!broken && *c == '-') {
                ++c;
                high = readClassChar(&c, &broken);
            }
            if (broken) return CLASS_BROKEN;
            if (low <= x && x <= high) {
                result = hit;
                while (*c != ']' && *c != '\0') ++c;
            }
            if (*c == ']') break;
        }
    }
    if (*c != ']') return CLASS_BROKEN;
    ++c;
    return result == 1 ? c - pattern : -1;
}

// Memory of (name position, pattern position) pairs already known to fail behind a '*', so
// that many stars never cost exponential time.
struct FailureMemo {
    std::vector<uint64_t> bits;
    std::vector<long> starIndex;  // pattern position behind a star run -> row, or -1
    long nameSlots;

    bool known(long row, long n) const {
        size_t bit = static_cast<size_t>(row * nameSlots + n);
        return (bits[bit / 64] >> (bit % 64)) & 1;
    }
    void mark(long row, long n) {
        size_t bit = static_cast<size_t>(row * nameSlots + n);
        bits[bit / 64] |= uint64_t{1} << (bit % 64);
    }
};

struct StarFrame {
    long rest;   // pattern position behind the star run
    long row;    // its row in the memo
    long next;   // name position now being tried
    bool tried;  // whether next has been tried already
};

// One step at (n, p) without a star; returns the new pattern position, STEP_MISMATCH,
// STEP_MATCHED when the whole pattern matched the whole name, or STEP_BROKEN.
long stepLiteral(const char* name, long& n, const char* pattern, long p, int16_t caseFold) {
    char c = pattern[p];
    if (c == '\0') return name[n] == '\0' ? STEP_MATCHED : STEP_MISMATCH;
    if (c == '?') {
        if (name[n] == '\0') return STEP_MISMATCH;
        ++n;
        return p + 1;
    }
    if (c == '[') {
        if (name[n] == '\0') return STEP_MISMATCH;
        long after = matchClass(pattern, p, name[n]);
        if (after == CLASS_BROKEN) return STEP_BROKEN;
        if (after < 0) return STEP_MISMATCH;
        ++n;
        return after;
    }
    if (c == '\\') {
        ++p;
        c = pattern[p];
        // A backslash that ends the pattern escapes nothing: it matches as if it were absent.
        if (c == '\0') return name[n] == '\0' ? STEP_MATCHED : STEP_MISMATCH;
    }
    if (caseFold == 1 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (name[n] != c) return STEP_MISMATCH;
    ++n;
    return p + 1;
}

}  // namespace

MatchResult matchPattern(const char* name, const char* pattern, int16_t caseFold) {
    static FailureMemo memo;
    static std::vector<StarFrame> frames;
    const long nameLength = static_cast<long>(strlen(name));
    const long patternLength = static_cast<long>(strlen(pattern));
    long starRuns = 0;
    for (long i = 0; i < patternLength; ++i) {
        if (pattern[i] == '*' && (i == 0 || pattern[i - 1] != '*')) ++starRuns;
    }
    frames.clear();
    if (starRuns > 0) {
        memo.starIndex.assign(static_cast<size_t>(patternLength + 1), -1);
        memo.nameSlots = nameLength + 1;
        memo.bits.assign(static_cast<size_t>(starRuns * memo.nameSlots) / 64 + 1, 0);
    }
    long rows = 0;

    long n = 0;
    long p = 0;
    for (;;) {
        if (pattern[p] != '*') {
            long next = stepLiteral(name, n, pattern, p, caseFold);
            if (next == STEP_MATCHED) return MATCH_YES;
            if (next == STEP_BROKEN) return MATCH_CLASS_ERROR;
            if (next >= 0) {
                p = next;
                continue;
            }
        } else {
            // A run of stars matches any run of characters, the shortest first.
            long rest = p;
            while (pattern[rest] == '*') ++rest;
            long& row = memo.starIndex[static_cast<size_t>(rest)];
            if (row < 0) row = rows++;
            frames.push_back(StarFrame{rest, row, n, false});
        }
        // Go on with the innermost star's next name position not known to fail.
        for (;;) {
            if (frames.empty()) return MATCH_NO;
            StarFrame& f = frames.back();
            if (f.tried) {
                memo.mark(f.row, f.next);
                ++f.next;
            }
            f.tried = true;
            while (f.next <= nameLength && memo.known(f.row, f.next)) ++f.next;
            if (f.next > nameLength) {
                frames.pop_back();
                continue;
            }
            n = f.next;
            p = f.rest;
            break;
        }
    }
}

MatchResult memberSelected(const MemberRecord& member) {
    if (commandLine.selectAll) return MATCH_YES;
    for (char** pattern = commandLine.patternList; *pattern != nullptr; ++pattern) {
        MatchResult result = matchPattern(member.storedName, *pattern, member.caseFold);
        if (result != MATCH_NO) return result;
    }
    return MATCH_NO;
}
