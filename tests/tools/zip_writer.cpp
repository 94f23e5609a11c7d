// SPDX-License-Identifier: MIT
// Building ZIP archives in memory for the tests (see zip_writer.h).
#include "tools/zip_writer.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns the description of an archive into its bytes. buildArchive appends everything to one
// vector, so the order of the appends is the layout, and a record's position is the vector's size
// when its turn comes. The header writers take an overridable field from its optional and
// otherwise use the value that fits the data, so a test can falsify one field and leave the others
// right. The CRC and date helpers feed storedMember, and the little-endian readers check finished
// bytes. Calls share no state except the CRC table, which is built once.
static std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        // One step per bit, lowest bit first. For n = 128 seven shifts bring the set bit down to
        // 1, and the eighth step yields 0xEDB88320, which becomes table[128].
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

uint32_t zipCrc32(const uint8_t* data, size_t size) {
    static const std::array<uint32_t, 256> table = makeCrcTable();
    uint32_t c = 0xFFFFFFFFu;
    // With size 0 the pointer is never read, so an empty vector's data() may be null; the result
    // is then ~0xFFFFFFFF = 0.
    for (size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

uint32_t zipCrc32(const std::vector<uint8_t>& data) { return zipCrc32(data.data(), data.size()); }

uint32_t zipCrc32(const std::string& data) {
    return zipCrc32(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

uint16_t dosTime(int hour, int minute, int second) {
    // Seconds are kept in units of two, so an odd second is rounded down. 14:30:20 gives 28672 +
    // 960 + 10 = 0x73CA.
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

uint16_t dosDate(int year, int month, int day) {
    // The year has seven bits, which covers 1980 to 2107. 1991-06-15 gives 11 << 9, 6 << 5 and 15,
    // together 0x16CF.
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

std::string textOf(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

uint16_t readLe16(const std::vector<uint8_t>& bytes, size_t at) {
    // The second test catches wrap-around: for an offset near the top of size_t, at + 2 becomes 0
    // or 1 and would pass the first test.
    if (at + 2 > bytes.size() || at + 2 < at) {
        fprintf(stderr, "readLe16: offset %zu out of %zu bytes\n", at, bytes.size());
        abort();
    }
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

uint32_t readLe32(const std::vector<uint8_t>& bytes, size_t at) {
    if (at + 4 > bytes.size() || at + 4 < at) {
        fprintf(stderr, "readLe32: offset %zu out of %zu bytes\n", at, bytes.size());
        abort();
    }
    // The cast comes before the shift because a uint16_t is promoted to signed int, where bit 15
    // would be shifted into the sign.
    return readLe16(bytes, at) | (static_cast<uint32_t>(readLe16(bytes, at + 2)) << 16);
}

ZipMember storedMember(const std::string& name, const std::vector<uint8_t>& content) {
    ZipMember m;
    m.name = name;
    m.data = content;
    m.versionMadeBy = 10;
    m.hostSystem = 0;
    m.versionNeeded = 10;
    m.flags = 0;
    m.method = 0;
    m.time = dosTime(14, 30, 20);
    m.date = dosDate(1991, 6, 15);
    m.crc32 = zipCrc32(content);
    // The CRC and both sizes are fixed here, so replacing data in the returned member does not
    // change them.
    m.compressedSize = static_cast<uint32_t>(content.size());
    m.uncompressedSize = static_cast<uint32_t>(content.size());
    m.externalAttributes = 0;
    return m;
}

ZipMember storedMember(const std::string& name, const std::string& content) {
    return storedMember(name, bytesOf(content));
}

static void put8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }

static void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

static void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v));
    put16(out, static_cast<uint16_t>(v >> 16));
}

static void putBytes(std::vector<uint8_t>& out, const std::string& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

static void putBytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

static uint16_t length16(size_t n) { return static_cast<uint16_t>(n); }

// Both headers use this, so an override of compressedSize shows in the local header too unless
// localCompressedSize is set.
static uint32_t compressedSizeOf(const ZipMember& m) {
    return m.compressedSize.value_or(static_cast<uint32_t>(m.data.size()));
}

static void writeLocalHeader(std::vector<uint8_t>& out, const ZipMember& m) {
    // value_or returns a temporary string; binding it to a const reference keeps it alive to the
    // end of the function.
    const std::string& name = m.localName.value_or(m.name);
    put32(out, m.localSignature.value_or(LOCAL_SIGNATURE));
    put16(out, m.localVersionNeeded.value_or(m.versionNeeded));
    put16(out, m.localFlags.value_or(m.flags));
    put16(out, m.localMethod.value_or(m.method));
    put16(out, m.localTime.value_or(m.time));
    put16(out, m.localDate.value_or(m.date));
    put32(out, m.localCrc32.value_or(m.crc32));
    put32(out, m.localCompressedSize.value_or(compressedSizeOf(m)));
    put32(out, m.localUncompressedSize.value_or(m.uncompressedSize));
    // The default length is that of the name really written, the local one if set. An override
    // changes only the number, not how many bytes follow.
    put16(out, m.localNameLength.value_or(length16(name.size())));
    put16(out, m.localExtraLength.value_or(length16(m.extra.size())));
    putBytes(out, name);
    putBytes(out, m.extra);
}

static void writeCentralHeader(std::vector<uint8_t>& out, const ZipMember& m, size_t localAt) {
    put32(out, m.centralSignature.value_or(CENTRAL_SIGNATURE));
    put8(out, m.versionMadeBy);
    put8(out, m.hostSystem);
    put16(out, m.versionNeeded);
    put16(out, m.flags);
    put16(out, m.method);
    put16(out, m.time);
    put16(out, m.date);
    put32(out, m.crc32);
    put32(out, compressedSizeOf(m));
    put32(out, m.uncompressedSize);
    put16(out, m.centralNameLength.value_or(length16(m.name.size())));
    put16(out, m.centralExtraLength.value_or(length16(m.centralExtra.size())));
    put16(out, m.commentLength.value_or(length16(m.comment.size())));
    put16(out, m.diskStart);
    put16(out, m.internalAttributes);
    put32(out, m.externalAttributes);
    put32(out, m.localOffset.value_or(static_cast<uint32_t>(localAt)));
    // A reader finds each of these parts by adding up the lengths before it, so name, extra field
    // and comment must keep this order.
    putBytes(out, m.name);
    putBytes(out, m.centralExtra);
    putBytes(out, m.comment);
}

std::vector<uint8_t> buildArchive(const ZipArchive& archive, ZipLayout* layout) {
    ZipLayout where;
    std::vector<uint8_t> out;
    putBytes(out, archive.prefix);

    // Both offsets are recorded even for a member without a local header, so index i means the
    // same member in every offset list, and the central loop depends on that.
    for (const ZipMember& m : archive.members) {
        where.localOffsets.push_back(out.size());
        if (m.writeLocal) writeLocalHeader(out, m);
        where.dataOffsets.push_back(out.size());
        if (m.writeLocal) putBytes(out, m.data);
    }
    putBytes(out, archive.beforeCentral);

    where.centralStart = out.size();
    for (size_t i = 0; i < archive.members.size(); ++i) {
        where.centralOffsets.push_back(out.size());
        writeCentralHeader(out, archive.members[i], where.localOffsets[i]);
    }
    // Taken before beforeEnd is appended, so the default central size covers the directory alone.
    size_t centralEnd = out.size();
    putBytes(out, archive.beforeEnd);

    where.endOffset = out.size();
    if (archive.writeEnd) {
        uint16_t count = length16(archive.members.size());
        put32(out, archive.endSignature.value_or(END_SIGNATURE));
        put16(out, archive.thisDisk);
        put16(out, archive.centralStartDisk);
        put16(out, archive.entriesOnDisk.value_or(count));
        put16(out, archive.totalEntries.value_or(count));
        put32(out, archive.centralSize.value_or(static_cast<uint32_t>(centralEnd - where.centralStart)));
        put32(out, archive.centralOffset.value_or(static_cast<uint32_t>(where.centralStart)));
        put16(out, archive.commentLength.value_or(length16(archive.comment.size())));
        putBytes(out, archive.comment);
    }
    putBytes(out, archive.trailer);

    // The whole struct is replaced, so a layout reused from an earlier build keeps none of its old
    // offsets.
    if (layout) *layout = where;
    return out;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    // An empty vector may have a null data(), so fwrite is skipped; fopen has already created the
    // empty file.
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Buffered bytes may reach the disk only at fclose, so a write error can first show here.
    if (fclose(f) != 0) ok = false;
    return ok;
}

bool writeFile(const std::string& path, const std::string& bytes) { return writeFile(path, bytesOf(bytes)); }

std::vector<uint8_t> readFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return bytes;
    uint8_t block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + n);
    fclose(f);
    return bytes;
}

SparsePieces oneHugeMember(const std::string& name, uint32_t attributes) {
    constexpr uint32_t size = uint32_t{1} << 30;
    ZipArchive zip;
    zip.members = {storedMember(name, "")};
    zip.members[0].compressedSize = size;
    zip.members[0].uncompressedSize = size;
    zip.members[0].externalAttributes = attributes;
    ZipLayout layout;
    // This first build only measures. The member has no data bytes, so its central directory
    // starts exactly where the hole must begin.
    buildArchive(zip, &layout);
    const size_t dataStart = layout.centralStart;
    zip.centralOffset = static_cast<uint32_t>(dataStart + size);
    // Only the value of a fixed-width field has changed, so dataStart still splits these bytes
    // correctly. For the name "A" it is 30 + 1 = 31, and the second piece goes to 31 + 2^30 =
    // 1073741855.
    const std::vector<uint8_t> bytes = buildArchive(zip, &layout);
    const auto split = bytes.begin() + static_cast<ptrdiff_t>(dataStart);
    return {{0, std::vector<uint8_t>(bytes.begin(), split)},
            {static_cast<int64_t>(dataStart) + size, std::vector<uint8_t>(split, bytes.end())}};
}

std::string fileText(const std::string& path) {
    std::vector<uint8_t> bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}
