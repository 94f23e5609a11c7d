/* SPDX-License-Identifier: MIT */
/* zexlist: lists, tests and extracts the members of a ZIP archive made by the old archivers,
 * through libzex's one-call form.
 *
 *   zexlist archive.zip              one line per member; every legacy member decoded and checked
 *   zexlist archive.zip directory    the same, and each member that decodes cleanly is written into
 *                                    the (existing) directory under the last part of its name
 *
 * A line gives the method, the compressed and uncompressed sizes, the CRC-32, the outcome and the
 * name. The exit status is 0 when every member decoded cleanly, 1 when one did not (damaged,
 * encrypted, or in a method other than 0 to 6), 2 when the archive cannot be read.
 *
 * The archive is read whole into memory. Its end record gives the central directory; each central
 * header gives a member's method, flags, sizes, CRC-32 and the offset of its local header, behind
 * which (and the local header's own name and extra field) lies the compressed data. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zex/zex.h>

static unsigned le16(const unsigned char* p) { return (unsigned)p[0] | (unsigned)p[1] << 8; }
static uint32_t le32(const unsigned char* p) { return (uint32_t)le16(p) | (uint32_t)le16(p + 2) << 16; }

static unsigned char* read_file(const char* path, size_t* size) {
    FILE* f = fopen(path, "rb");
    unsigned char* data = NULL;
    long length;
    if (f == NULL) return NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (length = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0 &&
        (data = malloc((size_t)length + 1)) != NULL && fread(data, 1, (size_t)length, f) != (size_t)length) {
        free(data);
        data = NULL;
    }
    *size = data ? (size_t)length : 0;
    fclose(f);
    return data;
}

/* Writes a decoded member into the directory, under the part of its name after the last '/' or
 * '\' (so that no name leaves the directory). Returns 0 when written. */
static int write_member(const char* directory, const char* name, const unsigned char* data, size_t size) {
    const char* base = name;
    char path[4096];
    FILE* f;
    int ok;
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    if (*base == 0 || strcmp(base, ".") == 0 || strcmp(base, "..") == 0) return 0; /* a directory entry */
    if (snprintf(path, sizeof path, "%s/%s", directory, base) >= (int)sizeof path) return 1;
    if ((f = fopen(path, "wb")) == NULL) return 1;
    ok = fwrite(data, 1, size, f) == size;
    return fclose(f) != 0 || !ok;
}

static const char* method_name(unsigned method) {
    static const char* names[] = {"Stored", "Shrunk", "Reduce1", "Reduce2", "Reduce3", "Reduce4", "Imploded"};
    return method <= 6 ? names[method] : "other";
}

int main(int argc, char** argv) {
    size_t size, end, at;
    unsigned char* zip;
    zex_decoder* decoder;
    unsigned count, i;
    int status = 0;

    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: zexlist archive.zip [directory]\n");
        return 2;
    }
    if ((zip = read_file(argv[1], &size)) == NULL || size < 22) {
        fprintf(stderr, "zexlist: cannot read %s\n", argv[1]);
        return 2;
    }
    /* The end record is the last "PK\5\6" within the 22 bytes and the comment (up to 64K) at the end. */
    for (end = size - 22; end > 0 && le32(zip + end) != 0x06054b50 && size - end < 22 + 65535; --end) {}
    if (le32(zip + end) != 0x06054b50 || (decoder = zex_decoder_new()) == NULL) {
        fprintf(stderr, "zexlist: %s is not a ZIP archive\n", argv[1]);
        free(zip);
        return 2;
    }
    count = le16(zip + end + 10);
    at = le32(zip + end + 16);
    for (i = 0; i < count; ++i) {
        zex_member member;
        zex_result result = {0, 0};
        char name[1024];
        const char* outcome;
        size_t local, data, name_length;
        unsigned char* output;
        int code;

        if (at > end || end - at < 46 || le32(zip + at) != 0x02014b50) break;
        member.method = (int)le16(zip + at + 10);
        member.flags = le16(zip + at + 8);
        member.crc32 = le32(zip + at + 16);
        member.compressed_size = le32(zip + at + 20);
        member.uncompressed_size = le32(zip + at + 24);
        name_length = le16(zip + at + 28);
        if (name_length >= sizeof name || name_length > end - at - 46) break;
        memcpy(name, zip + at + 46, name_length);
        name[name_length] = 0;
        local = le32(zip + at + 42);
        at += 46 + name_length + le16(zip + at + 30) + le16(zip + at + 32);

        if (local > size || size - local < 30 || le32(zip + local) != 0x04034b50) {
            outcome = "no local header";
            status = 1;
        } else if (member.flags & 1) {
            outcome = "encrypted, skipped";
            status = 1;
        } else if ((output = malloc((size_t)member.uncompressed_size + 1)) == NULL) {
            outcome = "out of memory";
            status = 1;
        } else {
            /* The data starts behind the local header's own name and extra field, whose lengths
             * may differ from the central header's; it may run short at the end of the file. */
            data = local + 30 + le16(zip + local + 26) + le16(zip + local + 28);
            if (data > size) data = size;
            code = zex_decode_buffer(decoder, &member, zip + data, size - data, output, member.uncompressed_size,
                                     &result);
            outcome = zex_code_text(code);
            if (code != ZEX_OK) {
                status = 1;
            } else if (argc == 3 && write_member(argv[2], name, output, (size_t)result.bytes_written) != 0) {
                outcome = "cannot be written";
                status = 1;
            }
            free(output);
        }
        printf("%-8s %10lu %10lu %08lx  %-18s  %s\n", method_name((unsigned)member.method),
               (unsigned long)member.compressed_size, (unsigned long)member.uncompressed_size,
               (unsigned long)member.crc32, outcome, name);
    }
    if (i < count) {
        fprintf(stderr, "zexlist: the central directory of %s is damaged\n", argv[1]);
        status = 2;
    }
    zex_decoder_free(decoder);
    free(zip);
    return status;
}
