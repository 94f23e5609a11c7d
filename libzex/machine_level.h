#pragma once
// SPDX-License-Identifier: MIT
// The machine levels the fast decoders are compiled for, and the choice among them.
//
// Every fast form is compiled for the baseline of the target, plain x86-64 on x86-64. There, with
// GCC or Clang, the hot loops of Shrink and Implode are compiled a second time for x86-64-v3: its
// shifts by a register count that leave the flags alone (shrx, shlx), bit-field extracts and
// three-operand forms shorten the bit-reading steps that bound those loops. A decoder object takes
// the best level the processor runs when it is made (machineLevel in zex_decoder), and the engine
// resumes a member's fast form at that level. Elsewhere (other processors, other compilers,
// Windows) there is one level.
//
// The second compilation. A decoder's source is included once more by a file of its own, which
// first defines ZEX_X86_64_V3_COMPILATION. Everything the source holds between
// ZEX_MACHINE_LEVEL_BEGIN and ZEX_MACHINE_LEVEL_END then lands in the namespace x86_64_v3 and is
// compiled for x86-64-v3; its headers come before ZEX_MACHINE_LEVEL_BEGIN and are compiled for
// the baseline, as in every other file. That is what keeps code for x86-64-v3 from running on a
// processor without it:
//   - An inline function of a shared header (the bit reader, the window, the C++ library) that
//     the compiler keeps out of line is emitted as the same baseline code by every object, so
//     whichever copy the linker keeps runs anywhere. Inlined into the x86-64-v3 code, it becomes
//     x86-64-v3 code there, inside that code alone.
//   - The source's own functions have other names in the second compilation (the namespace), and
//     all but the entry points below are internal, so nothing else can call them.
//   - The engine calls those entry points only for a decoder whose level is X86_64_V3, which
//     bestMachineLevel gives only on a processor that runs it.
// tests/machine_levels_check.sh holds the objects to this: no x86-64-v3 instruction in any
// baseline function, nor in any function the linker may pick among copies.

#include <cstdint>

#include "zex/zex.h"

// A build may define ZEX_X86_64_V3_FORMS as 0 itself (-DZEX_X86_64_V3_FORMS=0) for the baseline
// alone everywhere: the benchmark's native baseline, which the WebAssembly build is held to.
#ifndef ZEX_X86_64_V3_FORMS
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#define ZEX_X86_64_V3_FORMS 1
#else
#define ZEX_X86_64_V3_FORMS 0
#endif
#endif

namespace zex {

enum class MachineLevel : uint8_t { BASELINE, X86_64_V3 };

// The best level this build has and this processor runs.
MachineLevel bestMachineLevel();
// True when this build has the level and this processor runs it.
bool machineLevelRuns(MachineLevel level);
// "baseline", "x86-64-v3".
const char* machineLevelName(MachineLevel level);
// Sets the level the decoder's fast forms run at, for the tests and the benchmark, which hold
// each level to the plain forms and time it; false, and nothing changed, when the level does not
// run here. Not part of the library's interface.
bool setMachineLevel(zex_decoder& d, MachineLevel level);

#if ZEX_X86_64_V3_FORMS
// The fast forms compiled for x86-64-v3, as resumeShrink and resumeImplode (decoders.h).
namespace x86_64_v3 {
bool resumeShrink(zex_decoder& d);
bool resumeImplode(zex_decoder& d);
}  // namespace x86_64_v3
#endif

}  // namespace zex

// The instruction set of the second compilation: x86-64-v3 as far as the loops use it and both
// compilers can ask the processor for it (machine_level.cpp asks for each of these).
#define ZEX_X86_64_V3_TARGET "avx2,bmi,bmi2,fma,popcnt"

#if ZEX_X86_64_V3_FORMS && defined(ZEX_X86_64_V3_COMPILATION)
#define ZEX_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define ZEX_TARGET_PUSH(features) \
    ZEX_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
#define ZEX_TARGET_POP ZEX_PRAGMA(clang attribute pop)
#else
#define ZEX_TARGET_PUSH(features) ZEX_PRAGMA(GCC push_options) ZEX_PRAGMA(GCC target(features))
#define ZEX_TARGET_POP ZEX_PRAGMA(GCC pop_options)
#endif
#define ZEX_MACHINE_LEVEL_BEGIN \
    namespace x86_64_v3 {       \
    ZEX_TARGET_PUSH(ZEX_X86_64_V3_TARGET)
#define ZEX_MACHINE_LEVEL_END \
    ZEX_TARGET_POP            \
    }
#else
#define ZEX_MACHINE_LEVEL_BEGIN
#define ZEX_MACHINE_LEVEL_END
#endif
