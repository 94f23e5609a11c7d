#pragma once
// SPDX-License-Identifier: MIT
// ZEX_ASSERT(condition): an invariant of the decoders, checked where the build asks for it.
//
// The sanitizer, thread-sanitizer and fuzz builds compile with ZEX_ASSERTIONS=1: a condition that
// does not hold there is a fault of the library, not of the data, and ends the process at once
// with the file, line and condition, so that the fuzzer and the sanitizers see it where it
// happens. Other builds compile the check out; the condition is then not evaluated, but still
// has to compile, so that it cannot rot.

#if defined(ZEX_ASSERTIONS) && ZEX_ASSERTIONS

#include <cstdio>
#include <cstdlib>

namespace zex {

[[noreturn]] inline void assertionFailed(const char* condition, const char* file, int line) {
    fprintf(stderr, "%s:%d: libzex invariant broken: %s\n", file, line, condition);
    abort();
}

}  // namespace zex

#define ZEX_ASSERT(condition) \
    ((condition) ? static_cast<void>(0) : ::zex::assertionFailed(#condition, __FILE__, __LINE__))

#else

#define ZEX_ASSERT(condition) static_cast<void>(sizeof((condition) ? 1 : 0))

#endif
