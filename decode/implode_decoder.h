#pragma once
// The Implode decoder's second form. runImplodeDecoder (decoders.h) looks codes up in tables;
// this one walks the trees one bit at a time and takes every bit through the bit reader's
// takeBits and refillTake. Both give the same output, bit reader state and input position for
// every input, damaged ones included; the tests hold the table form against this one.
void runImplodeDecoderReference();
