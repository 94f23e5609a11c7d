// SPDX-License-Identifier: MIT
// Method 8, Deflated, through zlib's raw inflate: a member's data is one Deflate stream (RFC
// 1951) with no zlib or gzip wrapper around it, which inflate reads when given a negative
// windowBits. The stream ends itself, with the last block's end-of-block code; the member's sizes
// do not bound it, and the CRC-32 and the size judge the output as for every other method.
//
// The inflater runs in steps like the library's own decoders: each step fills the output window
// from where it stands to the window's end (inflate's avail_out) and returns, and the engine hands
// the window on before the next step. inflate keeps its own 32768-byte history, so the window is
// only the place its output goes.
//
// zlib allocates its state (about 7 KB) and its history window (32 KB) through the caller's
// allocator. Here that allocator hands out the inflater's room inside the decoder, which it shares
// with the other methods' tables (only one method runs at a time): nothing is taken from the
// heap, a decoder made by zex_decoder_init in the caller's memory inflates like one from
// zex_decoder_new, and nothing is left to free when the caller reuses or frees the decoder. The
// room is given out afresh for every member, so inflateEnd is never needed.

#include "libzex/decoders.h"

#if ZEX_DEFLATE

#include <zlib.h>

#include <cstddef>
#include <cstring>
#include <new>

#include "libzex/bit_reader.h"
#include "libzex/output_window.h"

namespace zex {
namespace {

struct InflateRoom {
    z_stream stream;
    size_t used;  // bytes of heap given out since the member started
    alignas(std::max_align_t) unsigned char heap[INFLATE_ROOM_SIZE - 2 * alignof(std::max_align_t) - sizeof(z_stream)];
};
static_assert(sizeof(InflateRoom) <= INFLATE_ROOM_SIZE);
static_assert(alignof(InflateRoom) <= alignof(DecoderTables));
// zlib's state and its history window must both fit.
static_assert(sizeof(InflateRoom::heap) >= 40 * 1024);

InflateRoom& roomOf(zex_decoder& d) { return *std::launder(reinterpret_cast<InflateRoom*>(d.tables.inflateRoom)); }

// zlib's allocator over the room: a bump allocator, each block aligned as malloc aligns. A
// request the room cannot meet gets Z_NULL, which inflate reports as Z_MEM_ERROR.
voidpf allocateInRoom(voidpf opaque, uInt items, uInt size) {
    auto* room = static_cast<InflateRoom*>(opaque);
    const size_t align = alignof(std::max_align_t);
    const size_t want = static_cast<size_t>(items) * size;
    if (size != 0 && want / size != items) return Z_NULL;
    const size_t start = (room->used + align - 1) / align * align;
    if (start > sizeof(room->heap) || want > sizeof(room->heap) - start) return Z_NULL;
    room->used = start + want;
    return room->heap + start;
}

// The room is given back whole when the next member starts.
void releaseInRoom(voidpf, voidpf) {}

// Sets up the inflater for a member: the room emptied, the stream a raw Deflate stream with the
// largest window. False when zlib refuses, which the room's size rules out.
bool startInflate(zex_decoder& d) {
    d.tablesOwner = TablesOwner::INFLATE;
    auto* room = new (d.tables.inflateRoom) InflateRoom;
    room->used = 0;
    memset(&room->stream, 0, sizeof(room->stream));
    room->stream.zalloc = allocateInRoom;
    room->stream.zfree = releaseInRoom;
    room->stream.opaque = room;
    return inflateInit2(&room->stream, -MAX_WBITS) == Z_OK;
}

}  // namespace

// One step: inflate into the window until it is full (false), or until the stream has ended, the
// data is found damaged or the compressed data has run out (true).
bool resumeInflate(zex_decoder& d) {
    MemberProgress& p = d.progress;
    if (p.phase == MemberPhase::START) {
        p.phase = MemberPhase::RUNNING;
        if (!startInflate(d)) {
            noteDamage(d, "the inflater could not start");
            return true;
        }
    }
    InflateRoom& room = roomOf(d);
    z_stream& z = room.stream;
    CompressedInput& in = d.input;
    OutputSink& sink = d.sink;
    for (;;) {
        if (takeableBytes(in) == 0 && in.compressedLeft > 0) fetchChunk(d);
        size_t lent = takeableBytes(in);
        if (lent > UINT32_MAX) lent = UINT32_MAX;
        z.next_in = const_cast<Bytef*>(in.next);
        z.avail_in = static_cast<uInt>(lent);
        z.next_out = sink.window + sink.pendingCount;
        z.avail_out = WINDOW_SIZE - sink.pendingCount;
        const int rc = inflate(&z, Z_NO_FLUSH);
        takeBytes(in, lent - z.avail_in);
        sink.pendingCount = WINDOW_SIZE - z.avail_out;
        if (rc == Z_STREAM_END) return true;
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            // Z_DATA_ERROR: zlib's message says what it found (a static text). Z_MEM_ERROR
            // cannot happen with the room's size, but would end the member the same way.
            noteDamage(d, z.msg != nullptr ? z.msg : "invalid deflate data");
            return true;
        }
        if (sink.pendingCount == WINDOW_SIZE) return false;
        // The window has room and inflate has taken all it was lent: it needs more data. None
        // left is a stream cut short.
        if (takeableBytes(in) == 0 && (in.compressedLeft <= 0 || in.sourceEnded)) {
            d.bits.inputExhausted = true;
            return true;
        }
    }
}

bool deflateBuilt() { return true; }

}  // namespace zex

#else

namespace zex {

bool resumeInflate(zex_decoder&) { return true; }
bool deflateBuilt() { return false; }

}  // namespace zex

#endif
