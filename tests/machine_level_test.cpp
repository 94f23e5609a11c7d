// SPDX-License-Identifier: MIT
// The machine level of a decoder: the best the processor runs, whichever way the decoder is made,
// and set by hand only to a level that runs here. (The equivalence, stream and corpus tests run
// the fast forms at every level here; tests/machine_levels_check.sh looks at the code.)
#include <gtest/gtest.h>
#include <zex/zex.h>

#include <cstddef>
#include <vector>

#include "libzex/decoder_state.h"
#include "tools/decode_state.h"

TEST(MachineLevels, EveryDecoderStartsAtTheBestLevelThatRunsHere) {
    const zex::MachineLevel best = zex::bestMachineLevel();
    EXPECT_TRUE(zex::machineLevelRuns(best));
    EXPECT_EQ(machineLevelsHere().back(), best);

    zex_decoder* made = zex_decoder_new();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->machineLevel, best);
    zex_decoder_free(made);

    std::vector<std::max_align_t> memory(zex_decoder_size() / sizeof(std::max_align_t) + 1);
    zex_decoder* placed = zex_decoder_init(memory.data(), memory.size() * sizeof(std::max_align_t));
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(placed->machineLevel, best);
}

TEST(MachineLevels, OnlyALevelThatRunsHereCanBeSet) {
    zex_decoder* d = zex_decoder_new();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(zex::setMachineLevel(*d, zex::MachineLevel::BASELINE));
    EXPECT_EQ(d->machineLevel, zex::MachineLevel::BASELINE);
    const bool runs = zex::machineLevelRuns(zex::MachineLevel::X86_64_V3);
    EXPECT_EQ(zex::setMachineLevel(*d, zex::MachineLevel::X86_64_V3), runs);
    EXPECT_EQ(d->machineLevel, runs ? zex::MachineLevel::X86_64_V3 : zex::MachineLevel::BASELINE);
    zex_decoder_free(d);
}
