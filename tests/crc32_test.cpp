// SPDX-License-Identifier: MIT
// The CRC-32 forms held against the bytewise definition and against each other.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "libzex/crc32.h"
#include "tools/test_bytes.h"

namespace {

using zex::CRC32_TABLE;

// The definition, one byte a step: the oracle for every form.
uint32_t bytewise(uint32_t crc, const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) crc = CRC32_TABLE[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

using CrcForm = uint32_t (*)(uint32_t, const uint8_t*, size_t);

enum class Form { Table, Folded, FoldedWide, Lanes, Chosen };

std::string formName(const ::testing::TestParamInfo<Form>& info) {
    switch (info.param) {
        case Form::Table: return "Table";
        case Form::Folded: return "Folded";
        case Form::FoldedWide: return "FoldedWide";
        case Form::Lanes: return "Lanes";
        case Form::Chosen: return "Chosen";
    }
    return "";
}

// The function of a form, or nullptr where this processor cannot run it.
CrcForm formFunction(Form form) {
    switch (form) {
        case Form::Table: return zex::crc32UpdateTable;
        case Form::Chosen: return zex::crc32Update;
        case Form::Folded:
#if ZEX_CRC32_FOLDING
            if (zex::crc32FoldingSupported()) return zex::crc32UpdateFolded;
#endif
            return nullptr;
        case Form::FoldedWide:
#if ZEX_CRC32_FOLDING
            if (zex::crc32WideFoldingSupported()) return zex::crc32UpdateFoldedWide;
#endif
            return nullptr;
        case Form::Lanes:
#if ZEX_CRC32_LANES
            return zex::crc32UpdateLanes;
#endif
            return nullptr;
    }
    return nullptr;
}

class Crc32Form : public ::testing::TestWithParam<Form> {
   protected:
    void SetUp() override {
        update = formFunction(GetParam());
        if (update == nullptr) GTEST_SKIP() << "this processor lacks the instructions of this form";
    }
    CrcForm update = nullptr;
};

TEST_P(Crc32Form, GivesTheKnownCheckValues) {
    struct Known {
        std::string text;
        uint32_t crc;
    };
    const Known cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {std::string(32, '\0'), 0x190A55ADu},
        {std::string(32, '\xFF'), 0xFF6CAB0Bu},
    };
    for (const Known& c : cases)
        EXPECT_EQ(~update(0xFFFFFFFFu, bytesOf(c.text).data(), c.text.size()), c.crc) << c.text;
    EXPECT_EQ(~update(0xFFFFFFFFu, nullptr, 0), 0u);
    // Long enough for many steps of the folding: byte i is i mod 251.
    std::vector<uint8_t> counting(100000);
    for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<uint8_t>(i % 251);
    EXPECT_EQ(~update(0xFFFFFFFFu, counting.data(), counting.size()), 0xB353B8FAu);
}

// Every length from 0 to 4096 at every start address modulo 64, each alignment from its own
// arbitrary carried-in value: the head, the runs of wide and narrow folding, the one-lane run and
// the tail each take every size they can have.
TEST_P(Crc32Form, AgreesWithTheDefinitionAtEveryLengthAndAlignment) {
    constexpr size_t MAX_LENGTH = 4096;
    std::vector<uint8_t> buffer = randomBytes(MAX_LENGTH + 128, 7);
    size_t skew = (64 - reinterpret_cast<uintptr_t>(buffer.data()) % 64) % 64;
    std::mt19937 random(11);
    for (size_t alignment = 0; alignment < 64; ++alignment) {
        const uint8_t* start = buffer.data() + skew + alignment;
        const uint32_t carried = static_cast<uint32_t>(random());
        uint32_t expected = carried;
        for (size_t length = 0; length <= MAX_LENGTH; ++length) {
            uint32_t got = update(carried, start, length);
            if (got != expected) {
                ADD_FAILURE() << "alignment " << alignment << " length " << length << std::hex << ": got " << got
                              << ", expected " << expected;
                break;
            }
            expected = bytewise(expected, start + length, 1);
        }
    }
}

// Lengths on both sides of one, two and three runs of the lane form (16 streams of 256 bytes), at
// a few alignments, from arbitrary carried-in values: a stream's bytes taken from the wrong place,
// or the streams joined wrongly, show at the first run.
TEST_P(Crc32Form, AgreesWithTheDefinitionAroundWholeRuns) {
    constexpr size_t RUN = 4096;
    std::vector<uint8_t> buffer = randomBytes(3 * RUN + 128, 19);
    std::mt19937 random(23);
    for (size_t alignment : {0u, 1u, 3u, 8u, 15u}) {
        for (size_t runs = 1; runs <= 3; ++runs) {
            for (size_t length = runs * RUN - 33; length <= runs * RUN + 33; ++length) {
                const uint8_t* start = buffer.data() + alignment;
                const uint32_t carried = static_cast<uint32_t>(random());
                ASSERT_EQ(update(carried, start, length), bytewise(carried, start, length))
                    << "alignment " << alignment << " length " << length;
            }
        }
    }
}

// Megabytes at a few alignments, random and in the two constant patterns.
TEST_P(Crc32Form, AgreesWithTheDefinitionOnLargeBuffers) {
    const std::vector<uint8_t> inputs[] = {randomBytes((8u << 20) + 77, 5), std::vector<uint8_t>(3u << 20, 0x00),
                                           std::vector<uint8_t>(3u << 20, 0xFF)};
    for (const std::vector<uint8_t>& input : inputs) {
        for (size_t offset : {0u, 1u, 15u, 40u}) {
            const uint8_t* data = input.data() + offset;
            size_t n = input.size() - offset - offset / 2;
            EXPECT_EQ(update(0xFFFFFFFFu, data, n), bytewise(0xFFFFFFFFu, data, n))
                << "size " << input.size() << " offset " << offset;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Crc32, Crc32Form,
                         ::testing::Values(Form::Table, Form::Folded, Form::FoldedWide, Form::Lanes, Form::Chosen),
                         formName);

// The value carried between calls is the same for every form: a stream cut at random points,
// its pieces given to the forms in turn, ends on the CRC of the whole.
TEST(Crc32, SplitCallsCarryTheValueAcrossForms) {
    std::vector<CrcForm> forms;
    for (Form form : {Form::Table, Form::Folded, Form::FoldedWide, Form::Lanes, Form::Chosen})
        if (CrcForm f = formFunction(form)) forms.push_back(f);
    const std::vector<uint8_t> stream = randomBytes(300000, 13);
    std::mt19937 random(17);
    for (int trial = 0; trial < 200; ++trial) {
        const uint32_t carried = static_cast<uint32_t>(random());
        uint32_t crc = carried;
        size_t position = 0;
        size_t turn = static_cast<size_t>(trial);
        while (position < stream.size()) {
            // Mostly short pieces, around the folding thresholds, with an occasional long one.
            size_t piece = random() % 8 == 0 ? random() % 20000 : random() % 400;
            if (piece > stream.size() - position) piece = stream.size() - position;
            crc = forms[turn++ % forms.size()](crc, stream.data() + position, piece);
            position += piece;
        }
        ASSERT_EQ(crc, bytewise(carried, stream.data(), stream.size())) << "trial " << trial;
    }
}

}  // namespace
