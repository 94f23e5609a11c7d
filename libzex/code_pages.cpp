// SPDX-License-Identifier: MIT
// The code pages of names in DOS-era archives, as UTF-8, and the names a caller gives them.
//
// A ZIP name whose general purpose flag bit 11 is clear is in the code page of the machine that
// wrote it; for the MS-DOS archivers that is the IBM PC's code page 437 unless the user chose
// otherwise. Each table below gives the Unicode character of bytes 0x80 to 0xFF as the code page
// defines it (the IBM character set as Unicode's mapping tables give it). Bytes below 0x80 are
// ASCII in all three: the code pages draw glyphs for the control codes 0x01 to 0x1F and 0x7F on
// screen, but in a name those are the control codes themselves.

#include "libzex/code_pages.h"

#include <cstring>
#include <initializer_list>

#include "libzex/zex_assert.h"
#include "zex/zex.h"

namespace zex {

namespace {

// CP437, the IBM PC's own: Western European letters, box drawing, Greek and mathematics.
constexpr uint16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// CP850, DOS Latin-1: CP437 with most of its box drawing and Greek traded for Latin-1 letters.
constexpr uint16_t CP850_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // B0
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // C8
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  // D0
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  // D8
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // E0
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,  // E8
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // F0
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// CP866, DOS Cyrillic: CP437's box drawing around the Russian alphabet, Ё and the Ukrainian and Belarusian letters.
constexpr uint16_t CP866_HIGH[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // 80
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // 88
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // 90
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // 98
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // A0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // E0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // E8
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,  // F8
};
constexpr uint32_t REPLACEMENT = 0xFFFD;

// Writes the character c (below 0x110000, not a surrogate) as UTF-8; returns the bytes written.
size_t putUtf8(uint32_t c, char* out) {
    ZEX_ASSERT(c < 0x110000 && (c < 0xD800 || c > 0xDFFF));
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

}  // namespace

const uint16_t* codePageHighHalf(int codepage) {
    switch (codepage) {
        case 437: return CP437_HIGH;
        case 850: return CP850_HIGH;
        case 866: return CP866_HIGH;
        default: return nullptr;
    }
}

size_t utf8FromCodePage(const uint16_t* highHalf, const uint8_t* text, size_t size, char* out) {
    size_t n = 0;
    for (size_t i = 0; i < size; ++i) {
        uint8_t b = text[i];
        uint32_t c = b >= 0x80 ? highHalf[b - 0x80] : b == 0 ? REPLACEMENT : b;
        n += putUtf8(c, out + n);
    }
    ZEX_ASSERT(n <= UTF8_BYTES_PER_BYTE * size);
    return n;
}

// Well-formed UTF-8 (Unicode's table 3-7): a lead byte, then continuation bytes 0x80 to 0xBF,
// except that the second byte is narrowed after E0 (no overlong forms), ED (no surrogates), F0
// (no overlong forms) and F4 (nothing above U+10FFFF). A sequence that breaks off is replaced as
// far as it went well, and the byte that broke it is read afresh.
size_t utf8FromUtf8(const uint8_t* text, size_t size, char* out) {
    size_t n = 0;
    size_t i = 0;
    while (i < size) {
        uint8_t lead = text[i];
        int more = 0;
        uint32_t c = 0;
        uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
        if (lead >= 0x01 && lead < 0x80) {
            out[n++] = static_cast<char>(lead);
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1, c = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2, c = lead & 0x0Fu;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3, c = lead & 0x07u;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {  // NUL, a continuation byte, C0, C1 or F5 to FF
            n += putUtf8(REPLACEMENT, out + n);
            ++i;
            continue;
        }
        size_t j = i + 1;
        for (int k = 0; k < more; ++k, ++j) {
            if (j == size || text[j] < low || text[j] > high) break;
            c = (c << 6) | (text[j] & 0x3Fu);
            low = 0x80, high = 0xBF;
        }
        if (j - i == static_cast<size_t>(more) + 1) {
            n += putUtf8(c, out + n);
        } else {
            n += putUtf8(REPLACEMENT, out + n);
        }
        i = j;
    }
    ZEX_ASSERT(n <= UTF8_BYTES_PER_BYTE * size);
    return n;
}

}  // namespace zex

using namespace zex;

// The one grammar of a code page's name, which every client of the library shares: the case is
// ignored; an optional prefix "cp" or "ibm", which may be followed by one "-" or "_"; then the
// number 437, 850 or 866, as it is written, and nothing after it. So "cp437", "IBM-850",
// "Cp_866" and "437" are names, and " 437", "cp 437", "-437", "cp0437" and "437 " are not: a
// name taken from a user is not guessed at.
int zex_codepage_by_name(const char* name) {
    if (name == nullptr) return 0;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const char* p = name;
    if (lower(p[0]) == 'c' && lower(p[1]) == 'p') {
        p += 2;
    } else if (lower(p[0]) == 'i' && lower(p[1]) == 'b' && lower(p[2]) == 'm') {
        p += 3;
    }
    if (p != name && (*p == '-' || *p == '_')) ++p;
    for (int codepage : {ZEX_CP437, ZEX_CP850, ZEX_CP866}) {
        const char* digits = zex_codepage_name(codepage) + 2;  // past "cp"
        if (strcmp(p, digits) == 0) return codepage;
    }
    return 0;
}

const char* zex_codepage_name(int codepage) {
    switch (codepage) {
        case ZEX_CP437: return "cp437";
        case ZEX_CP850: return "cp850";
        case ZEX_CP866: return "cp866";
        default: return nullptr;
    }
}
