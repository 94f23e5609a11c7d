// SPDX-License-Identifier: MIT
// ZEX_ASSERT: in the builds that check the library's invariants, a broken one ends the process
// and names its condition; in the others the condition is compiled but never evaluated.

#include "libzex/zex_assert.h"

#include <gtest/gtest.h>

namespace {

TEST(ZexAssert, BrokenInvariantEndsTheProcessOnlyWhereChecked) {
    int evaluations = 0;
    auto holds = [&](bool value) {
        ++evaluations;
        return value;
    };
    ZEX_ASSERT(holds(true));
#if defined(ZEX_ASSERTIONS) && ZEX_ASSERTIONS
    EXPECT_EQ(evaluations, 1);
    EXPECT_DEATH(ZEX_ASSERT(holds(false)), "libzex invariant broken: holds\\(false\\)");
#else
    ZEX_ASSERT(holds(false));
    EXPECT_EQ(evaluations, 0);
#endif
}

}  // namespace
