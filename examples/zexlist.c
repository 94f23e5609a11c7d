/* SPDX-License-Identifier: MIT */
/* zexlist: lists, tests and extracts the members of a ZIP archive made by the old archivers,
 * through libzex's archive reader and its streaming form.
 *
 *   zexlist archive.zip              one line per member; every legacy member decoded and checked
 *   zexlist archive.zip directory    the same, and each member that decodes cleanly is written into
 *                                    the (existing) directory under the last part of its name
 *
 * A line gives the method's name, the compressed and uncompressed sizes, the CRC-32, the outcome and the
 * name (in UTF-8). The exit status is 0 when every member decoded cleanly, 1 when one did not
 * (damaged, encrypted, or in a method other than 0 to 6), 2 when the archive cannot be read
 * (or its entries overlap).
 *
 * The archive is read through a positioned-read function over the open file; each member is
 * decoded 64 KB at a time, and a member being extracted goes straight to its file, which is
 * removed again when the member does not decode cleanly. */
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <zex/zex.h>

static size_t read_at(void* context, uint64_t offset, void* buffer, size_t size) {
    FILE* f = context;
    if (offset > (uint64_t)LONG_MAX || fseek(f, (long)offset, SEEK_SET) != 0) return ZEX_READ_FAILED;
    size_t n = fread(buffer, 1, size, f);
    return n < size && ferror(f) ? ZEX_READ_FAILED : n;
}

/* The file a member is written to: the directory and the part of the name after the last '/' or
 * '\' (so that no name leaves the directory); empty for a directory entry. */
static int output_path(char* path, size_t room, const char* directory, const char* name) {
    const char* base = name;
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    if (*base == 0 || strcmp(base, ".") == 0 || strcmp(base, "..") == 0) return 0;
    return snprintf(path, room, "%s/%s", directory, base) < (int)room;
}

/* Decodes the member open on the decoder to its verdict, writing it to out (when not NULL) and
 * closing out. Returns the outcome. */
static const char* decode_member(zex_decoder* decoder, FILE* out, int* code) {
    static unsigned char buffer[65536];
    size_t produced;
    int written = 1;
    do {
        *code = zex_stream_read(decoder, buffer, sizeof buffer, &produced);
        if (out != NULL && produced > 0 && written) written = fwrite(buffer, 1, produced, out) == produced;
    } while (*code == ZEX_MORE);
    if (out != NULL && (fclose(out) != 0 || !written)) {
        *code = -1;
        return "cannot be written";
    }
    return zex_code_text(*code);
}

int main(int argc, char** argv) {
    FILE* file;
    zex_archive* archive = NULL;
    zex_archive_options options = ZEX_ARCHIVE_OPTIONS_INIT;
    zex_decoder* decoder;
    long size;
    int status = 0, code;

    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: zexlist archive.zip [directory]\n");
        return 2;
    }
    if ((file = fopen(argv[1], "rb")) == NULL || fseek(file, 0, SEEK_END) != 0 || (size = ftell(file)) < 0) {
        fprintf(stderr, "zexlist: cannot read %s\n", argv[1]);
        if (file != NULL) fclose(file);
        return 2;
    }
    /* Names not flagged UTF-8 are read in code page 437; an archive whose entries overlap is
     * refused (ZEX_OPEN_ALLOW_OVERLAP would let it in). */
    options.codepage = ZEX_CP437;
    code = zex_archive_open_reader2(read_at, file, (uint64_t)size, &options, &archive);
    if (code != ZEX_OK || (decoder = zex_decoder_new()) == NULL) {
        fprintf(stderr, "zexlist: %s: %s\n", argv[1], code != ZEX_OK ? zex_code_text(code) : "out of memory");
        zex_archive_close(archive);
        fclose(file);
        return 2;
    }
    for (size_t i = 0; i < zex_archive_count(archive); ++i) {
        zex_entry entry;
        const char* outcome;
        char path[4096];
        char method[24];
        FILE* out = NULL;
        int write;

        zex_archive_entry2(archive, i, &entry, sizeof entry);
        write = argc == 3 && output_path(path, sizeof path, argv[2], entry.name);
        code = zex_archive_open_member(archive, i, decoder);
        if (code == ZEX_ENCRYPTED) {
            outcome = "encrypted, skipped";
        } else if (code == ZEX_BAD_ARCHIVE) {
            outcome = "no local header";
        } else if (code != ZEX_OK) {
            outcome = zex_code_text(code);
        } else if (write && (out = fopen(path, "wb")) == NULL) {
            outcome = "cannot be written";
            code = -1;
        } else {
            outcome = decode_member(decoder, out, &code);
            if (out != NULL && code != ZEX_OK) remove(path);
        }
        if (code != ZEX_OK) status = 1;
        /* The method's name as the library gives it, the same in every client. */
        if (zex_method_name(entry.method) != NULL) {
            snprintf(method, sizeof method, "%s", zex_method_name(entry.method));
        } else {
            snprintf(method, sizeof method, "method %d", entry.method);
        }
        printf("%-9s %10lu %10lu %08lx  %-18s  %s\n", method, (unsigned long)entry.compressed_size,
               (unsigned long)entry.uncompressed_size, (unsigned long)entry.crc32, outcome, entry.name);
    }
    zex_decoder_free(decoder);
    zex_archive_close(archive);
    fclose(file);
    return status;
}
