// SPDX-License-Identifier: MIT
// The archive reader of libzex: a ZIP archive's end record and central directory, its entries
// with their names as UTF-8, and each member's data lent to a decoder as a stream.
//
// The records' layouts are those of libzex/zip_format.h.
//
// What the reader trusts: the end record nearest the archive's end; the central directory,
// which must lie between the offset the end record gives and the end record itself, one header
// after another; and of a local header only its signature and the two lengths that say where
// the data starts. The method, flags, sizes and CRC-32 of a member are the central header's.
// Every offset and length is checked against the bytes that hold it before it is used, in 64
// bits, so no sum can wrap; a damaged record is refused with ZEX_BAD_ARCHIVE.
//
// An archive in memory is borrowed: the directory and comments are read where they lie. One read
// through a positioned-read function is copied in: the directory grows in a buffer of the
// archive's as its headers are walked (never beyond the bytes that are really there), and the
// last 65557 bytes, which hold the end record and the archive comment, are kept.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "libzex/archive_cursor.h"
#include "libzex/code_pages.h"
#include "libzex/decoder_state.h"
#include "libzex/decoders.h"
#include "libzex/salvage.h"
#include "libzex/sized_structures.h"
#include "libzex/traditional_crypt.h"
#include "libzex/zex_assert.h"
#include "libzex/zip_format.h"
#include "zex/zex.h"

namespace zex {
namespace {

constexpr uint64_t DIRECTORY_GROWTH = 65536;

// An entry as the archive keeps it: where its central header lies in the directory and where its
// UTF-8 name lies among the names.
struct EntrySlot {
    uint64_t header;
    size_t name;
};

}  // namespace
}  // namespace zex

struct zex_archive {
    // The source: memory (borrowed) or a positioned-read function.
    const uint8_t* memory;
    zex_pread_fn readAt;
    void* readContext;
    uint64_t size;
    const uint16_t* highHalf;  // the code page of names not flagged UTF-8
    bool havePassword;         // the archive's password, as the cipher's keys after it
    zex::CryptKeys passwordKeys;

    // The end record and the archive comment, inside the archive's last bytes (the tail).
    uint8_t* ownedTail;
    const uint8_t* comment;
    size_t commentSize;

    // The central directory: from directoryOffset, directoryLoaded bytes at hand (all of them up
    // to endOffset for memory), no header beyond endOffset.
    uint64_t directoryOffset;
    uint64_t endOffset;
    const uint8_t* directory;
    uint8_t* ownedDirectory;
    uint64_t directoryLoaded;

    zex::EntrySlot* entries;
    size_t count;
    uint32_t* byName;  // entry indices sorted by UTF-8 name, equal names in index order
    char* names;       // every entry's UTF-8 name, NUL-terminated
    size_t namesUsed;
    size_t namesCapacity;

    // An archive opened in salvage mode: the bytes it reads when they are its own (the damaged
    // archive read in whole, or the image of its recovered members), and its entries' verdicts.
    uint8_t* ownedBytes;
    zex::SalvageState* salvage;

    // Bytes before the archive that its offsets do not count: a self-extractor's program, put in
    // front of an archive without its offsets being moved. Added to every offset the records give.
    uint64_t prefixShift;

    // An archive opened from an entry of another (zex_archive_open_nested): the entry's decoded
    // bytes, which it owns, how many archives lie around it, and how many bytes the archives
    // opened from it may still hold together.
    uint8_t* nestedBytes;
    unsigned depth;
    uint64_t nestedBudget;
};

