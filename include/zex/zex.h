/* SPDX-License-Identifier: MIT */
/* libzex: decoders for the legacy ZIP compression methods, and a reader of ZIP archives.
 *
 * Method 0 (Stored), 1 (Shrunk), 2 to 5 (Reduced with compression factor 1 to 4) and 6
 * (Imploded), and since 1.2 method 8 (Deflated, through zlib, in a library built with it), each
 * checked against the member's CRC-32. The decoders read no archive: the caller
 * finds a member's compressed data (after its local header) and its sizes, CRC-32, method and
 * general purpose flags (from the central or local header), and the library turns the data into
 * the member's bytes. Since 1.1 the archive reader below can do the finding.
 *
 * All state lives in a zex_decoder that the caller owns. It is allocated once, holds the 8192-byte
 * window, the decoders' work area and the fast decoders' tables (zex_decoder_size() bytes, about
 * 215 KB), and is reused for every member; nothing is allocated per member. The library has no
 * global state: separate decoders may decode on separate threads at the same time.
 *
 * Compressed bytes are pulled through a read function that lends the library a chunk of the
 * caller's bytes at a time; decoded bytes are pushed through a write function, in chunks of at
 * most ZEX_WINDOW_SIZE bytes. A one-call form decodes a whole member held in memory, and a stream
 * hands out the output on demand.
 *
 * Damaged data never makes the library fail or read or write out of bounds: it decodes what the
 * data says up to where the data ends (bits past the end read as zero), and the CRC-32 judges
 * the result.
 *
 * The header is in five parts: result codes; decoding; streaming; the archive reader; names and
 * versions. Each function says the version that brought it ("since 1.1"); one without a note is
 * of 1.0. Structures the library fills in the caller's memory can grow at their end in a later
 * minor version: the functions since 1.2 take the caller's sizeof, so that the library never
 * writes past an older caller's structure; the 1.0 and 1.1 functions fill them as 1.1 laid them
 * out. */
#ifndef ZEX_ZEX_H
#define ZEX_ZEX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How the functions are exported. On Windows a program that links the DLL sees them imported; one
 * that links the static library defines ZEX_STATIC (the CMake target zex::zex_static does). */
#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(ZEX_STATIC)
#define ZEX_API
#elif defined(ZEX_BUILDING_LIBRARY)
#define ZEX_API __declspec(dllexport)
#else
#define ZEX_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define ZEX_API __attribute__((visibility("default")))
#else
#define ZEX_API
#endif

#define ZEX_VERSION_MAJOR 1
#define ZEX_VERSION_MINOR 2
#define ZEX_VERSION_PATCH 0
#define ZEX_VERSION_STRING "1.2.0"
/* The version as one number, 0xMMmmpp: compare with zex_version_number() at run time. */
#define ZEX_VERSION_NUMBER 0x010200

/* The largest chunk handed to a write function: the size of the decoders' window. */
#define ZEX_WINDOW_SIZE 8192

/* =============================================================================================
 * Result codes.
 *
 * zex_decode and zex_decode_buffer return only the five codes of 1.0 (0 to 4), as in 1.0. Every
 * other call returns the detailed verdict: the same code that zex_decoder_report gives for the
 * decode. */
enum zex_code {
    ZEX_OK = 0,                 /* decoded; the CRC-32 of the output matches the member's */
    ZEX_CRC_MISMATCH = 1,       /* decoded, but the CRC-32 of the output differs */
    ZEX_UNSUPPORTED_METHOD = 2, /* a method other than 0 to 6 (and 8); nothing was read or written */
    ZEX_STOPPED = 3,            /* the write function asked to stop (or the output buffer is full) */
    ZEX_BAD_ARGUMENTS = 4,      /* a null decoder, member or read function; nothing was read or written */
    /* Since 1.1. */
    ZEX_MORE = 5,              /* zex_stream_read: output was produced and more may follow */
    ZEX_TRUNCATED = 6,         /* the compressed data ended before the member's output was whole */
    ZEX_DAMAGED = 7,           /* the data cannot be what the method writes; zex_report.reason says why */
    ZEX_READ_ERROR = 8,        /* the read function reported an error (ZEX_READ_FAILED) */
    ZEX_SIZE_MISMATCH = 9,     /* the CRC-32 matches, but the output's size is not the member's */
    ZEX_LIMIT_REACHED = 10,    /* the decoder's output limit stopped the decode */
    ZEX_VERSION_MISMATCH = 11, /* the header a caller was built with does not fit this library */
    ZEX_NO_MEMORY = 12,        /* memory could not be had */
    /* The archive reader's codes (since 1.1). */
    ZEX_NOT_AN_ARCHIVE = 20, /* no end of central directory record */
    ZEX_BAD_ARCHIVE = 21,    /* a record is damaged or lies outside the archive */
    ZEX_MULTI_DISK = 22,     /* part of a multi-disk set */
    ZEX_NOT_FOUND = 23,      /* no entry of that name or index */
    ZEX_ENCRYPTED = 24,      /* the entry is encrypted; its raw bytes can still be read */
    /* Since 1.2. */
    ZEX_OVERLAPPING_ENTRIES = 25, /* entries' data overlap: refused unless ZEX_OPEN_ALLOW_OVERLAP */
    ZEX_BAD_PASSWORD = 26,        /* the password does not open the encrypted entry; nothing was written */
    ZEX_TOO_DEEP = 27             /* archives nested deeper than ZEX_NESTED_DEPTH_MAX */
};

