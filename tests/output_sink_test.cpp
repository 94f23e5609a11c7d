#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/output_sink.h"

namespace {

// The line-end conversion, with the CR held back across chunks.
struct ConversionCase {
    std::vector<std::string> chunks;
    std::string expected;  // what all chunks give together, the held CR of the last included
};

class LineEndConversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(LineEndConversion, TreatsTheChunksAsOneStream) {
    static uint8_t buffer[SINK_BUFFER_SIZE];
    outputSink.conversionBuffer = buffer;
    outputSink.crPending = false;
    std::string out;
    for (const std::string& chunk : GetParam().chunks) {
        unsigned m = convertChunk(reinterpret_cast<const uint8_t*>(chunk.data()), static_cast<unsigned>(chunk.size()));
        out.append(reinterpret_cast<const char*>(buffer), m);
    }
    if (outputSink.crPending) out += '\r';
    outputSink.crPending = false;
    EXPECT_EQ(out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineEndConversion,
                         ::testing::Values(ConversionCase{{"A\r\nB"}, "A\nB"}, ConversionCase{{"A\nB"}, "A\nB"},
                                           ConversionCase{{"A\rB"}, "A\rB"}, ConversionCase{{"A\r"}, "A\r"},
                                           ConversionCase{{"A\r", "\nB"}, "A\nB"},
                                           ConversionCase{{"A\r", "xB"}, "A\rxB"},
                                           ConversionCase{{"\r", "\r", "\n"}, "\r\n"},
                                           ConversionCase{{"A\r\r\nB"}, "A\r\nB"}));

}  // namespace
