// SPDX-License-Identifier: MIT
// The Shrink decoder's fast form compiled once more, for x86-64-v3 (machine_level.h).

#define ZEX_X86_64_V3_COMPILATION
#include "libzex/machine_level.h"

#if ZEX_X86_64_V3_FORMS
#include "libzex/shrink_decoder.cpp"  // NOLINT(bugprone-suspicious-include): the second compilation
#endif