namespace zex {
namespace {

// Reads size bytes at offset (which lie within the archive) into buffer, or lends them from
// memory: sets *bytes. ZEX_OK, or ZEX_READ_ERROR when the function fails or comes up short.
int readArchive(const zex_archive& a, uint64_t offset, uint8_t* buffer, size_t size, const uint8_t** bytes) {
    ZEX_ASSERT(offset <= a.size && size <= a.size - offset);
    if (a.memory != nullptr) {
        *bytes = a.memory + offset;
        return ZEX_OK;
    }
    size_t got = size == 0 ? 0 : a.readAt(a.readContext, offset, buffer, size);
    if (got != size) return ZEX_READ_ERROR;
    *bytes = buffer;
    return ZEX_OK;
}

// Makes the directory's first length bytes available; ZEX_BAD_ARCHIVE when they would reach
// past the end record.
int haveDirectory(zex_archive& a, uint64_t length) {
    if (length > a.endOffset - a.directoryOffset) return ZEX_BAD_ARCHIVE;
    if (length <= a.directoryLoaded) return ZEX_OK;
    ZEX_ASSERT(a.memory == nullptr);
    uint64_t want = std::max(length, a.directoryLoaded + std::max(a.directoryLoaded, DIRECTORY_GROWTH));
    want = std::min(want, a.endOffset - a.directoryOffset);
    if (want > SIZE_MAX) return ZEX_NO_MEMORY;
    auto* grown = static_cast<uint8_t*>(realloc(a.ownedDirectory, static_cast<size_t>(want)));
    if (grown == nullptr) return ZEX_NO_MEMORY;
    a.ownedDirectory = grown;
    a.directory = grown;
    const uint8_t* bytes = nullptr;
    int code = readArchive(a, a.directoryOffset + a.directoryLoaded, grown + a.directoryLoaded,
                           static_cast<size_t>(want - a.directoryLoaded), &bytes);
    if (code != ZEX_OK) return code;
    a.directoryLoaded = want;
    return ZEX_OK;
}

// Finds the end record: the signature nearest the archive's end with room for the record's 22
// bytes behind it. A comment that the archive's end cuts short is kept as far as it goes.
int readEndRecord(zex_archive& a, const uint8_t** record) {
    if (a.size < END_RECORD_SIZE) return ZEX_NOT_AN_ARCHIVE;
    uint64_t tailSize = std::min<uint64_t>(a.size, END_SEARCH_WINDOW);
    uint64_t tailOffset = a.size - tailSize;
    const uint8_t* tail = nullptr;
    if (a.memory == nullptr) {
        a.ownedTail = static_cast<uint8_t*>(malloc(static_cast<size_t>(tailSize)));
        if (a.ownedTail == nullptr) return ZEX_NO_MEMORY;
    }
    int code = readArchive(a, tailOffset, a.ownedTail, static_cast<size_t>(tailSize), &tail);
    if (code != ZEX_OK) return code;
    // Backwards, as a byte-skipping search: the signature's four bytes differ, so a byte that is
    // none of them rules out the four places whose signature would cover it, and a byte that is
    // one of them names the one place that remains.
    uint64_t at = tailSize - END_RECORD_SIZE;
    for (;;) {
        uint64_t back = 4;
        switch (tail[at]) {
            case 0x50: back = hasSignature(tail + at, END_RECORD_SIGNATURE) ? 0 : 4; break;
            case 0x4B: back = 1; break;
            case 0x05: back = 2; break;
            case 0x06: back = 3; break;
            default: break;
        }
        if (back != 0) {
            if (at < back) return ZEX_NOT_AN_ARCHIVE;
            at -= back;
            continue;
        }
        *record = tail + at;
        a.endOffset = tailOffset + at;
        a.comment = tail + at + END_RECORD_SIZE;
        a.commentSize = std::min<size_t>(decodeEndRecord(tail + at).commentLength,
                                         static_cast<size_t>(tailSize - at - END_RECORD_SIZE));
        return ZEX_OK;
    }
}

// Adds an entry's name to the names as UTF-8.
int addName(zex_archive& a, const uint8_t* raw, size_t size, unsigned flags, size_t* at) {
    size_t room = UTF8_BYTES_PER_BYTE * size + 1;
    if (a.namesCapacity - a.namesUsed < room) {
        size_t capacity = std::max(a.namesCapacity * 2, a.namesUsed + room);
        char* grown = static_cast<char*>(realloc(a.names, capacity));
        if (grown == nullptr) return ZEX_NO_MEMORY;
        a.names = grown;
        a.namesCapacity = capacity;
    }
    char* out = a.names + a.namesUsed;
    size_t n = (flags & FLAG_UTF8) != 0 ? utf8FromUtf8(raw, size, out) : utf8FromCodePage(a.highHalf, raw, size, out);
    out[n] = 0;
    *at = a.namesUsed;
    a.namesUsed += n + 1;
    return ZEX_OK;
}

// True when the 4 bytes at offset (inside the archive) are signature.
bool signatureAt(const zex_archive& a, uint64_t offset, uint32_t signature) {
    if (offset > a.endOffset || a.endOffset - offset < 4) return false;
    uint8_t buffer[4];
    const uint8_t* bytes = nullptr;
    return readArchive(a, offset, buffer, 4, &bytes) == ZEX_OK && hasSignature(bytes, signature);
}

// A self-extractor is a DOS program with the archive behind it. Made by the archiver's own tool,
// its offsets count from the start of the file and need nothing here. Made by copying the program
// and the archive together, every offset falls short by the program's size: the central directory
// is then not where the end record says, but ends right before the end record, as it always does.
// When the stated place holds no central header and the place the directory's size gives does,
// the difference is the program's size, and it is added to every offset.
int findShiftedDirectory(zex_archive& a, const ZipEndFields& end) {
    if (end.totalEntries == 0 || signatureAt(a, a.directoryOffset, CENTRAL_HEADER_SIGNATURE)) return ZEX_OK;
    if (end.directorySize > a.endOffset) return ZEX_OK;
    const uint64_t actual = a.endOffset - end.directorySize;
    if (actual <= a.directoryOffset || !signatureAt(a, actual, CENTRAL_HEADER_SIGNATURE)) return ZEX_OK;
    a.prefixShift = actual - a.directoryOffset;
    a.directoryOffset = actual;
    return ZEX_OK;
}

// Walks the central directory: count headers back to back from its offset, each wholly before
// the end record.
int readDirectory(zex_archive& a, const uint8_t* endRecord) {
    const ZipEndFields end = decodeEndRecord(endRecord);
    // Disk 0 holds everything; an archive written whole on disk 1 of a set is also one disk.
    if (end.thisDisk != 0 && !(end.thisDisk == 1 && end.directoryDisk == 1)) return ZEX_MULTI_DISK;
    size_t count = end.totalEntries;
    a.directoryOffset = end.directoryOffset;
    if (a.directoryOffset > a.endOffset) return ZEX_BAD_ARCHIVE;
    int shifted = findShiftedDirectory(a, end);
    if (shifted != ZEX_OK) return shifted;
    if (count > (a.endOffset - a.directoryOffset) / CENTRAL_HEADER_SIZE) return ZEX_BAD_ARCHIVE;
    if (a.memory != nullptr) {
        a.directory = a.memory + a.directoryOffset;
        a.directoryLoaded = a.endOffset - a.directoryOffset;
    }
    if (count == 0) return ZEX_OK;
    a.entries = static_cast<EntrySlot*>(malloc(count * sizeof(EntrySlot)));
    a.byName = static_cast<uint32_t*>(malloc(count * sizeof(uint32_t)));
    if (a.entries == nullptr || a.byName == nullptr) return ZEX_NO_MEMORY;

    uint64_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        int code = haveDirectory(a, at + CENTRAL_HEADER_SIZE);
        if (code != ZEX_OK) return code;
        const uint8_t* header = a.directory + at;
        if (!hasSignature(header, CENTRAL_HEADER_SIGNATURE)) return ZEX_BAD_ARCHIVE;
        const ZipCentralFields fields = decodeCentralHeader(header);
        size_t nameSize = fields.nameLength;
        uint64_t next = at + CENTRAL_HEADER_SIZE + nameSize + fields.extraLength + fields.commentLength;
        code = haveDirectory(a, next);
        if (code != ZEX_OK) return code;
        header = a.directory + at;
        code = addName(a, header + CENTRAL_HEADER_SIZE, nameSize, fields.flags, &a.entries[i].name);
        if (code != ZEX_OK) return code;
        a.entries[i].header = at;
        a.byName[i] = static_cast<uint32_t>(i);
        a.count = i + 1;
        at = next;
    }
    const char* names = a.names;
    const EntrySlot* entries = a.entries;
    std::sort(a.byName, a.byName + count, [names, entries](uint32_t x, uint32_t y) {
        int order = strcmp(names + entries[x].name, names + entries[y].name);
        return order != 0 ? order < 0 : x < y;
    });
    return ZEX_OK;
}

void releaseArchive(zex_archive* a) {
    free(a->ownedTail);
    free(a->ownedDirectory);
    free(a->entries);
    free(a->byName);
    free(a->names);
    free(a->ownedBytes);
    free(a->nestedBytes);
    if (a->salvage != nullptr) releaseSalvage(a->salvage);
    free(a);
}

int refuseOverlaps(const zex_archive& a);

int openArchive(const zex_archive& source, unsigned flags, zex_archive** archive) {
    if (archive == nullptr) return ZEX_BAD_ARGUMENTS;
    *archive = nullptr;
    auto* a = static_cast<zex_archive*>(calloc(1, sizeof(zex_archive)));
    if (a == nullptr) return ZEX_NO_MEMORY;
    *a = source;
    const uint8_t* endRecord = nullptr;
    int code = readEndRecord(*a, &endRecord);
    if (code == ZEX_OK) code = readDirectory(*a, endRecord);
    if (code == ZEX_OK && (flags & ZEX_OPEN_ALLOW_OVERLAP) == 0) code = refuseOverlaps(*a);
    if (code != ZEX_OK) {
        releaseArchive(a);
        return code;
    }
    *archive = a;
    return ZEX_OK;
}

bool isDirectoryEntry(const zex_entry& e) {
    if (e.raw_name_size > 0) {
        unsigned char last = e.raw_name[e.raw_name_size - 1];
        if (last == '/' || last == '\\') return true;
    }
    // Every host that keeps DOS attributes says so by their directory bit; a Unix host by the
    // file type in its mode.
    switch (e.host_system) {
        case HOST_MSDOS:
        case HOST_OS2_HPFS:
        case HOST_NTFS:
        case HOST_VFAT: return (e.external_attributes & DOS_DIRECTORY) != 0;
        case HOST_UNIX: return ((e.external_attributes >> 16) & 0170000u) == 0040000u;
        default: return false;
    }
}

void fillEntry(const zex_archive& a, size_t index, zex_entry* e) {
    ZEX_ASSERT(index < a.count);
    const uint8_t* h = a.directory + a.entries[index].header;
    const ZipCentralFields f = decodeCentralHeader(h);
    size_t nameSize = f.nameLength;
    size_t extraSize = f.extraLength;
    // The walk of the directory checked that the whole header lies in it.
    ZEX_ASSERT(a.entries[index].header + CENTRAL_HEADER_SIZE + nameSize + extraSize + f.commentLength <=
               a.directoryLoaded);
    *e = zex_entry{};
    e->raw_name = h + CENTRAL_HEADER_SIZE;
    e->raw_name_size = nameSize;
    e->name = a.names + a.entries[index].name;
    e->comment = h + CENTRAL_HEADER_SIZE + nameSize + extraSize;
    e->comment_size = f.commentLength;
    e->version_made_by = f.versionMadeBy;
    e->host_system = hostSystemOf(f.versionMadeBy);
    e->version_needed = f.versionNeeded;
    e->flags = f.flags;
    e->method = static_cast<int>(f.method);
    e->dos_time = f.dosTime;
    e->dos_date = f.dosDate;
    e->crc32 = f.crc32;
    e->compressed_size = f.compressedSize;
    e->uncompressed_size = f.uncompressedSize;
    e->external_attributes = f.externalAttributes;
    e->local_header_offset = f.localHeaderOffset + a.prefixShift;
    // The fields are as stored, even where they make no calendar sense.
    const DosDateTime when = decodeDosDateTime(f.dosDate, f.dosTime);
    e->year = when.year;
    e->month = when.month;
    e->day = when.day;
    e->hour = when.hour;
    e->minute = when.minute;
    e->second = when.second;
    e->encrypted = (f.flags & FLAG_ENCRYPTED) != 0;
    e->is_directory = isDirectoryEntry(*e);
}

// Lends a decoder the bytes of the member its cursor stands in: from memory as they lie, else
// read into the cursor's buffer.
size_t lendMemberBytes(void* context, const unsigned char** data) {
    auto* d = static_cast<zex_decoder*>(context);
    ArchiveCursor& c = d->archive;
    if (c.left == 0) return 0;
    const zex_archive& a = *c.archive;
    size_t n = c.left > ARCHIVE_READ_SIZE ? ARCHIVE_READ_SIZE : static_cast<size_t>(c.left);
    if (a.memory != nullptr) {
        n = c.left > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(c.left);
        *data = a.memory + c.next;
    } else {
        size_t got = a.readAt(a.readContext, c.next, c.buffer, n);
        if (got == ZEX_READ_FAILED || got > n) return ZEX_READ_FAILED;
        if (got == 0) c.left = 0;  // the archive is shorter than its size said
        n = got;
        *data = c.buffer;
    }
    if (c.deciphering) {
        // The caller's bytes are never written: memory's are copied into the buffer first, at
        // most its size at a time.
        if (*data != c.buffer) {
            n = n > ARCHIVE_READ_SIZE ? ARCHIVE_READ_SIZE : n;
            memcpy(c.buffer, *data, n);
            *data = c.buffer;
        }
        decipherBytes(c.keys, c.buffer, n);
    }
    c.next += n;
    c.left -= n;
    return n;
}

// Finds where entry's data starts: behind its local header's name and extra field, whose
// lengths may differ from the central header's. The header and the data's start must lie before
// the central directory; the data may be cut short by it, which the stream then reports.
int locateData(const zex_archive& a, const zex_entry& e, uint64_t* data, uint64_t* available,
               unsigned* localTime = nullptr) {
    uint8_t buffer[LOCAL_HEADER_SIZE];
    const uint8_t* local = nullptr;
    uint64_t offset = e.local_header_offset;
    if (offset > a.directoryOffset || a.directoryOffset - offset < LOCAL_HEADER_SIZE) return ZEX_BAD_ARCHIVE;
    int code = readArchive(a, offset, buffer, LOCAL_HEADER_SIZE, &local);
    if (code != ZEX_OK) return code;
    if (!hasSignature(local, LOCAL_HEADER_SIGNATURE)) return ZEX_BAD_ARCHIVE;
    const ZipLocalFields fields = decodeLocalHeader(local);
    uint64_t start = offset + LOCAL_HEADER_SIZE + fields.nameLength + fields.extraLength;
    if (start > a.directoryOffset) return ZEX_BAD_ARCHIVE;
    *data = start;
    *available = std::min<uint64_t>(e.compressed_size, a.directoryOffset - start);
    if (localTime != nullptr) *localTime = fields.dosTime;
    return ZEX_OK;
}

// Entries whose data overlap. Each entry claims the bytes from its local header to the end of
// its compressed data: [local header offset, data start + compressed size). In an archive as an
// archiver writes it these ranges follow one another, and each entry's bytes are decoded once.
// Entries that share a local header, or whose data runs into the next entry's header, make a
// small archive decode the same bytes again and again (a directory of thousands of entries that
// all point at one member of a few megabytes asks for terabytes of output), so such an archive
// is refused as such. The ranges are sorted by their start and each is held against the next,
// which finds any overlap (when no range reaches its successor's start, the ends are in order
// too) in n log n for any number of entries.
//
// Not counted as overlap: a data descriptor after the data (its size is not known without
// reading it, and it holds nothing to decode); data that runs into the central directory (the
// stream stops at the directory and reports the member truncated); and an entry whose local
// header cannot be found, which cannot be opened (ZEX_BAD_ARCHIVE when it is tried).
int refuseOverlaps(const zex_archive& a) {
    if (a.count < 2) return ZEX_OK;
    struct Range {
        uint64_t start, end;
    };
    auto* ranges = static_cast<Range*>(malloc(a.count * sizeof(Range)));
    if (ranges == nullptr) return ZEX_NO_MEMORY;
    size_t n = 0;
    int code = ZEX_OK;
    for (size_t i = 0; i < a.count && code == ZEX_OK; ++i) {
        zex_entry e;
        fillEntry(a, i, &e);
        uint64_t data = 0;
        uint64_t available = 0;
        code = locateData(a, e, &data, &available);
        if (code == ZEX_OK) ranges[n++] = Range{e.local_header_offset, data + e.compressed_size};
        if (code == ZEX_BAD_ARCHIVE) code = ZEX_OK;
    }
    if (code == ZEX_OK) {
        std::sort(ranges, ranges + n, [](const Range& x, const Range& y) { return x.start < y.start; });
        for (size_t i = 1; i < n && code == ZEX_OK; ++i) {
            ZEX_ASSERT(ranges[i - 1].end > ranges[i - 1].start);
            if (ranges[i].start < ranges[i - 1].end) code = ZEX_OVERLAPPING_ENTRIES;
        }
    }
    free(ranges);
    return code;
}

// Reads and deciphers an encrypted entry's 12-byte header at data with keys, which it carries on
// to the first byte of the compressed data, and checks its last byte: the high byte of the CRC-32,
// or of the local header's DOS time when the CRC-32 follows the data (flag bit 3).
int openCipher(const zex_archive& a, const zex_entry& e, uint64_t data, uint64_t available, unsigned localTime,
               CryptKeys* keys) {
    if (e.compressed_size < CRYPT_HEADER_SIZE) return ZEX_BAD_ARCHIVE;
    if (available < CRYPT_HEADER_SIZE) return ZEX_TRUNCATED;
    uint8_t header[CRYPT_HEADER_SIZE];
    const uint8_t* stored = nullptr;
    int code = readArchive(a, data, header, CRYPT_HEADER_SIZE, &stored);
    if (code != ZEX_OK) return code;
    if (stored != header) memcpy(header, stored, CRYPT_HEADER_SIZE);
    decipherBytes(*keys, header, CRYPT_HEADER_SIZE);
    const unsigned check = (e.flags & FLAG_DATA_DESCRIPTOR) != 0 ? (localTime >> 8) & 0xFF : e.crc32 >> 24;
    return header[CRYPT_HEADER_SIZE - 1] == check ? ZEX_OK : ZEX_BAD_PASSWORD;
}

// Opens an entry's data as a stream: decoded, or raw. keys, when given, are the cipher's keys after
// the password, for an encrypted entry.
int openEntry(const zex_archive* archive, size_t index, zex_decoder* decoder, bool raw, const CryptKeys* keys) {
    if (archive == nullptr || decoder == nullptr) return ZEX_BAD_ARGUMENTS;
    if (index >= archive->count) return ZEX_NOT_FOUND;
    zex_entry e;
    fillEntry(*archive, index, &e);
    const bool decipher = !raw && e.encrypted;
    if (decipher && keys == nullptr) return ZEX_ENCRYPTED;
    if (!raw && !methodDecoded(e.method)) return ZEX_UNSUPPORTED_METHOD;
    uint64_t data = 0;
    uint64_t available = 0;
    unsigned localTime = 0;
    int code = locateData(*archive, e, &data, &available, &localTime);
    if (code != ZEX_OK) return code;
    CryptKeys cipher{};
    if (decipher) {
        cipher = *keys;
        code = openCipher(*archive, e, data, available, localTime, &cipher);
        if (code != ZEX_OK) return code;
        data += CRYPT_HEADER_SIZE;
        available -= CRYPT_HEADER_SIZE;
        e.compressed_size -= CRYPT_HEADER_SIZE;
    }
    // The raw bytes are a stored member as long as the compressed data, with no CRC-32 to meet.
    zex_member member = raw ? zex_member{0, 0, e.compressed_size, e.compressed_size, 0}
                            : zex_member{e.method, e.flags, e.compressed_size, e.uncompressed_size, e.crc32};
    code = zex_stream_open(decoder, &member, lendMemberBytes, decoder);
    if (code != ZEX_OK) return code;
    // Opening the stream reads nothing: the cursor is set behind it, as opening clears rawCopy.
    ArchiveCursor& c = decoder->archive;
    c.archive = archive;
    c.next = data;
    c.left = available;
    c.rawCopy = raw;
    c.deciphering = decipher;
    c.keys = cipher;
    return ZEX_OK;
}

}  // namespace

