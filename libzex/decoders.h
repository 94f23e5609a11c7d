#pragma once
// SPDX-License-Identifier: MIT
// The decoders inside libzex. Each method has two forms that give the same output, CRC-32, bit
// reader state and input position for every input, damaged ones included: the fast form, declared
// here, which the library uses, and the plain form (reference/plain_decoders.h), which reads like
// the format and is the reference the fast form is held to.
//
// A decoder takes the member from d.member, pulls bits from d.bits over d.input and puts bytes
// into d.sink's window. Decoding ends where the data ends, where Reduce and Implode have produced
// the uncompressed size, or where the data is found damaged beyond use.
//
// A fast form runs in steps: resume* goes on from where the member stands (d.progress), runs
// until the window is full and returns false, with the window's bytes for the engine to hand on
// (or, for Stored, d.progress.ready set to a window's worth of the lent input), or returns true
// when the member has ended, its last bytes in the window. The engine empties the window before it
// resumes the decoder. A plain form runs to the end in one call, flushing the window through the
// writer as it fills, and stops soon after the writer stops.

#include "libzex/decoder_state.h"
#include "libzex/machine_level.h"

namespace zex {

enum class DecoderForm { FAST, PLAIN };

bool resumeStored(zex_decoder& d);   // method 0
bool resumeShrink(zex_decoder& d);   // method 1
bool resumeReduce(zex_decoder& d);   // methods 2 to 5
bool resumeImplode(zex_decoder& d);  // method 6
bool resumeInflate(zex_decoder& d);  // method 8, when the library is built with zlib

// Whether the library was built with Deflate (the ZEX_DEFLATE build option), and whether it
// decodes a method: 0 to 6, and 8 with Deflate.
bool deflateBuilt();
inline bool methodDecoded(int method) { return (method >= 0 && method <= 6) || (method == 8 && deflateBuilt()); }

// The callback form's loop: the member's fast decoder resumed until the member ends, each window
// handed to the writer, until the writer or the output limit stops it.
void runFastDecoder(zex_decoder& d);

// Records what a decoder found impossible in the data (a static text); the first one is kept.
void noteDamage(zex_decoder& d, const char* reason);

// The stream (zex_stream_open, zex_stream_read).
int openStream(zex_decoder* d, const zex_member* member, zex_read_fn read, void* readContext);
int readStream(zex_decoder* d, void* output, size_t capacity, size_t* produced);

// One member, as zex_decode does it, in the given form. The decoder's state after it (the bit
// reader, the input position, compressedLeft) is left for the caller to look at.
int decodeMember(zex_decoder* d, const zex_member* member, zex_read_fn read, void* readContext, zex_write_fn write,
                 void* writeContext, zex_result* result, DecoderForm form);

}  // namespace zex
