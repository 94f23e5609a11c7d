#pragma once
// The output window: the 8192 bytes the decoders write into and copy out of. The byte produced at
// position q of the member sits at window[q % 8192] until 8192 bytes later.
//
// Decoders write through a span, a place in the window that runs up to the window's end. A fast
// decoder stops there, and the engine hands the full window on (to the writer, or to the caller
// of the stream) before it resumes the decoder at the window's start; a plain decoder flushes it
// through the writer and goes on. Every chunk handed on is folded into the member's CRC-32, so
// the CRC covers exactly the output the caller was given.

#include <cstdint>

#include "decode/decoder_state.h"

namespace zex {

// Starts a member's output: counts and CRC afresh, the window zeroed (a copy from before the
// member's first byte reads zeros).
void startOutput(zex_decoder& d, zex_write_fn write, void* context);
// Flushes the bytes waiting below the flush point.
void flushSink(zex_decoder& d);
// Flushes n bytes that stand for a window's worth of output held elsewhere, with nothing waiting
// in the window: the writer, the CRC-32 and the counts see them as they would see the window.
void flushBytes(zex_decoder& d, const uint8_t* bytes, uint32_t n);
// Hands n bytes to the writer (none: a test), folds them into the CRC-32 and counts them, as far
// as the output limit allows and unless the output has stopped.
void deliverBytes(zex_decoder& d, const uint8_t* bytes, uint32_t n);
// How many of n more output bytes the decoder's output limit lets through; fewer than n marks the
// limit reached and the output stopped.
uint32_t bytesWithinLimit(zex_decoder& d, uint32_t n);

// Goes on with a copy that a full window cut short (d.progress.copy), into a window with room.
// True when the copy is done, false when it filled the window again.
bool resumePendingCopy(zex_decoder& d);

inline uint32_t bytesProduced(const zex_decoder& d) { return d.sink.flushedCount + d.sink.pendingCount; }

inline void putByte(zex_decoder& d, uint8_t b) {
    OutputSink& s = d.sink;
    s.window[s.pendingCount++] = b;
    if (s.pendingCount == WINDOW_SIZE) flushSink(d);
}

// The span: where the next byte goes, from the window's start to its end.
inline uint8_t* outputPlace(zex_decoder& d) { return d.sink.window + d.sink.pendingCount; }
inline uint8_t* flushPoint(zex_decoder& d) { return d.sink.window + WINDOW_SIZE; }
// Puts the place back after bytes were written through the span.
inline void settleOutput(zex_decoder& d, uint8_t* place) {
    d.sink.pendingCount = static_cast<uint32_t>(place - d.sink.window);
}

}  // namespace zex
