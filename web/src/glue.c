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

static const zexweb_layout layouts[] = {
    {"zex_entry", (uint32_t)sizeof(zex_entry), COUNT(entry_fields), entry_fields},
    {"zex_report", (uint32_t)sizeof(zex_report), COUNT(report_fields), report_fields},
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

/* Opens the archive of size bytes (in two halves) that JavaScript holds under the number source,
 * and returns it, or NULL with the code in *code. */
zex_archive* zexweb_open(uint32_t source, uint32_t size_low, uint32_t size_high, int codepage, int* code) {
    zex_archive* archive = NULL;
    uint64_t size = ((uint64_t)size_high << 32) | size_low;
    *code = zex_archive_open_reader(read_at, (void*)(uintptr_t)source, size, codepage, &archive);
    return *code == ZEX_OK ? archive : NULL;
}