/* =============================================================================================
 * Decoding: one member at a time, on a decoder the caller owns. */

/* What the caller knows of a member, from its headers. */
typedef struct zex_member {
    int method;                 /* 0 to 6, and 8 (Deflated) since 1.2 */
    unsigned flags;             /* general purpose flags; Implode uses bits 1 (8K window) and 2 (literal tree) */
    uint32_t compressed_size;   /* bytes of compressed data; the library never reads past them */
    uint32_t uncompressed_size; /* Reduce and Implode stop when this many bytes are produced */
    uint32_t crc32;             /* the member's CRC-32, to check the output against */
} zex_member;

/* What a decode produced (the 1.0 forms). */
typedef struct zex_result {
    uint64_t bytes_written; /* bytes the write function accepted (or placed in the output buffer;
                               with a null write function, the bytes decoded) */
    uint32_t crc32;         /* CRC-32 of those bytes */
} zex_result;

/* The full account of a decode (since 1.1). It may grow at its end: pass sizeof(zex_report) to
 * the functions that take its size. */
typedef struct zex_report {
    int code;           /* the detailed verdict: ZEX_OK, ZEX_CRC_MISMATCH, ZEX_TRUNCATED,
                           ZEX_DAMAGED, ZEX_READ_ERROR, ZEX_SIZE_MISMATCH, ZEX_LIMIT_REACHED,
                           ZEX_STOPPED, ...; ZEX_MORE while a stream is still open */
    const char* reason; /* for ZEX_DAMAGED, what the decoder found, else NULL (a static string) */
    uint64_t bytes_out; /* output bytes produced (written, placed, or handed out by zex_stream_read) */
    uint64_t bytes_in;  /* compressed bytes consumed */
    uint32_t crc32;     /* CRC-32 of the bytes_out bytes */
} zex_report;

/* Lends the library the next compressed bytes: sets *data to them and returns their count. The
 * bytes must stay valid and unchanged until the next call of the function or the end of the
 * decode. Return 0 at the end of the data (or on a read error): the library then treats the data
 * as ending there and does not call the function again during this decode. The library reads at
 * most the member's compressed size; a chunk may reach beyond it. */
typedef size_t (*zex_read_fn)(void* context, const unsigned char** data);

/* What a read function returns to report a read error (since 1.1): the decode ends there, and the
 * detailed verdict is ZEX_READ_ERROR. */
#define ZEX_READ_FAILED ((size_t)-1)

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

/* Makes a decoder in memory the caller provides: size bytes (at least zex_decoder_size()),
 * aligned as malloc aligns. Returns the decoder, which lives until the caller reuses the memory
 * (nothing to free), or NULL when the memory is too small or misaligned or the header does not
 * fit the library. Call it as zex_decoder_init(memory, size). Since 1.1. */
ZEX_API zex_decoder* zex_decoder_init_(void* memory, size_t size, unsigned long header_version);
#define zex_decoder_init(memory, size) zex_decoder_init_((memory), (size), ZEX_VERSION_NUMBER)

/* An upper bound on the output of every later decode on this decoder, in bytes; 0 (the
 * default) for none. A decode that would produce more stops at the limit: zex_decode and
 * zex_decode_buffer return ZEX_STOPPED, every other call ZEX_LIMIT_REACHED. It holds in test
 * mode (a null write function) too. Since 1.1. */
ZEX_API void zex_decoder_set_limit(zex_decoder* decoder, uint64_t limit);

