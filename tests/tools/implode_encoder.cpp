// SPDX-License-Identifier: MIT
// The test-only Implode encoder and its bit writer (see implode_encoder.h).
#include "tools/implode_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <queue>
#include <string>
#include <utility>

#include "tools/test_bytes.h"

// Turns bytes into Implode data by way of one token list. The input is parsed into literals and
// copies, the tokens are counted into symbol frequencies, and these become bit lengths and then
// codes. The packed length lists are written first, then the tokens in those codes. Everything
// goes through one BitWriter, whose unfinished byte carries over from call to call, so finishBits
// has to come last or the final bits are missing. At most 7 bits stay pending between calls, so 24
// more still fit in the 32-bit field.
void putBits(BitWriter* w, uint32_t value, int n) {
    w->pending |= (value & ((1u << n) - 1)) << w->pendingCount;
    w->pendingCount += n;
    while (w->pendingCount >= 8) {
        w->bytes.push_back(static_cast<uint8_t>(w->pending));
        w->pending >>= 8;
        w->pendingCount -= 8;
    }
}

// Goes bit by bit because putBits alone would send the lowest bit first: code 6 (binary 110) of
// length 3 leaves as 1, 1, 0.
void putCode(BitWriter* w, uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) putBits(w, (code >> i) & 1, 1);
}

std::vector<uint8_t> finishBits(BitWriter* w) {
    // On a byte boundary nothing is added; otherwise the zero bits complete the byte and make
    // putBits store it.
    if (w->pendingCount > 0) putBits(w, 0, 8 - w->pendingCount);
    return w->bytes;
}

// Huffman code lengths; when the longest passes 16, the weights are flattened and it is tried
// again, which ends at the latest with all weights equal.
void computeBitLengths(const uint32_t* frequencies, int n, uint8_t* bitLengths) {
    std::vector<uint64_t> weight(frequencies, frequencies + n);
    // A weight of 0 would stay 0 under the halving below and never draw level with the others.
    // From 1 up they all settle at 1 (9 goes to 5, 3, 2, 1), where 256 symbols get depth 8.
    for (uint64_t& x : weight) x += 1;
    for (;;) {
        using Item = std::pair<uint64_t, int>;
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
        // Nodes 0 to n - 1 are the symbols, the n - 1 after them the merged pairs. The root keeps
        // -1, which ends the walk that measures a symbol's depth.
        std::vector<int> parent(2 * n - 1, -1);
        for (int i = 0; i < n; ++i) queue.push({weight[i], i});
        int next = n;
        while (queue.size() > 1) {
            Item a = queue.top();
            queue.pop();
            Item b = queue.top();
            queue.pop();
            parent[a.second] = next;
            parent[b.second] = next;
            queue.push({a.first + b.first, next++});
        }
        int longest = 0;
        for (int i = 0; i < n; ++i) {
            int depth = 0;
            for (int k = i; parent[k] >= 0; k = parent[k]) ++depth;
            bitLengths[i] = static_cast<uint8_t>(depth);
            longest = std::max(longest, depth);
        }
        if (longest <= 16) return;
        for (uint64_t& x : weight) x = (x + 1) / 2;
    }
}

void putBitLengthList(BitWriter* w, const uint8_t* bitLengths, int n) {
    std::vector<uint8_t> groups;
    // Sixty-four lengths of 6 become four groups of 16, each byte 0xF5 (15 << 4 | 5), after a
    // leading 3. A length of 0 has no encoding here. With at most 256 symbols the group count
    // minus 1 fits in its byte.
    for (int i = 0; i < n;) {
        int count = 1;
        while (i + count < n && count < 16 && bitLengths[i + count] == bitLengths[i]) ++count;
        groups.push_back(static_cast<uint8_t>(((count - 1) << 4) | (bitLengths[i] - 1)));
        i += count;
    }
    putBits(w, static_cast<uint32_t>(groups.size() - 1), 8);
    for (uint8_t g : groups) putBits(w, g, 8);
}

