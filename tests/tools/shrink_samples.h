#pragma once
// SPDX-License-Identifier: MIT
// Test data for the Shrink decoder tests: the round-trip inputs, and code streams built to reach
// the control paths, free codes and the upper code range.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/test_bytes.h"

// Text, noise, runs and a repeated binary record: enough to fill the dictionary many times.
std::vector<uint8_t> mixedData();

struct ShrinkSample {
    const char* name;
    std::vector<uint8_t> data;
};
// The inputs of the round-trip tests: the edges of the flush point, text, every byte value, a
// long run, noise and the mixed data.
std::vector<ShrinkSample> roundTripSamples();

// A random stream of 1 to 600 codes: literals, codes from 257 up (often still free), control
// sequences with commands 1 and 2 or any value, and codes anywhere in the current width.
std::vector<uint8_t> randomCodeStream(Rng& rng);