/* Decodes one member, pulling its compressed data through read and pushing the output through
 * write. A null write function decodes and checks without writing anything (a test). result
 * (which may be NULL) receives the bytes written and their CRC-32. Returns a code of 1.0:
 * ZEX_OK, ZEX_CRC_MISMATCH (for every fault in the data), ZEX_UNSUPPORTED_METHOD, ZEX_STOPPED or
 * ZEX_BAD_ARGUMENTS; zex_decoder_report tells the detailed verdict. */
ZEX_API int zex_decode(zex_decoder* decoder, const zex_member* member, zex_read_fn read, void* read_context,
                       zex_write_fn write, void* write_context, zex_result* result);

/* Decodes one member whose compressed data lies in memory (input, input_size bytes; reads stop at
 * the smaller of input_size and the compressed size) into output, which has room for
 * output_capacity bytes. When the member produces more than that, the output holds the first
 * output_capacity bytes and the result is ZEX_STOPPED. A null input or output with a size other
 * than 0 is ZEX_BAD_ARGUMENTS. Returns a code of 1.0, as zex_decode does. */
ZEX_API int zex_decode_buffer(zex_decoder* decoder, const zex_member* member, const void* input, size_t input_size,
                              void* output, size_t output_capacity, zex_result* result);

/* zex_decode and zex_decode_buffer with one verdict (since 1.2): the return is the detailed
 * verdict, the code zex_decoder_report gives, and report (which may be NULL) receives the
 * decode's account; report_size is sizeof(zex_report). A report_size smaller than 1.1's
 * zex_report is ZEX_BAD_ARGUMENTS, and nothing is read or written. */
ZEX_API int zex_decode2(zex_decoder* decoder, const zex_member* member, zex_read_fn read, void* read_context,
                        zex_write_fn write, void* write_context, zex_report* report, size_t report_size);
ZEX_API int zex_decode_buffer2(zex_decoder* decoder, const zex_member* member, const void* input, size_t input_size,
                               void* output, size_t output_capacity, zex_report* report, size_t report_size);

/* Fills report with the account of the decoder's last (or current) decode, by any form. Returns
 * report->code. zex_decoder_report (since 1.1) fills the structure as 1.1 laid it out;
 * zex_decoder_report2 (since 1.2) fills report_size bytes, sizeof(zex_report) of the caller's
 * header, and refuses a size smaller than 1.1's with ZEX_BAD_ARGUMENTS. */
ZEX_API int zex_decoder_report(const zex_decoder* decoder, zex_report* report);
ZEX_API int zex_decoder_report2(const zex_decoder* decoder, zex_report* report, size_t report_size);

/* =============================================================================================
 * Streaming (since 1.1): output on demand, in the manner of zlib's inflate(). */

/* Starts a member on the decoder; compressed bytes still come from the read function. Returns
 * ZEX_OK, or ZEX_BAD_ARGUMENTS or ZEX_UNSUPPORTED_METHOD (the stream is then not open). */
ZEX_API int zex_stream_open(zex_decoder* decoder, const zex_member* member, zex_read_fn read, void* read_context);

/* Places up to capacity decoded bytes in output and sets *produced to their count. Returns
 * ZEX_MORE while the member may have more bytes to give (*produced is then capacity, unless
 * capacity is 0); otherwise the member is finished, *produced holds its last bytes (perhaps
 * none), and the return is the verdict, as zex_decoder_report gives it: ZEX_OK when the CRC-32
 * and the size match. Any read size gives the same bytes and the same verdict. After the verdict
 * every call returns it again with *produced 0, until the next open. */
ZEX_API int zex_stream_read(zex_decoder* decoder, void* output, size_t capacity, size_t* produced);

/* =============================================================================================
 * The archive reader (since 1.1): a ZIP archive's central directory, its entries, and their data
 * as a stream on a decoder. The archive is read from memory or through a positioned-read
 * function; nothing is read outside it, and a damaged record is refused with ZEX_BAD_ARCHIVE.
 * An open archive is only read, so several decoders on several threads may stream members of
 * one archive at once (with a read function that allows it).
 *
 * Entries whose data overlap (two entries that share a local header, or one whose data runs into
 * the next entry's) would make a small archive decode the same bytes again and again: an archive
 * with them is refused with ZEX_OVERLAPPING_ENTRIES, by every open function (a fix in 1.2 for
 * the 1.1 ones too), unless the caller asks for them with ZEX_OPEN_ALLOW_OVERLAP. */

