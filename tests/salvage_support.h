#pragma once
// SPDX-License-Identifier: MIT
// What the salvage tests share: the damage a real archive meets (text-mode transfers, a cut, a
// zeroed sector, a lost central directory, bytes before and after), made on a sound archive's
// bytes together with a map of which original bytes each damaged byte came from; the byte ranges
// of a sound archive's members; and a salvage open that reads every member to its verdict.

#include <gtest/gtest.h>
#include <zex/zex.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/sha256.h"
#include "zip_archive_support.h"

constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;

// A damaged archive, and for each original byte what became of it.
struct Damaged {
    std::vector<uint8_t> bytes;
    // touched[i]: original byte i is gone, changed, or has a byte put in next to it.
    std::vector<bool> touched;
};

// An FTP "ASCII" transfer to a Unix host: CR LF becomes LF, CR NUL becomes CR.
inline Damaged textReceived(const std::vector<uint8_t>& in) {
    Damaged d{{}, std::vector<bool>(in.size(), false)};
    for (size_t i = 0; i < in.size(); ++i) {
        // A CR before an LF is dropped, and so is a NUL after a CR.
        bool dropped =
            (in[i] == CR && i + 1 < in.size() && in[i + 1] == LF) || (in[i] == 0 && i > 0 && in[i - 1] == CR);
        if (dropped) {
            d.touched[i] = true;
        } else {
            d.bytes.push_back(in[i]);
        }
    }
    return d;
}

// The transfer the other way. A whole archive that gained bytes in transfer: a CR before every LF, and with the
// network's rules (crNul) a NUL after every CR as well; without them a CR LF already there becomes CR CR LF, as a
// line-end conversion leaves it.
inline Damaged textAdded(const std::vector<uint8_t>& in, bool crNul) {
    Damaged d{{}, std::vector<bool>(in.size(), false)};
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == LF) {
            d.bytes.push_back(CR);
            d.touched[i] = true;
        }
        d.bytes.push_back(in[i]);
        if (crNul && in[i] == CR) {
            d.bytes.push_back(0);
            d.touched[i] = true;
        }
    }
    return d;
}

// Sent in text mode by the network's rules: every LF as CR LF, every CR as CR NUL.
inline Damaged textSent(const std::vector<uint8_t>& in) { return textAdded(in, true); }

// Through a line-end conversion that puts a CR before every LF, whatever stood before it.
inline Damaged textCrAdded(const std::vector<uint8_t>& in) { return textAdded(in, false); }

// Where the central directory of a sound archive starts, as its end record says.
inline size_t directoryOffset(const std::vector<uint8_t>& bytes) {
    zex_archive* a = nullptr;
    EXPECT_EQ(zex_archive_open_memory(bytes.data(), bytes.size(), 0, &a), ZEX_OK);
    size_t commentSize = 0;
    zex_archive_comment(a, &commentSize);
    zex_archive_close(a);
    return zex::decodeEndRecord(&bytes.at(bytes.size() - END_RECORD_SIZE - commentSize)).directoryOffset;
}

inline Damaged truncated(const std::vector<uint8_t>& in, size_t length) {
    Damaged d{std::vector<uint8_t>(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(length)),
              std::vector<bool>(in.size(), false)};
    for (size_t i = length; i < in.size(); ++i) d.touched[i] = true;
    return d;
}

inline Damaged zeroed(const std::vector<uint8_t>& in, size_t at, size_t length) {
    Damaged d{in, std::vector<bool>(in.size(), false)};
    for (size_t i = at; i < at + length && i < in.size(); ++i) {
        d.touched[i] = d.bytes[i] != 0;
        d.bytes[i] = 0;
    }
    return d;
}

inline Damaged wrapped(const std::vector<uint8_t>& in, const std::vector<uint8_t>& before,
                       const std::vector<uint8_t>& after) {
    Damaged d{before, std::vector<bool>(in.size(), false)};
    d.bytes.insert(d.bytes.end(), in.begin(), in.end());
    d.bytes.insert(d.bytes.end(), after.begin(), after.end());
    return d;
}

// Where a sound archive's members lie: the local header, the data, and the end of the data and
// its descriptor.
struct MemberRange {
    std::string name;  // as stored
    size_t header, data, end;
};

