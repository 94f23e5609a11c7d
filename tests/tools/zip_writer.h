#pragma once
// SPDX-License-Identifier: MIT
// Builds ZIP archives in memory for the tests. Every field of the three records can be set, so
// that valid, truncated and corrupt archives are all built the same way: fill in the members,
// override what the test is about, call buildArchive, cut or patch the bytes if needed.
//
// All multi-byte fields are written little-endian. Field defaults give a well-formed archive;
// an unset std::optional means "the value a correct writer would put there".

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libzex/zip_format.h"
#include "tools/test_bytes.h"

// The signatures and sizes are the format module's (whose own test holds them to the bytes).
constexpr uint32_t LOCAL_SIGNATURE = zex::LOCAL_HEADER_SIGNATURE;
constexpr uint32_t CENTRAL_SIGNATURE = zex::CENTRAL_HEADER_SIGNATURE;
constexpr uint32_t END_SIGNATURE = zex::END_RECORD_SIGNATURE;
constexpr size_t LOCAL_HEADER_SIZE = zex::LOCAL_HEADER_SIZE;
constexpr size_t CENTRAL_HEADER_SIZE = zex::CENTRAL_HEADER_SIZE;
constexpr size_t END_RECORD_SIZE = zex::END_RECORD_SIZE;

struct ZipMember {
    std::string name;           // the member name's bytes, as stored in the central header
    std::vector<uint8_t> data;  // the compressed bytes written right behind the local header

    // Fields shared by the central and the local header (the local header's copy can be
    // overridden below).
    uint8_t versionMadeBy = 10;  // software version byte of "version made by"
    uint8_t hostSystem = 0;      // host system byte: 0 MS-DOS, 2 VMS, 3 Unix, 4 VM/CMS, 7 Mac, 9 CP/M
    uint16_t versionNeeded = 10;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t time = 0;  // MS-DOS packed, see dosTime
    uint16_t date = 0;  // MS-DOS packed, see dosDate
    uint32_t crc32 = 0;
    std::optional<uint32_t> compressedSize;  // default: data.size()
    uint32_t uncompressedSize = 0;

    std::string extra;         // local header's extra field
    std::string centralExtra;  // central header's extra field
    std::string comment;       // file comment (central header only)
    uint16_t diskStart = 0;
    uint16_t internalAttributes = 0;
    uint32_t externalAttributes = 0;

    // Central header overrides.
    std::optional<uint32_t> centralSignature;
    std::optional<uint16_t> centralNameLength;   // written instead of name.size()
    std::optional<uint16_t> centralExtraLength;  // written instead of centralExtra.size()
    std::optional<uint16_t> commentLength;       // written instead of comment.size()
    std::optional<uint32_t> localOffset;         // written instead of the local header's position

    // Local header overrides.
    bool writeLocal = true;  // false: no local header and no data are written for this member;
                             // its central header then points where the local header would be
    std::optional<uint32_t> localSignature;
    std::optional<std::string> localName;      // name bytes in the local header
    std::optional<uint16_t> localNameLength;   // written instead of the local name's size
    std::optional<uint16_t> localExtraLength;  // written instead of extra.size()
    std::optional<uint16_t> localVersionNeeded;
    std::optional<uint16_t> localFlags;
    std::optional<uint16_t> localMethod;
    std::optional<uint16_t> localTime;
    std::optional<uint16_t> localDate;
    std::optional<uint32_t> localCrc32;
    std::optional<uint32_t> localCompressedSize;
    std::optional<uint32_t> localUncompressedSize;
};

struct ZipArchive {
    std::vector<ZipMember> members;  // local headers and central headers in this order
    std::string comment;             // archive comment behind the end record

    std::vector<uint8_t> prefix;         // bytes before the first local header
    std::vector<uint8_t> beforeCentral;  // bytes between the last member's data and the central directory
    std::vector<uint8_t> beforeEnd;      // bytes between the central directory and the end record
    std::vector<uint8_t> trailer;        // bytes after the archive comment

    // End record fields; unset ones get the computed value.
    bool writeEnd = true;  // false: the archive stops after beforeEnd
    std::optional<uint32_t> endSignature;
    uint16_t thisDisk = 0;
    uint16_t centralStartDisk = 0;
    std::optional<uint16_t> entriesOnDisk;  // default: members.size()
    std::optional<uint16_t> totalEntries;   // default: members.size()
    std::optional<uint32_t> centralSize;    // default: bytes from the first central header to beforeEnd
    std::optional<uint32_t> centralOffset;  // default: position of the first central header
    std::optional<uint16_t> commentLength;  // default: comment.size()
};

// Where buildArchive put things, for tests that patch or cut the bytes afterwards.
struct ZipLayout {
    std::vector<size_t> localOffsets;    // each member's local header (its would-be place when not written)
    std::vector<size_t> dataOffsets;     // each member's compressed data
    std::vector<size_t> centralOffsets;  // each member's central header
    size_t centralStart = 0;             // first byte of the central directory
    size_t endOffset = 0;                // the end record's signature
};

// A stored (method 0) member: CRC-32 and both sizes from the content, dated 1991-06-15 14:30:20,
// MS-DOS host, version needed 1.0, no attributes.
ZipMember storedMember(const std::string& name, const std::string& content);
ZipMember storedMember(const std::string& name, const std::vector<uint8_t>& content);

std::vector<uint8_t> buildArchive(const ZipArchive& archive, ZipLayout* layout = nullptr);

// An archive as pieces at their offsets, to be written into a sparse file: the gaps are holes.
using SparsePieces = std::vector<std::pair<int64_t, std::vector<uint8_t>>>;
// One stored member of 1 GiB, with the MS-DOS attributes given, whose data is the hole between
// the two pieces: zex takes seconds to write it, and the archive takes no disk space.
SparsePieces oneHugeMember(const std::string& name, uint32_t attributes = 0);

// The CRC-32 of ZIP (reflected polynomial 0xEDB88320, initial and final value 0xFFFFFFFF).
uint32_t zipCrc32(const uint8_t* data, size_t size);
uint32_t zipCrc32(const std::vector<uint8_t>& data);
uint32_t zipCrc32(const std::string& data);

// MS-DOS packed time and date: hour << 11 | minute << 5 | second / 2, and
// (year - 1980) << 9 | month << 5 | day.
uint16_t dosTime(int hour, int minute, int second);
uint16_t dosDate(int year, int month, int day);

std::string textOf(const std::vector<uint8_t>& bytes);

// Little-endian field readers for checking built or extracted bytes; they abort out of range.
uint16_t readLe16(const std::vector<uint8_t>& bytes, size_t at);
uint32_t readLe32(const std::vector<uint8_t>& bytes, size_t at);

// Whole-file helpers. writeFile returns false when the file cannot be written; readFile returns
// an empty vector for a file that cannot be read.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool writeFile(const std::string& path, const std::string& bytes);
std::vector<uint8_t> readFile(const std::string& path);
// A file's bytes as a string; empty for a file that cannot be read.
std::string fileText(const std::string& path);