typedef struct zex_archive zex_archive;

/* Reads size bytes at offset of the archive into buffer. Returns the count read (less than
 * size only at the archive's end), or ZEX_READ_FAILED. */
typedef size_t (*zex_pread_fn)(void* context, uint64_t offset, void* buffer, size_t size);

/* Code pages for names and comments not flagged UTF-8 (bit 11). */
enum zex_codepage { ZEX_CP437 = 437, ZEX_CP850 = 850, ZEX_CP866 = 866 };

/* One entry of the central directory. The pointers are the archive's and live until it is
 * closed. It may grow at its end: pass sizeof(zex_entry) to zex_archive_entry2. */
typedef struct zex_entry {
    const unsigned char* raw_name; /* the name's bytes as stored */
    size_t raw_name_size;
    const char* name;             /* the name in UTF-8, NUL-terminated */
    const unsigned char* comment; /* the entry's comment as stored */
    size_t comment_size;
    int method;
    unsigned flags; /* general purpose flags */
    uint32_t compressed_size;
    uint32_t uncompressed_size;
    uint32_t crc32;
    unsigned dos_date, dos_time;                /* as stored */
    int year, month, day, hour, minute, second; /* the DOS date and time's fields */
    int host_system;                            /* the upper byte of "version made by": 0 MS-DOS, 3 Unix, ... */
    unsigned version_made_by, version_needed;
    uint32_t external_attributes;
    uint64_t local_header_offset;
    int encrypted;    /* flag bit 0 */
    int is_directory; /* the name ends with '/' (or '\'), or the MS-DOS directory attribute */
} zex_entry;

/* How an archive is opened (since 1.2). size is sizeof(zex_archive_options) of the caller's
 * header, so that the structure can grow; ZEX_ARCHIVE_OPTIONS_INIT gives the defaults. */
typedef struct zex_archive_options {
    size_t size;    /* sizeof(zex_archive_options) */
    int codepage;   /* how names and comments not flagged UTF-8 are read: 0 for ZEX_CP437 */
    unsigned flags; /* ZEX_OPEN_* below; 0 for none */
    /* The password of the archive's encrypted entries (PKWARE's traditional encryption), its bytes
     * as the archiver took them; NULL for none. It is read during the open and need not stay. */
    const void* password;
    size_t password_size;
    /* The most bytes that the archives opened from this one's entries (zex_archive_open_nested), and
     * the ones opened from theirs, may hold together; 0 for ZEX_NESTED_BYTES_DEFAULT. An inner
     * archive's own limit can only lower what its outer archives leave it. */
    uint64_t nested_limit;
} zex_archive_options;
#define ZEX_ARCHIVE_OPTIONS_INIT \
    { sizeof(zex_archive_options), 0, 0u, NULL, 0, 0 }

/* Opens an archive whose entries' data overlap, which is otherwise refused. */
#define ZEX_OPEN_ALLOW_OVERLAP 0x1u
/* Salvage (since 1.2): opens a damaged archive for every member it still holds, each proven by
 * its CRC-32; see "Salvage" below. */
#define ZEX_OPEN_SALVAGE 0x2u
/* With ZEX_OPEN_SALVAGE (since 1.2): a sound archive's members are left for the caller's own
 * decode to prove; see "Salvage" below. Without ZEX_OPEN_SALVAGE it is ZEX_BAD_ARGUMENTS. */
#define ZEX_OPEN_SALVAGE_UNPROVEN 0x4u
/* Every other bit is reserved for a later version and refused with ZEX_BAD_ARGUMENTS. */

/* Opens an archive held in memory (borrowed: it must stay unchanged until zex_archive_close), or
 * one read through read_at, size bytes long. codepage is how names and comments not flagged
 * UTF-8 are read (0 for ZEX_CP437). On success *archive is set and ZEX_OK returned; otherwise
 * ZEX_NOT_AN_ARCHIVE, ZEX_BAD_ARCHIVE, ZEX_MULTI_DISK, ZEX_OVERLAPPING_ENTRIES (since 1.2),
 * ZEX_READ_ERROR, ZEX_NO_MEMORY or ZEX_BAD_ARGUMENTS. Since 1.1. */
ZEX_API int zex_archive_open_memory(const void* data, size_t size, int codepage, zex_archive** archive);
ZEX_API int zex_archive_open_reader(zex_pread_fn read_at, void* context, uint64_t size, int codepage,
                                    zex_archive** archive);

