#pragma once
// SPDX-License-Identifier: MIT
// The one buffered reader over the archive: a 512-byte block on a 512-byte boundary, with a
// position inside it. A member's compressed data is lent to the decoder from it (lendInput); the
// decoder itself stops at the member's compressed size.

#include <cstddef>
#include <cstdint>

constexpr int INPUT_BLOCK_SIZE = 512;
constexpr int INPUT_BUFFER_SIZE = 516;  // the block, three overlap bytes and a spare byte

struct ArchiveInput {
    int archiveHandle = -1;
    uint8_t* blockBuffer = nullptr;  // bytes 512 to 514 are the overlap bytes of the end-record search
    int cursor = 0;                  // next unread byte, 0 to 512
    int16_t bytesLeft = 0;           // valid unread bytes from cursor on; never negative
    int64_t blockStart = 0;          // archive offset of blockBuffer[0]; a multiple of 512
    // The state kept by saveInputState.
    int64_t savedBlockStart = 0;
    int savedCursor = 0;
    int16_t savedBytesLeft = 0;
};

extern ArchiveInput archiveInput;

inline uint8_t* overlapBytes() { return archiveInput.blockBuffer + INPUT_BLOCK_SIZE; }
// The archive offset of the next unread byte.
inline int64_t archivePosition() { return archiveInput.blockStart + archiveInput.cursor; }

// Allocates the block buffer once per process; false when it cannot be had.
bool allocateInputBuffer();
// The state of a run's start: no archive open, nothing buffered (the buffer is kept).
void resetArchiveInput();
// Opens the archive for the run; false when it cannot be opened.
bool openArchiveInput(const char* name);
void closeArchiveInput();
// Reads the next block from the archive's file position; false when nothing arrived.
bool refillInput();
// Copies up to n bytes to destination; the count delivered (short at the end of the archive).
unsigned readBytes(void* destination, unsigned n);
// Lends the bytes from the position on, as far as they are at hand, and counts them as read: the
// rest of the current block, else as many whole blocks as the platform's read-ahead holds (lent
// in place, and left as though read block by block, the last one in the buffer), else the next
// block read. 0 at the end of the archive. The bytes stay valid until the next read.
size_t lendInput(const uint8_t** data);
// Positions at an archive offset; the format's offsets are unsigned 32-bit, positions 64-bit.
bool seekInput(int64_t target);
void saveInputState();
void restoreInputState();