inline std::vector<MemberRange> memberRanges(const std::vector<uint8_t>& bytes) {
    std::vector<MemberRange> ranges;
    zex_archive* a = nullptr;
    EXPECT_EQ(zex_archive_open_memory(bytes.data(), bytes.size(), 0, &a), ZEX_OK);
    for (size_t i = 0; a != nullptr && i < zex_archive_count(a); ++i) {
        zex_entry e;
        zex_archive_entry(a, i, &e);
        size_t at = e.local_header_offset;
        zex::ZipLocalFields f = zex::decodeLocalHeader(&bytes.at(at));
        size_t data = at + zex::LOCAL_HEADER_SIZE + f.nameLength + f.extraLength;
        size_t end = data + e.compressed_size;
        if ((e.flags & zex::FLAG_DATA_DESCRIPTOR) != 0)
            end += end + 4 <= bytes.size() && zex::hasSignature(&bytes[end], zex::DATA_DESCRIPTOR_SIGNATURE) ? 16 : 12;
        ranges.push_back(MemberRange{std::string(e.raw_name, e.raw_name + e.raw_name_size), at, data, end});
    }
    zex_archive_close(a);
    return ranges;
}

inline bool untouched(const Damaged& d, size_t from, size_t to) {
    for (size_t i = from; i < to && i < d.touched.size(); ++i)
        if (d.touched[i]) return false;
    return to <= d.touched.size();
}

inline size_t touchedCount(const Damaged& d, size_t from, size_t to) {
    size_t n = 0;
    for (size_t i = from; i < to && i < d.touched.size(); ++i) n += d.touched[i] ? 1 : 0;
    return n;
}

// One salvaged member: its entry's stored name, its verdict, and what its stream gave.
struct Salvaged {
    std::string name;
    zex_salvage_info info;
    int streamCode;
    std::vector<uint8_t> output;
};

struct SalvageResult {
    int code;
    std::vector<Salvaged> members;
    zex_salvage_summary summary;
};

inline SalvageResult salvageOpen(const std::vector<uint8_t>& bytes, Form form, unsigned flags = ZEX_OPEN_SALVAGE) {
    SalvageResult r{};
    zex_archive_options options = ZEX_ARCHIVE_OPTIONS_INIT;
    options.flags = flags;
    zex_archive* a = nullptr;
    PreadSource source;
    source.bytes = &bytes;
    source.size = bytes.size();
    r.code = form == Form::MEMORY ? zex_archive_open_memory2(bytes.data(), bytes.size(), &options, &a)
                                  : zex_archive_open_reader2(preadFromVector, &source, bytes.size(), &options, &a);
    if (r.code != ZEX_OK) return r;
    EXPECT_EQ(zex_archive_salvage_summary(a, &r.summary, sizeof r.summary), ZEX_OK);
    DecoderPtr decoder(zex_decoder_new());
    for (size_t i = 0; i < zex_archive_count(a); ++i) {
        Salvaged s;
        zex_entry e;
        EXPECT_EQ(zex_archive_entry2(a, i, &e, sizeof e), ZEX_OK);
        s.name.assign(e.raw_name, e.raw_name + e.raw_name_size);
        EXPECT_EQ(zex_archive_salvage_info(a, i, &s.info, sizeof s.info), ZEX_OK);
        s.streamCode = zex_archive_open_member(a, i, decoder.get());
        if (s.streamCode == ZEX_OK) s.streamCode = readStream(decoder.get(), &s.output);
        r.members.push_back(std::move(s));
    }
    zex_archive_close(a);
    return r;
}

// The salvaged member of that name and CRC-32 whose output is the expected one, or else the
// first of that name and CRC-32, or null.
inline const Salvaged* salvagedMember(const SalvageResult& r, const std::string& name, uint32_t crc,
                                      const std::string& sha256) {
    const Salvaged* first = nullptr;
    for (const Salvaged& s : r.members) {
        if (s.name != name || s.info.crc32 != crc) continue;
        if (sha256Hex(s.output) == sha256) return &s;
        if (first == nullptr) first = &s;
    }
    return first;
}
