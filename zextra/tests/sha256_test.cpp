// SPDX-License-Identifier: MIT
// zextra's SHA-256 in each of its forms: the example messages of FIPS 180-4 and its one million
// 'a's, and many lengths at every alignment, fed whole and in pieces, held against the tests' own
// SHA-256 (the plain form) and against the plain form (the SHA extensions' form). A form this
// processor cannot run is skipped, and says so.

#include "zextra/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tools/sha256.h"

namespace {

const char* formName(Sha256Form form) { return form == Sha256Form::EXTENSIONS ? "Extensions" : "Plain"; }

// The digest of data in the given form, fed in pieces of the given sizes (cycled), or whole.
std::string digestOf(Sha256Form form, const unsigned char* data, size_t size, const std::vector<size_t>& pieces = {}) {
    Sha256 hash;
    sha256Start(hash);
    EXPECT_TRUE(sha256SetForm(hash, form));
    if (pieces.empty()) {
        sha256Feed(hash, data, size);
    } else {
        for (size_t at = 0, k = 0; at < size; k = (k + 1) % pieces.size()) {
            size_t take = std::min(pieces[k], size - at);
            sha256Feed(hash, data + at, take);
            at += take;
        }
    }
    return sha256Finish(hash);
}

std::string digestOf(Sha256Form form, const std::string& text, const std::vector<size_t>& pieces = {}) {
    return digestOf(form, reinterpret_cast<const unsigned char*>(text.data()), text.size(), pieces);
}

class Sha256FormTest : public ::testing::TestWithParam<Sha256Form> {
   protected:
    void SetUp() override {
        if (!sha256FormRuns(GetParam())) {
            GTEST_SKIP() << "skipped: this build or processor has no " << formName(GetParam()) << " form";
        }
    }
};

TEST_P(Sha256FormTest, GivesTheStandardsExampleDigests) {
    struct Example {
        std::string message;
        const char* digest;
    };
    const Example examples[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
         "rstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Example& e : examples) {
        SCOPED_TRACE("message of " + std::to_string(e.message.size()) + " bytes");
        EXPECT_EQ(digestOf(GetParam(), e.message), e.digest);
        // A byte at a time, and in pieces that straddle the blocks.
        if (e.message.size() < 1000) {
            EXPECT_EQ(digestOf(GetParam(), e.message, {1}), e.digest);
        }
        EXPECT_EQ(digestOf(GetParam(), e.message, {63, 1, 65, 7, 4096}), e.digest);
    }
}

// Lengths around every padding case (55 and 56 bytes left, a block exactly) and random ones up to
// 6 KiB, at each of the 64 offsets from a 64-byte boundary, whole and in random pieces.
TEST_P(Sha256FormTest, AgreesWithTheReferenceAtEveryLengthAndAlignment) {
    std::mt19937 random(20270103);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
    for (size_t n : {255, 256, 257, 1023, 1024, 1025, 4095, 4096, 4097, 6144}) lengths.push_back(n);
    for (int k = 0; k < 40; ++k) lengths.push_back(random() % 6145);

    std::vector<unsigned char> storage(6144 + 64 + 64);
    for (unsigned char& byte : storage) byte = static_cast<unsigned char>(random());
    unsigned char* aligned = storage.data() + (64 - reinterpret_cast<uintptr_t>(storage.data()) % 64) % 64;

    for (size_t length : lengths) {
        for (size_t offset = 0; offset < 64; ++offset) {
            const unsigned char* data = aligned + offset;
            std::string expected = GetParam() == Sha256Form::PLAIN
                                       ? sha256Hex(std::vector<uint8_t>(data, data + length))
                                       : digestOf(Sha256Form::PLAIN, data, length);
            std::vector<size_t> pieces = {1 + random() % 200, 1 + random() % 3, 64 + random() % 300};
            ASSERT_EQ(digestOf(GetParam(), data, length), expected) << length << " bytes at offset " << offset;
            ASSERT_EQ(digestOf(GetParam(), data, length, pieces), expected)
                << length << " bytes at offset " << offset << " in pieces";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, Sha256FormTest, ::testing::Values(Sha256Form::PLAIN, Sha256Form::EXTENSIONS),
                         [](const ::testing::TestParamInfo<Sha256Form>& info) { return formName(info.param); });

// sha256Start takes the extensions wherever they run, and a form that does not run is refused
// with the hash left as it was.
TEST(Sha256Start, TakesTheFastestFormThatRuns) {
    Sha256 hash;
    sha256Start(hash);
    EXPECT_EQ(hash.form, sha256FormRuns(Sha256Form::EXTENSIONS) ? Sha256Form::EXTENSIONS : Sha256Form::PLAIN);
    EXPECT_TRUE(sha256FormRuns(Sha256Form::PLAIN));
    if (!sha256FormRuns(Sha256Form::EXTENSIONS)) {
        EXPECT_FALSE(sha256SetForm(hash, Sha256Form::EXTENSIONS));
        EXPECT_EQ(hash.form, Sha256Form::PLAIN);
    }
}

}  // namespace
