#pragma once
// SPDX-License-Identifier: MIT
// Structures that can grow: how the library fills a structure whose size the caller gives, and
// the sizes its structures had when they were first released.
//
// A caller allocates zex_report and zex_entry itself, so the library must never write more of
// them than the caller has. The functions since 1.2 take the caller's sizeof; the 1.1 functions,
// whose callers could not say it, fill exactly the structure as 1.1 laid it out. A later minor
// version adds fields only at the end, so that the first bytes of every structure keep their
// meaning, and a caller's size tells the library which fields the caller knows.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zex/zex.h"

namespace zex {

// zex_report and zex_entry as libzex 1.1 released them (field for field the 1.1 header's).
struct ReportLayout1_1 {
    int code;
    const char* reason;
    uint64_t bytes_out;
    uint64_t bytes_in;
    uint32_t crc32;
};

struct EntryLayout1_1 {
    const unsigned char* raw_name;
    size_t raw_name_size;
    const char* name;
    const unsigned char* comment;
    size_t comment_size;
    int method;
    unsigned flags;
    uint32_t compressed_size;
    uint32_t uncompressed_size;
    uint32_t crc32;
    unsigned dos_date, dos_time;
    int year, month, day, hour, minute, second;
    int host_system;
    unsigned version_made_by, version_needed;
    uint32_t external_attributes;
    uint64_t local_header_offset;
    int encrypted;
    int is_directory;
};

// zex_archive_options as libzex 1.2 released it.
struct ArchiveOptionsLayout1_2 {
    size_t size;
    int codepage;
    unsigned flags;
    const void* password;
    size_t password_size;
    uint64_t nested_limit;
};

// zex_member_options as libzex 1.2 released it.
struct MemberOptionsLayout1_2 {
    size_t size;
    const void* password;
    size_t password_size;
    unsigned flags;
};

constexpr size_t MEMBER_OPTIONS_SIZE_1_2 = sizeof(MemberOptionsLayout1_2);
constexpr size_t REPORT_SIZE_1_1 = sizeof(ReportLayout1_1);
constexpr size_t ENTRY_SIZE_1_1 = sizeof(EntryLayout1_1);
constexpr size_t ARCHIVE_OPTIONS_SIZE_1_2 = sizeof(ArchiveOptionsLayout1_2);

// Today's structures begin as 1.1's did.
static_assert(sizeof(zex_report) >= REPORT_SIZE_1_1 && offsetof(zex_report, crc32) == offsetof(ReportLayout1_1, crc32));
static_assert(offsetof(zex_report, bytes_in) == offsetof(ReportLayout1_1, bytes_in));
static_assert(sizeof(zex_entry) >= ENTRY_SIZE_1_1 &&
              offsetof(zex_entry, is_directory) == offsetof(EntryLayout1_1, is_directory));
static_assert(offsetof(zex_entry, local_header_offset) == offsetof(EntryLayout1_1, local_header_offset));
static_assert(sizeof(zex_member_options) >= MEMBER_OPTIONS_SIZE_1_2 &&
              offsetof(zex_member_options, flags) == offsetof(MemberOptionsLayout1_2, flags));
static_assert(sizeof(zex_archive_options) >= ARCHIVE_OPTIONS_SIZE_1_2 &&
              offsetof(zex_archive_options, flags) == offsetof(ArchiveOptionsLayout1_2, flags) &&
              offsetof(zex_archive_options, nested_limit) == offsetof(ArchiveOptionsLayout1_2, nested_limit));

// Copies the library's filled structure into the caller's, which is size bytes: as much of it as
// fits, and zeros past the library's own fields (a field the library does not know is "not
// given"). A size below the first released size, or no structure, is refused with
// ZEX_BAD_ARGUMENTS and nothing written.
template <typename T>
int copyToCaller(const T& filled, void* out, size_t size, size_t firstReleasedSize) {
    if (out == nullptr || size < firstReleasedSize) return ZEX_BAD_ARGUMENTS;
    const size_t known = size < sizeof(T) ? size : sizeof(T);
    memcpy(out, &filled, known);
    if (size > known) memset(static_cast<unsigned char*>(out) + known, 0, size - known);
    return ZEX_OK;
}

// Reads the caller's structure, whose first member is its size in bytes (set by the caller to
// its sizeof), into the library's: the fields the caller knows, the rest zero (their defaults).
// A size below the first released size, or bytes past the library's fields that are not zero (a
// newer caller asking for what this library cannot do), is refused with ZEX_BAD_ARGUMENTS.
template <typename T>
int copyFromCaller(const T* given, T* out, size_t firstReleasedSize) {
    *out = T{};
    size_t size = given->size;
    if (size < firstReleasedSize) return ZEX_BAD_ARGUMENTS;
    const auto* bytes = reinterpret_cast<const unsigned char*>(given);
    for (size_t i = sizeof(T); i < size; ++i) {
        if (bytes[i] != 0) return ZEX_BAD_ARGUMENTS;
    }
    memcpy(out, given, size < sizeof(T) ? size : sizeof(T));
    return ZEX_OK;
}

}  // namespace zex
