// SPDX-License-Identifier: MIT
// What the library says of itself: its version at run time and the check that a caller's header
// fits it, decoders made in memory the caller provides, the names and texts of its result codes,
// the names of the compression methods, and the ZIP CRC-32 for its callers.
//
// Versions are 0xMMmmpp. A caller built with the header of version H may use library L when
// they share the major version and H's minor version is not newer than L's: within a major
// version the library only adds functions, codes, and fields at the end of structures whose
// size the caller passes.
//
// The names are the library's so that every client shows the same word for the same thing: a
// client keeps no table of its own.

#include <cstddef>
#include <cstdint>
#include <new>

#include "libzex/crc32.h"
#include "libzex/decoder_state.h"
#include "libzex/zip_format.h"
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

namespace {

// Each result code with its name (the enumerator's own spelling) and its short English text.
struct CodeName {
    int code;
    const char* name;
    const char* text;
};

constexpr CodeName CODE_NAMES[] = {
    {ZEX_OK, "ZEX_OK", "ok"},
    {ZEX_CRC_MISMATCH, "ZEX_CRC_MISMATCH", "CRC-32 mismatch"},
    {ZEX_UNSUPPORTED_METHOD, "ZEX_UNSUPPORTED_METHOD", "unsupported method"},
    {ZEX_STOPPED, "ZEX_STOPPED", "stopped by the writer or a full output buffer"},
    {ZEX_BAD_ARGUMENTS, "ZEX_BAD_ARGUMENTS", "bad arguments"},
    {ZEX_MORE, "ZEX_MORE", "more output to come"},
    {ZEX_TRUNCATED, "ZEX_TRUNCATED", "the data ends before the member's output is whole"},
    {ZEX_DAMAGED, "ZEX_DAMAGED", "damaged data"},
    {ZEX_READ_ERROR, "ZEX_READ_ERROR", "read error"},
    {ZEX_SIZE_MISMATCH, "ZEX_SIZE_MISMATCH", "size mismatch (the CRC-32 matches)"},
    {ZEX_LIMIT_REACHED, "ZEX_LIMIT_REACHED", "output limit reached"},
    {ZEX_VERSION_MISMATCH, "ZEX_VERSION_MISMATCH", "the header does not fit the library's version"},
    {ZEX_NO_MEMORY, "ZEX_NO_MEMORY", "out of memory"},
    {ZEX_NOT_AN_ARCHIVE, "ZEX_NOT_AN_ARCHIVE", "not a ZIP archive"},
    {ZEX_BAD_ARCHIVE, "ZEX_BAD_ARCHIVE", "damaged archive"},
    {ZEX_MULTI_DISK, "ZEX_MULTI_DISK", "part of a multi-disk archive"},
    {ZEX_NOT_FOUND, "ZEX_NOT_FOUND", "no such entry"},
    {ZEX_ENCRYPTED, "ZEX_ENCRYPTED", "encrypted entry"},
    {ZEX_OVERLAPPING_ENTRIES, "ZEX_OVERLAPPING_ENTRIES", "overlapping entries"},
    {ZEX_BAD_PASSWORD, "ZEX_BAD_PASSWORD", "wrong password"},
    {ZEX_TOO_DEEP, "ZEX_TOO_DEEP", "archives nested too deep"},
};

const CodeName* findCode(int code) {
    for (const CodeName& c : CODE_NAMES) {
        if (c.code == code) return &c;
    }
    return nullptr;
}

}  // namespace

const char* zex_code_text(int code) {
    const CodeName* c = findCode(code);
    return c == nullptr ? "unknown result code" : c->text;
}

const char* zex_code_name(int code) {
    const CodeName* c = findCode(code);
    return c == nullptr ? nullptr : c->name;
}

const char* zex_method_name(int method) { return zex::zipMethodName(method); }

// zlib's convention: the value passed in and the value returned are the finished CRC-32 (0 for
// no bytes), so that a caller starts with 0 and feeds the bytes in pieces of any size.
uint32_t zex_crc32(uint32_t crc, const void* data, size_t size) {
    if (data == nullptr) return crc;
    return ~zex::crc32Update(~crc, static_cast<const uint8_t*>(data), size);
}
