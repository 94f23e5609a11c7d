// SPDX-License-Identifier: MIT
// The test-only Shrink encoder (see shrink_encoder.h).
#include "tools/shrink_encoder.h"

#include <cstdlib>
#include <memory>

namespace {

constexpr unsigned CODE_COUNT = 8192;
constexpr unsigned CONTROL_CODE = 256;
constexpr unsigned FIRST_ENTRY = 257;
constexpr uint16_t FREE = 0xFFFF;
constexpr uint16_t MARK = 0x8000;

struct BitWriter {
    std::vector<uint8_t> bytes;
    uint32_t pending = 0;
    int pendingBits = 0;

    void put(unsigned code, int width) {
        pending |= static_cast<uint32_t>(code & ((1u << width) - 1)) << pendingBits;
        pendingBits += width;
        while (pendingBits >= 8) {
            bytes.push_back(static_cast<uint8_t>(pending));
            pending >>= 8;
            pendingBits -= 8;
        }
    }
    void finish() {
        if (pendingBits > 0) bytes.push_back(static_cast<uint8_t>(pending));
        pending = 0;
        pendingBits = 0;
    }
};

// The decoder's dictionary as the decoder will hold it at each point of the stream, plus the
// encoder's lookup from (prefix code, byte) to the code whose string extends the prefix's string
// by that byte. A code's string is always its prefix's current string plus its suffix, also when
// the prefix has been freed and defined again in the meantime, so the lookup stays true to what
// the decoder will produce.
struct Dictionary {
    std::vector<uint16_t> prefix = std::vector<uint16_t>(CODE_COUNT, FREE);
    std::vector<uint8_t> suffix = std::vector<uint8_t>(CODE_COUNT, 0);
    std::vector<uint16_t> child = std::vector<uint16_t>(CODE_COUNT * 256, 0);  // 0: none
    std::vector<int> definitions = std::vector<int>(CODE_COUNT, 0);
    unsigned nextFree = FIRST_ENTRY;

    Dictionary() {
        for (unsigned c = 0; c < CONTROL_CODE; ++c) {
            prefix[c] = 0;
            suffix[c] = static_cast<uint8_t>(c);
        }
    }

    unsigned lookup(unsigned code, uint8_t byte) const { return child[code * 256 + byte]; }

    unsigned lowestFreeFrom(unsigned code) const {
        while (code < CODE_COUNT && prefix[code] != FREE) ++code;
        return code;
    }

    void define(unsigned code, uint8_t byte) {
        if (nextFree >= CODE_COUNT) return;  // full: the decoder adds nothing either
        unsigned entry = nextFree;
        if (child[code * 256 + byte] != 0) abort();  // the match would have gone on
        prefix[entry] = static_cast<uint16_t>(code);
        suffix[entry] = byte;
        child[code * 256 + byte] = static_cast<uint16_t>(entry);
        ++definitions[entry];
        nextFree = lowestFreeFrom(entry + 1);
    }

    // Frees the entries of 257..nextFree-1 that are no other such entry's prefix.
    void partialClear() {
        unsigned end = nextFree;
        for (unsigned c = FIRST_ENTRY; c < end; ++c) prefix[c] |= MARK;
        for (unsigned c = FIRST_ENTRY; c < end; ++c) {
            unsigned p = prefix[c] & 0x7FFFu;
            if (p >= FIRST_ENTRY && p < CODE_COUNT) prefix[p] &= static_cast<uint16_t>(~MARK);
        }
        for (unsigned c = FIRST_ENTRY; c < end; ++c) {
            if (!(prefix[c] & MARK)) continue;
            unsigned p = prefix[c] & 0x7FFFu;
            if (p < CODE_COUNT && child[p * 256 + suffix[c]] == c) child[p * 256 + suffix[c]] = 0;
            prefix[c] = FREE;
        }
        nextFree = lowestFreeFrom(FIRST_ENTRY);
    }
};

}  // namespace

std::vector<uint8_t> shrinkEncode(const std::vector<uint8_t>& data, const ShrinkEncoderOptions& options,
                                  ShrinkEncoderStats* statsOut) {
    ShrinkEncoderStats stats;
    BitWriter out;
    if (data.empty()) {
        if (statsOut) *statsOut = stats;
        return out.bytes;
    }
    auto dictionary = std::make_unique<Dictionary>();
    Dictionary& d = *dictionary;
    int codeSize = 9;

    size_t pos = 1;
    unsigned current = data[0];
    for (;;) {
        // The longest string in the dictionary that the input goes on with.
        while (pos < data.size()) {
            unsigned next = d.lookup(current, data[pos]);
            if (next == 0) break;
            current = next;
            ++pos;
        }
        while (current >> codeSize) {
            out.put(CONTROL_CODE, codeSize);
            out.put(1, codeSize);
            ++codeSize;
            ++stats.grows;
        }
        out.put(current, codeSize);
        ++stats.dataCodes;
        if (d.nextFree >= CODE_COUNT) ++stats.fullDictionaryCodes;
        if (current >= FIRST_ENTRY && d.definitions[current] > 1) ++stats.reusedCodes;
        if (pos == data.size()) break;

        // The decoder defines (current, next byte) only once it has read the next data code,
        // after any control codes that come between: clear first, then define.
        uint8_t byte = data[pos++];
        bool clear = (options.clearWhenFull && d.nextFree >= CODE_COUNT) ||
                     (options.clearEvery > 0 && stats.dataCodes % options.clearEvery == 0);
        if (clear) {
            out.put(CONTROL_CODE, codeSize);
            out.put(2, codeSize);
            if (d.nextFree < CODE_COUNT) ++stats.clearsOfPartRange;
            d.partialClear();
            ++stats.partialClears;
        }
        d.define(current, byte);
        current = byte;
    }
    out.finish();
    stats.finalCodeSize = codeSize;
    if (statsOut) *statsOut = stats;
    return out.bytes;
}

std::vector<uint8_t> packCodes(const std::vector<std::pair<uint16_t, int>>& codesAndWidths) {
    BitWriter out;
    for (const auto& [code, width] : codesAndWidths) out.put(code, width);
    out.finish();
    return out.bytes;
}