int openMemoryArchive(const uint8_t* bytes, size_t size, const uint16_t* highHalf, unsigned flags,
                      zex_archive** archive) {
    ZEX_ASSERT((flags & (ZEX_OPEN_SALVAGE | ZEX_OPEN_SALVAGE_UNPROVEN)) == 0 && highHalf != nullptr);
    zex_archive source{};
    source.memory = bytes == nullptr ? reinterpret_cast<const uint8_t*>("") : bytes;
    source.size = size;
    source.highHalf = highHalf;
    return openArchive(source, flags, archive);
}

void adoptSalvage(zex_archive* archive, uint8_t* ownedBytes, SalvageState* state) {
    ZEX_ASSERT(archive->ownedBytes == nullptr && archive->salvage == nullptr);
    archive->ownedBytes = ownedBytes;
    archive->salvage = state;
}

}  // namespace zex

using namespace zex;

namespace {

// The archive's password, kept as the cipher's keys after it.
void setPassword(zex_archive& a, const zex_archive_options& options) {
    a.havePassword = options.password != nullptr;
    if (a.havePassword)
        a.passwordKeys = cryptKeysOf(static_cast<const uint8_t*>(options.password), options.password_size);
}

// What an archive just opened takes from its options and its place among archives: the password
// (also for one opened in salvage mode), its depth, and the bytes its inner archives may hold.
int settleOpened(int code, zex_archive** archive, const zex_archive_options& options, unsigned depth, uint64_t budget) {
    if (code != ZEX_OK) return code;
    zex_archive& a = **archive;
    setPassword(a, options);
    a.depth = depth;
    a.nestedBudget = options.nested_limit != 0 && options.nested_limit < budget ? options.nested_limit : budget;
    return ZEX_OK;
}

// The options of an open: the caller's, or the defaults when there are none.
int readOptions(const zex_archive_options* given, zex_archive_options* options) {
    if (given == nullptr) {
        *options = zex_archive_options{sizeof(zex_archive_options), 0, 0, nullptr, 0, 0};
        return ZEX_OK;
    }
    int code = copyFromCaller(given, options, ARCHIVE_OPTIONS_SIZE_1_2);
    if (code != ZEX_OK) return code;
    if ((options->flags & ~(ZEX_OPEN_ALLOW_OVERLAP | ZEX_OPEN_SALVAGE | ZEX_OPEN_SALVAGE_UNPROVEN)) != 0)
        return ZEX_BAD_ARGUMENTS;
    if ((options->flags & ZEX_OPEN_SALVAGE_UNPROVEN) != 0 && (options->flags & ZEX_OPEN_SALVAGE) == 0)
        return ZEX_BAD_ARGUMENTS;
    if (options->password == nullptr && options->password_size != 0) return ZEX_BAD_ARGUMENTS;
    return ZEX_OK;
}

int openMemory(const void* data, size_t size, const zex_archive_options* given, zex_archive** archive,
               unsigned depth = 0, uint64_t budget = ZEX_NESTED_BYTES_DEFAULT) {
    if (archive != nullptr) *archive = nullptr;
    zex_archive_options options;
    if (readOptions(given, &options) != ZEX_OK) return ZEX_BAD_ARGUMENTS;
    const uint16_t* highHalf = codePageHighHalf(options.codepage == 0 ? ZEX_CP437 : options.codepage);
    if ((data == nullptr && size != 0) || highHalf == nullptr) return ZEX_BAD_ARGUMENTS;
    if ((options.flags & ZEX_OPEN_SALVAGE) != 0) {
        if (archive == nullptr) return ZEX_BAD_ARGUMENTS;
        const auto* bytes = data == nullptr ? reinterpret_cast<const uint8_t*>("") : static_cast<const uint8_t*>(data);
        return settleOpened(openSalvaged(bytes, nullptr, nullptr, size, highHalf, options.flags, archive), archive,
                            options, depth, budget);
    }
    zex_archive source{};
    source.memory = data == nullptr ? reinterpret_cast<const uint8_t*>("") : static_cast<const uint8_t*>(data);
    source.size = size;
    source.highHalf = highHalf;
    return settleOpened(openArchive(source, options.flags, archive), archive, options, depth, budget);
}

int openReader(zex_pread_fn readAt, void* context, uint64_t size, const zex_archive_options* given,
               zex_archive** archive) {
    if (archive != nullptr) *archive = nullptr;
    zex_archive_options options;
    if (readOptions(given, &options) != ZEX_OK) return ZEX_BAD_ARGUMENTS;
    const uint16_t* highHalf = codePageHighHalf(options.codepage == 0 ? ZEX_CP437 : options.codepage);
    if (readAt == nullptr || highHalf == nullptr) return ZEX_BAD_ARGUMENTS;
    if ((options.flags & ZEX_OPEN_SALVAGE) != 0) {
        if (archive == nullptr) return ZEX_BAD_ARGUMENTS;
        return settleOpened(openSalvaged(nullptr, readAt, context, size, highHalf, options.flags, archive), archive,
                            options, 0, ZEX_NESTED_BYTES_DEFAULT);
    }
    zex_archive source{};
    source.readAt = readAt;
    source.readContext = context;
    source.size = size;
    source.highHalf = highHalf;
    return settleOpened(openArchive(source, options.flags, archive), archive, options, 0, ZEX_NESTED_BYTES_DEFAULT);
}

}  // namespace

