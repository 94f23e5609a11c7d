// SPDX-License-Identifier: MIT
// The plain Stored copy (method 0): the compressed bytes are the member's bytes.
//
// Each byte is taken with readCompressedByte and put with putByte, until the read finds none
// left; that last read, which finds the data used up, is part of the copy (it leaves
// compressedLeft at -1). Once the writer has stopped, nothing more is read.

#include "libzex/bit_reader.h"
#include "libzex/output_window.h"
#include "libzex/reference/plain_decoders.h"

namespace zex {

void copyStoredPlain(zex_decoder& d) {
    uint16_t byte = 0;
    while (!d.sink.stopped && readCompressedByte(d, &byte) != 0) putByte(d, static_cast<uint8_t>(byte));
}

}  // namespace zex
