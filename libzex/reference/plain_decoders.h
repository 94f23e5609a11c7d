#pragma once
// SPDX-License-Identifier: MIT
// The plain decoders: each method written the way its format reads, one symbol at a time through
// takeBits and one byte at a time through putByte, with nothing borrowed from the fast decoders.
//
// They are the reference the fast decoders are held to. For every input, damaged ones included,
// a plain decoder leaves what the fast one leaves: the same output and CRC-32, the same bit
// reader state (bitBuffer, bitCount, inputExhausted), the same input position and the same
// compressedLeft. The library decodes with the fast forms; these run when DecoderForm::PLAIN is
// asked for, which only the tests and the fuzzers do.
//
// Each takes the member from d.member, reads through d.bits over d.input and writes into d.sink,
// all three set up for the member by the caller. They use the work area (d.work) and never the
// fast decoders' tables (d.tables), so that running one leaves a fast decoder's tables as they
// were.

#include "libzex/decoder_state.h"

namespace zex {

void copyStoredPlain(zex_decoder& d);  // method 0
void runShrinkPlain(zex_decoder& d);   // method 1
void runReducePlain(zex_decoder& d);   // methods 2 to 5
void runImplodePlain(zex_decoder& d);  // method 6

}  // namespace zex