// The 1.1 forms: a code page, and the defaults for the rest (overlapping entries refused).
int zex_archive_open_memory(const void* data, size_t size, int codepage, zex_archive** archive) {
    const zex_archive_options options{sizeof(zex_archive_options), codepage, 0, nullptr, 0, 0};
    return openMemory(data, size, &options, archive);
}

int zex_archive_open_reader(zex_pread_fn readAt, void* context, uint64_t size, int codepage, zex_archive** archive) {
    const zex_archive_options options{sizeof(zex_archive_options), codepage, 0, nullptr, 0, 0};
    return openReader(readAt, context, size, &options, archive);
}

int zex_archive_open_memory2(const void* data, size_t size, const zex_archive_options* options, zex_archive** archive) {
    return openMemory(data, size, options, archive);
}

int zex_archive_open_reader2(zex_pread_fn readAt, void* context, uint64_t size, const zex_archive_options* options,
                             zex_archive** archive) {
    return openReader(readAt, context, size, options, archive);
}

void zex_archive_close(zex_archive* archive) {
    if (archive != nullptr) releaseArchive(archive);
}

size_t zex_archive_count(const zex_archive* archive) { return archive == nullptr ? 0 : archive->count; }

// The entry filled whole, then given to the caller as far as the caller's structure goes: 1.1's
// layout for the 1.1 form, the caller's sizeof for the 1.2 one.
int zex_archive_entry(const zex_archive* archive, size_t index, zex_entry* entry) {
    return zex_archive_entry2(archive, index, entry, ENTRY_SIZE_1_1);
}

