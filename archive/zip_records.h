#pragma once
// SPDX-License-Identifier: MIT
// The three ZIP records the program reads, each held once and overwritten by the next read of its
// kind. A record keeps its bytes as read, laid out as the format module gives them (signature
// first), with its fields decoded from them. The end record is read whole; of a central or local
// header only the body behind the signature is read, which the pass has already checked. A short
// read leaves the bytes it did not reach as they were, and the fields are decoded from what the
// bytes then hold: the old program judged a read only by whether it delivered anything.

#include <cstdint>

#include "libzex/zip_format.h"

// The bodies that follow a central or local header's signature.
constexpr unsigned CENTRAL_BODY_SIZE = zex::CENTRAL_HEADER_SIZE - zex::ZIP_SIGNATURE_SIZE;
constexpr unsigned LOCAL_BODY_SIZE = zex::LOCAL_HEADER_SIZE - zex::ZIP_SIGNATURE_SIZE;

struct EndRecord : zex::ZipEndFields {
    uint8_t raw[zex::END_RECORD_SIZE];
};

struct CentralHeader : zex::ZipCentralFields {
    uint8_t raw[zex::CENTRAL_HEADER_SIZE];  // the body from byte 4 on
};

struct LocalHeader : zex::ZipLocalFields {
    uint8_t raw[zex::LOCAL_HEADER_SIZE];  // the body from byte 4 on
};

extern EndRecord endRecord;
extern CentralHeader centralHeader;
extern LocalHeader localHeader;

// Where a header's body is read to.
inline uint8_t* headerBody(uint8_t* raw) { return raw + zex::ZIP_SIGNATURE_SIZE; }

// Decode the fields from the raw bytes.
void decodeEndRecord(EndRecord* record);
void decodeCentralHeader(CentralHeader* header);
void decodeLocalHeader(LocalHeader* header);
