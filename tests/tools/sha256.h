#pragma once
// SPDX-License-Identifier: MIT
// SHA-256 of a byte string, as lower-case hex, for checking extracted files against a manifest.

#include <cstdint>
#include <string>
#include <vector>

std::string sha256Hex(const std::vector<uint8_t>& data);
