#pragma once
// The output window: the 8192 bytes the decoders write into and copy out of, flushed to the
// caller's writer whenever it is full and at the end of the member.
//
// Decoders write through a span, a place in the window that runs up to the flush point (the
// window's end); when the place reaches it, flushFull hands the whole window on and the place
// starts again at the window's start. Every flushed chunk is handed to the writer and, when the
// writer takes it, folded into the member's CRC-32, so the CRC covers exactly the bytes written.
// Once the writer has refused a chunk, nothing more is written or folded in.

#include <cstdint>

#include "decode/decoder_state.h"
#include "decode/zex_assert.h"

namespace zex {

// Starts a member's output: counts and CRC afresh, the window zeroed (a copy from before the
// member's first byte reads zeros).
void startOutput(zex_decoder& d, zex_write_fn write, void* context);
// Flushes the bytes waiting below the flush point.
void flushSink(zex_decoder& d);
// Flushes n bytes that stand for a window's worth of output held elsewhere, with nothing waiting
// in the window: the writer, the CRC-32 and the counts see them as they would see the window.
void flushBytes(zex_decoder& d, const uint8_t* bytes, uint32_t n);

inline uint32_t bytesProduced(const zex_decoder& d) { return d.sink.flushedCount + d.sink.pendingCount; }

inline void putByte(zex_decoder& d, uint8_t b) {
    OutputSink& s = d.sink;
    ZEX_ASSERT(s.pendingCount < WINDOW_SIZE);  // a full window is flushed at once
    s.window[s.pendingCount++] = b;
    if (s.pendingCount == WINDOW_SIZE) flushSink(d);
}

// The span: where the next byte goes, from the window's start to its end.
inline uint8_t* outputPlace(zex_decoder& d) { return d.sink.window + d.sink.pendingCount; }
inline uint8_t* flushPoint(zex_decoder& d) { return d.sink.window + WINDOW_SIZE; }
// Puts the place back after bytes were written through the span.
inline void settleOutput(zex_decoder& d, uint8_t* place) {
    ZEX_ASSERT(place >= d.sink.window && place <= d.sink.window + WINDOW_SIZE);
    d.sink.pendingCount = static_cast<uint32_t>(place - d.sink.window);
}
// The place has reached the flush point: flushes the window and returns its start.
uint8_t* flushFull(zex_decoder& d);

}  // namespace zex
