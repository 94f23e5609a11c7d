// SPDX-License-Identifier: MIT
// The benchmark inputs: text, binary and varied data, and each method setting's compressed form.
#include "bench_inputs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tools/corpus_reader.h"
#include "tools/decode_harness.h"
#include "tools/implode_encoder.h"
#include "tools/reduce_encoder.h"
#include "tools/shrink_encoder.h"
#include "tools/zip_writer.h"

namespace {

// splitmix64: a fixed seed gives the same bytes on every machine.
struct Random {
    // Advanced by every draw, so adding or removing one changes all the data generated after it.
    uint64_t state;
};

uint64_t nextRandom(Random* r) {
    // The increment is odd, so the state runs through all 64-bit values before it repeats.
    uint64_t z = (r->state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Gives 0 to n - 1; n must not be 0, as it is the divisor.
uint32_t below(Random* r, uint32_t n) { return static_cast<uint32_t>(nextRandom(r) % n); }

void putLe(std::vector<uint8_t>* out, uint32_t value, int bytes) {
    // Low byte first, and higher bytes are dropped: 0x8012 in 2 bytes is written as 12 80. At most
    // 4 bytes, since a shift by 32 is undefined.
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The decoded text of the corpus's English members, each checked against its CRC-32.
std::vector<uint8_t> corpusText() {
    static const char* const ARCHIVES[] = {"commons-compress__moby-imploded.zip",
                                           "commons-compress__lorem-ipsum-implode.zip"};
    std::vector<uint8_t> text;
    for (const char* archive : ARCHIVES) {
        std::vector<uint8_t> bytes = readWholeFile(corpusPath(archive));
        // 22 bytes is the size of an end record without a comment, so a shorter file cannot be an
        // archive.
        if (bytes.size() < 22) {
            fprintf(stderr, "cannot read %s\n", corpusPath(archive).c_str());
            return {};
        }
        for (const RawMember& m : readRawMembers(bytes)) {
            if (m.uncompressedSize == 0) continue;
            DecodeResult r = decodeStream(m.method, m.flags, m.compressed, m.uncompressedSize);
            // The length, the decoder's own CRC and one computed afresh over the output must all
            // agree. One bad member discards the whole text, and the empty result tells the
            // caller.
            if (r.output.size() != m.uncompressedSize || r.crc != m.crc32 || crc32Of(r.output) != m.crc32) {
                fprintf(stderr, "%s: a member does not decode to its CRC-32\n", archive);
                return {};
            }
            text.insert(text.end(), r.output.begin(), r.output.end());
        }
    }
    return text;
}

std::vector<uint8_t> textInput(size_t size) {
    std::vector<uint8_t> source = corpusText();
    // An empty source would add nothing per round, and the loop below would never end.
    if (source.empty()) return {};
    std::vector<uint8_t> out;
    out.reserve(size);
    while (out.size() < size) {
        // The last copy is cut to fit: a 300-byte source and size 1000 give 300, 300, 300 and 100.
        size_t n = std::min(source.size(), size - out.size());
        out.insert(out.end(), source.begin(), source.begin() + static_cast<long>(n));
    }
    return out;
}

// Blocks of 32-byte records (sequence number, type, flags, amount, time stamp, a name from a
// short list, a check word) between runs of 16-bit small numbers.
std::vector<uint8_t> binaryInput(size_t size) {
    static const char* const NAMES[] = {"ACCOUNTS", "BACKUP", "CONFIG",  "DRIVERS", "GAMES", "INVOICE",
                                        "LEDGER",   "MAIL",   "PAYROLL", "REPORTS", "STOCK", "UTILS"};
    Random r{0x7A6578ull};
    std::vector<uint8_t> out;
    // A round adds at most 64 * 32 = 2048 bytes and starts below size, so the reserve covers the
    // overshoot.
    out.reserve(size + 4096);
    uint32_t sequence = 1000;
    uint32_t time = 0x17A30000;
    while (out.size() < size) {
        if (below(&r, 10) < 7) {
            for (int i = 0; i < 64; ++i) {
                uint32_t type = below(&r, 6);
                uint32_t flags = (type << 4) | (below(&r, 4) == 0 ? 0x8000 : 0) | below(&r, 3);
                // Amounts run from -1000 to 999 and are stored in two's complement: -1000 becomes
                // 0xFFFFFC18.
                uint32_t amount = static_cast<uint32_t>(static_cast<int32_t>(below(&r, 2000)) - 1000);
                time += below(&r, 60);
                putLe(&out, sequence++, 4);
                putLe(&out, type, 2);
                putLe(&out, flags, 2);
                putLe(&out, amount, 4);
                putLe(&out, time, 4);
                // Cleared for every record, so no letters of a longer earlier name remain. The
                // longest name has 8 letters, which leaves at least 4 zeros.
                char name[12] = {};
                const char* chosen = NAMES[below(&r, 12)];
                std::copy(chosen, chosen + strlen(chosen), name);  // zero-padded, as the field is
                out.insert(out.end(), name, name + sizeof name);
                // sequence was already incremented above, so record 1000 has 1001 mixed into its
                // check word.
                putLe(&out, sequence * 2654435761u ^ amount ^ time, 4);
            }
        } else {
            // The inner draw sets a limit of 1 to 300 and the outer one picks below it, which
            // favours small values; the high byte is 0 or 1.
            for (int i = 0; i < 256; ++i) putLe(&out, below(&r, below(&r, 300) + 1), 2);
        }
    }
    out.resize(size);
    return out;
}

// Segments of 256 to 8191 bytes, each of one make-up: random bytes over an alphabet of 2 to 256
// values, a copy of recent data with some bytes changed, new random words, or a short run.
std::vector<uint8_t> variedInput(size_t size) {
    Random r{0x5348524Bull};
    std::vector<uint8_t> out;
    out.reserve(size + 8192);
    while (out.size() < size) {
        size_t length = 256 + below(&r, 8192 - 256);
        switch (below(&r, 8)) {
            case 0:
            case 1:
            case 2: {
                static const uint32_t ALPHABETS[] = {2, 4, 16, 64, 256};
                uint32_t alphabet = ALPHABETS[below(&r, 5)];
                // Keeps the top value within a byte: with an alphabet of 64, base is at most 192,
                // and 192 + 63 = 255.
                uint32_t base = below(&r, 257 - alphabet);
                for (size_t i = 0; i < length; ++i) out.push_back(static_cast<uint8_t>(base + below(&r, alphabet)));
                break;
            }
            case 3:
            case 4: {
                // Too little data to copy from yet: nothing is added and the outer loop draws
                // again. From 4096 bytes on, from is at least 4096 - 1 - 3999 = 96.
                if (out.size() < 4096) break;
                size_t from = out.size() - 1 - below(&r, 4000);
                // The source may run into bytes this loop has just added. Starting 3 bytes back,
                // it repeats those three, apart from the changed ones, for the whole segment.
                for (size_t i = 0; i < length; ++i) {
                    // Copied out before the push_back, which may move the vector's storage.
                    uint8_t b = out[from + i];
                    out.push_back(below(&r, 32) == 0 ? static_cast<uint8_t>(below(&r, 256)) : b);
                }
                break;
            }
            case 5:
            case 6: {
                size_t end = out.size() + length;
                // Words are kept whole, so the segment can pass end by up to 10 bytes.
                while (out.size() < end) {
                    uint32_t letters = 2 + below(&r, 9);
                    for (uint32_t k = 0; k < letters; ++k) out.push_back(static_cast<uint8_t>('a' + below(&r, 26)));
                    out.push_back(' ');
                }
                break;
            }
            // The run is 16 to 255 bytes long and ignores length, which was drawn all the same.
            default: out.insert(out.end(), 16 + below(&r, 240), static_cast<uint8_t>(below(&r, 256))); break;
        }
    }
    // Cuts the last segment, so the result has exactly size bytes.
    out.resize(size);
    return out;
}

}  // namespace

const char* inputKindName(InputKind kind) {
    switch (kind) {
        case INPUT_TEXT: return "text";
        case INPUT_BINARY: return "binary";
        case INPUT_VARIED: return "varied";
    }
    // Reached only by a value outside the listed kinds.
    return "?";
}

std::vector<uint8_t> makeInput(InputKind kind, size_t size) {
    switch (kind) {
        // Empty when the corpus cannot be read or fails its check, so callers have to test for it.
        case INPUT_TEXT: return textInput(size);
        case INPUT_BINARY: return binaryInput(size);
        case INPUT_VARIED: return variedInput(size);
    }
    return {};
}

const std::vector<MethodSetting>& benchMethodSettings() {
    // Built on the first call and kept to the program's end, so the returned reference stays
    // valid.
    static const std::vector<MethodSetting> settings = {
        {"Stored", 0, 0},         {"Shrink", 1, 0},         {"Reduce/factor1", 2, 0}, {"Reduce/factor4", 5, 0},
        {"Implode/flags0", 6, 0}, {"Implode/flags2", 6, 2}, {"Implode/flags4", 6, 4}, {"Implode/flags6", 6, 6},
    };
    return settings;
}

uint32_t referenceCrc32(const std::vector<uint8_t>& data) { return zipCrc32(data); }

std::vector<uint8_t> compressFor(const MethodSetting& setting, const std::vector<uint8_t>& data) {
    switch (setting.method) {
        case 0: return data;
        case 1: return shrinkEncode(data);
        case 2:
        case 3:
        case 4:
        // Methods 2 to 5 stand for factors 1 to 4, hence the minus 1: method 5 encodes with factor
        // 4.
        case 5: return reduceEncode(data, setting.method - 1);
        case 6: return implodeEncode(data, setting.flags);
    }
    // An unlisted method gives an empty result, the same as stored empty data.
    return {};
}