// Symbols sorted by bit length (ties in symbol order) receive, from the last to the first,
// consecutive values of a 16-bit code counter that steps by 2^(16 - bit length); a code is the
// top bit-length bits of its value.
void assignCodes(const uint8_t* bitLengths, int n, uint16_t* codes) {
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return bitLengths[a] < bitLengths[b]; });
    uint32_t value = 0;
    uint32_t step = 0;
    int previousLength = -1;
    for (int i = n - 1; i >= 0; --i) {
        int symbol = order[i];
        int length = bitLengths[symbol];
        // The step added is still that of the symbol just coded, so the counter first moves past
        // that code's whole range. Lengths {1, 2, 2} give symbol 2 the value 0 (code 00), symbol 1
        // 0x4000 (01) and symbol 0 0x8000 (1).
        value += step;
        if (length != previousLength) {
            step = 1u << (16 - length);
            previousLength = length;
        }
        codes[symbol] = static_cast<uint16_t>(value >> (16 - length));
    }
}

namespace {

// Either a literal, where only byte counts, or a copy, where only length and distance do; the
// distance counts back from the current position, 1 being the byte before.
struct Token {
    bool literal;
    uint8_t byte;
    uint32_t length;
    uint32_t distance;
};

struct CodeTable {
    int symbols;
    std::vector<uint32_t> frequencies;
    std::vector<uint8_t> bitLengths;
    std::vector<uint16_t> codes;
};

CodeTable makeTable(int symbols) {
    return CodeTable{symbols, std::vector<uint32_t>(symbols, 0), std::vector<uint8_t>(symbols, 0),
                     std::vector<uint16_t>(symbols, 0)};
}

// Needs the final frequencies: codes derive from the lengths, and the lengths from the counts.
void finishTable(CodeTable* t) {
    computeBitLengths(t->frequencies.data(), t->symbols, t->bitLengths.data());
    assignCodes(t->bitLengths.data(), t->symbols, t->codes.data());
}

void putSymbol(BitWriter* w, const CodeTable& t, int symbol) { putCode(w, t.codes[symbol], t.bitLengths[symbol]); }

// Greedy longest matches through hash chains on the next two bytes.
std::vector<Token> findTokens(const std::vector<uint8_t>& data, uint32_t maxDistance, uint32_t shortestCopy,
                              uint32_t longestCopy) {
    const uint32_t size = static_cast<uint32_t>(data.size());
    const int CHAIN_LIMIT = 256;
    std::vector<int32_t> head(65536, -1);
    std::vector<int32_t> previous(size, -1);
    auto insert = [&](uint32_t p) {
        // The last byte has no partner to form a two-byte key with, so it never enters a chain.
        if (p + 1 >= size) return;
        uint32_t key = data[p] | (data[p + 1] << 8);
        previous[p] = head[key];
        head[key] = static_cast<int32_t>(p);
    };
    std::vector<Token> tokens;
    uint32_t pos = 0;
    while (pos < size) {
        uint32_t best = 0;
        uint32_t bestDistance = 0;
        if (pos + 1 < size) {
            uint32_t limit = std::min(longestCopy, size - pos);
            int32_t candidate = head[data[pos] | (data[pos + 1] << 8)];
            for (int chain = 0; candidate >= 0 && chain < CHAIN_LIMIT; ++chain) {
                uint32_t distance = pos - static_cast<uint32_t>(candidate);
                // Chains run from the newest position to the oldest, so everything further along
                // is out of reach too.
                if (distance > maxDistance) break;
                // The comparison may run past pos into the copy itself, so a run of one byte
                // becomes a literal and then copies at distance 1.
                uint32_t length = 0;
                while (length < limit && data[candidate + length] == data[pos + length]) ++length;
                // Strictly longer only, so among equal lengths the nearest one wins.
                if (length > best) {
                    best = length;
                    bestDistance = distance;
                    if (best == limit) break;
                }
                candidate = previous[candidate];
            }
        }
        if (best >= shortestCopy) {
            tokens.push_back(Token{false, 0, best, bestDistance});
            // Positions inside the copy are entered too, so that later matches can start there.
            for (uint32_t i = 0; i < best; ++i) insert(pos + i);
            pos += best;
        } else {
            tokens.push_back(Token{true, data[pos], 0, 0});
            insert(pos);
            ++pos;
        }
    }
    return tokens;
}

}  // namespace

