#pragma once
// SPDX-License-Identifier: MIT
// Where a decoder stands in an archive member that the archive reader opened on it: the next
// offset to read, the member's bytes still to come, and, for an archive read through a
// positioned-read function, the buffer the bytes are read into. It lives in the decoder, not in
// the archive, so that one open archive can feed several decoders on several threads.

#include <cstdint>

#include "libzex/traditional_crypt.h"
#include "zex/zex.h"

namespace zex {

constexpr uint32_t ARCHIVE_READ_SIZE = 16384;

struct ArchiveCursor {
    const zex_archive* archive;  // null when the decoder's member did not come from an archive
    uint64_t next;               // archive offset of the next byte to lend
    uint64_t left;               // bytes of the member's data still to lend
    bool rawCopy;                // the member's compressed bytes handed out as they are stored: no CRC-32 to check
    bool deciphering;            // an encrypted member: every byte lent is deciphered with keys first
    CryptKeys keys;              // the cipher's keys at the next byte to lend
    uint8_t buffer[ARCHIVE_READ_SIZE];
};

}  // namespace zex