/* The same with options (since 1.2): NULL for the defaults. Options whose size is smaller than
 * 1.2's, with bytes past this library's fields that are not zero, with an unknown code page or
 * with a reserved flag are ZEX_BAD_ARGUMENTS. */
ZEX_API int zex_archive_open_memory2(const void* data, size_t size, const zex_archive_options* options,
                                     zex_archive** archive);
ZEX_API int zex_archive_open_reader2(zex_pread_fn read_at, void* context, uint64_t size,
                                     const zex_archive_options* options, zex_archive** archive);

/* Releases an archive; NULL is accepted. Since 1.1. */
ZEX_API void zex_archive_close(zex_archive* archive);

/* The number of entries. Since 1.1. */
ZEX_API size_t zex_archive_count(const zex_archive* archive);

/* Fills *entry with entry index: ZEX_OK, or ZEX_NOT_FOUND past the last. zex_archive_entry (since
 * 1.1) fills the structure as 1.1 laid it out; zex_archive_entry2 (since 1.2) fills entry_size
 * bytes, sizeof(zex_entry) of the caller's header, and refuses a size smaller than 1.1's with
 * ZEX_BAD_ARGUMENTS. */
ZEX_API int zex_archive_entry(const zex_archive* archive, size_t index, zex_entry* entry);
ZEX_API int zex_archive_entry2(const zex_archive* archive, size_t index, zex_entry* entry, size_t entry_size);

/* The index of the first entry named name (UTF-8, compared byte for byte): ZEX_OK or
 * ZEX_NOT_FOUND. Since 1.1. */
ZEX_API int zex_archive_find(const zex_archive* archive, const char* name, size_t* index);

/* The archive's comment as stored, and its size. Since 1.1. */
ZEX_API const unsigned char* zex_archive_comment(const zex_archive* archive, size_t* size);

/* Opens entry index's data as a stream on decoder (read with zex_stream_read), after checking
 * its local header: decoded and checked for methods 0 to 6 and 8, else ZEX_UNSUPPORTED_METHOD; an
 * encrypted entry is ZEX_ENCRYPTED. zex_archive_open_raw gives the entry's compressed bytes
 * as they are stored, for any method (the verdict is then ZEX_OK when all compressed_size bytes
 * were there, ZEX_TRUNCATED otherwise). Since 1.1. */
ZEX_API int zex_archive_open_member(const zex_archive* archive, size_t index, zex_decoder* decoder);
ZEX_API int zex_archive_open_raw(const zex_archive* archive, size_t index, zex_decoder* decoder);

/* How one entry is opened (since 1.2). size is sizeof(zex_member_options) of the caller's header;
 * ZEX_MEMBER_OPTIONS_INIT gives the defaults. */
typedef struct zex_member_options {
    size_t size;          /* sizeof(zex_member_options) */
    const void* password; /* the entry's password, used instead of the archive's; NULL for the archive's */
    size_t password_size;
    unsigned flags; /* reserved: 0 */
} zex_member_options;
#define ZEX_MEMBER_OPTIONS_INIT \
    { sizeof(zex_member_options), NULL, 0, 0u }

/* zex_archive_open_member with options (since 1.2; NULL for the defaults). An encrypted entry
 * (PKWARE's traditional encryption) is deciphered with the options' password, else with the
 * archive's (zex_archive_options), as the stream is read: its 12-byte header first, whose last
 * byte must be the high byte of the entry's CRC-32 (or of its local header's DOS time, for an
 * entry with flag bit 3), else the open fails with ZEX_BAD_PASSWORD and nothing is read from the
 * stream. A wrong password passes that check once in 256 times; the data then deciphers to noise,
 * which the verdict tells (ZEX_CRC_MISMATCH, ZEX_DAMAGED, ...). Without any password an
 * encrypted entry is ZEX_ENCRYPTED, as for zex_archive_open_member. An entry whose compressed
 * size cannot hold the header is ZEX_BAD_ARCHIVE; one whose data the archive cuts inside the
 * header is ZEX_TRUNCATED. Options smaller than 1.2's, with unknown bytes set or with a reserved
 * flag are ZEX_BAD_ARGUMENTS. */
ZEX_API int zex_archive_open_member2(const zex_archive* archive, size_t index, zex_decoder* decoder,
                                     const zex_member_options* options);

