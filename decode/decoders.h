#pragma once
// The three decoders. Each takes the member's method, flags and uncompressed size from the
// LocalHeader, pulls bits from the BitReader and pushes bytes into the OutputSink.

void runShrinkDecoder();   // method 1
void runReduceDecoder();   // methods 2 to 5
void runImplodeDecoder();  // method 6
