#include <gtest/gtest.h>

#include "decode/bit_reader.h"
#include "tools/decode_harness.h"

TEST(DecodeHarness, StoredMemberPassesThrough) {
    std::vector<uint8_t> data = {'a', 'b', '\n', 'c'};
    DecodeResult r = decodeStream(0, 0, data, 4);
    EXPECT_EQ(r.output, data);
    EXPECT_EQ(r.crc, crc32Of(data));
}
