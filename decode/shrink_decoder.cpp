#include "decode/decoders.h"

void runShrinkDecoder() {}