/* Archives inside archives (since 1.2). An archive's directory lies at its end, so an inner
 * archive is read whole first: zex_archive_open_nested decodes entry index of archive on decoder
 * (as zex_archive_open_member2 does, with member_options), holds the bytes in memory the inner
 * archive owns, and opens them with options as zex_archive_open_memory2 does. The inner archive
 * lives until zex_archive_close, and may outlive archive. On success *inner is set and ZEX_OK
 * returned. An entry whose decode is not ZEX_OK is not opened: the return is its verdict
 * (ZEX_CRC_MISMATCH, ZEX_TRUNCATED, ZEX_BAD_PASSWORD, ...), or the open's (ZEX_NOT_AN_ARCHIVE, ...).
 *
 * The bounds end any nesting, an archive that holds itself among them: an archive opened from
 * memory or a read function lies at depth 0, and one opened from an entry of an archive at depth d
 * at depth d + 1; an entry of an archive at depth ZEX_NESTED_DEPTH_MAX is not opened
 * (ZEX_TOO_DEEP). The bytes held by an archive and all the inner archives opened along its chain
 * count against the outermost archive's nested_limit (ZEX_NESTED_BYTES_DEFAULT when 0): an entry
 * whose size, declared or decoded, would pass what is left is not opened (ZEX_LIMIT_REACHED),
 * and its decode stops at that point. The decoder's own limit holds as well. */
#define ZEX_NESTED_DEPTH_MAX 8
#define ZEX_NESTED_BYTES_DEFAULT ((uint64_t)256 << 20)
ZEX_API int zex_archive_open_nested(const zex_archive* archive, size_t index, zex_decoder* decoder,
                                    const zex_member_options* member_options, const zex_archive_options* options,
                                    zex_archive** inner);

/* =============================================================================================
 * Salvage (since 1.2): the members a damaged archive still holds.
 *
 * An archive opened with ZEX_OPEN_SALVAGE is first read as usual; when that succeeds and every
 * entry's data is found behind its local header and decodes to its CRC-32 and size, the archive
 * is sound and is exactly the archive a plain open gives, every entry ZEX_SALVAGE_RECOVERED.
 * Otherwise the reader walks the archive's bytes for local headers, whatever its end record and
 * central directory say: a local header counts when its version, method, name and sizes are
 * plausible and its data decodes to the CRC-32 and size it claims (so a signature that only
 * happens to lie inside compressed data is passed over, and so is any candidate inside a member
 * already proven). The central headers that survive, found by their signature wherever they lie,
 * give a member its comment, attributes and, when flag bit 3 zeroed them in the local header, its
 * CRC-32 and sizes; without them a member with flag bit 3 ends at the data descriptor whose
 * compressed size and CRC-32 its data meets.
 *
 * A member whose data does not decode to its CRC-32 is tried for the damage of a text-mode
 * transfer. Received in text mode, an archive lost the CR of every CR LF and the NUL of every CR
 * NUL: up to two such bytes are put back in a local header's fixed part (a length of 13 is the
 * bytes CR NUL), and up to 64 in the member's data, at its LF and CR bytes (the first
 * ZEX_SALVAGE_MAX_REPAIRS of their offsets are named), within 4096 trials a member, half of the
 * work the archive's bound still leaves, and, for the whole archive, as much decoding as reads
 * 64 MiB and 32 times the archive's size; a CR added before an LF or a NUL after a CR is taken
 * out the same way. The changes are found in the order of their offsets, each first where the
 * decode without it met damage. Sent in text mode, an archive gained a CR before every LF and a NUL after every CR: an
 * archive whose every CR is followed by an LF or a NUL is walked a second time with all of them
 * taken out, and the walk that proves more members is kept. A repair counts only when the
 * CRC-32 and both sizes hold. The search is bounded; when its bound stops it first, the member's
 * reason and search_gave_up say so.
 *
 * A member cut short by the archive's end, or whose data holds a run of 32 zeroed bytes, is
 * decoded up to there, and the output that does not depend on the bytes past that point is
 * offered as a partial member (unless a record's signature inside its data shows that bytes went
 * missing before it): no CRC-32 can prove a prefix.
 *
 * A central header counts as read in line when its record ends where the next record (or the
 * archive) begins; one that is not is tried with up to three bytes put back in its fixed part, as
 * a text-mode transfer takes them out. One that stays out of line is trusted only where a member
 * found has its name; otherwise it is left out and counted (zex_archive_salvage_summary).
 *
 * The archive's entries are then the members found, in the order of their offsets, and after them
 * the central entries whose member was not found. Entries and streams work as for any archive: a
 * repaired member's stream gives the repaired member (its compressed bytes, repaired, are kept in
 * memory the archive owns; an archive read through a read function is read into memory whole). A
 * partial member's stream gives its good prefix first and then what the decoder makes of the
 * rest; its verdict is never ZEX_OK. A lost member that has no data cannot be opened
 * (ZEX_BAD_ARCHIVE). A salvaged entry's compressed size is that of the bytes at hand, and its
 * local_header_offset is where its local header was found in the damaged archive (UINT64_MAX for
 * none). At most 65535 entries are kept, as many as an end record can count.
 *
 * Salvage decodes every member once at open, and the repair search several times; it never fails
 * for damage (only ZEX_NO_MEMORY, ZEX_READ_ERROR and ZEX_BAD_ARGUMENTS), and an archive in which
 * nothing is found has no entries.
 *
 * A caller that decodes every member anyway (to write it out) need not have a sound archive's
 * members decoded twice. With ZEX_OPEN_SALVAGE_UNPROVEN beside ZEX_OPEN_SALVAGE, an archive that
 * opens as usual, whose members' local headers are found and whose entries account for all its
 * bytes (the members back to back from its start, the central directory right after the last),
 * is opened as the sound archive is without a member decoded: its entries are those of a plain
 * open, each ZEX_SALVAGE_RECOVERED (or ZEX_SALVAGE_UNCHECKED, as above) with the CRC-32 and size
 * its headers claim as output_crc32 and good_size, and the summary's unproven is 1. Those
 * verdicts hold only once the caller has read every recovered entry's stream whole and each
 * ended ZEX_OK. When one does not, the archive is not sound: opened again with ZEX_OPEN_SALVAGE
 * alone, it is walked as above, and what the caller made of the unproven entries is to be
 * dropped. Any other archive is salvaged as without the flag, and its summary's unproven is 0. */

