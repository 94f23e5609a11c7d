// SPDX-License-Identifier: MIT
// The Reduce decoder over a raw member stream, the fast form against the plain one.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzzDecoder(2, data, size); }
