// SPDX-License-Identifier: MIT
// The ZIP format module against the format itself: records spelled out byte by byte, every field
// a different value, so that a field read from the wrong offset, with the wrong width or in the
// wrong byte order shows; the signatures as the letters "PK" and their two bytes; the packed date
// and time; and the method names as the format's users know them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "libzex/zip_format.h"

namespace {

using namespace zex;

TEST(ZipFormat, SignaturesAreTheLettersPKAndTwoBytes) {
    struct Case {
        uint32_t signature;
        const char* bytes;
    } cases[] = {{END_RECORD_SIGNATURE, "PK\5\6"},
                 {CENTRAL_HEADER_SIGNATURE, "PK\1\2"},
                 {LOCAL_HEADER_SIGNATURE, "PK\3\4"},
                 {DATA_DESCRIPTOR_SIGNATURE, "PK\7\x8"}};
    for (const Case& c : cases) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes);
        EXPECT_TRUE(hasSignature(bytes, c.signature)) << c.signature;
        // All four bytes count: any one of them changed is no signature.
        for (int i = 0; i < 4; ++i) {
            uint8_t changed[4] = {bytes[0], bytes[1], bytes[2], bytes[3]};
            changed[i] ^= 0x40;
            EXPECT_FALSE(hasSignature(changed, c.signature)) << c.signature << " byte " << i;
        }
    }
}

TEST(ZipFormat, EndRecordFields) {
    const uint8_t record[22] = {'P',  'K',  5,    6,    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x92};
    ASSERT_EQ(END_RECORD_SIZE, sizeof record);
    ZipEndFields f = decodeEndRecord(record);
    EXPECT_EQ(f.thisDisk, 0x0201);
    EXPECT_EQ(f.directoryDisk, 0x0403);
    EXPECT_EQ(f.entriesOnDisk, 0x0605);
    EXPECT_EQ(f.totalEntries, 0x0807);
    EXPECT_EQ(f.directorySize, 0x0C0B0A09u);
    EXPECT_EQ(f.directoryOffset, 0x100F0E0Du);
    EXPECT_EQ(f.commentLength, 0x9211);
}

TEST(ZipFormat, CentralHeaderFields) {
    uint8_t record[46] = {'P', 'K', 1, 2};
    for (int i = 4; i < 46; ++i) record[i] = static_cast<uint8_t>(i);
    record[45] = 0xF0;  // the top byte of the last field, so that sign extension would show
    ASSERT_EQ(CENTRAL_HEADER_SIZE, sizeof record);
    ZipCentralFields f = decodeCentralHeader(record);
    EXPECT_EQ(f.versionMadeBy, 0x0504);
    EXPECT_EQ(hostSystemOf(f.versionMadeBy), 5);
    EXPECT_EQ(f.versionNeeded, 0x0706);
    EXPECT_EQ(f.flags, 0x0908);
    EXPECT_EQ(f.method, 0x0B0A);
    EXPECT_EQ(f.dosTime, 0x0D0C);
    EXPECT_EQ(f.dosDate, 0x0F0E);
    EXPECT_EQ(f.crc32, 0x13121110u);
    EXPECT_EQ(f.compressedSize, 0x17161514u);
    EXPECT_EQ(f.uncompressedSize, 0x1B1A1918u);
    EXPECT_EQ(f.nameLength, 0x1D1C);
    EXPECT_EQ(f.extraLength, 0x1F1E);
    EXPECT_EQ(f.commentLength, 0x2120);
    EXPECT_EQ(f.diskStart, 0x2322);
    EXPECT_EQ(f.internalAttributes, 0x2524);
    EXPECT_EQ(f.externalAttributes, 0x29282726u);
    EXPECT_EQ(f.localHeaderOffset, 0xF02C2B2Au);
}

