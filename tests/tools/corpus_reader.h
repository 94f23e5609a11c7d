#pragma once
// SPDX-License-Identifier: MIT
// Reads the real archives of tests/corpus: the manifest rows and each member's raw data,
// found through the central directory, for tests that run the decoders on them directly.

#include <cstdint>
#include <string>
#include <vector>

struct CorpusMember {
    std::string archive;
    int index;
    std::string name;
    int method;
    uint16_t flags;
    int host;
    uint32_t size;
    uint32_t crc32;
    std::string sha256;
};

struct RawMember {
    int method;
    uint16_t flags;
    uint32_t crc32;
    uint32_t uncompressedSize;
    std::vector<uint8_t> compressed;  // the local compressed size in bytes behind the local header
};

std::string corpusPath(const std::string& file);
std::vector<CorpusMember> readCorpusManifest();
std::vector<uint8_t> readWholeFile(const std::string& path);
// Every member of an archive, in central-directory order, from its local header.
std::vector<RawMember> readRawMembers(const std::vector<uint8_t>& archive);
