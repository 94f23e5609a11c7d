#pragma once
// The decoders inside libzex. Each method has two forms that give the same output, CRC-32, bit
// reader state and input position for every input, damaged ones included: the fast form, declared
// here, which the library uses, and the plain form (reference/plain_decoders.h), which reads like
// the format and is the reference the fast form is held to.
//
// A decoder takes the member from d.member, pulls bits from d.bits over d.input and pushes bytes
// into d.sink. Decoding ends where the data ends, where Reduce and Implode have produced the
// uncompressed size, where the data is found damaged beyond use, or soon after the writer stops.

#include "decode/decoder_state.h"

namespace zex {

enum class DecoderForm { FAST, PLAIN };

void copyStoredMember(zex_decoder& d);   // method 0
void runShrinkDecoder(zex_decoder& d);   // method 1
void runReduceDecoder(zex_decoder& d);   // methods 2 to 5
void runImplodeDecoder(zex_decoder& d);  // method 6

// One member, as zex_decode does it, in the given form. The decoder's state after it (the bit
// reader, the input position, compressedLeft) is left for the caller to look at.
int decodeMember(zex_decoder* d, const zex_member* member, zex_read_fn read, void* readContext, zex_write_fn write,
                 void* writeContext, zex_result* result, DecoderForm form);

}  // namespace zex
