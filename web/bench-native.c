/* SPDX-License-Identifier: MIT */
/* Decode speed of the native library on the path the npm package takes: the archive read by the
 * archive reader through a positioned-read function that copies from memory (as the package's
 * copies from the JavaScript side), every member streamed through zex_stream_read 64 KB at a time,
 * best of N runs, in output MB per second. It sits beside bench-speed.mjs, which times the same
 * path in WebAssembly under node.
 *   cc -O2 -o bench-native web/bench-native.c -Iinclude build/libzex.a -lstdc++
 *   ./bench-native ARCHIVE [RUNS] */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "zex/zex.h"

typedef struct memory_source {
    const unsigned char* data;
    size_t size;
} memory_source;

/* Copies up to size bytes at offset out of the archive in memory. */
static size_t read_at(void* context, uint64_t offset, void* buffer, size_t size) {
    const memory_source* source = context;
    if (offset > source->size) return ZEX_READ_FAILED;
    size_t left = source->size - (size_t)offset;
    size_t count = size < left ? size : left;
    memcpy(buffer, source->data + offset, count);
    return count;
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: bench-native ARCHIVE [RUNS]\n");
        return 2;
    }
    int runs = argc > 2 ? atoi(argv[2]) : 10;
    FILE* f = fopen(argv[1], "rb");
    if (f == NULL) return perror(argv[1]), 2;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    unsigned char* data = malloc((size_t)size);
    if (data == NULL || fread(data, 1, (size_t)size, f) != (size_t)size) return fprintf(stderr, "cannot read\n"), 2;
    fclose(f);

    memory_source source = {data, (size_t)size};
    static unsigned char chunk[65536];
    zex_decoder* decoder = zex_decoder_new();
    double best = 1e9;
    unsigned long long total = 0;
    for (int run = 0; run < runs; run++) {
        double start = now();
        zex_archive* archive;
        int code = zex_archive_open_reader(read_at, &source, (uint64_t)size, 0, &archive);
        if (code != ZEX_OK) return fprintf(stderr, "%s\n", zex_code_text(code)), 1;
        total = 0;
        for (size_t i = 0; i < zex_archive_count(archive); i++) {
            if (zex_archive_open_member(archive, i, decoder) != ZEX_OK) continue;
            size_t produced;
            do {
                code = zex_stream_read(decoder, chunk, sizeof chunk, &produced);
                total += produced;
            } while (code == ZEX_MORE);
            if (code != ZEX_OK) return fprintf(stderr, "member %zu: %s\n", i, zex_code_text(code)), 1;
        }
        zex_archive_close(archive);
        double seconds = now() - start;
        if (seconds < best) best = seconds;
    }
    printf("%s: %llu bytes in %.3f ms, %.1f MB/s (best of %d)\n", argv[1], total, best * 1000,
           (double)total / best / 1e6, runs);
    zex_decoder_free(decoder);
    free(data);
    return 0;
}
