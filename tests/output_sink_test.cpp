#include <gtest/gtest.h>

#include <random>
#include <string>

#include "decode/crc32.h"
#include "output/output_sink.h"

namespace {

using zex::CRC32_TABLE;
using zex::crc32Update;

uint32_t bytewiseCrc(const std::vector<uint8_t>& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : data) crc = CRC32_TABLE[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

TEST(Crc32, KnownValuesAndEveryLengthAgreeWithTheBytewiseTable) {
    std::string check = "123456789";
    EXPECT_EQ(~crc32Update(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
    EXPECT_EQ(~crc32Update(0xFFFFFFFFu, nullptr, 0), 0u);
    std::mt19937 random(3);
    std::vector<uint8_t> data(8192 + 17);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    for (size_t length : {1u, 7u, 8u, 9u, 15u, 16u, 63u, 4097u, 8192u, 8209u}) {
        std::vector<uint8_t> piece(data.begin(), data.begin() + static_cast<long>(length));
        EXPECT_EQ(~crc32Update(0xFFFFFFFFu, piece.data(), piece.size()), bytewiseCrc(piece)) << length;
        // Folding in two parts gives the same as one pass.
        uint32_t split = crc32Update(0xFFFFFFFFu, piece.data(), length / 3);
        split = crc32Update(split, piece.data() + length / 3, length - length / 3);
        EXPECT_EQ(~split, bytewiseCrc(piece)) << length;
    }
}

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
                                           ConversionCase{{"A\r", "\nB"}, "A\nB"}, ConversionCase{{"A\r", "xB"}, "A\rxB"},
                                           ConversionCase{{"\r", "\r", "\n"}, "\r\n"},
                                           ConversionCase{{"A\r\r\nB"}, "A\r\nB"}));

}  // namespace
