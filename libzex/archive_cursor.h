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

// An archive read through a positioned-read function is read this many bytes a call. A call costs
// a system call and, from the page cache, a copy; 64 KiB makes the call's own cost small against
// the copy (a Stored member read through pread went from 13 to 17 GB/s over 16 KiB), and is at
// least a window's worth, so that Stored hands each window on from this buffer without a copy.
constexpr uint32_t ARCHIVE_READ_SIZE = 65536;
static_assert(ARCHIVE_READ_SIZE >= ZEX_WINDOW_SIZE, "a read fills at least one window");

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
