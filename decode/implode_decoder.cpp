#include "decode/decoders.h"

void runImplodeDecoder() {}
