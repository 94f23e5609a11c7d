// SPDX-License-Identifier: MIT
// The ZIP records' fields decoded from their little-endian bytes, and the names of the
// compression methods (see zip_format.h for the layouts).
#include "libzex/zip_format.h"

namespace zex {

// Each field is loaded at its fixed offset from r, the signature's first byte, with no length
// test, so the caller must have 22 readable bytes there: the last load takes bytes 20 and 21.
ZipEndFields decodeEndRecord(const uint8_t* r) {
    ZipEndFields f;
    f.thisDisk = loadLittle16(r + END_THIS_DISK);
    f.directoryDisk = loadLittle16(r + END_DIRECTORY_DISK);
    f.entriesOnDisk = loadLittle16(r + END_ENTRIES_ON_DISK);
    f.totalEntries = loadLittle16(r + END_TOTAL_ENTRIES);
    f.directorySize = loadLittle32(r + END_DIRECTORY_SIZE);
    f.directoryOffset = loadLittle32(r + END_DIRECTORY_OFFSET);
    // Only the length is read; the comment's text starts at r + 22, outside the bytes this
    // function needs, so its extent must be checked separately.
    f.commentLength = loadLittle16(r + END_COMMENT_LENGTH);
    return f;
}

// The loads end at byte 45, and the variable parts follow. The next header therefore starts 46 +
// nameLength + extraLength + commentLength bytes on: with lengths 8, 24 and 0, that is 78.
ZipCentralFields decodeCentralHeader(const uint8_t* r) {
    ZipCentralFields f;
    f.versionMadeBy = loadLittle16(r + CENTRAL_VERSION_MADE_BY);
    f.versionNeeded = loadLittle16(r + CENTRAL_VERSION_NEEDED);
    f.flags = loadLittle16(r + CENTRAL_FLAGS);
    f.method = loadLittle16(r + CENTRAL_METHOD);
    f.dosTime = loadLittle16(r + CENTRAL_TIME);
    f.dosDate = loadLittle16(r + CENTRAL_DATE);
    f.crc32 = loadLittle32(r + CENTRAL_CRC32);
    f.compressedSize = loadLittle32(r + CENTRAL_COMPRESSED_SIZE);
    f.uncompressedSize = loadLittle32(r + CENTRAL_UNCOMPRESSED_SIZE);
    f.nameLength = loadLittle16(r + CENTRAL_NAME_LENGTH);
    f.extraLength = loadLittle16(r + CENTRAL_EXTRA_LENGTH);
    f.commentLength = loadLittle16(r + CENTRAL_COMMENT_LENGTH);
    f.diskStart = loadLittle16(r + CENTRAL_DISK_START);
    f.internalAttributes = loadLittle16(r + CENTRAL_INTERNAL_ATTRIBUTES);
    f.externalAttributes = loadLittle32(r + CENTRAL_EXTERNAL_ATTRIBUTES);
    f.localHeaderOffset = loadLittle32(r + CENTRAL_LOCAL_HEADER_OFFSET);
    return f;
}

// With no "version made by" field, each offset here is two lower than its central counterpart (the
// method is at 8, not 10), so the two sets of constants can't be swapped.
ZipLocalFields decodeLocalHeader(const uint8_t* r) {
    ZipLocalFields f;
    f.versionNeeded = loadLittle16(r + LOCAL_VERSION_NEEDED);
    f.flags = loadLittle16(r + LOCAL_FLAGS);
    f.method = loadLittle16(r + LOCAL_METHOD);
    f.dosTime = loadLittle16(r + LOCAL_TIME);
    f.dosDate = loadLittle16(r + LOCAL_DATE);
    // When FLAG_DATA_DESCRIPTOR is set, the real CRC-32 and sizes follow the data; these three
    // values are still returned as stored.
    f.crc32 = loadLittle32(r + LOCAL_CRC32);
    f.compressedSize = loadLittle32(r + LOCAL_COMPRESSED_SIZE);
    f.uncompressedSize = loadLittle32(r + LOCAL_UNCOMPRESSED_SIZE);
    f.nameLength = loadLittle16(r + LOCAL_NAME_LENGTH);
    // The member's data starts at 30 + nameLength + extraLength, using this header's lengths,
    // since the central extra field may differ in length.
    f.extraLength = loadLittle16(r + LOCAL_EXTRA_LENGTH);
    return f;
}

// The methods by number, as the published note assigns them; the gaps (11, 13, 15 to 17, 20 to
// 92) are reserved or unnamed.
const char* zipMethodName(int method) {
    // The names are string literals, so the caller must not free them.
    switch (method) {
        case 0: return "Stored";
        case 1: return "Shrunk";
        case 2: return "Reduced1";
        case 3: return "Reduced2";
        case 4: return "Reduced3";
        case 5: return "Reduced4";
        case 6: return "Imploded";
        case 7: return "Tokenized";
        case 8: return "Deflated";
        case 9: return "Deflate64";
        case 10: return "TERSE-old";
        case 12: return "BZip2";
        case 14: return "LZMA";
        case 18: return "TERSE";
        case 19: return "LZ77";
        case 93: return "Zstandard";
        case 94: return "MP3";
        case 95: return "XZ";
        case 96: return "JPEG";
        case 97: return "WavPack";
        case 98: return "PPMd";
        case 99: return "AES";
        default: return nullptr;
    }
}

}  // namespace zex
