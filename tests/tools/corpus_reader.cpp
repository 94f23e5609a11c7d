// SPDX-License-Identifier: MIT
// Reading the corpus manifest and the raw member data of the real archives (see corpus_reader.h).
#include "tools/corpus_reader.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "libzex/zip_format.h"

// Reads the test manifest into rows and cuts the compressed bytes of each member out of an archive
// held in memory. readRawMembers finds the end record, follows the central directory from there
// and goes through each entry to its local header, with recordAt checking the bounds before the
// records and data are taken.
std::string corpusPath(const std::string& file) { return std::string(ZEX_CORPUS_DIR) + "/" + file; }

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Columns are read strictly in the order of the manifest's tabs. Blank lines are skipped, and a
// numeric column without a number makes the conversion throw.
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
        m.index = std::stoi(index);
        m.method = std::stoi(method);
        // Flags and CRC-32 are written in hexadecimal, so "0800" becomes 2048; the other numbers
        // are decimal.
        m.flags = static_cast<uint16_t>(std::stoul(flags, nullptr, 16));
        m.host = std::stoi(host);
        m.size = static_cast<uint32_t>(std::stoul(size));
        m.crc32 = static_cast<uint32_t>(std::stoul(crc, nullptr, 16));
        rows.push_back(m);
    }
    return rows;
}

// Every record is checked to lie inside the archive, so that a corpus file that is not what the
// manifest says stops the tests instead of being read past its bytes.
static const uint8_t* recordAt(const std::vector<uint8_t>& d, size_t at, size_t size) {
    // Testing at first keeps the subtraction from wrapping, where at + size could overflow. With
    // 100 bytes, a record of 20 at 90 is refused because only 10 remain.
    if (at > d.size() || size > d.size() - at) {
        fprintf(stderr, "corpus archive: a record of %zu bytes at %zu lies past its %zu bytes\n", size, at, d.size());
        abort();
    }
    return d.data() + at;
}

std::vector<RawMember> readRawMembers(const std::vector<uint8_t>& archive) {
    using namespace zex;
    const std::vector<uint8_t>& d = archive;
    std::vector<RawMember> members;
    // Starts at the last place the end record fits and steps back over any archive comment. If the
    // archive is too short or has no signature, end wraps below zero to a huge offset, which
    // recordAt turns into an abort.
    size_t end = d.size() - END_RECORD_SIZE;
    while (!hasSignature(recordAt(d, end, END_RECORD_SIZE), END_RECORD_SIGNATURE)) --end;
    const ZipEndFields endFields = decodeEndRecord(d.data() + end);
    size_t at = endFields.directoryOffset;
    for (uint16_t i = 0; i < endFields.totalEntries; ++i) {
        const ZipCentralFields central = decodeCentralHeader(recordAt(d, at, CENTRAL_HEADER_SIZE));
        const size_t localOffset = central.localHeaderOffset;
        const ZipLocalFields local = decodeLocalHeader(recordAt(d, localOffset, LOCAL_HEADER_SIZE));
        RawMember m;
        m.flags = local.flags;
        m.method = local.method;
        m.crc32 = local.crc32;
        m.uncompressedSize = local.uncompressedSize;
        // The local header's own name and extra lengths locate the data, since they may differ
        // from those in the central directory.
        size_t data = localOffset + LOCAL_HEADER_SIZE + local.nameLength + local.extraLength;
        const uint8_t* compressed = recordAt(d, data, local.compressedSize);
        m.compressed.assign(compressed, compressed + local.compressedSize);
        members.push_back(std::move(m));
        at += CENTRAL_HEADER_SIZE + central.nameLength + central.extraLength + central.commentLength;
    }
    return members;
}
