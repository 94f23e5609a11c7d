// SPDX-License-Identifier: MIT
// The line-end conversion of option a, over chunks as the decoder hands them on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/output_sink.h"
#include "tools/case_names.h"

namespace {

// The line-end conversion, with the CR held back across chunks.
struct ConversionCase {
    const char* what;
    std::vector<std::string> chunks;
    std::string expected;  // what all chunks give together, the held CR of the last included
};

class LineEndConversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(LineEndConversion, TreatsTheChunksAsOneStream) {
    static uint8_t buffer[CONVERSION_BUFFER_SIZE];
    outputWriter.conversionBuffer = buffer;
    outputWriter.crPending = false;
    std::string out;
    for (const std::string& chunk : GetParam().chunks) {
        unsigned m = convertChunk(reinterpret_cast<const uint8_t*>(chunk.data()), static_cast<unsigned>(chunk.size()));
        out.append(reinterpret_cast<const char*>(buffer), m);
    }
    if (outputWriter.crPending) out += '\r';
    outputWriter.crPending = false;
    EXPECT_EQ(out, GetParam().expected);
}

const ConversionCase CONVERSION_CASES[] = {
    {"CR LF becomes LF", {"A\r\nB"}, "A\nB"},
    {"bare LF stays", {"A\nB"}, "A\nB"},
    {"bare CR stays", {"A\rB"}, "A\rB"},
    {"CR at the very end is written at the end", {"A\r"}, "A\r"},
    {"CR LF split across chunks", {"A\r", "\nB"}, "A\nB"},
    {"held CR followed by another byte", {"A\r", "xB"}, "A\rxB"},
    {"CR chunks then LF", {"\r", "\r", "\n"}, "\r\n"},
    {"CR CR LF keeps the first CR", {"A\r\r\nB"}, "A\r\nB"},
};

INSTANTIATE_TEST_SUITE_P(Cases, LineEndConversion, ::testing::ValuesIn(CONVERSION_CASES), nameFromWhat<ConversionCase>);

}  // namespace
