#pragma once
// SPDX-License-Identifier: MIT
// One member as the program works on it: the name stored in its header, the name of its output
// file, what the output file takes from its headers, and what its decoding takes from its local
// header. The extraction pass fills one record per member and hands it to selection, name mapping,
// member extraction and the output file's opening and closing, so that no stage reads a member's
// identity from shared state.

#include <cstdint>

constexpr int MEMBER_NAME_LIMIT = 1024;

struct MemberRecord {
    // The name as read from the header: at most 1024 characters, cut at a NUL byte, folded to
    // lower case when caseFold is 1.
    char storedName[MEMBER_NAME_LIMIT + 1];
    // The output file's name, set by the name mapping (empty until then).
    char mappedName[MEMBER_NAME_LIMIT + 1];
    int16_t caseFold;  // 1: upper-case letters of the name and of the patterns' literals fold
    uint16_t mode;     // permission mode for the output file, in the owner/group/other layout
    bool unixMode;     // the mode is a Unix host's own, whose group and other bits are meant
    uint16_t dosTime;  // last-modification time and date of the local header, MS-DOS packed
    uint16_t dosDate;
    // The member's data as its local header describes it; the central header's copies are never
    // consulted, as the old program did not consult them.
    uint16_t method;
    uint16_t flags;
    uint32_t crc32;
    uint32_t compressedSize;
    uint32_t uncompressedSize;
    uint32_t localHeaderOffset;  // where the local header's signature lies
    int64_t dataOffset;          // where the compressed data starts, behind the local name and extra field
};
