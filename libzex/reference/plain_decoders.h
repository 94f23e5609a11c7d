#pragma once
// SPDX-License-Identifier: MIT
// The plain decoders: each method written the way its format reads, one symbol at a time through
// takeBits and one byte at a time through putByte, with nothing borrowed from the fast decoders
// but Shrink's partial clear (shrink_dictionary.h), which both forms carry out from one definition
// and which the round trips through the tests' own encoder and the corpus hold to the format.
//
// They are the reference the fast decoders are held to. For every input, damaged ones included,
// a plain decoder leaves what the fast one leaves: the same output and CRC-32, the same bit
// reader state (bitBuffer, bitCount, inputExhausted), the same input position and the same
// compressedLeft. The library decodes with the fast forms; these run when DecoderForm::PLAIN is
// asked for, which only the tests, the fuzzers and the benchmark's format limits do.
//
// Each takes the member from d.member, reads through d.bits over d.input and writes into d.sink,
// all three set up for the member by the caller. They use the work area (d.work) and never the
// fast decoders' tables (d.tables), so that running one leaves a fast decoder's tables as they
// were.

#include <cstdint>

#include "libzex/bit_reader.h"
#include "libzex/decoder_state.h"

namespace zex {

// What a plain decoder can count as it goes, for a caller that asks how much work the format
// set it (the benchmark's format limits, which take their step counts from here); the library
// passes none. The counts are of the steps of the format's chain:
//   Shrink   each code that gave a string (the first one too); sum: the codes
//   Reduce   each symbol after the follower sets; sum: the symbols
//   Implode  each literal and each copy; sum: the literals, and each copy's distance and length
//            symbols (the length's before an extra length byte is added)
// bits is how many bits of the member's data were taken up to the end of the last step counted,
// tablesEnd how many the code tables took before the first step (Reduce and Implode).
struct PlainTally {
    uint64_t steps;
    uint64_t sum;
    uint64_t bits;
    uint64_t tablesEnd;
};

// The bits handed out of the member's data so far, the zeros past its end included.
inline uint64_t bitsTaken(const zex_decoder& d) {
    return 8 * inputPosition(d) - static_cast<uint64_t>(static_cast<int64_t>(d.bits.bitCount));
}

// One step counted, with the sum of its symbols; nothing without a tally.
inline void countStep(PlainTally* tally, const zex_decoder& d, uint64_t symbols) {
    if (tally == nullptr) return;
    ++tally->steps;
    tally->sum += symbols;
    tally->bits = bitsTaken(d);
}

void copyStoredPlain(zex_decoder& d);                               // method 0
void runShrinkPlain(zex_decoder& d, PlainTally* tally = nullptr);   // method 1
void runReducePlain(zex_decoder& d, PlainTally* tally = nullptr);   // methods 2 to 5
void runImplodePlain(zex_decoder& d, PlainTally* tally = nullptr);  // method 6

// Reduce: the width of an index into a follower set of `size` followers (1 to 63): the fewest
// bits, at least 1, that can select any of them.
int followerIndexWidth(unsigned size);

}  // namespace zex
