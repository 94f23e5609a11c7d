#pragma once
// SPDX-License-Identifier: MIT
// Names as UTF-8: the DOS code pages that the archive reader knows (437, 850 and 866), and the
// cleaning of names that claim to be UTF-8 already.

#include <cstddef>
#include <cstdint>

namespace zex {

// No byte of a name becomes more than this many bytes of UTF-8.
constexpr size_t UTF8_BYTES_PER_BYTE = 3;

// The Unicode characters of bytes 0x80 to 0xFF in code page codepage (437, 850 or 866), or
// nullptr for a code page the library does not know.
const uint16_t* codePageHighHalf(int codepage);

// Writes size bytes of text in the code page whose high half is given as UTF-8 into out (room
// for UTF8_BYTES_PER_BYTE * size bytes), and returns the count written. Bytes 0x01 to 0x7F are
// ASCII; a NUL byte, which no name can hold, becomes U+FFFD.
size_t utf8FromCodePage(const uint16_t* highHalf, const uint8_t* text, size_t size, char* out);

// Copies text that should be UTF-8 into out (room as above), each ill-formed sequence (and each
// NUL byte) replaced by U+FFFD, one for each maximal ill-formed part, so that the result is
// always well-formed UTF-8 without NUL. Returns the count written.
size_t utf8FromUtf8(const uint8_t* text, size_t size, char* out);

}  // namespace zex
