/* SPDX-License-Identifier: MIT
 * The C library's side of python/bench/clients.py: one member of an archive decoded through
 * libzex's archive reader and its stream, as a C program would, on 1 or more threads at once.
 *
 *   c_reader ARCHIVE MEMBER MODE THREADS REPEATS
 *
 * MODE "whole" reads the member into one buffer of its declared size in one zex_stream_read;
 * "64k" reads it 64 KiB a call into a buffer of the caller's. With THREADS above 1 each thread
 * decodes the same member on a decoder of its own, all at once. Prints the best wall time of
 * REPEATS runs in seconds; every run checks the verdict (the CRC-32 and the size). */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define ZEX_STATIC
#include "zex/zex.h"

enum { PIECE = 64 * 1024, MAX_THREADS = 64 };

static const zex_archive* archive;
static size_t member;
static int whole;

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static void* decode(void* unused) {
    (void)unused;
    zex_entry entry;
    zex_archive_entry(archive, member, &entry);
    zex_decoder* decoder = zex_decoder_new();
    size_t room = whole ? (size_t)entry.uncompressed_size + 1 : PIECE;
    unsigned char* output = malloc(room);
    size_t produced = 0;
    int code = zex_archive_open_member(archive, member, decoder);
    if (code == ZEX_OK) {
        do {
            code = zex_stream_read(decoder, output, room, &produced);
        } while (code == ZEX_MORE);
    }
    if (code != ZEX_OK) {
        fprintf(stderr, "c_reader: %s\n", zex_code_text(code));
        exit(1);
    }
    free(output);
    zex_decoder_free(decoder);
    return NULL;
}

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: c_reader ARCHIVE MEMBER whole|64k THREADS REPEATS\n");
        return 2;
    }
    FILE* file = fopen(argv[1], "rb");
    if (file == NULL) return 1;
    fseek(file, 0, SEEK_END);
    long size = ftell(file);
    fseek(file, 0, SEEK_SET);
    unsigned char* data = malloc((size_t)size);
    if (fread(data, 1, (size_t)size, file) != (size_t)size) return 1;
    fclose(file);
    zex_archive* opened = NULL;
    if (zex_archive_open_memory(data, (size_t)size, ZEX_CP437, &opened) != ZEX_OK ||
        zex_archive_find(opened, argv[2], &member) != ZEX_OK) {
        fprintf(stderr, "c_reader: cannot find %s in %s\n", argv[2], argv[1]);
        return 1;
    }
    archive = opened;
    whole = strcmp(argv[3], "whole") == 0;
    int threads = atoi(argv[4]), repeats = atoi(argv[5]);
    if (threads < 1 || threads > MAX_THREADS) return 2;
    double best = 1e30;
    for (int r = 0; r < repeats; ++r) {
        pthread_t running[MAX_THREADS];
        double start = now();
        for (int t = 0; t < threads; ++t) pthread_create(&running[t], NULL, decode, NULL);
        for (int t = 0; t < threads; ++t) pthread_join(running[t], NULL);
        double wall = now() - start;
        if (wall < best) best = wall;
    }
    printf("%.9f\n", best);
    zex_archive_close(opened);
    free(data);
    return 0;
}
