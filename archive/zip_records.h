#pragma once
// SPDX-License-Identifier: MIT
// The three ZIP records zex reads. Each keeps the bytes as read (a short read leaves the bytes it
// did not reach as they were) and its fields decoded little-endian from them.

#include <cstdint>

constexpr uint8_t CENTRAL_SIGNATURE[4] = {0x50, 0x4B, 0x01, 0x02};
constexpr uint8_t LOCAL_SIGNATURE[4] = {0x50, 0x4B, 0x03, 0x04};
constexpr uint8_t END_SIGNATURE[4] = {0x50, 0x4B, 0x05, 0x06};

constexpr int END_RECORD_SIZE = 22;    // signature included
constexpr int CENTRAL_BODY_SIZE = 42;  // behind the signature
constexpr int LOCAL_BODY_SIZE = 26;    // behind the signature

struct EndRecord {
    uint8_t raw[END_RECORD_SIZE];
    uint16_t thisDisk;
    uint16_t centralStartDisk;
    uint16_t entriesOnDisk;
    uint16_t totalEntries;
    uint32_t centralSize;
    uint32_t centralOffset;
    uint16_t commentLength;
};

struct CentralHeader {
    uint8_t raw[CENTRAL_BODY_SIZE];
    uint8_t versionMadeBy;
    uint8_t hostSystem;
    uint16_t versionNeeded;
    uint16_t flags;
    uint16_t method;
    uint16_t lastModTime;
    uint16_t lastModDate;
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

struct LocalHeader {
    uint8_t raw[LOCAL_BODY_SIZE];
    uint16_t versionNeeded;
    uint16_t flags;
    uint16_t method;
    uint16_t lastModTime;
    uint16_t lastModDate;
    uint32_t crc32;
    uint32_t compressedSize;
    uint32_t uncompressedSize;
    uint16_t nameLength;
    uint16_t extraLength;
};

extern EndRecord endRecord;
extern CentralHeader centralHeader;
extern LocalHeader localHeader;

inline uint16_t readLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t readLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

bool matchesSignature(const uint8_t* bytes, const uint8_t* signature);

// Decode the fields from the raw bytes.
void decodeEndRecord(EndRecord* record);
void decodeCentralHeader(CentralHeader* header);
void decodeLocalHeader(LocalHeader* header);
