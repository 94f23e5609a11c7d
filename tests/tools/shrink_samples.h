#pragma once
// Test data for the Shrink decoder tests: the round-trip inputs, a generator of our own, and code
// streams built to reach the control paths, free codes and the upper code range.

#include <cstdint>
#include <string>
#include <vector>

// A small generator of our own, so that the data is the same on every platform.
struct Rng {
    uint64_t state;
    uint32_t next() {
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 16);
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

std::vector<uint8_t> textLike(size_t size, uint64_t seed);
std::vector<uint8_t> randomBytes(size_t size, uint64_t seed);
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
