#include "decode/decoders.h"

void runReduceDecoder() {}
