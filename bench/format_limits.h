#pragma once
// SPDX-License-Identifier: MIT
// What each compressed format allows at best, timed on the same compressed data as the decoders:
// work that every decoder of the format has to do, alone, done in the cheapest way.
//
//   Shrink: what the format forces and nothing else: each code read at its width (the control
//     codes acted on as far as they change the width), and the output's bytes stored, 8192 at a
//     time; no dictionary is kept and no string is found.
//   Reduce: the follower chain; each symbol's table load waits for the previous symbol, and its
//     bit position for the one before. No escape handling, no window, no CRC-32.
//   Implode: the symbol chain (flag bit, literal or distance and length codes by table); no copy
//     and no output.
//
// A real decoder does all of this and more, so it cannot beat its format's limit; its rate over
// the limit's says how much of its time goes to what the format asks beyond it.
//
// Each limit kernel runs a fixed number of steps, counted once by the library's plain decoder of
// the method (libzex/reference/), which decodes the whole member, output and all, and must give
// back the input. Every run of a kernel is checked against that count: the same number of steps,
// the same sum of the symbols decoded (Shrink: of the codes) and the same number of bits
// consumed. So the kernel cannot be optimised away, nor measure a stream other than the
// decoders'.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench_inputs.h"

// What one pass over the stream saw.
struct LimitTally {
    uint64_t steps = 0;  // Shrink: data codes; Reduce: follower-coded symbols; Implode: literals and copies
    uint64_t sum = 0;    // the sum of the symbols (Shrink: of the codes)
    uint64_t bits = 0;   // bits consumed from the start of the member's data

    bool operator==(const LimitTally&) const = default;
};

struct LimitStream;  // the stream and the tables its kernel works from, made once
struct LimitStreamDeleter {
    void operator()(LimitStream* s) const;
};
using LimitStreamPtr = std::unique_ptr<LimitStream, LimitStreamDeleter>;

// Prepares the limit of setting on compressed, the compressed data of input: runs the plain
// decoder, which must give back input exactly, and builds the kernel's tables. Null, with the
// reason in why, when the setting has no limit kernel (Stored) or the plain decoder's output
// differs from input.
LimitStreamPtr prepareLimit(const MethodSetting& setting, const std::vector<uint8_t>& compressed,
                            const std::vector<uint8_t>& input, std::string* why);

// What the plain decoder counted: what every run of the kernel must give back.
LimitTally expectedTally(const LimitStream& stream);

// One run of the limit kernel over the whole stream. (Under a plain C name, so that
// bench/count-instructions can name it to callgrind.)
extern "C" void run_limit_kernel(const LimitStream* stream, LimitTally* tally);
inline LimitTally runLimit(const LimitStream& stream) {
    LimitTally tally;
    run_limit_kernel(&stream, &tally);
    return tally;
}
