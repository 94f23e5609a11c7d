// SPDX-License-Identifier: MIT
// libzex's archive reader in salvage mode on any input: the input is the damaged archive,
// opened from memory and through a positioned-read function that fails the run on any read
// outside it. Salvage never fails for damage; both forms must agree on the entries and their
// verdicts; a member called recovered or repaired must stream to ZEX_OK with the CRC-32 its
// verdict gives, and a partial one must give at least its good prefix.
#include <zex/zex.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const uint64_t OUTPUT_LIMIT = 1u << 20;

struct Source {
    const uint8_t* data;
    size_t size;
};

size_t readAt(void* context, uint64_t offset, void* buffer, size_t size) {
    const auto* s = static_cast<const Source*>(context);
    if (offset > s->size || size > s->size - offset) abort();  // a read outside the archive
    memcpy(buffer, s->data + offset, size);
    return size;
}

// Reads the stream open on the decoder to its verdict; returns it, with the bytes and their CRC-32.
int drain(zex_decoder* decoder, uint64_t* total, uint32_t* crc) {
    static unsigned char buffer[4096];
    *total = 0;
    *crc = 0;
    for (;;) {
        size_t produced = 0;
        int code = zex_stream_read(decoder, buffer, sizeof buffer, &produced);
        if (produced > sizeof buffer) abort();
        *total += produced;
        *crc = zex_crc32(*crc, buffer, produced);
        if (code != ZEX_MORE) return code;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static zex_decoder* decoder = zex_decoder_new();
    zex_archive_options options = ZEX_ARCHIVE_OPTIONS_INIT;
    options.flags = ZEX_OPEN_SALVAGE;
    zex_archive* fromMemory = nullptr;
    zex_archive* fromReader = nullptr;
    Source source{data, size};
    int memoryCode = zex_archive_open_memory2(data, size, &options, &fromMemory);
    int readerCode = zex_archive_open_reader2(readAt, &source, size, &options, &fromReader);
    if (memoryCode != ZEX_OK && memoryCode != ZEX_NO_MEMORY) abort();
    if (memoryCode != readerCode) abort();
    if (memoryCode != ZEX_OK) return 0;
    size_t count = zex_archive_count(fromMemory);
    if (count != zex_archive_count(fromReader)) abort();
    for (size_t i = 0; i < count; ++i) {
        zex_salvage_info a;
        zex_salvage_info b;
        if (zex_archive_salvage_info(fromMemory, i, &a, sizeof a) != ZEX_OK) abort();
        if (zex_archive_salvage_info(fromReader, i, &b, sizeof b) != ZEX_OK) abort();
        if (a.verdict != b.verdict || a.header_offset != b.header_offset || a.good_size != b.good_size ||
            a.repair_count != b.repair_count)
            abort();
        if (a.verdict < ZEX_SALVAGE_RECOVERED || a.verdict > ZEX_SALVAGE_UNCHECKED) abort();
        zex_entry e;
        if (zex_archive_entry2(fromMemory, i, &e, sizeof e) != ZEX_OK) abort();
        if (e.uncompressed_size > OUTPUT_LIMIT) continue;
        int open = zex_archive_open_member(fromMemory, i, decoder);
        bool proven = a.verdict == ZEX_SALVAGE_RECOVERED || a.verdict == ZEX_SALVAGE_REPAIRED;
        if (proven && open != ZEX_OK) abort();
        if (open != ZEX_OK) continue;
        uint64_t total = 0;
        uint32_t crc = 0;
        int code = drain(decoder, &total, &crc);
        if (proven && (code != ZEX_OK || crc != a.crc32 || total != a.uncompressed_size)) abort();
        if (a.verdict == ZEX_SALVAGE_PARTIAL && (code == ZEX_OK || total < a.good_size)) abort();
    }
    // Both forms find the same central headers unreadable, and each of those is left out of the
    // entries, so they cannot outnumber the signatures the input could hold.
    zex_salvage_summary summaryA;
    zex_salvage_summary summaryB;
    if (zex_archive_salvage_summary(fromMemory, &summaryA, sizeof summaryA) != ZEX_OK) abort();
    if (zex_archive_salvage_summary(fromReader, &summaryB, sizeof summaryB) != ZEX_OK) abort();
    if (summaryA.unreadable_centrals != summaryB.unreadable_centrals) abort();
    if (summaryA.unreadable_centrals > size / 4) abort();
    size_t beyond = count;
    zex_salvage_info none;
    if (zex_archive_salvage_info(fromMemory, beyond, &none, sizeof none) != ZEX_NOT_FOUND) abort();
    zex_archive_close(fromMemory);
    zex_archive_close(fromReader);
    return 0;
}
