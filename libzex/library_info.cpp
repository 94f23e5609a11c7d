// SPDX-License-Identifier: MIT
// The library's version at run time, the check that a caller's header fits it, and decoders made
// in memory the caller provides.
//
// Versions are 0xMMmmpp. A caller built with the header of version H may use library L when
// they share the major version and H's minor version is not newer than L's: within a major
// version the library only adds functions, codes and fields at the end of structures it fills.

#include <cstddef>
#include <cstdint>
#include <new>

#include "libzex/decoder_state.h"
#include "zex/zex.h"

unsigned long zex_version_number(void) { return ZEX_VERSION_NUMBER; }

int zex_check_version_(unsigned long headerVersion) {
    unsigned long major = headerVersion >> 16;
    unsigned long minor = (headerVersion >> 8) & 0xFF;
    if (major != ZEX_VERSION_MAJOR || minor > ZEX_VERSION_MINOR) return ZEX_VERSION_MISMATCH;
    return ZEX_OK;
}

zex_decoder* zex_decoder_init_(void* memory, size_t size, unsigned long headerVersion) {
    if (memory == nullptr || size < sizeof(zex_decoder)) return nullptr;
    if (reinterpret_cast<uintptr_t>(memory) % alignof(std::max_align_t) != 0) return nullptr;
    if (zex_check_version_(headerVersion) != ZEX_OK) return nullptr;
    static_assert(alignof(zex_decoder) <= alignof(std::max_align_t));
    // The same state as zex_decoder_new gives: every field zero but the machine level.
    return new (memory) zex_decoder{};
}
