#pragma once
// SPDX-License-Identifier: MIT
// A test-only Shrink (method 1) encoder: LZW with 9- to 13-bit codes, the grow command (256, 1)
// and the partial clear (256, 2), keeping a copy of the decoder's dictionary so that freed codes
// are reused exactly as the decoder reuses them. Also a bit writer for hand-made code streams.

#include <cstdint>
#include <utility>
#include <vector>

struct ShrinkEncoderOptions {
    bool clearWhenFull = true;  // send a partial clear as soon as the dictionary is full
    int clearEvery = 0;         // when above 0: also send one after every that many data codes
};

struct ShrinkEncoderStats {
    int dataCodes = 0;
    int grows = 0;
    int partialClears = 0;
    int clearsOfPartRange = 0;    // partial clears sent while the dictionary was not full
    int fullDictionaryCodes = 0;  // data codes sent while the dictionary was full
    int reusedCodes = 0;          // data codes sent that had been freed by a clear and defined again
    int finalCodeSize = 9;
};

std::vector<uint8_t> shrinkEncode(const std::vector<uint8_t>& data, const ShrinkEncoderOptions& options = {},
                                  ShrinkEncoderStats* stats = nullptr);

// Packs (code, width) pairs least significant bit first, as the bit reader reads them; the last
// byte is padded with zero bits.
std::vector<uint8_t> packCodes(const std::vector<std::pair<uint16_t, int>>& codesAndWidths);
