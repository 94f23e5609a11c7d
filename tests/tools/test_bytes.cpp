// SPDX-License-Identifier: MIT
// Bytes for the tests (see test_bytes.h).
#include "tools/test_bytes.h"

// Makes the bytes the tests work on: noise and prose-like text drawn from a seeded Rng, and plain
// conversions, repeats and joins of strings and vectors. The two generators each start an Rng of
// their own from the seed, so equal arguments give equal bytes and no state passes from one call
// to the next.
std::vector<uint8_t> randomBytes(size_t n, uint64_t seed) {
    Rng rng{seed};
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out) b = static_cast<uint8_t>(rng.next());
    return out;
}

std::vector<uint8_t> textLike(size_t n, uint64_t seed) {
    static const char* const WORDS[] = {
        "the",     "of",     "and",    "a",      "to",         "in",        "is",      "archive",  "member",
        "window",  "was",    "that",   "for",    "on",         "with",      "as",      "data",     "bytes",
        "decoder", "tree",   "code",   "length", "by",         "distance",  "whale",   "ship",     "sea",
        "captain", "Ahab",   "white",  "from",   "at",         "his",       "extract", "literal",  "copy",
        "flush",   "buffer", "old",    "DOS",    "program",    "disk",      "header",  "follower", "dictionary",
        "string",  "CRC-32", "PKWARE", "factor", "compressed", "directory", "1989"};
    const uint32_t wordCount = sizeof(WORDS) / sizeof(WORDS[0]);
    Rng rng{seed};
    std::string s;
    size_t column = 0;
    while (s.size() < n) {
        uint32_t k = rng.below(wordCount);
        // With 52 words, draws of 40 and 26 give 40 * 26 / 52 = 20. The second factor is below
        // wordCount, so the index stays in range.
        k = k * rng.below(wordCount) / wordCount;  // favour the early words
        const std::string word = WORDS[k];
        s += word;
        column += word.size();
        uint32_t r = rng.below(20);
        if (r == 0) s += ",";
        if (r == 1) s += ".";
        // Punctuation is not counted, so a line can run a little past the word that took the
        // column over 64.
        if (column > 64) {
            s += "\r\n";
            column = 0;
        } else {
            s += " ";
            ++column;
        }
    }
    // The loop overshoots n by up to a word and its ending, so the cut can fall inside a word or
    // between CR and LF.
    s.resize(n);
    return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const std::vector<uint8_t>& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::string repeat(const std::string& piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}
