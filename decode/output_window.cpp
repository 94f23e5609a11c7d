// The output window's flush: CRC-32, counts and the caller's writer.

#include "decode/output_window.h"

#include <cstring>

#include "decode/crc32.h"

namespace zex {

void startOutput(zex_decoder& d, zex_write_fn write, void* context) {
    OutputSink& s = d.sink;
    s.pendingCount = 0;
    s.flushedCount = 0;
    s.runningCrc = 0xFFFFFFFFu;
    s.bytesWritten = 0;
    s.stopped = false;
    s.write = write;
    s.writeContext = context;
    memset(s.window, 0, WINDOW_SIZE);
}

// Once the writer has stopped, the bytes that follow are neither written nor counted; the window
// still empties, so a decoder that runs on to its next test of the stop keeps its bearings.
void flushBytes(zex_decoder& d, const uint8_t* bytes, uint32_t n) {
    OutputSink& s = d.sink;
    ZEX_ASSERT(n <= WINDOW_SIZE);  // the writer never gets more than a window at a time
    if (!s.stopped) {
        if (s.write != nullptr && s.write(s.writeContext, bytes, n) != 0) {
            s.stopped = true;
        } else {
            s.runningCrc = crc32Update(s.runningCrc, bytes, n);
            s.bytesWritten += n;
        }
    }
    s.flushedCount += n;
}

void flushSink(zex_decoder& d) {
    OutputSink& s = d.sink;
    ZEX_ASSERT(s.pendingCount <= WINDOW_SIZE);
    if (s.pendingCount == 0) return;
    flushBytes(d, s.window, s.pendingCount);
    s.pendingCount = 0;
}

uint8_t* flushFull(zex_decoder& d) {
    d.sink.pendingCount = WINDOW_SIZE;
    flushSink(d);
    return d.sink.window;
}

}  // namespace zex
