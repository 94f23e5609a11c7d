#pragma once
// SPDX-License-Identifier: MIT
// Wildcard matching of member names against the command-line patterns.

#include "common/member_record.h"

// What a match comes to. A class that the pattern's end cuts off, when matching reaches it, is the
// class error: the run then ends with "Character class error" and status 1.
enum MatchResult {
    MATCH_NO = 0,
    MATCH_YES = 1,
    MATCH_CLASS_ERROR = 2,
};

// Whether the whole name matches the whole pattern; with caseFold 1 the pattern's literal
// letters stand for their lower case.
MatchResult matchPattern(const char* name, const char* pattern, int16_t caseFold);
// Whether the member's stored name matches one of the command-line patterns, tried in order up
// to the first that matches (with no pattern, everything is selected).
MatchResult memberSelected(const MemberRecord& member);
