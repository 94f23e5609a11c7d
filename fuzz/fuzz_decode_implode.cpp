// SPDX-License-Identifier: MIT
// The Implode decoder over a raw member stream, in both forms: the table form must leave exactly
// what the one-bit tree walk leaves (output, bit reader state, input position).
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzzDecoder(6, data, size); }
