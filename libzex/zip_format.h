#pragma once
// SPDX-License-Identifier: MIT
// The ZIP format, once: the records' signatures, fixed sizes and field offsets, their fields
// decoded from the little-endian bytes, the flag bits, the host-system codes, the version-needed
// field, the MS-DOS packed date and time, and the names of the compression methods. Every reader
// in the tree (the program's, the library's, the test tools and the fuzzers) takes the format
// from here; what each reader does with a field (which copy it trusts, which hosts it tells
// apart) is its own policy and stays with it.
//
// The records, offsets from the first byte of the signature, all fields little-endian:
//
//   end of central directory, 22 bytes + comment, within the archive's last 22 + 65535 bytes
//      0 "PK\5\6"   4 this disk   6 disk of the directory's start   8 entries on this disk
//     10 entries in all   12 directory size   16 directory offset   20 comment length   22 comment
//   central directory file header, 46 bytes + name + extra field + comment, back to back
//      0 "PK\1\2"   4 version made by (high byte: host system)   6 version needed   8 flags
//     10 method   12 time   14 date   16 CRC-32   20 compressed size   24 uncompressed size
//     28 name length   30 extra length   32 comment length   34 disk   36 internal attributes
//     38 external attributes   42 local header offset   46 name, extra field, comment
//   local file header, 30 bytes + name + extra field, then the member's compressed data
//      0 "PK\3\4"   4 version needed   6 flags   8 method   10 time   12 date   14 CRC-32
//     18 compressed size   22 uncompressed size   26 name length   28 extra length   30 name ...
//   data descriptor, behind the compressed data when flag bit 3 is set: the CRC-32 and the two
//   sizes, 12 bytes, or 16 with the signature "PK\7\x8" that most writers put in front
//      0 "PK\7\x8"   4 CRC-32   8 compressed size   12 uncompressed size

#include <cstdint>

#include "libzex/byte_order.h"