/* A member's verdict. */
enum zex_salvage_verdict {
    ZEX_SALVAGE_RECOVERED = 1, /* sound as found: CRC-32 and sizes hold */
    ZEX_SALVAGE_REPAIRED = 2,  /* sound once repair_count bytes were put back or taken out */
    ZEX_SALVAGE_PARTIAL = 3,   /* its first good_size bytes are offered; the rest is lost */
    ZEX_SALVAGE_LOST = 4,      /* nothing of it can be offered; reason says why */
    ZEX_SALVAGE_UNCHECKED = 5  /* found whole, but not provable here: encrypted, or a method not decoded */
};

/* Kinds of repair, or-ed in zex_salvage_info.repair_kind. */
#define ZEX_REPAIR_CR_RESTORED 0x1  /* a CR put back before the LF at some of the offsets */
#define ZEX_REPAIR_NUL_RESTORED 0x2 /* a NUL put back after the CR at some of the offsets */
#define ZEX_REPAIR_CR_REMOVED 0x4   /* the CR at some of the offsets, before an LF, taken out */
#define ZEX_REPAIR_NUL_REMOVED 0x8  /* the NUL at some of the offsets, after a CR, taken out */
#define ZEX_SALVAGE_MAX_REPAIRS 8

/* One member's verdict and its evidence. It may grow at its end: pass sizeof(zex_salvage_info). */
typedef struct zex_salvage_info {
    int verdict;            /* ZEX_SALVAGE_* */
    const char* reason;     /* what was found wrong (a static string), NULL for a sound member */
    uint64_t header_offset; /* where its local header lies in the damaged archive; UINT64_MAX for none */
    uint64_t data_offset;   /* where its compressed data starts; UINT64_MAX for none */
    int has_central;        /* a central header of the member was found */
    int method;
    uint32_t crc32;           /* the CRC-32 the member's headers give */
    uint32_t compressed_size; /* the sizes they give */
    uint32_t uncompressed_size;
    uint32_t compressed_found; /* compressed bytes at hand (after a repair, the repaired count) */
    uint32_t output_crc32;     /* CRC-32 of the decoded output (equal to crc32 when proven) */
    uint64_t good_size;        /* output bytes that are good: the whole member when recovered or
                                  repaired, the prefix when partial, 0 when lost */
    int repair_kind;           /* ZEX_REPAIR_*, 0 for none */
    size_t repair_count;       /* bytes put back or taken out */
    uint64_t repair_offsets[ZEX_SALVAGE_MAX_REPAIRS]; /* the offsets in the damaged archive of the first
                                                         ZEX_SALVAGE_MAX_REPAIRS of them */
    int search_gave_up;                               /* the repair search's bound stopped it before it was done */
} zex_salvage_info;

