// SPDX-License-Identifier: MIT
// The little-endian loads and stores of eight bytes, and the byte swap that a big-endian machine
// runs in them (a little-endian one never does, so it is checked here on its own).
#include <gtest/gtest.h>

#include <cstdint>

#include "libzex/byte_order.h"

namespace {

TEST(ByteOrder, SwapReversesTheEightBytes) {
    EXPECT_EQ(zex::swapBytes64(0x0102030405060708ull), 0x0807060504030201ull);
    EXPECT_EQ(zex::swapBytes64(0xFF00000000000080ull), 0x80000000000000FFull);
    EXPECT_EQ(zex::swapBytes64(zex::swapBytes64(0x0123456789ABCDEFull)), 0x0123456789ABCDEFull);
}

TEST(ByteOrder, TheFirstByteIsTheLowest) {
    const uint8_t bytes[8] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(zex::loadLittle64(bytes), 0x0102030405060708ull);
    uint8_t stored[8] = {};
    zex::storeLittle64(stored, 0x0102030405060708ull);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(stored[i], bytes[i]) << i;
}

}  // namespace