namespace zex {

// ---- Signatures: "PK" and two bytes that name the record, read as one little-endian word.

constexpr unsigned ZIP_SIGNATURE_SIZE = 4;
constexpr uint32_t END_RECORD_SIGNATURE = 0x06054b50;       // "PK\5\6"
constexpr uint32_t CENTRAL_HEADER_SIGNATURE = 0x02014b50;   // "PK\1\2"
constexpr uint32_t LOCAL_HEADER_SIGNATURE = 0x04034b50;     // "PK\3\4"
constexpr uint32_t DATA_DESCRIPTOR_SIGNATURE = 0x08074b50;  // "PK\7\x8"

// A signature matches only when all four bytes are equal.
inline bool hasSignature(const uint8_t* bytes, uint32_t signature) { return loadLittle32(bytes) == signature; }

// ---- Fixed sizes, signature included.

constexpr unsigned END_RECORD_SIZE = 22;
constexpr unsigned CENTRAL_HEADER_SIZE = 46;
constexpr unsigned LOCAL_HEADER_SIZE = 30;
constexpr unsigned DATA_DESCRIPTOR_SIZE = 16;  // 12 without its signature
// The comment length is 16 bits, so the end record lies within the archive's last 65557 bytes.
constexpr unsigned END_COMMENT_LIMIT = 65535;
constexpr unsigned END_SEARCH_WINDOW = END_RECORD_SIZE + END_COMMENT_LIMIT;

// ---- Field offsets from the signature's first byte.

constexpr unsigned END_THIS_DISK = 4;
constexpr unsigned END_DIRECTORY_DISK = 6;
constexpr unsigned END_ENTRIES_ON_DISK = 8;
constexpr unsigned END_TOTAL_ENTRIES = 10;
constexpr unsigned END_DIRECTORY_SIZE = 12;
constexpr unsigned END_DIRECTORY_OFFSET = 16;
constexpr unsigned END_COMMENT_LENGTH = 20;

constexpr unsigned CENTRAL_VERSION_MADE_BY = 4;  // low byte the software's version, high byte the host
constexpr unsigned CENTRAL_VERSION_NEEDED = 6;
constexpr unsigned CENTRAL_FLAGS = 8;
constexpr unsigned CENTRAL_METHOD = 10;
constexpr unsigned CENTRAL_TIME = 12;
constexpr unsigned CENTRAL_DATE = 14;
constexpr unsigned CENTRAL_CRC32 = 16;
constexpr unsigned CENTRAL_COMPRESSED_SIZE = 20;
constexpr unsigned CENTRAL_UNCOMPRESSED_SIZE = 24;
constexpr unsigned CENTRAL_NAME_LENGTH = 28;
constexpr unsigned CENTRAL_EXTRA_LENGTH = 30;
constexpr unsigned CENTRAL_COMMENT_LENGTH = 32;
constexpr unsigned CENTRAL_DISK_START = 34;
constexpr unsigned CENTRAL_INTERNAL_ATTRIBUTES = 36;
constexpr unsigned CENTRAL_EXTERNAL_ATTRIBUTES = 38;
constexpr unsigned CENTRAL_LOCAL_HEADER_OFFSET = 42;

constexpr unsigned LOCAL_VERSION_NEEDED = 4;
constexpr unsigned LOCAL_FLAGS = 6;
constexpr unsigned LOCAL_METHOD = 8;
constexpr unsigned LOCAL_TIME = 10;
constexpr unsigned LOCAL_DATE = 12;
constexpr unsigned LOCAL_CRC32 = 14;
constexpr unsigned LOCAL_COMPRESSED_SIZE = 18;
constexpr unsigned LOCAL_UNCOMPRESSED_SIZE = 22;
constexpr unsigned LOCAL_NAME_LENGTH = 26;
constexpr unsigned LOCAL_EXTRA_LENGTH = 28;

constexpr unsigned DESCRIPTOR_CRC32 = 4;
constexpr unsigned DESCRIPTOR_COMPRESSED_SIZE = 8;
constexpr unsigned DESCRIPTOR_UNCOMPRESSED_SIZE = 12;

// ---- The general purpose bit flag.

constexpr uint16_t FLAG_ENCRYPTED = 0x0001;
constexpr uint16_t FLAG_IMPLODE_8K_WINDOW = 0x0002;     // method 6: a window of 8192 bytes, not 4096
constexpr uint16_t FLAG_IMPLODE_LITERAL_TREE = 0x0004;  // method 6: literals coded by a tree of their own
constexpr uint16_t FLAG_DATA_DESCRIPTOR = 0x0008;       // CRC-32 and sizes follow the data
constexpr uint16_t FLAG_UTF8 = 0x0800;                  // name and comment are UTF-8, not a code page

// ---- Host systems: the high byte of "version made by", which says how to read the external
// attributes and the name.

// The codes 0 to 9 are read alike by every writer; from 10 on, the published note's list and the
// list most writers follow part ways, and the names here are those of the writers, whose archives
// are the ones met (an NTFS archive says 11, not the note's 10).
constexpr uint8_t HOST_MSDOS = 0;      // MS-DOS and OS/2 FAT: DOS attributes in the low byte
constexpr uint8_t HOST_AMIGA = 1;      // Amiga
constexpr uint8_t HOST_VMS = 2;        // VAX/VMS (OpenVMS)
constexpr uint8_t HOST_UNIX = 3;       // Unix: the file's mode in the upper 16 bits of the attributes
constexpr uint8_t HOST_VM_CMS = 4;     // VM/CMS
constexpr uint8_t HOST_ATARI_ST = 5;   // Atari ST
constexpr uint8_t HOST_OS2_HPFS = 6;   // OS/2 HPFS: DOS attributes in the low byte
constexpr uint8_t HOST_MACINTOSH = 7;  // Macintosh
constexpr uint8_t HOST_Z_SYSTEM = 8;   // Z-System
constexpr uint8_t HOST_CPM = 9;        // CP/M
constexpr uint8_t HOST_TOPS20 = 10;    // TOPS-20 (the note: Windows NTFS)
constexpr uint8_t HOST_NTFS = 11;      // Windows NTFS: DOS attributes in the low byte (the note: MVS)
constexpr uint8_t HOST_QDOS = 12;      // SMS/QDOS (the note: VSE)
constexpr uint8_t HOST_ACORN = 13;     // Acorn RISC OS
constexpr uint8_t HOST_VFAT = 14;      // Windows VFAT: DOS attributes in the low byte
constexpr uint8_t HOST_MVS = 15;       // MVS (OS/390, z/OS)
constexpr uint8_t HOST_BEOS = 16;      // BeOS
constexpr uint8_t HOST_TANDEM = 17;    // Tandem NSK
constexpr uint8_t HOST_OS400 = 18;     // OS/400 (THEOS in some writers)
constexpr uint8_t HOST_OSX = 19;       // OS X (Darwin): attributes as for Unix

// The DOS attribute bits in the low byte of the external attributes, for the hosts that keep them.
constexpr uint32_t DOS_READ_ONLY = 0x01;
constexpr uint32_t DOS_DIRECTORY = 0x10;

inline uint8_t hostSystemOf(uint16_t versionMadeBy) { return static_cast<uint8_t>(versionMadeBy >> 8); }

// ---- Version needed to extract: the low byte is the version of the format times ten (10 is
// 1.0, 11 is 1.1, 20 is 2.0); the high byte, where a writer sets it, repeats a host code.

constexpr unsigned VERSION_1_1 = 11;  // the last version whose methods are 0 to 6 and nothing newer
inline unsigned versionNeededSpec(uint16_t versionNeeded) { return versionNeeded & 0xFFu; }

// ---- The MS-DOS packed date and time: the date (year - 1980) << 9 | month << 5 | day, the time
// hour << 11 | minute << 5 | second / 2. The fields come out as stored, even where they make no
// calendar sense (month 0, day 0, hour 31).

struct DosDateTime {
    int year;    // 1980 to 2107
    int month;   // 1 to 12 when valid, 0 to 15 as stored
    int day;     // 1 to 31 when valid, 0 as stored
    int hour;    // 0 to 23 when valid, to 31 as stored
    int minute;  // 0 to 59 when valid, to 63 as stored
    int second;  // even, 0 to 58 when valid, to 62 as stored
};

inline DosDateTime decodeDosDateTime(uint16_t dosDate, uint16_t dosTime) {
    return DosDateTime{1980 + (dosDate >> 9), (dosDate >> 5) & 15, dosDate & 31,
                       dosTime >> 11,         (dosTime >> 5) & 63, (dosTime & 31) * 2};
}

// ---- The records' fields, decoded from the bytes of a whole record (signature included; the
// signature itself is not checked here).

struct ZipEndFields {
    uint16_t thisDisk;
    uint16_t directoryDisk;
    uint16_t entriesOnDisk;
    uint16_t totalEntries;
    uint32_t directorySize;
    uint32_t directoryOffset;
    uint16_t commentLength;
};

struct ZipCentralFields {
    uint16_t versionMadeBy;
    uint16_t versionNeeded;
    uint16_t flags;
    uint16_t method;
    uint16_t dosTime;
    uint16_t dosDate;
    uint32_t crc32;
    uint32_t compressedSize;
    uint32_t uncompressedSize;
    uint16_t nameLength;
    uint16_t extraLength;
    uint16_t commentLength;
    uint16_t diskStart;
    uint16_t internalAttributes;
    uint32_t externalAttributes;
    uint32_t localHeaderOffset;
};

struct ZipLocalFields {
    uint16_t versionNeeded;
    uint16_t flags;
    uint16_t method;
    uint16_t dosTime;
    uint16_t dosDate;
    uint32_t crc32;
    uint32_t compressedSize;
    uint32_t uncompressedSize;
    uint16_t nameLength;
    uint16_t extraLength;
};

// From END_RECORD_SIZE bytes.
ZipEndFields decodeEndRecord(const uint8_t* record);
// From CENTRAL_HEADER_SIZE bytes.
ZipCentralFields decodeCentralHeader(const uint8_t* record);
// From LOCAL_HEADER_SIZE bytes.
ZipLocalFields decodeLocalHeader(const uint8_t* record);

// ---- Compression methods.

constexpr int METHOD_STORED = 0;
constexpr int METHOD_SHRUNK = 1;
constexpr int METHOD_REDUCED1 = 2;  // Reduced with factor 1; factors 2 to 4 follow as 3 to 5
constexpr int METHOD_REDUCED4 = 5;
constexpr int METHOD_IMPLODED = 6;

// The method's usual name ("Stored", "Shrunk", "Reduced1" to "Reduced4", "Imploded", "Deflated",
// ...), or NULL for a number that has none, which a client shows as "method N".
const char* zipMethodName(int method);

}  // namespace zex
