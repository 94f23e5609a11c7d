#pragma once
// SPDX-License-Identifier: MIT
// Assertions shared by the decoder tests: two byte strings alike, named by their first
// difference rather than printed whole; and the fast form of a decoder against the plain one.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tools/decode_state.h"

// Fails the calling test, at the caller's line, when actual differs from expected: says the two
// sizes and the first offset at which they differ, with the bytes there. (The file and line are
// the caller's, filled in by the compiler.)
void expectSameBytes(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected,
                     const char* file = __builtin_FILE(), int line = __builtin_LINE());

// The fast and the plain form over member, with the decoder's tables and work area filled from
// garbageSeed: the same output, CRC-32, result, bit reader state and input position, lent a block
// at a time and 64 KB at a time. On a difference, names it. fast, when not null, receives the
// fast form's outcome.
testing::AssertionResult sameForms(const MemberStream& member, uint64_t garbageSeed, DecodeOutcome* fast = nullptr);
