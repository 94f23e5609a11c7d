// SPDX-License-Identifier: MIT
// Test data for the Shrink decoder tests (see shrink_samples.h).
#include "tools/shrink_samples.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "tools/shrink_encoder.h"

using Bytes = std::vector<uint8_t>;

// Fixed seeds give the same 403,000 bytes on every call. The records make up 48,000 of them: 4000
// of 12 bytes, alike but for a 16-bit counter and a mark that steps by 7 modulo 256.
Bytes mixedData() {
    Bytes records;
    for (uint32_t i = 0; i < 4000; ++i) {
        const uint8_t low = static_cast<uint8_t>(i);
        const uint8_t high = static_cast<uint8_t>(i >> 8);
        const uint8_t mark = static_cast<uint8_t>(i * 7);
        uint8_t rec[12] = {0x4D, 0x5A, low, high, 0, 0, 0xFF, 0xFF, mark, 0x90, 0x90, 0xC3};
        records.insert(records.end(), rec, rec + sizeof(rec));
    }
    return concat({textLike(120000, 1), randomBytes(60000, 2), Bytes(30000, ' '), records, textLike(80000, 3),
                   randomBytes(20000, 4), Bytes(5000, 0), textLike(40000, 5)});
}

std::vector<ShrinkSample> roundTripSamples() {
    Bytes allValues;
    // Rising and falling rounds alternate, so a pair of neighbouring values comes back only every
    // second round.
    for (int round = 0; round < 4; ++round)
        for (int v = 0; v < 256; ++v) allValues.push_back(static_cast<uint8_t>(round % 2 ? 255 - v : v));
    // The run of one byte encodes as 'A', 257, 258 and so on, each string one byte longer, so the
    // decoder meets codes it has yet to define.
    return {
        {"empty", {}},
        {"one byte", {'Q'}},
        {"8191 bytes", textLike(8191, 10)},
        {"8192 bytes", textLike(8192, 11)},
        {"8193 bytes", textLike(8193, 12)},
        {"text", textLike(200000, 13)},
        {"all byte values", allValues},
        {"run of one byte", Bytes(300000, 'A')},
        {"random", randomBytes(65536, 14)},
        {"mixed", mixedData()},
    };
}

Bytes randomCodeStream(Rng& rng) {
    std::vector<std::pair<uint16_t, int>> codes;
    int width = 9;
    int count = 1 + static_cast<int>(rng.below(600));
    for (int k = 0; k < count; ++k) {
        uint32_t kind = rng.below(10);
        uint16_t limit = static_cast<uint16_t>(1u << width);
        if (kind < 4) {
            codes.push_back({static_cast<uint16_t>(rng.below(256)), width});
        } else if (kind < 7) {
            // At width 9, k = 0 picks from 257 to 296; from k = 215 on, the cap of 255 values
            // keeps the code below 512.
            codes.push_back({static_cast<uint16_t>(257 + rng.below(std::min<uint32_t>(limit - 257, 40 + k))), width});
        } else if (kind < 9) {
            uint16_t command =
                rng.below(4) == 0 ? static_cast<uint16_t>(rng.below(limit)) : static_cast<uint16_t>(1 + rng.below(2));
            codes.push_back({256, width});
            codes.push_back({command, width});
            // The command itself goes out in the old width; only later codes widen, in step with
            // the decoder.
            if (command == 1 && width < 13) ++width;
        } else {
            // A lone 256 can come up here and turns the next code into a command.
            codes.push_back({static_cast<uint16_t>(rng.below(limit)), width});
        }
    }
    return packCodes(codes);
}
