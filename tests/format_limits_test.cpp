// SPDX-License-Identifier: MIT
// The benchmark's format limit kernels: on the benchmark's own inputs and on streams made to
// exercise their rare paths, each kernel must see what the plain decoder counted (steps,
// symbol sum, bits), and the plain decoder must give back the input, else the benchmark's
// limit rows would time the wrong work.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench_inputs.h"
#include "format_limits.h"
#include "tools/shrink_encoder.h"

namespace {

constexpr size_t SIZE = 192 << 10;

void expectKernelAgrees(const MethodSetting& setting, const std::vector<uint8_t>& compressed,
                        const std::vector<uint8_t>& input) {
    std::string why;
    LimitStreamPtr stream = prepareLimit(setting, compressed, input, &why);
    ASSERT_NE(stream, nullptr) << why;
    const LimitTally expected = expectedTally(*stream);
    EXPECT_GT(expected.steps, 0u);
    EXPECT_LE(expected.bits, compressed.size() * 8);
    EXPECT_GT(expected.bits + 32, compressed.size() * 8);  // the chain runs to the end of the data
    const LimitTally seen = runLimit(*stream);
    EXPECT_EQ(seen.steps, expected.steps);
    EXPECT_EQ(seen.sum, expected.sum);
    EXPECT_EQ(seen.bits, expected.bits);
    EXPECT_TRUE(runLimit(*stream) == seen);  // a second run starts afresh
}

TEST(FormatLimits, EveryBenchSettingAndInput) {
    for (const MethodSetting& setting : benchMethodSettings()) {
        if (setting.method == 0) continue;
        for (int k = 0; k < INPUT_KIND_COUNT; ++k) {
            SCOPED_TRACE(std::string(setting.name) + "/" + inputKindName(static_cast<InputKind>(k)));
            std::vector<uint8_t> input = makeInput(static_cast<InputKind>(k), SIZE);
            ASSERT_EQ(input.size(), SIZE);
            expectKernelAgrees(setting, compressFor(setting, input), input);
        }
    }
}

// Partial clears of part of the dictionary cut chains above the cleared part, and reused codes;
// clears after every few codes make many of both, and many control sequences for the kernel to
// read past as the plain decoder does.
TEST(FormatLimits, ShrinkClearsOfPartOfTheDictionary) {
    const MethodSetting shrink{"Shrink", 1, 0};
    for (int every : {37, 500, 3000}) {
        for (int k = 0; k < INPUT_KIND_COUNT; ++k) {
            SCOPED_TRACE("every " + std::to_string(every) + " codes, " + inputKindName(static_cast<InputKind>(k)));
            std::vector<uint8_t> input = makeInput(static_cast<InputKind>(k), SIZE);
            ShrinkEncoderStats stats;
            std::vector<uint8_t> compressed = shrinkEncode(input, ShrinkEncoderOptions{true, every}, &stats);
            ASSERT_GT(stats.clearsOfPartRange, 0);
            ASSERT_GT(stats.reusedCodes, 0);
            expectKernelAgrees(shrink, compressed, input);
        }
    }
}

// A stream that does not decode to the input, or a method without a chain, gives no limit.
TEST(FormatLimits, RefusesWhatItCannotCheck) {
    std::vector<uint8_t> input = makeInput(INPUT_BINARY, 64 << 10);
    for (const MethodSetting& setting : benchMethodSettings()) {
        SCOPED_TRACE(setting.name);
        std::vector<uint8_t> compressed = compressFor(setting, input);
        std::vector<uint8_t> other = input;
        other[other.size() / 2] ^= 1;
        std::string why;
        EXPECT_EQ(prepareLimit(setting, compressed, other, &why), nullptr);
        EXPECT_FALSE(why.empty());
    }
}

}  // namespace