/* Fills info (info_size is sizeof(zex_salvage_info)) with entry index's verdict: ZEX_OK;
 * ZEX_NOT_FOUND past the last entry, or for an archive not opened with ZEX_OPEN_SALVAGE;
 * ZEX_BAD_ARGUMENTS for a null archive or info, or a size smaller than 1.2's. */
ZEX_API int zex_archive_salvage_info(const zex_archive* archive, size_t index, zex_salvage_info* info,
                                     size_t info_size);

/* What salvage found of the archive as a whole. It may grow at its end: pass
 * sizeof(zex_salvage_summary). */
typedef struct zex_salvage_summary {
    size_t unreadable_centrals; /* central headers found that could not be read in line (their record
                                   does not end where the next begins, even with text-mode damage
                                   undone in their fixed part) and name no member found: left out
                                   of the entries, as any name read from them may be made of their
                                   neighbours' bytes */
    int unproven;               /* 1: opened with ZEX_OPEN_SALVAGE_UNPROVEN as a sound archive whose
                                   members are yet to be proven by the caller's decode; else 0 */
} zex_salvage_summary;

/* Fills summary (summary_size is sizeof(zex_salvage_summary)): ZEX_OK; ZEX_NOT_FOUND for an archive
 * not opened with ZEX_OPEN_SALVAGE; ZEX_BAD_ARGUMENTS for a null archive or summary, or a size
 * smaller than 1.2's. */
ZEX_API int zex_archive_salvage_summary(const zex_archive* archive, zex_salvage_summary* summary, size_t summary_size);

/* =============================================================================================
 * Names and versions. Every client takes its words from here, so that the same member shows the
 * same name everywhere. */

/* The library's version, as "major.minor.patch". */
ZEX_API const char* zex_version(void);

/* The library's version as a number, ZEX_VERSION_NUMBER of the header it was built with. Since
 * 1.1. */
ZEX_API unsigned long zex_version_number(void);

/* ZEX_OK when a caller built with the header of version header_version can use this library (the
 * same major version, and a minor version no newer than the library's), else
 * ZEX_VERSION_MISMATCH. Call it as zex_check_version(), which passes the header's version. Since
 * 1.1. */
ZEX_API int zex_check_version_(unsigned long header_version);
#define zex_check_version() zex_check_version_(ZEX_VERSION_NUMBER)

/* A short English description of a result code; "unknown result code" for a number that is
 * none. */
ZEX_API const char* zex_code_text(int code);

/* The name of a result code as this header spells it ("ZEX_OK", "ZEX_CRC_MISMATCH", ...); NULL
 * for a number that is none. Since 1.2. */
ZEX_API const char* zex_code_name(int code);

/* The usual name of ZIP compression method number method: "Stored", "Shrunk", "Reduced1" to
 * "Reduced4" (2 to 5), "Imploded", "Tokenized", "Deflated", "Deflate64", "TERSE-old" (10),
 * "BZip2" (12), "LZMA" (14), "TERSE" (18), "LZ77" (19), "Zstandard" (93), "MP3", "XZ", "JPEG",
 * "WavPack", "PPMd" and "AES" (94 to 99); NULL for a number without a name, which a client shows
 * as "method N". The library decodes methods 0 to 6, and 8 when built with zlib. Since 1.2. */
ZEX_API const char* zex_method_name(int method);

/* The code page of a name, or 0 when it names none. One grammar for every client: the case is
 * ignored; an optional prefix "cp" or "ibm", which may be followed by one "-" or "_"; then the
 * number 437, 850 or 866; nothing else, no spaces. So "cp437", "IBM-850", "Cp_866" and "437" are
 * names; " 437", "cp 437", "-437", "cp0437" and "cp1252" are not. Since 1.1; the "-" and "_"
 * since 1.2. */
ZEX_API int zex_codepage_by_name(const char* name);

/* The name of a code page: "cp437", "cp850" or "cp866"; NULL for any other number. Since 1.2. */
ZEX_API const char* zex_codepage_name(int codepage);

/* The ZIP CRC-32 of size bytes at data, continued from crc, in zlib's convention: start with 0,
 * and pass each result back with the next bytes. A null data returns crc. Since 1.2. */
ZEX_API uint32_t zex_crc32(uint32_t crc, const void* data, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* ZEX_ZEX_H */
