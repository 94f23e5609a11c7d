// SPDX-License-Identifier: MIT
/* libzex: decoders for the legacy ZIP compression methods.
 *
 * Method 0 (Stored), 1 (Shrunk), 2 to 5 (Reduced with compression factor 1 to 4) and 6
 * (Imploded), each checked against the member's CRC-32. The library reads no archive: the caller
 * finds a member's compressed data (after its local header) and its sizes, CRC-32, method and
 * general purpose flags (from the central or local header), and the library turns the data into
 * the member's bytes.
 *
 * All state lives in a zex_decoder that the caller owns. It is allocated once, holds the 8192-byte
 * window, the decoders' work area and the fast decoders' tables (zex_decoder_size() bytes, about
 * 180 KB), and is reused for every member; nothing is allocated per member. The library has no
 * global state: separate decoders may decode on separate threads at the same time.
 *
 * Compressed bytes are pulled through a read function that lends the library a chunk of the
 * caller's bytes at a time; decoded bytes are pushed through a write function, in chunks of at
 * most ZEX_WINDOW_SIZE bytes. A one-call form decodes a whole member held in memory.
 *
 * Damaged data never makes the library fail or read or write out of bounds: it decodes what the
 * data says up to where the data ends (bits past the end read as zero), and the CRC-32 judges
 * the result. */
#ifndef ZEX_ZEX_H
#define ZEX_ZEX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZEX_API __attribute__((visibility("default")))
#else
#define ZEX_API
#endif

#define ZEX_VERSION_MAJOR 1
#define ZEX_VERSION_MINOR 0
#define ZEX_VERSION_PATCH 0
#define ZEX_VERSION_STRING "1.0.0"

/* The largest chunk handed to a write function: the size of the decoders' window. */
#define ZEX_WINDOW_SIZE 8192

/* Result codes of zex_decode and zex_decode_buffer. */
enum zex_code {
    ZEX_OK = 0,                 /* decoded; the CRC-32 of the output matches the member's */
    ZEX_CRC_MISMATCH = 1,       /* decoded, but the CRC-32 of the output differs */
    ZEX_UNSUPPORTED_METHOD = 2, /* a method other than 0 to 6; nothing was read or written */
    ZEX_STOPPED = 3,            /* the write function asked to stop (or the output buffer is full) */
    ZEX_BAD_ARGUMENTS = 4       /* a null decoder, member or read function; nothing was read or written */
};

/* What the caller knows of a member, from its headers. */
typedef struct zex_member {
    int method;                 /* 0 to 6 */
    unsigned flags;             /* general purpose flags; Implode uses bits 1 (8K window) and 2 (literal tree) */
    uint32_t compressed_size;   /* bytes of compressed data; the library never reads past them */
    uint32_t uncompressed_size; /* Reduce and Implode stop when this many bytes are produced */
    uint32_t crc32;             /* the member's CRC-32, to check the output against */
} zex_member;

/* What a decode produced. */
typedef struct zex_result {
    uint64_t bytes_written; /* bytes the write function accepted (or placed in the output buffer;
                               with a null write function, the bytes decoded) */
    uint32_t crc32;         /* CRC-32 of those bytes */
} zex_result;

/* Lends the library the next compressed bytes: sets *data to them and returns their count. The
 * bytes must stay valid and unchanged until the next call of the function or the end of the
 * decode. Return 0 at the end of the data (or on a read error): the library then treats the data
 * as ending there and does not call the function again during this decode. The library reads at
 * most the member's compressed size; a chunk may reach beyond it. */
typedef size_t (*zex_read_fn)(void* context, const unsigned char** data);

/* Takes the next size decoded bytes (1 to ZEX_WINDOW_SIZE). Return 0 to go on, anything else to
 * stop the decode, which then ends with ZEX_STOPPED; the refused chunk is not counted. */
typedef int (*zex_write_fn)(void* context, const unsigned char* data, size_t size);

typedef struct zex_decoder zex_decoder;

/* The size of a zex_decoder in bytes. */
ZEX_API size_t zex_decoder_size(void);

/* Allocates a decoder; NULL when the memory cannot be had. */
ZEX_API zex_decoder* zex_decoder_new(void);

/* Releases a decoder from zex_decoder_new; NULL is accepted. */
ZEX_API void zex_decoder_free(zex_decoder* decoder);

/* Decodes one member, pulling its compressed data through read and pushing the output through
 * write. A null write function decodes and checks without writing anything (a test). result
 * (which may be NULL) receives the bytes written and their CRC-32. */
ZEX_API int zex_decode(zex_decoder* decoder, const zex_member* member, zex_read_fn read, void* read_context,
                       zex_write_fn write, void* write_context, zex_result* result);

/* Decodes one member whose compressed data lies in memory (input, input_size bytes; reads stop at
 * the smaller of input_size and the compressed size) into output, which has room for
 * output_capacity bytes. When the member produces more than that, the output holds the first
 * output_capacity bytes and the result is ZEX_STOPPED. A null input or output with a size other
 * than 0 is ZEX_BAD_ARGUMENTS. */
ZEX_API int zex_decode_buffer(zex_decoder* decoder, const zex_member* member, const void* input, size_t input_size,
                              void* output, size_t output_capacity, zex_result* result);

/* A short English description of a result code. */
ZEX_API const char* zex_code_text(int code);

/* The library's version, as "major.minor.patch". */
ZEX_API const char* zex_version(void);

#ifdef __cplusplus
}
#endif

#endif /* ZEX_ZEX_H */
