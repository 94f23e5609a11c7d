// SPDX-License-Identifier: MIT
// Reading the corpus manifest and the raw member data of the real archives (see corpus_reader.h).
#include "tools/corpus_reader.h"

#include <cstdio>
#include <fstream>
#include <sstream>

// Loads the test corpus: the tab-separated manifest as rows, and a ZIP archive's members as
// compressed bytes with their header values. readRawMembers finds the end record, walks the
// central directory from there, and follows each entry to its local header. The two little-endian
// readers use at(), so a header field beyond the end of the data throws std::out_of_range.
static uint16_t le16(const std::vector<uint8_t>& d, size_t at) {
    return static_cast<uint16_t>(d.at(at) | (d.at(at + 1) << 8));
}
// The low half comes first: 78 56 34 12 gives 0x5678 and 0x1234, together 0x12345678.
static uint32_t le32(const std::vector<uint8_t>& d, size_t at) {
    return le16(d, at) | (static_cast<uint32_t>(le16(d, at + 2)) << 16);
}

std::string corpusPath(const std::string& file) { return std::string(ZEX_CORPUS_DIR) + "/" + file; }

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<CorpusMember> readCorpusManifest() {
    std::vector<CorpusMember> rows;
    std::ifstream in(corpusPath("MANIFEST.tsv"));
    std::string line;
    std::getline(in, line);  // heading
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        CorpusMember m;
        std::string index, method, flags, host, size, crc;
        std::getline(fields, m.archive, '\t');
        std::getline(fields, index, '\t');
        std::getline(fields, m.name, '\t');
        std::getline(fields, method, '\t');
        std::getline(fields, flags, '\t');
        std::getline(fields, host, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, crc, '\t');
        std::getline(fields, m.sha256, '\t');
        // The number conversions throw on an empty or non-numeric field, so a damaged row stops
        // the reading.
        m.index = std::stoi(index);
        m.method = std::stoi(method);
        // Flags and CRC-32 are hexadecimal in the manifest, the other numbers decimal.
        m.flags = static_cast<uint16_t>(std::stoul(flags, nullptr, 16));
        m.host = std::stoi(host);
        m.size = static_cast<uint32_t>(std::stoul(size));
        m.crc32 = static_cast<uint32_t>(std::stoul(crc, nullptr, 16));
        rows.push_back(m);
    }
    return rows;
}

std::vector<RawMember> readRawMembers(const std::vector<uint8_t>& archive) {
    const std::vector<uint8_t>& d = archive;
    std::vector<RawMember> members;
    // The end record takes 22 bytes without its comment, so the search starts there and steps back
    // over a comment.
    size_t end = d.size() - 22;
    while (!(d[end] == 0x50 && d[end + 1] == 0x4B && d[end + 2] == 5 && d[end + 3] == 6)) --end;
    uint16_t total = le16(d, end + 10);
    size_t at = le32(d, end + 16);
    for (uint16_t i = 0; i < total; ++i) {
        uint32_t localOffset = le32(d, at + 42);
        // An entry is 46 bytes plus name, extra field and comment: one at 1000 with an 8-byte name
        // and nothing else is followed by the next at 1054.
        size_t next = at + 46 + le16(d, at + 28) + le16(d, at + 30) + le16(d, at + 32);
        RawMember m;
        m.flags = le16(d, localOffset + 6);
        m.method = le16(d, localOffset + 8);
        m.crc32 = le32(d, localOffset + 14);
        uint32_t compressedSize = le32(d, localOffset + 18);
        m.uncompressedSize = le32(d, localOffset + 22);
        // The local header has its own name and extra lengths, and its extra field may differ from
        // the central one, so the central lengths cannot be used here.
        size_t data = localOffset + 30 + le16(d, localOffset + 26) + le16(d, localOffset + 28);
        m.compressed.assign(d.begin() + static_cast<long>(data), d.begin() + static_cast<long>(data + compressedSize));
        members.push_back(std::move(m));
        at = next;
    }
    return members;
}
