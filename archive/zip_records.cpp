// SPDX-License-Identifier: MIT
// Decoding the three ZIP records from their little-endian bytes, and matching signatures.
#include "archive/zip_records.h"

// Turns raw record bytes into integers, whatever the machine's byte order. A caller fills a
// record's raw array and then calls its decoder, which sets the fields beside it. The three
// records are shared globals, so the next header of a kind replaces the last, and values needed
// later have to be copied out first.
EndRecord endRecord;
CentralHeader centralHeader;
LocalHeader localHeader;

bool matchesSignature(const uint8_t* bytes, const uint8_t* signature) {
    // Both pointers need four readable bytes.
    return bytes[0] == signature[0] && bytes[1] == signature[1] && bytes[2] == signature[2] && bytes[3] == signature[3];
}

void decodeEndRecord(EndRecord* r) {
    const uint8_t* raw = r->raw;
    // raw holds the signature here as well, so these offsets need no shift.
    auto p = [raw](int offset) { return raw + offset; };
    r->thisDisk = readLe16(p(4));
    r->centralStartDisk = readLe16(p(6));
    r->entriesOnDisk = readLe16(p(8));
    r->totalEntries = readLe16(p(10));
    r->centralSize = readLe32(p(12));
    r->centralOffset = readLe32(p(16));
    r->commentLength = readLe16(p(20));
}

// Offsets below are those of the record with its signature, minus the four signature bytes.
void decodeCentralHeader(CentralHeader* h) {
    const uint8_t* raw = h->raw;
    // p(42) is raw[38]; its four bytes end at raw[41], the last of the 42-byte body.
    auto p = [raw](int offset) { return raw + offset - 4; };
    h->versionMadeBy = *p(4);
    h->hostSystem = *p(5);
    h->versionNeeded = readLe16(p(6));
    h->flags = readLe16(p(8));
    h->method = readLe16(p(10));
    h->lastModTime = readLe16(p(12));
    h->lastModDate = readLe16(p(14));
    h->crc32 = readLe32(p(16));
    h->compressedSize = readLe32(p(20));
    h->uncompressedSize = readLe32(p(24));
    h->nameLength = readLe16(p(28));
    h->extraLength = readLe16(p(30));
    h->commentLength = readLe16(p(32));
    h->diskStart = readLe16(p(34));
    h->internalAttributes = readLe16(p(36));
    h->externalAttributes = readLe32(p(38));
    h->localHeaderOffset = readLe32(p(42));
}

void decodeLocalHeader(LocalHeader* h) {
    const uint8_t* raw = h->raw;
    // p(28) is raw[24], and its two bytes end the 26-byte body.
    auto p = [raw](int offset) { return raw + offset - 4; };
    h->versionNeeded = readLe16(p(4));
    h->flags = readLe16(p(6));
    h->method = readLe16(p(8));
    h->lastModTime = readLe16(p(10));
    h->lastModDate = readLe16(p(12));
    h->crc32 = readLe32(p(14));
    h->compressedSize = readLe32(p(18));
    h->uncompressedSize = readLe32(p(22));
    h->nameLength = readLe16(p(26));
    h->extraLength = readLe16(p(28));
}
