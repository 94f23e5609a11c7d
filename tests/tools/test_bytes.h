#pragma once
// SPDX-License-Identifier: MIT
// Bytes for the tests: a small generator of our own, so that the data is the same on every
// platform and with every standard library; random and text-like data from it; the bytes of a
// string; and byte vectors joined end to end.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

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

// n bytes of noise: incompressible to every method.
std::vector<uint8_t> randomBytes(size_t n, uint64_t seed);
// n bytes of prose-like text: words of a small vocabulary, skewed toward the first ones, with
// punctuation and CR LF line ends, so that the methods find repeats and skewed byte counts.
std::vector<uint8_t> textLike(size_t n, uint64_t seed);
std::vector<uint8_t> bytesOf(const std::string& text);
// piece, times times over.
std::string repeat(const std::string& piece, size_t times);
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts);
