/* SPDX-License-Identifier: MIT */
/* The few helpers that JavaScript needs beside libzex's own C interface in the WebAssembly
 * build. A JavaScript caller reads the module's memory as flat arrays of 32-bit words, so the
 * structures that the library fills (zex_entry, zex_report) are copied here into fixed word
 * tables whose layout index.js mirrors, and 64-bit arguments arrive as two 32-bit halves. Every
 * other call goes straight to the library's exports. */
#include <stdint.h>
#include <string.h>

#include "zex/zex.h"

/* Word positions in the table that zexweb_entry fills; index.js reads the same positions. */
enum {
    ENTRY_METHOD,
    ENTRY_FLAGS,
    ENTRY_COMPRESSED_SIZE,
    ENTRY_UNCOMPRESSED_SIZE,
    ENTRY_CRC32,
    ENTRY_DOS_DATE,
    ENTRY_DOS_TIME,
    ENTRY_YEAR,
    ENTRY_MONTH,
    ENTRY_DAY,
    ENTRY_HOUR,
    ENTRY_MINUTE,
    ENTRY_SECOND,
    ENTRY_HOST_SYSTEM,
    ENTRY_VERSION_MADE_BY,
    ENTRY_VERSION_NEEDED,
    ENTRY_EXTERNAL_ATTRIBUTES,
    ENTRY_ENCRYPTED,
    ENTRY_IS_DIRECTORY,
    ENTRY_NAME,
    ENTRY_NAME_SIZE,
    ENTRY_RAW_NAME,
    ENTRY_RAW_NAME_SIZE,
    ENTRY_COMMENT,
    ENTRY_COMMENT_SIZE,
    ENTRY_WORDS
};

/* Fills words[0 .. ENTRY_WORDS - 1] with entry index of archive; returns the library's code. The
 * pointers stay valid until the archive is closed. */
int zexweb_entry(const zex_archive* archive, uint32_t index, uint32_t* words) {
    zex_entry e;
    int code = zex_archive_entry(archive, index, &e);
    if (code != ZEX_OK) return code;
    words[ENTRY_METHOD] = (uint32_t)e.method;
    words[ENTRY_FLAGS] = e.flags;
    words[ENTRY_COMPRESSED_SIZE] = e.compressed_size;
    words[ENTRY_UNCOMPRESSED_SIZE] = e.uncompressed_size;
    words[ENTRY_CRC32] = e.crc32;
    words[ENTRY_DOS_DATE] = e.dos_date;
    words[ENTRY_DOS_TIME] = e.dos_time;
    words[ENTRY_YEAR] = (uint32_t)e.year;
    words[ENTRY_MONTH] = (uint32_t)e.month;
    words[ENTRY_DAY] = (uint32_t)e.day;
    words[ENTRY_HOUR] = (uint32_t)e.hour;
    words[ENTRY_MINUTE] = (uint32_t)e.minute;
    words[ENTRY_SECOND] = (uint32_t)e.second;
    words[ENTRY_HOST_SYSTEM] = (uint32_t)e.host_system;
    words[ENTRY_VERSION_MADE_BY] = e.version_made_by;
    words[ENTRY_VERSION_NEEDED] = e.version_needed;
    words[ENTRY_EXTERNAL_ATTRIBUTES] = e.external_attributes;
    words[ENTRY_ENCRYPTED] = e.encrypted != 0;
    words[ENTRY_IS_DIRECTORY] = e.is_directory != 0;
    words[ENTRY_NAME] = (uint32_t)(uintptr_t)e.name;
    words[ENTRY_NAME_SIZE] = (uint32_t)strlen(e.name);
    words[ENTRY_RAW_NAME] = (uint32_t)(uintptr_t)e.raw_name;
    words[ENTRY_RAW_NAME_SIZE] = (uint32_t)e.raw_name_size;
    words[ENTRY_COMMENT] = (uint32_t)(uintptr_t)e.comment;
    words[ENTRY_COMMENT_SIZE] = (uint32_t)e.comment_size;
    return ZEX_OK;
}

/* Word positions in the table that zexweb_report fills. */
enum {
    REPORT_CODE,
    REPORT_REASON,
    REPORT_BYTES_OUT_LOW,
    REPORT_BYTES_OUT_HIGH,
    REPORT_BYTES_IN_LOW,
    REPORT_BYTES_IN_HIGH,
    REPORT_CRC32,
    REPORT_WORDS
};

/* The decoder's account of its last decode as words; returns its code. */
int zexweb_report(const zex_decoder* decoder, uint32_t* words) {
    zex_report r;
    int code = zex_decoder_report(decoder, &r);
    words[REPORT_CODE] = (uint32_t)r.code;
    words[REPORT_REASON] = (uint32_t)(uintptr_t)r.reason;
    words[REPORT_BYTES_OUT_LOW] = (uint32_t)r.bytes_out;
    words[REPORT_BYTES_OUT_HIGH] = (uint32_t)(r.bytes_out >> 32);
    words[REPORT_BYTES_IN_LOW] = (uint32_t)r.bytes_in;
    words[REPORT_BYTES_IN_HIGH] = (uint32_t)(r.bytes_in >> 32);
    words[REPORT_CRC32] = r.crc32;
    return code;
}

/* zex_decoder_set_limit with the limit in two halves. */
void zexweb_set_limit(zex_decoder* decoder, uint32_t low, uint32_t high) {
    zex_decoder_set_limit(decoder, ((uint64_t)high << 32) | low);
}

/* Opens an archive held in memory and returns it, or NULL with the code in *code. */
zex_archive* zexweb_open(const void* data, uint32_t size, int codepage, int* code) {
    zex_archive* archive = NULL;
    *code = zex_archive_open_memory(data, size, codepage, &archive);
    return *code == ZEX_OK ? archive : NULL;
}
