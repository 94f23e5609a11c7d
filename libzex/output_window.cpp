// SPDX-License-Identifier: MIT
// The output window's flush: CRC-32, counts and the caller's writer.

#include "libzex/output_window.h"

#include <cstring>

#include "libzex/crc32.h"

namespace zex {

void startOutput(zex_decoder& d, zex_write_fn write, void* context) {
    OutputSink& s = d.sink;
    s.pendingCount = 0;
    s.flushedCount = 0;
    s.runningCrc = 0xFFFFFFFFu;
    s.bytesWritten = 0;
    s.stopped = false;
    s.limitReached = false;
    s.write = write;
    s.writeContext = context;
    memset(s.window, 0, WINDOW_SIZE);
}

uint32_t bytesWithinLimit(zex_decoder& d, uint32_t n) {
    const uint64_t limit = d.account.limit;
    OutputSink& s = d.sink;
    if (limit == 0 || s.bytesWritten + n <= limit) return n;
    s.limitReached = true;
    s.stopped = true;
    return static_cast<uint32_t>(limit - s.bytesWritten);
}

// Once the writer has stopped, the bytes that follow are neither written nor counted. The output
// limit lets the writer have the bytes up to it, then stops as the writer would.
void deliverBytes(zex_decoder& d, const uint8_t* bytes, uint32_t n) {
    OutputSink& s = d.sink;
    ZEX_ASSERT(n <= WINDOW_SIZE);  // the writer never gets more than a window at a time
    if (!s.stopped) {
        const uint32_t allowed = bytesWithinLimit(d, n);
        if (allowed > 0 && s.write != nullptr && s.write(s.writeContext, bytes, allowed) != 0) {
            s.stopped = true;
            s.limitReached = false;
        } else {
            s.runningCrc = crc32Update(s.runningCrc, bytes, allowed);
            s.bytesWritten += allowed;
        }
    }
}

// The window still empties after a stop, so a decoder that runs on to its next test of the stop
// keeps its bearings.
void flushBytes(zex_decoder& d, const uint8_t* bytes, uint32_t n) {
    deliverBytes(d, bytes, n);
    d.sink.flushedCount += n;
}

bool resumePendingCopy(zex_decoder& d) {
    PendingCopy& c = d.progress.copy;
    OutputSink& s = d.sink;
    ZEX_ASSERT(s.pendingCount < WINDOW_SIZE && c.left > 0);
    if (c.fromStack) {
        const uint32_t n = c.left < WINDOW_SIZE - s.pendingCount ? c.left : WINDOW_SIZE - s.pendingCount;
        memcpy(s.window + s.pendingCount, d.work.shrink.stack + c.source, n);
        c.source += n;
        c.left -= n;
        s.pendingCount += n;
    } else {
        // The rest of a match copy: its distance is how far its source lies behind the window's
        // place, modulo the window (0 for a whole window back).
        const PendingCopy rest = c;
        c.left = 0;
        s.pendingCount = copyMatchCarefully(d, s.pendingCount, s.pendingCount - rest.source, rest.left);
    }
    return c.left == 0;
}

void copyMatchPlainly(zex_decoder& d, uint32_t length, uint32_t distance) {
    uint32_t source = (d.sink.pendingCount - distance) & WINDOW_MASK;
    for (; length > 0; --length) {
        uint8_t byte = d.sink.window[source];
        source = (source + 1) & WINDOW_MASK;
        putByte(d, byte);
    }
}

uint32_t copyMatchCarefully(zex_decoder& d, uint32_t at, uint32_t distance, uint32_t length) {
    uint8_t* const window = d.sink.window;
    uint32_t source = (at - distance) & WINDOW_MASK;
    while (length > 0 && at < WINDOW_SIZE) {
        window[at++] = window[source];
        source = (source + 1) & WINDOW_MASK;
        --length;
    }
    if (length > 0) d.progress.copy = PendingCopy{source, length, false};
    return at;
}

void flushSink(zex_decoder& d) {
    OutputSink& s = d.sink;
    ZEX_ASSERT(s.pendingCount <= WINDOW_SIZE);
    if (s.pendingCount == 0) return;
    flushBytes(d, s.window, s.pendingCount);
    s.pendingCount = 0;
}

}  // namespace zex
