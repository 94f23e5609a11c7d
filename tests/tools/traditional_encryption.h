#pragma once
// SPDX-License-Identifier: MIT
// PKWARE's traditional encryption for the tests' archives, written from the format's description
// apart from the library's own cipher (a bitwise CRC step, no table), so that the two are held to
// each other and not each to itself.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/zip_writer.h"

// Enciphers a member in place: its data gets the 12-byte header in front (11 bytes drawn from
// seed, then the check byte: the high byte of the CRC-32, or of the DOS time when flag bit 3 is
// set), all of it enciphered with password; flag bit 0 is set and the compressed size grows by
// 12.
void encryptMember(ZipMember& member, const std::string& password, uint64_t seed);
