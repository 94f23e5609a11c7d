#pragma once
// SPDX-License-Identifier: MIT
// The fixed inputs of the benchmarks: three kinds of data, made the same way on every run, and
// the compressed data of a member in each method setting, made by the test encoders.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum InputKind { INPUT_TEXT, INPUT_BINARY, INPUT_VARIED };
constexpr int INPUT_KIND_COUNT = 3;

// "text", "binary", "varied".
const char* inputKindName(InputKind kind);

// size bytes of the given kind. Text is the English text of the corpus members (moby-imploded
// and lorem-ipsum), decoded once and checked against their CRC-32, repeated to size; it is
// empty, with a message on standard error, when the corpus cannot be read or decoded. Binary is
// a mix of fixed-layout records and runs of small numbers. Varied changes its make-up every few
// kilobytes, so that the Shrink dictionary fills again and again.
std::vector<uint8_t> makeInput(InputKind kind, size_t size);

// A method setting: the method and the general purpose flags of its members.
struct MethodSetting {
    const char* name;  // "Stored", "Shrink", "Reduce/factor1", "Implode/flags6", ...
    int method;
    uint16_t flags;
};

// Stored, Shrink, Reduce factors 1 and 4, Implode with flags 0, 2, 4 and 6.
const std::vector<MethodSetting>& benchMethodSettings();

// The CRC-32 of data by the test tools' own byte-wise table, apart from the sink's.
uint32_t referenceCrc32(const std::vector<uint8_t>& data);

// The compressed data of data in the setting (Stored: data itself).
std::vector<uint8_t> compressFor(const MethodSetting& setting, const std::vector<uint8_t>& data);