int zex_archive_entry2(const zex_archive* archive, size_t index, zex_entry* entry, size_t entrySize) {
    if (archive == nullptr || entry == nullptr || entrySize < ENTRY_SIZE_1_1) return ZEX_BAD_ARGUMENTS;
    if (index >= archive->count) return ZEX_NOT_FOUND;
    zex_entry filled;
    fillEntry(*archive, index, &filled);
    if (archive->salvage != nullptr) filled.local_header_offset = salvagedHeaderOffset(*archive->salvage, index);
    return copyToCaller(filled, entry, entrySize, ENTRY_SIZE_1_1);
}

int zex_archive_salvage_info(const zex_archive* archive, size_t index, zex_salvage_info* info, size_t infoSize) {
    if (archive == nullptr || info == nullptr || infoSize < sizeof(zex_salvage_info)) return ZEX_BAD_ARGUMENTS;
    if (archive->salvage == nullptr || index >= archive->count) return ZEX_NOT_FOUND;
    zex_salvage_info filled;
    fillSalvageInfo(*archive->salvage, index, &filled);
    return copyToCaller(filled, info, infoSize, sizeof(zex_salvage_info));
}

int zex_archive_salvage_summary(const zex_archive* archive, zex_salvage_summary* summary, size_t summarySize) {
    if (archive == nullptr || summary == nullptr || summarySize < sizeof(zex_salvage_summary)) return ZEX_BAD_ARGUMENTS;
    if (archive->salvage == nullptr) return ZEX_NOT_FOUND;
    zex_salvage_summary filled;
    fillSalvageSummary(*archive->salvage, &filled);
    return copyToCaller(filled, summary, summarySize, sizeof(zex_salvage_summary));
}

