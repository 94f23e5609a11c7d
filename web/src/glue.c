/* SPDX-License-Identifier: MIT */
/* The few helpers that JavaScript needs beside libzex's own C interface in the WebAssembly
 * build.
 *
 * Layouts: JavaScript reads the structures that the library fills (zex_entry, zex_report) in
 * the module's memory itself, at the offsets that the tables below give. The tables are made
 * by the compiler (offsetof and sizeof), and core.js takes every position from them when it
 * loads the module, checking that each field it reads is there with the size it expects; so no
 * layout is written twice, and a change of a structure cannot go unnoticed.
 *
 * Reading: an archive is read through the library's positioned-read function, which calls out
 * to JavaScript (the import zexweb_read_at), so that the archive's bytes stay on the JavaScript
 * side and only the pieces that the reader asks for enter the module's memory.
 *
 * 64-bit arguments arrive as two 32-bit halves. Every other call goes straight to the
 * library's exports. */
#include <stddef.h>
#include <stdint.h>

#include "zex/zex.h"

/* The meta-layout is plain 32-bit words, which JavaScript reads without a table of its own. */
_Static_assert(sizeof(void*) == 4 && sizeof(size_t) == 4, "a 32-bit module");

/* One field of a structure: its name, its offset and its size in bytes. */
typedef struct zexweb_field {
    const char* name;
    uint32_t offset;
    uint32_t size;
} zexweb_field;

/* One structure: its name, size, and fields. */
typedef struct zexweb_layout {
    const char* name;
    uint32_t size;
    uint32_t count;
    const zexweb_field* fields;
} zexweb_layout;

_Static_assert(sizeof(zexweb_field) == 12 && sizeof(zexweb_layout) == 16, "layout tables of 32-bit words");

