#pragma once
// The earlier Shrink decoder (method 1), kept as the reference for the equivalence test. It works
// on the same global state as runShrinkDecoder: the bit reader, the archive input, the output
// sink and the decoder work area.

void runShrinkReference();