TEST(ZipFormat, LocalHeaderFields) {
    uint8_t record[30] = {'P', 'K', 3, 4};
    for (int i = 4; i < 30; ++i) record[i] = static_cast<uint8_t>(0x80 + i);
    ASSERT_EQ(LOCAL_HEADER_SIZE, sizeof record);
    ZipLocalFields f = decodeLocalHeader(record);
    EXPECT_EQ(f.versionNeeded, 0x8584);
    EXPECT_EQ(f.flags, 0x8786);
    EXPECT_EQ(f.method, 0x8988);
    EXPECT_EQ(f.dosTime, 0x8B8A);
    EXPECT_EQ(f.dosDate, 0x8D8C);
    EXPECT_EQ(f.crc32, 0x91908F8Eu);
    EXPECT_EQ(f.compressedSize, 0x95949392u);
    EXPECT_EQ(f.uncompressedSize, 0x99989796u);
    EXPECT_EQ(f.nameLength, 0x9B9A);
    EXPECT_EQ(f.extraLength, 0x9D9C);
}

TEST(ZipFormat, DataDescriptorFieldsFollowItsSignature) {
    const uint8_t descriptor[16] = {'P', 'K', 7, 8, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 1, 2, 3, 4};
    ASSERT_EQ(DATA_DESCRIPTOR_SIZE, sizeof descriptor);
    EXPECT_EQ(loadLittle32(descriptor + DESCRIPTOR_CRC32), 0x44332211u);
    EXPECT_EQ(loadLittle32(descriptor + DESCRIPTOR_COMPRESSED_SIZE), 0x88776655u);
    EXPECT_EQ(loadLittle32(descriptor + DESCRIPTOR_UNCOMPRESSED_SIZE), 0x04030201u);
}

TEST(ZipFormat, PackedDateAndTime) {
    struct Case {
        uint16_t date, time;
        DosDateTime when;
    } cases[] = {
        // 1991-06-15 14:30:20: (11 << 9 | 6 << 5 | 15), (14 << 11 | 30 << 5 | 10)
        {0x16CF, 0x73CA, {1991, 6, 15, 14, 30, 20}},
        {0x0021, 0x0000, {1980, 1, 1, 0, 0, 0}},
        // Every bit set: the fields as stored, none of them a calendar's.
        {0xFFFF, 0xFFFF, {2107, 15, 31, 31, 63, 62}},
        {0x0000, 0x0000, {1980, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        DosDateTime d = decodeDosDateTime(c.date, c.time);
        EXPECT_EQ(d.year, c.when.year) << c.date;
        EXPECT_EQ(d.month, c.when.month) << c.date;
        EXPECT_EQ(d.day, c.when.day) << c.date;
        EXPECT_EQ(d.hour, c.when.hour) << c.time;
        EXPECT_EQ(d.minute, c.when.minute) << c.time;
        EXPECT_EQ(d.second, c.when.second) << c.time;
    }
}

TEST(ZipFormat, VersionNeededIsItsLowByte) {
    EXPECT_EQ(versionNeededSpec(0x000A), 10u);
    EXPECT_EQ(versionNeededSpec(0x0314), 20u);  // a host code in the high byte changes nothing
    EXPECT_EQ(versionNeededSpec(0xFF0B), 11u);
}

TEST(ZipFormat, MethodNames) {
    const struct {
        int method;
        const char* name;
    } named[] = {{0, "Stored"},     {1, "Shrunk"},   {2, "Reduced1"},  {3, "Reduced2"}, {4, "Reduced3"},
                 {5, "Reduced4"},   {6, "Imploded"}, {7, "Tokenized"}, {8, "Deflated"}, {9, "Deflate64"},
                 {10, "TERSE-old"}, {12, "BZip2"},   {14, "LZMA"},     {18, "TERSE"},   {19, "LZ77"},
                 {93, "Zstandard"}, {94, "MP3"},     {95, "XZ"},       {96, "JPEG"},    {97, "WavPack"},
                 {98, "PPMd"},      {99, "AES"}};
    int namedCount = 0;
    for (const auto& n : named) {
        ASSERT_NE(zipMethodName(n.method), nullptr) << n.method;
        EXPECT_EQ(std::string(zipMethodName(n.method)), n.name) << n.method;
    }
    // Every other number, the 16-bit field's whole range and beyond it, has no name.
    for (int m = -1; m <= 65536; ++m) {
        if (zipMethodName(m) != nullptr) ++namedCount;
    }
    EXPECT_EQ(namedCount, static_cast<int>(sizeof named / sizeof named[0]));
}

}  // namespace