int zex_archive_find(const zex_archive* archive, const char* name, size_t* index) {
    if (archive == nullptr || name == nullptr || index == nullptr) return ZEX_BAD_ARGUMENTS;
    const char* names = archive->names;
    const EntrySlot* entries = archive->entries;
    const uint32_t* end = archive->byName + archive->count;
    const uint32_t* begin = archive->byName;
    const uint32_t* first = std::lower_bound(begin, end, name, [names, entries](uint32_t x, const char* n) {
        return strcmp(names + entries[x].name, n) < 0;
    });
    if (first == end || strcmp(names + entries[*first].name, name) != 0) return ZEX_NOT_FOUND;
    *index = *first;
    return ZEX_OK;
}

const unsigned char* zex_archive_comment(const zex_archive* archive, size_t* size) {
    if (size != nullptr) *size = archive == nullptr ? 0 : archive->commentSize;
    return archive == nullptr ? nullptr : archive->comment;
}

int zex_archive_open_member(const zex_archive* archive, size_t index, zex_decoder* decoder) {
    return openEntry(archive, index, decoder, false, nullptr);
}

int zex_archive_open_raw(const zex_archive* archive, size_t index, zex_decoder* decoder) {
    return openEntry(archive, index, decoder, true, nullptr);
}

int zex_archive_open_member2(const zex_archive* archive, size_t index, zex_decoder* decoder,
                             const zex_member_options* given) {
    zex_member_options options{sizeof(zex_member_options), nullptr, 0, 0};
    if (given != nullptr && copyFromCaller(given, &options, MEMBER_OPTIONS_SIZE_1_2) != ZEX_OK)
        return ZEX_BAD_ARGUMENTS;
    if (options.flags != 0 || (options.password == nullptr && options.password_size != 0)) return ZEX_BAD_ARGUMENTS;
    if (archive == nullptr) return ZEX_BAD_ARGUMENTS;
    CryptKeys keys{};
    const CryptKeys* password = archive->havePassword ? &archive->passwordKeys : nullptr;
    if (options.password != nullptr) {
        keys = cryptKeysOf(static_cast<const uint8_t*>(options.password), options.password_size);
        password = &keys;
    }
    return openEntry(archive, index, decoder, false, password);
}