std::vector<uint8_t> implodeEncode(const std::vector<uint8_t>& data, uint16_t flags) {
    const bool literalTree = (flags & 4) != 0;
    const int lowBits = (flags & 2) ? 7 : 6;
    const uint32_t maxDistance = 64u << lowBits;
    const uint32_t shortestCopy = literalTree ? 3 : 2;
    // The largest length symbol stands for 63 and an extra byte adds up to 255: 320 with shortest
    // copy 2, 321 with 3.
    const uint32_t longestCopy = shortestCopy + 63 + 255;

    std::vector<Token> tokens = findTokens(data, maxDistance, shortestCopy, longestCopy);

    CodeTable literals = makeTable(256);
    CodeTable lengths = makeTable(64);
    CodeTable distances = makeTable(64);
    for (const Token& t : tokens) {
        if (t.literal) {
            ++literals.frequencies[t.byte];
        } else {
            // These symbols must be derived just as in the writing loop below, or the code lengths
            // would be fitted to other counts.
            ++lengths.frequencies[std::min<uint32_t>(t.length - shortestCopy, 63)];
            ++distances.frequencies[(t.distance - 1) >> lowBits];
        }
    }
    finishTable(&literals);
    finishTable(&lengths);
    finishTable(&distances);

    BitWriter w;
    // The lists precede the data, literals (if present), then lengths, then distances.
    if (literalTree) putBitLengthList(&w, literals.bitLengths.data(), 256);
    putBitLengthList(&w, lengths.bitLengths.data(), 64);
    putBitLengthList(&w, distances.bitLengths.data(), 64);
    for (const Token& t : tokens) {
        if (t.literal) {
            putBits(&w, 1, 1);
            if (literalTree) {
                putSymbol(&w, literals, t.byte);
            } else {
                putBits(&w, t.byte, 8);
            }
            continue;
        }
        if (t.distance < 1 || t.distance > maxDistance || t.length < shortestCopy || t.length > longestCopy) abort();
        putBits(&w, 0, 1);
        uint32_t d = t.distance - 1;
        // Low distance bits go out plain, before the coded upper six. Distance 5000 with 7 low
        // bits is d = 4999: low part 7, distance symbol 39.
        putBits(&w, d, lowBits);
        putSymbol(&w, distances, static_cast<int>(d >> lowBits));
        uint32_t len = t.length - shortestCopy;
        // Symbol 63 announces an extra byte even when that byte is 0. With shortest copy 2, length
        // 100 gives len 98: symbol 63, then 35.
        if (len >= 63) {
            putSymbol(&w, lengths, 63);
            putBits(&w, len - 63, 8);
        } else {
            putSymbol(&w, lengths, static_cast<int>(len));
        }
    }
    return finishBits(&w);
}

std::vector<ImplodeSample> implodeSamples() {
    std::vector<uint8_t> allValues(256);
    for (int i = 0; i < 256; ++i) allValues[i] = static_cast<uint8_t>(i);
    // Used twice in a row in the mixed sample, so its repeat lies at distance 8192: just within
    // the larger dictionary and beyond the 4096 of the smaller.
    std::vector<uint8_t> block = randomBytes(8192, 7);
    return {
        {"empty", {}},
        {"one byte", {0x41}},
        {"8191 bytes", textLike(8191, 1)},
        {"8192 bytes", textLike(8192, 2)},
        {"8193 bytes", textLike(8193, 3)},
        {"text", textLike(60000, 4)},
        {"all byte values", concat({allValues, allValues, allValues})},
        {"long runs", concat({std::vector<uint8_t>(70000, 'x'), std::vector<uint8_t>(1000, 0),
                              std::vector<uint8_t>(333, 0xFF), std::vector<uint8_t>(9000, 'x')})},
        {"random", randomBytes(30000, 5)},
        {"mixed", concat({textLike(150000, 6), block, block, randomBytes(40000, 8), std::vector<uint8_t>(20000, ' '),
                          allValues, textLike(100000, 9), block})},
    };
}
