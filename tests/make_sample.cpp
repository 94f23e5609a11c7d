// SPDX-License-Identifier: MIT
// Writes the bundled sample archive: a few members in several methods, made by our own test
// encoders, with an archive comment.  Usage: make_sample <output path>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/implode_encoder.h"
#include "tools/reduce_encoder.h"
#include "tools/shrink_encoder.h"
#include "tools/zip_writer.h"

// Builds four text members in memory, packs three of them with the test encoders and leaves the
// fourth as plain bytes, then writes the finished archive to the path given as the one argument.
// Each text is passed on twice: as content, for the checksum and size, and as encoded bytes, for
// the data. Contents and timestamps are fixed, so nothing here depends on the clock.
static std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

static ZipMember member(const std::string& name, const std::string& content, int method, uint16_t flags,
                        const std::vector<uint8_t>& compressed) {
    ZipMember m;
    m.name = name;
    m.data = compressed;
    m.method = static_cast<uint16_t>(method);
    m.flags = flags;
    // The CRC-32 and size describe the text before compression, since a reader checks them against
    // what it has unpacked.
    m.crc32 = zipCrc32(content);
    m.uncompressedSize = static_cast<uint32_t>(content.size());
    m.time = dosTime(14, 30, 20);
    m.date = dosDate(1991, 6, 15);
    m.hostSystem = 0;
    m.versionNeeded = method == 6 ? 11 : 10;
    return m;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_sample <output path>\n");
        return 2;
    }
    std::string readme =
        "ZEX SAMPLE ARCHIVE\r\n"
        "==================\r\n\r\n"
        "This archive holds one member in each family of the old compression methods:\r\n"
        "README.TXT is imploded, HISTORY.TXT is shrunk, TABLE.CSV is reduced and\r\n"
        "STORED.TXT is stored as it is. Test it with  zex -t sample.zip  and extract it\r\n"
        "with  zex -d sample.zip  to get the DOCS directory as well.\r\n";
    std::string history;
    for (int year = 1989; year <= 1993; ++year) {
        for (int month = 1; month <= 12; ++month) {
            // Months below 10 get a leading zero, as in 1989-01; the 60 nearly equal lines give
            // the encoder long repeats.
            history += "Release notes for " + std::to_string(year) + "-" + (month < 10 ? "0" : "") +
                       std::to_string(month) + ": fixed the archive scanner, the archive scanner now " +
                       "handles comments, and members are tested after extraction.\r\n";
        }
    }
    std::string table = "name,size,method\r\n";
    for (int i = 0; i < 400; ++i) {
        const char* method = i % 3 == 0 ? "shrunk" : i % 3 == 1 ? "reduced" : "imploded";
        // 37 shares no factor with 1000, so the 400 sizes all differ: row 28 gives 1036 % 1000 =
        // 36.
        table += "FILE" + std::to_string(i) + ".DAT," + std::to_string(i * 37 % 1000) + "," + method + "\r\n";
    }
    std::string stored = "Stored members are copied as they are.\r\n";

    ZipArchive archive;
    archive.comment = "zex sample archive - members in the methods Implode, Shrink, Reduce and Stored";
    // Flag bits 1 and 2 (value 6) tell a reader the window size and tree count of imploded data,
    // so they must match how it was encoded.
    archive.members.push_back(member("README.TXT", readme, 6, 6, implodeEncode(bytes(readme), 6)));
    archive.members.push_back(member("DOCS/HISTORY.TXT", history, 1, 0, shrinkEncode(bytes(history))));
    // ZIP methods 2 to 5 are Reduce with factors 1 to 4, so method 3 goes with factor 2; change
    // both together.
    archive.members.push_back(member("DOCS/TABLE.CSV", table, 3, 0, reduceEncode(bytes(table), 2)));
    archive.members.push_back(member("STORED.TXT", stored, 0, 0, bytes(stored)));
    // A failed write exits with 1, apart from the 2 for wrong usage.
    return writeFile(argv[1], buildArchive(archive)) ? 0 : 1;
}