namespace {

// Reads the stream open on d whole into memory that grows as it fills, up to limit bytes. Returns
// the stream's verdict, or ZEX_LIMIT_REACHED when it has more than limit bytes, or ZEX_NO_MEMORY;
// on ZEX_OK *bytes (the caller's to free) and *size hold the output.
int readWholeEntry(zex_decoder* d, uint64_t declared, uint64_t limit, uint8_t** bytes, size_t* size) {
    *bytes = nullptr;
    *size = 0;
    uint64_t capacity = std::min<uint64_t>(std::max<uint64_t>(declared, 4096), limit);
    if (capacity > SIZE_MAX) capacity = SIZE_MAX;
    auto* buffer = static_cast<uint8_t*>(malloc(static_cast<size_t>(capacity) + 1));
    if (buffer == nullptr) return ZEX_NO_MEMORY;
    size_t used = 0;
    int code = ZEX_MORE;
    while (code == ZEX_MORE) {
        if (used == capacity) {
            if (capacity >= limit) {
                // One byte more than the limit allows tells whether the entry goes on.
                unsigned char probe = 0;
                size_t produced = 0;
                code = zex_stream_read(d, &probe, 1, &produced);
                if (produced > 0) code = ZEX_LIMIT_REACHED;
                break;
            }
            const uint64_t grown = std::min<uint64_t>(std::min<uint64_t>(capacity * 2, limit), SIZE_MAX - 1);
            auto* larger = static_cast<uint8_t*>(realloc(buffer, static_cast<size_t>(grown) + 1));
            if (larger == nullptr) {
                code = ZEX_NO_MEMORY;
                break;
            }
            buffer = larger;
            capacity = grown;
        }
        size_t produced = 0;
        code = zex_stream_read(d, buffer + used, static_cast<size_t>(capacity) - used, &produced);
        used += produced;
    }
    if (code != ZEX_OK) {
        free(buffer);
        return code;
    }
    *bytes = buffer;
    *size = used;
    return ZEX_OK;
}

}  // namespace

