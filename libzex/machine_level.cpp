// SPDX-License-Identifier: MIT
// The machine levels (machine_level.h): which ones this processor runs, asked when a decoder is
// made, and the level set by hand for the tests and the benchmark.

#include "libzex/machine_level.h"

#include "libzex/decoder_state.h"

namespace zex {

bool machineLevelRuns(MachineLevel level) {
    switch (level) {
        case MachineLevel::BASELINE: return true;
        case MachineLevel::X86_64_V3:
#if ZEX_X86_64_V3_FORMS
            // Each feature of ZEX_X86_64_V3_TARGET. The runtime counts AVX2 only where the system
            // also saves the wide registers.
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                   __builtin_cpu_supports("fma") && __builtin_cpu_supports("popcnt");
#else
            return false;
#endif
    }
    return false;
}

const char* machineLevelName(MachineLevel level) { return level == MachineLevel::X86_64_V3 ? "x86-64-v3" : "baseline"; }

MachineLevel bestMachineLevel() {
    return machineLevelRuns(MachineLevel::X86_64_V3) ? MachineLevel::X86_64_V3 : MachineLevel::BASELINE;
}

bool setMachineLevel(zex_decoder& d, MachineLevel level) {
    if (!machineLevelRuns(level)) return false;
    d.machineLevel = level;
    return true;
}

}  // namespace zex
