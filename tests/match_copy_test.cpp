// SPDX-License-Identifier: MIT
// The fast match copy against the forward byte loop it stands for, at every kind of place in the
// window: overlapping runs, sources ahead of the destination, runs up to the window's end.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "libzex/output_window.h"
#include "tools/test_bytes.h"

namespace {

using zex::WINDOW_MASK;
using zex::WINDOW_SIZE;

struct Place {
    uint32_t to;
    uint32_t from;
    uint32_t length;
};

// Destinations at the start, in the middle and around the last 16 bytes of the window; distances
// short, overlapping and reaching back over the whole window; every length from the shortest
// copy, 2, up to 40 and some long ones.
std::vector<Place> places(uint32_t farthest) {
    std::vector<Place> out;
    const uint32_t tos[] = {
        0, 1, 100, 4000, WINDOW_SIZE - 40, WINDOW_SIZE - 17, WINDOW_SIZE - 16, WINDOW_SIZE - 15, WINDOW_SIZE - 3};
    std::vector<uint32_t> distances;
    for (uint32_t d = 1; d <= 40; ++d) distances.push_back(d);
    for (uint32_t d :
         {100u, 1000u, 4095u, 4096u, 8000u, WINDOW_SIZE - 17, WINDOW_SIZE - 16, WINDOW_SIZE - 1, WINDOW_SIZE})
        if (d <= farthest) distances.push_back(d);
    std::vector<uint32_t> lengths;
    for (uint32_t n = 2; n <= 40; ++n) lengths.push_back(n);
    for (uint32_t n : {63u, 64u, 65u, 258u, 321u}) lengths.push_back(n);
    for (uint32_t to : tos) {
        for (uint32_t d : distances) {
            const uint32_t from = (to - d) & WINDOW_MASK;
            for (uint32_t n : lengths) {
                if (to + n <= WINDOW_SIZE && from + n <= WINDOW_SIZE) out.push_back({to, from, n});
            }
        }
    }
    return out;
}

// Each copy gives the byte loop's bytes. Where no copy reaches more than WINDOW_SIZE - 16 back,
// the bytes up to 15 past the copy are free to change, and no other; else none past it.
template <uint32_t FARTHEST>
void expectTheByteLoop() {
    const std::vector<uint8_t> start = randomBytes(WINDOW_SIZE, FARTHEST);
    const uint32_t slack = FARTHEST <= WINDOW_SIZE - 16 ? 15 : 0;
    size_t checked = 0;
    for (const Place& p : places(FARTHEST)) {
        std::vector<uint8_t> expected = start;
        for (uint32_t i = 0; i < p.length; ++i) expected[p.to + i] = expected[(p.from + i) & WINDOW_MASK];
        std::vector<uint8_t> window = start;
        zex::copyMatch<FARTHEST>(window.data(), p.to, p.from, p.length);
        const uint32_t freeEnd = p.to + p.length + slack;
        for (uint32_t i = 0; i < WINDOW_SIZE; ++i) {
            if (i >= p.to + p.length && i < freeEnd) continue;
            if (window[i] != expected[i]) {
                ADD_FAILURE() << "copy of " << p.length << " from " << p.from << " to " << p.to << ": byte " << i
                              << " is " << int{window[i]} << ", not " << int{expected[i]};
                return;
            }
        }
        ++checked;
    }
    EXPECT_GT(checked, 1000u);
}

TEST(MatchCopy, WithRoomPastTheCopyGivesTheByteLoopsBytes) { expectTheByteLoop<4096>(); }

TEST(MatchCopy, OverTheWholeWindowGivesTheByteLoopsBytesAndNoneMore) { expectTheByteLoop<WINDOW_SIZE>(); }

}  // namespace