int zex_archive_open_nested(const zex_archive* archive, size_t index, zex_decoder* decoder,
                            const zex_member_options* memberOptions, const zex_archive_options* options,
                            zex_archive** inner) {
    if (inner != nullptr) *inner = nullptr;
    if (archive == nullptr || decoder == nullptr || inner == nullptr) return ZEX_BAD_ARGUMENTS;
    zex_archive_options checked;
    if (readOptions(options, &checked) != ZEX_OK) return ZEX_BAD_ARGUMENTS;
    if (index >= archive->count) return ZEX_NOT_FOUND;
    if (archive->depth >= ZEX_NESTED_DEPTH_MAX) return ZEX_TOO_DEEP;
    zex_entry e;
    fillEntry(*archive, index, &e);
    const uint64_t budget = archive->nestedBudget;
    if (e.uncompressed_size > budget) return ZEX_LIMIT_REACHED;
    int code = zex_archive_open_member2(archive, index, decoder, memberOptions);
    if (code != ZEX_OK) return code;
    uint8_t* bytes = nullptr;
    size_t size = 0;
    code = readWholeEntry(decoder, e.uncompressed_size, budget, &bytes, &size);
    if (code != ZEX_OK) return code;
    code = openMemory(bytes, size, options, inner, archive->depth + 1, budget - size);
    if (code != ZEX_OK) {
        free(bytes);
        return code;
    }
    (*inner)->nestedBytes = bytes;
    return ZEX_OK;
}
