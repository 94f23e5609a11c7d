// SPDX-License-Identifier: MIT
// The buffered reader over the archive: 512-byte blocks, seeking, lending a member's data, and
// saving and restoring the position around a batch.
#include "archive/input_buffer.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

// Serves the archive as a byte stream through one shared 512-byte block, the position being
// blockStart plus cursor. Reads and lending drain the block and refill it from the file position,
// which therefore has to stand just behind the buffered block. A seek loads another block or only
// moves the cursor. The buffer must be allocated and the archive opened first, and there is room
// for one saved state, so saves do not nest.
ArchiveInput archiveInput;

bool allocateInputBuffer() {
    ArchiveInput& in = archiveInput;
    if (in.blockBuffer == nullptr) in.blockBuffer = static_cast<uint8_t*>(calloc(1, INPUT_BUFFER_SIZE));
    return in.blockBuffer != nullptr;
}

void resetArchiveInput() {
    // The buffer outlives the reset: assigning a fresh ArchiveInput clears the pointer, so it is
    // carried across instead of being leaked.
    uint8_t* block = archiveInput.blockBuffer;
    archiveInput = ArchiveInput{};
    archiveInput.blockBuffer = block;
    if (block != nullptr) memset(overlapBytes(), 0, 3);
}

bool openArchiveInput(const char* name) {
    archiveInput.archiveHandle = openForReading(name);
    return archiveInput.archiveHandle >= 0;
}

void closeArchiveInput() {
    closeReadHandle(archiveInput.archiveHandle);
    archiveInput.archiveHandle = -1;
}

bool refillInput() {
    ArchiveInput& in = archiveInput;
    int got = readHandle(in.archiveHandle, in.blockBuffer, INPUT_BLOCK_SIZE);
    if (got <= 0) return false;
    in.bytesLeft = static_cast<int16_t>(got);
    in.cursor = 0;
    // Advances by a whole block even after a short read, which keeps blockStart a multiple of 512.
    in.blockStart += INPUT_BLOCK_SIZE;
    return true;
}

unsigned readBytes(void* destination, unsigned n) {
    ArchiveInput& in = archiveInput;
    uint8_t* out = static_cast<uint8_t*>(destination);
    unsigned delivered = 0;
    while (delivered < n) {
        if (in.bytesLeft == 0 && !refillInput()) return delivered;
        unsigned k = n - delivered;
        if (k > static_cast<unsigned>(in.bytesLeft)) k = static_cast<unsigned>(in.bytesLeft);
        memcpy(out + delivered, in.blockBuffer + in.cursor, k);
        in.cursor += static_cast<int>(k);
        in.bytesLeft = static_cast<int16_t>(in.bytesLeft - static_cast<int>(k));
        delivered += k;
    }
    return n;
}

size_t lendInput(const uint8_t** data) {
    ArchiveInput& in = archiveInput;
    if (in.bytesLeft == 0) {
        const uint8_t* blocks = nullptr;
        int n = lendHandleBytes(in.archiveHandle, INPUT_BLOCK_SIZE, &blocks);
        if (n > 0) {
            // With n = 2048, the last 512 bytes, from blocks + 1536, go into the buffer,
            // blockStart rises by 2048 and cursor becomes 512, so the position lands right behind
            // the lent bytes.
            memcpy(in.blockBuffer, blocks + n - INPUT_BLOCK_SIZE, INPUT_BLOCK_SIZE);
            in.blockStart += n;
            in.cursor = INPUT_BLOCK_SIZE;
            *data = blocks;
            return static_cast<size_t>(n);
        }
        if (!refillInput()) return 0;
    }
    *data = in.blockBuffer + in.cursor;
    size_t n = static_cast<size_t>(in.bytesLeft);
    in.cursor += in.bytesLeft;
    in.bytesLeft = 0;
    return n;
}

// Positions on r within the block whose valid data holds validCount bytes.
static void placeCursor(int validCount, int r) {
    ArchiveInput& in = archiveInput;
    in.cursor = r;
    in.bytesLeft = static_cast<int16_t>(validCount > r ? validCount - r : 0);
}

bool seekInput(int64_t target) {
    ArchiveInput& in = archiveInput;
    if (target < 0) return false;
    int r = static_cast<int>(target % INPUT_BLOCK_SIZE);
    int64_t blockOffset = target - r;
    if (blockOffset == in.blockStart) {
        // cursor + bytesLeft gives back the block's valid length: 100 + 412 is 512, and a seek to
        // r = 30 then leaves 482 unread.
        placeCursor(in.cursor + in.bytesLeft, r);
        return true;
    }
    in.blockStart = blockOffset;
    int got = -1;
    if (seekHandle(in.archiveHandle, blockOffset)) got = readHandle(in.archiveHandle, in.blockBuffer, INPUT_BLOCK_SIZE);
    if (got <= 0) {
        // blockStart has already moved, so the old buffer contents must not be served as the new
        // block.
        in.cursor = 0;
        in.bytesLeft = 0;
        return false;
    }
    placeCursor(got, r);
    return true;
}

void saveInputState() {
    ArchiveInput& in = archiveInput;
    in.savedBlockStart = in.blockStart;
    in.savedCursor = in.cursor;
    in.savedBytesLeft = in.bytesLeft;
}

void restoreInputState() {
    ArchiveInput& in = archiveInput;
    // Rereads the block for its contents and to put the file position behind it, where the next
    // refill continues.
    if (seekHandle(in.archiveHandle, in.savedBlockStart))
        readHandle(in.archiveHandle, in.blockBuffer, INPUT_BLOCK_SIZE);
    in.blockStart = in.savedBlockStart;
    in.cursor = in.savedCursor;
    in.bytesLeft = in.savedBytesLeft;
}
