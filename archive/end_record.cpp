// SPDX-License-Identifier: MIT
// Finding the end-of-central-directory record by scanning the archive's last 65557 bytes from
// the end, reading the record, and showing the archive comment.
#include "archive/end_record.h"

#include <cstdlib>
#include <cstring>

#include "archive/input_buffer.h"
#include "archive/zip_records.h"
#include "platform/platform.h"
#include "common/run_state.h"

namespace {

constexpr int END_RECORD_SIZE = static_cast<int>(zex::END_RECORD_SIZE);

constexpr int64_t SEARCH_WINDOW = zex::END_SEARCH_WINDOW;  // the largest comment and the record itself
// A tail (the bytes behind the last whole block) of 18 bytes or fewer is not read, as the old
// program did: the overlap then stays zero, so no signature that crosses into such a tail is found;
// reading it would find one there, and read a record that runs past the archive's end.
constexpr int SMALLEST_TAIL_READ = 19;
constexpr unsigned COMMENT_PIECE = 8192;

// The comment display's buffer: a piece of comment and its terminating NUL. Allocated once per
// process with the working buffers.
uint8_t* commentBuffer = nullptr;

// Scans positions from highest down to 0; bytes past the block's end come from the overlap
// bytes behind it. On a match, leaves the ArchiveInput on the signature.
bool scanBlock(int highest, int validCount) {
    const uint8_t* block = archiveInput.blockBuffer;
    for (int p = highest; p >= 0; --p) {
        if (block[p] != 0x50) continue;
        if (zex::hasSignature(block + p, zex::END_RECORD_SIGNATURE)) {
            archiveInput.cursor = p;
            archiveInput.bytesLeft = static_cast<int16_t>(validCount - p);
            return true;
        }
    }
    return false;
}

bool readBlockAt(int64_t offset, int count) {
    if (!seekHandle(archiveInput.archiveHandle, offset)) return false;
    return readHandle(archiveInput.archiveHandle, archiveInput.blockBuffer, count) == count;
}

void keepOverlap() { memcpy(overlapBytes(), archiveInput.blockBuffer, 3); }

}  // namespace

bool allocateCommentBuffer() {
    if (commentBuffer == nullptr) commentBuffer = static_cast<uint8_t*>(calloc(1, COMMENT_PIECE + 1));
    return commentBuffer != nullptr;
}

bool findEndRecord() {
    const int64_t length = commandLine.archiveLength;
    ArchiveInput& in = archiveInput;
    if (length <= INPUT_BLOCK_SIZE) {
        in.blockStart = 0;
        if (length < 0 || !readBlockAt(0, static_cast<int>(length))) return false;
        if (length < END_RECORD_SIZE) return false;
        // Bytes behind a short block must not pose as the overlap of a following block.
        memset(in.blockBuffer + length, 0, static_cast<size_t>(INPUT_BUFFER_SIZE - length));
        return scanBlock(length - END_RECORD_SIZE, length);
    }
    const int tail = static_cast<int>(length % INPUT_BLOCK_SIZE);
    in.blockStart = length - tail;
    if (tail >= SMALLEST_TAIL_READ) {
        if (!readBlockAt(in.blockStart, tail)) return false;
        if (tail >= END_RECORD_SIZE && scanBlock(tail - END_RECORD_SIZE, tail)) return true;
        keepOverlap();
    }
    const int64_t window = length < SEARCH_WINDOW ? length : SEARCH_WINDOW;
    const int64_t blocks = (window - tail + INPUT_BLOCK_SIZE - 1) / INPUT_BLOCK_SIZE;
    for (int64_t k = 0; k < blocks; ++k) {
        in.blockStart -= INPUT_BLOCK_SIZE;
        if (!readBlockAt(in.blockStart, INPUT_BLOCK_SIZE)) return false;
        if (scanBlock(INPUT_BLOCK_SIZE - 1, INPUT_BLOCK_SIZE)) return true;
        keepOverlap();
    }
    return false;
}

RunStatus showComment(uint16_t n) {
    if (n == 0) return STATUS_OK;
    uint8_t* text = commentBuffer;
    unsigned remaining = n;
    while (remaining > 0) {
        unsigned want = remaining < COMMENT_PIECE ? remaining : COMMENT_PIECE;
        unsigned got = readBytes(text, want);
        if (got == 0) return STATUS_EARLY_EOF;
        remaining -= got;
        // Carriage returns are dropped; the byte after each one is kept unexamined.
        unsigned kept = 0;
        for (unsigned i = 0; i < got; ++i) {
            if (text[i] == '\r') {
                if (++i < got) text[kept++] = text[i];
            } else {
                text[kept++] = text[i];
            }
        }
        text[kept] = '\0';
        printOutText(reinterpret_cast<const char*>(text));
    }
    printOut("\n");
    return STATUS_OK;
}

RunStatus readEndRecord() {
    const int64_t recordOffset = archivePosition();
    if (readBytes(endRecord.raw, END_RECORD_SIZE) == 0) return STATUS_EARLY_EOF;
    decodeEndRecord(&endRecord);
    RunStatus status = STATUS_OK;
    if (endRecord.commentLength != 0 && !runOptions.quiet && showComment(endRecord.commentLength) != STATUS_OK)
        status = STATUS_WARNING;
    // The format's offsets are 32-bit: an end record past the first 4 GiB belongs to an archive
    // whose directory they can only reach when it runs right up to the record. Otherwise they point
    // below the real directory, and what they point at is not read as one.
    if (recordOffset > static_cast<int64_t>(UINT32_MAX) &&
        static_cast<int64_t>(endRecord.directoryOffset) + endRecord.directorySize != recordOffset)
        return STATUS_BAD_DIRECTORY;
    if (!seekInput(endRecord.directoryOffset)) return STATUS_EARLY_EOF;
    return status;
}
