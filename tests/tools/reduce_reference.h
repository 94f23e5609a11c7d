#pragma once
// The Reduce decoder as it stood before its inner loop was reworked for speed: plain takeBits
// and putByte calls, one symbol and one state step at a time. Kept for tests that hold the
// production decoder to exactly its results, damaged data included.

// Decodes the current member like runReduceDecoder: the same globals, the same effects.
void runReduceReference();
