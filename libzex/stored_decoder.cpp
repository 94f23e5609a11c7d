// SPDX-License-Identifier: MIT
// The Stored copy (method 0), the fast form: the compressed bytes are the member's bytes. It is
// held to the plain form in reference/stored_plain.cpp, which takes them one at a time.

#include <cstring>

#include "libzex/bit_reader.h"
#include "libzex/decoders.h"
#include "libzex/output_window.h"

namespace zex {

// Method 0: the compressed bytes are the member's bytes. Copied in runs as long as the chunk, the
// member and the room before the window's end allow; the same bytes as taking them one by one.
// A whole window's worth that is at hand when the window is empty is handed on from where it was
// lent, without the copy: the caller gets the same bytes, and no later byte refers back to the
// window.
bool resumeStored(zex_decoder& d) {
    CompressedInput& in = d.input;
    OutputSink& sink = d.sink;
    while (in.compressedLeft > 0) {
        if (in.next == in.end && !fetchChunk(d)) break;
        size_t run = takeableBytes(in);
        if (sink.pendingCount == 0 && run >= WINDOW_SIZE) {
            d.progress.ready = in.next;
            d.progress.readyCount = WINDOW_SIZE;
            takeBytes(in, WINDOW_SIZE);
            return false;
        }
        if (WINDOW_SIZE - sink.pendingCount < run) run = WINDOW_SIZE - sink.pendingCount;
        memcpy(sink.window + sink.pendingCount, in.next, run);
        takeBytes(in, run);
        sink.pendingCount += static_cast<uint32_t>(run);
        if (sink.pendingCount == WINDOW_SIZE) return false;
    }
    uint16_t word = 0;
    readCompressedByte(d, &word);  // the read that finds the data used up
    return true;
}

}  // namespace zex
