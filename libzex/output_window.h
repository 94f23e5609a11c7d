#pragma once
// SPDX-License-Identifier: MIT
// The output window: the 8192 bytes the decoders write into and copy out of. The byte produced at
// position q of the member sits at window[q % 8192] until 8192 bytes later.
//
// Decoders write through a span, a place in the window that runs up to the window's end. A fast
// decoder stops there, and the engine hands the full window on (to the writer, or to the caller
// of the stream) before it resumes the decoder at the window's start; a plain decoder flushes it
// through the writer and goes on. Every chunk handed on is folded into the member's CRC-32, so
// the CRC covers exactly the output the caller was given.

#include <cstdint>
#include <cstring>

#include "libzex/byte_order.h"
#include "libzex/decoder_state.h"
#include "libzex/zex_assert.h"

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

// ---------------------------------------------------------------------------------------------
// The match copy of Reduce and Implode: length bytes from distance bytes back, read forward a
// byte before the next is written, so that a distance shorter than the length repeats the last
// distance bytes. A copy reaching before the member's first byte reads zeros: the window starts
// zeroed, and a distance reaches at most one window back. Three forms of the one copy:

// The plain copy, byte by byte through putByte.
void copyMatchPlainly(zex_decoder& d, uint32_t length, uint32_t distance);

// The careful copy, byte by byte from the window's place at, as far as the window's end; the
// rest waits as the pending copy (and resumePendingCopy goes on with it here). The distance counts
// modulo the window size. Returns the place after the bytes written.
uint32_t copyMatchCarefully(zex_decoder& d, uint32_t at, uint32_t distance, uint32_t length);

// For a run of n bytes (0 to 16) kept in two 64-bit words: the bits of its bytes in each word.
struct RunMask {
    uint64_t low;
    uint64_t high;
};

constexpr RunMask runMask(int n) {
    uint64_t low = n >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1;
    uint64_t high = n >= 16 ? ~uint64_t{0} : n <= 8 ? 0 : (uint64_t{1} << (8 * (n - 8))) - 1;
    return RunMask{low, high};
}

constexpr RunMask RUN_MASKS[17] = {runMask(0),  runMask(1),  runMask(2),  runMask(3),  runMask(4),  runMask(5),
                                   runMask(6),  runMask(7),  runMask(8),  runMask(9),  runMask(10), runMask(11),
                                   runMask(12), runMask(13), runMask(14), runMask(15), runMask(16)};

// n bytes (one to two pieces of T) that do not overlap, in two pieces that may: both are read
// before either is written.
template <typename T>
inline void copyTwoPieces(uint8_t* dst, const uint8_t* src, uint32_t n) {
    T first;
    T last;
    memcpy(&first, src, sizeof(T));
    memcpy(&last, src + n - sizeof(T), sizeof(T));
    memcpy(dst, &first, sizeof(T));
    memcpy(dst + n - sizeof(T), &last, sizeof(T));
}

// A short copy of at most SHORT_RUN bytes as one move of SHORT_RUN: all of them are loaded, then
// stored, so that the source is not overwritten before it is read. It suits a copy whose source
// lies wholly behind its destination (or wholly ahead of it), both with SHORT_RUN bytes to spare
// before the window's end, and whose decoder writes over the bytes past the copy before any copy
// can read them (see copyMatch).
constexpr uint32_t SHORT_RUN = 16;
[[gnu::always_inline]] inline void moveShortRun(uint8_t* dst, const uint8_t* src) {
    uint8_t run[SHORT_RUN];
    memcpy(run, src, SHORT_RUN);
    memcpy(dst, run, SHORT_RUN);
}

// The fast copy, for a copy of two bytes or more whose runs both end before the end of the
// window: the result of the forward byte loop, in moves of several bytes.
//
// FARTHEST is the longest distance the decoder's copies reach. The 15 slots past a short copy hold
// the bytes produced a window earlier, which only a copy from more than WINDOW_SIZE - 16 bytes back
// can still read before they are written again. When no copy reaches that far (Reduce, Implode
// with the 4K window), a short copy is one plain move of 16 bytes, and what it leaves past the copy
// is written over by the bytes that follow. Otherwise the fast copy writes nothing past the copy.
template <uint32_t FARTHEST>
inline void copyMatch(uint8_t* window, uint32_t to, uint32_t from, uint32_t length) {
    static_assert(FARTHEST >= 1 && FARTHEST <= WINDOW_SIZE);
    constexpr bool MAY_WRITE_PAST = FARTHEST <= WINDOW_SIZE - 16;
    uint8_t* dst = window + to;
    const uint8_t* src = window + from;
    uint32_t gap = to - from;  // wraps to a large value when the source lies ahead
    ZEX_ASSERT(length >= 2 && to + length <= WINDOW_SIZE && from + length <= WINDOW_SIZE);
    ZEX_ASSERT(((to - from - 1) & WINDOW_MASK) < FARTHEST);  // the distance, 1 to FARTHEST
    constexpr uint32_t LAST_16 = WINDOW_SIZE - 16;
    if (MAY_WRITE_PAST && length <= 16 && gap >= length && to <= LAST_16 && from <= LAST_16) {
        moveShortRun(dst, src);
    } else if (length <= 16 && gap >= length && to <= LAST_16 && from <= LAST_16) {
        // The same, with the bytes past the copy loaded from the destination and stored back as
        // they were.
        const RunMask m = RUN_MASKS[length];
        uint64_t s0 = loadLittle64(src);
        uint64_t s1 = loadLittle64(src + 8);
        uint64_t d0 = loadLittle64(dst);
        uint64_t d1 = loadLittle64(dst + 8);
        storeLittle64(dst, (s0 & m.low) | (d0 & ~m.low));
        storeLittle64(dst + 8, (s1 & m.high) | (d1 & ~m.high));
    } else if (length <= 16 && gap >= length) {
        // The same near the end of the window, in two overlapping pieces.
        if (length >= 8) {
            copyTwoPieces<uint64_t>(dst, src, length);
        } else if (length >= 4) {
            copyTwoPieces<uint32_t>(dst, src, length);
        } else {
            copyTwoPieces<uint16_t>(dst, src, length);
        }
    } else if (from >= to) {
        // Source ahead (or in place): forward bytes give what memmove gives.
        memmove(dst, src, length);
    } else if (gap >= 8) {
        // Eight bytes at a time: each chunk reads only bytes that are final by then. The last
        // chunk ends at the end of the run and may write some bytes again, with the same values.
        uint32_t i = 0;
        for (; i + 8 <= length; i += 8) {
            uint64_t v = loadLittle64(src + i);
            storeLittle64(dst + i, v);
        }
        if (i < length) {
            uint64_t v = loadLittle64(src + length - 8);
            storeLittle64(dst + length - 8, v);
        }
    } else if (gap == 1) {
        memset(dst, src[0], length);
    } else {
        for (uint32_t i = 0; i < length; ++i) dst[i] = src[i];
    }
}

}  // namespace zex