#define FIELD(type, field) \
    { #field, (uint32_t)offsetof(type, field), (uint32_t)sizeof(((type*)0)->field) }
#define COUNT(array) ((uint32_t)(sizeof(array) / sizeof((array)[0])))

static const zexweb_field entry_fields[] = {
    FIELD(zex_entry, raw_name),
    FIELD(zex_entry, raw_name_size),
    FIELD(zex_entry, name),
    FIELD(zex_entry, comment),
    FIELD(zex_entry, comment_size),
    FIELD(zex_entry, method),
    FIELD(zex_entry, flags),
    FIELD(zex_entry, compressed_size),
    FIELD(zex_entry, uncompressed_size),
    FIELD(zex_entry, crc32),
    FIELD(zex_entry, dos_date),
    FIELD(zex_entry, dos_time),
    FIELD(zex_entry, year),
    FIELD(zex_entry, month),
    FIELD(zex_entry, day),
    FIELD(zex_entry, hour),
    FIELD(zex_entry, minute),
    FIELD(zex_entry, second),
    FIELD(zex_entry, host_system),
    FIELD(zex_entry, version_made_by),
    FIELD(zex_entry, version_needed),
    FIELD(zex_entry, external_attributes),
    FIELD(zex_entry, local_header_offset),
    FIELD(zex_entry, encrypted),
    FIELD(zex_entry, is_directory),
};

static const zexweb_field report_fields[] = {
    FIELD(zex_report, code),     FIELD(zex_report, reason), FIELD(zex_report, bytes_out),
    FIELD(zex_report, bytes_in), FIELD(zex_report, crc32),
};

static const zexweb_field salvage_fields[] = {
    FIELD(zex_salvage_info, verdict),
    FIELD(zex_salvage_info, reason),
    FIELD(zex_salvage_info, header_offset),
    FIELD(zex_salvage_info, data_offset),
    FIELD(zex_salvage_info, has_central),
    FIELD(zex_salvage_info, method),
    FIELD(zex_salvage_info, crc32),
    FIELD(zex_salvage_info, compressed_size),
    FIELD(zex_salvage_info, uncompressed_size),
    FIELD(zex_salvage_info, compressed_found),
    FIELD(zex_salvage_info, output_crc32),
    FIELD(zex_salvage_info, good_size),
    FIELD(zex_salvage_info, repair_kind),
    FIELD(zex_salvage_info, repair_count),
    FIELD(zex_salvage_info, repair_offsets),
    FIELD(zex_salvage_info, search_gave_up),
};

static const zexweb_field summary_fields[] = {
    FIELD(zex_salvage_summary, unreadable_centrals),
};

static const zexweb_layout layouts[] = {
    {"zex_entry", (uint32_t)sizeof(zex_entry), COUNT(entry_fields), entry_fields},
    {"zex_report", (uint32_t)sizeof(zex_report), COUNT(report_fields), report_fields},
    {"zex_salvage_info", (uint32_t)sizeof(zex_salvage_info), COUNT(salvage_fields), salvage_fields},
    {"zex_salvage_summary", (uint32_t)sizeof(zex_salvage_summary), COUNT(summary_fields), summary_fields},
};

/* The layout tables, and their count in *count. */
const zexweb_layout* zexweb_layouts(uint32_t* count) {
    *count = COUNT(layouts);
    return layouts;
}

/* zex_decoder_set_limit with the limit in two halves. */
void zexweb_set_limit(zex_decoder* decoder, uint32_t low, uint32_t high) {
    zex_decoder_set_limit(decoder, ((uint64_t)high << 32) | low);
}

/* Copies up to size bytes at offset of the archive that source names into buffer, from the
 * JavaScript side; returns the count (less than size only at the end), or ZEX_READ_FAILED. */
__attribute__((import_module("env"), import_name("zexweb_read_at"))) extern size_t zexweb_read_at(
    uint32_t source, uint32_t offset_low, uint32_t offset_high, void* buffer, size_t size);

static size_t read_at(void* context, uint64_t offset, void* buffer, size_t size) {
    return zexweb_read_at((uint32_t)(uintptr_t)context, (uint32_t)offset, (uint32_t)(offset >> 32), buffer, size);
}

/* The archive's options: its code page and open flags, its password (password_size bytes, or
 * none when password is NULL) and the bound on what its inner archives hold (in two halves). */
static zex_archive_options archive_options(int codepage, unsigned flags, const void* password, size_t password_size,
                                           uint32_t nested_low, uint32_t nested_high) {
    zex_archive_options options = ZEX_ARCHIVE_OPTIONS_INIT;
    options.codepage = codepage;
    options.flags = flags;
    options.password = password;
    options.password_size = password == NULL ? 0 : password_size;
    options.nested_limit = ((uint64_t)nested_high << 32) | nested_low;
    return options;
}

/* Opens the archive of size bytes (in two halves) that JavaScript holds under the number source,
 * with the options above, and returns it, or NULL with the code in *code. */
zex_archive* zexweb_open(uint32_t source, uint32_t size_low, uint32_t size_high, int codepage, unsigned flags,
                         const void* password, size_t password_size, uint32_t nested_low, uint32_t nested_high,
                         int* code) {
    zex_archive* archive = NULL;
    uint64_t size = ((uint64_t)size_high << 32) | size_low;
    zex_archive_options options = archive_options(codepage, flags, password, password_size, nested_low, nested_high);
    *code = zex_archive_open_reader2(read_at, (void*)(uintptr_t)source, size, &options, &archive);
    return *code == ZEX_OK ? archive : NULL;
}

/* The entry's own password, or the archive's when password is NULL. */
static zex_member_options member_options(const void* password, size_t password_size) {
    zex_member_options options = ZEX_MEMBER_OPTIONS_INIT;
    options.password = password;
    options.password_size = password == NULL ? 0 : password_size;
    return options;
}

/* zex_archive_open_member2 with the entry's own password (NULL for the archive's). */
int zexweb_open_member(const zex_archive* archive, uint32_t index, zex_decoder* decoder, const void* password,
                       size_t password_size) {
    zex_member_options options = member_options(password, password_size);
    return zex_archive_open_member2(archive, index, decoder, &options);
}

/* Opens entry index of archive as an archive of its own (zex_archive_open_nested), the entry
 * deciphered with entry_password (NULL for the archive's), the inner archive opened with its own
 * code page, flags and password; returns it, or NULL with the code in *code. */
zex_archive* zexweb_open_nested(const zex_archive* archive, uint32_t index, zex_decoder* decoder,
                                const void* entry_password, size_t entry_password_size, int codepage, unsigned flags,
                                const void* password, size_t password_size, int* code) {
    zex_archive* inner = NULL;
    zex_member_options entry = member_options(entry_password, entry_password_size);
    zex_archive_options options = archive_options(codepage, flags, password, password_size, 0, 0);
    *code = zex_archive_open_nested(archive, index, decoder, &entry, &options, &inner);
    return *code == ZEX_OK ? inner : NULL;
}
