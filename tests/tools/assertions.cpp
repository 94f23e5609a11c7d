// SPDX-License-Identifier: MIT
// Assertions shared by the decoder tests (see assertions.h).
#include "tools/assertions.h"

#include <sstream>

// Turns two kinds of comparison into test results. expectSameBytes adds a non-fatal failure at the
// given file and line, so the calling test goes on after it. sameForms leaves the comparing to
// compareForms and puts the member's values in front of the difference, so that a failing member
// can be told from the message.
void expectSameBytes(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected, const char* file,
                     int line) {
    if (actual == expected) return;
    size_t i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
    std::ostringstream why;
    why << "the bytes differ: " << actual.size() << " bytes, " << expected.size()
        << " expected; first difference at offset " << i;
    // The loop also stops where the shorter vector ends: for {1, 2} against {1, 2, 3}, i is 2 and
    // actual[2] does not exist. The casts make the bytes print as numbers, not characters.
    if (i < actual.size() && i < expected.size())
        why << " (" << static_cast<int>(actual[i]) << ", " << static_cast<int>(expected[i]) << " expected)";
    else
        why << " (where the shorter one ends)";
    ADD_FAILURE_AT(file, line) << why.str();
}

testing::AssertionResult sameForms(const MemberStream& member, uint64_t garbageSeed, DecodeOutcome* fast) {
    SameOutcome result = compareForms(member, garbageSeed, fast);
    if (result.same) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "method " << member.method << ", flags " << member.flags << ", "
                                       << member.compressed.size() << " compressed bytes"
                                       << (member.missingBytes != 0 ? " (the file ends short of them)" : "")
                                       << " at offset " << member.startOffset << ", size " << member.uncompressedSize
                                       << ": " << result.difference;
}
