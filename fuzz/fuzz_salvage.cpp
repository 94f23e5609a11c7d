// SPDX-License-Identifier: MIT
// libzex's archive reader in salvage mode on any input: the input is the damaged archive,
// opened from memory and through a positioned-read function that fails the run on any read
// outside it. Salvage never fails for damage; both forms must agree on the entries and their
// verdicts; a member called recovered or repaired must stream to ZEX_OK with the CRC-32 its
// verdict gives, and a partial one must give at least its good prefix. Opened with its members
// left unproven, an archive is either salvaged as without the flag, or opened as a sound one
// whose members, when every stream of a recovered one ends ZEX_OK, are what salvage gives.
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

// The unproven open of the same input against the salvage of it: an archive left unproven whose
// recovered members all stream to ZEX_OK has salvage's entries and verdicts; any other is
// salvage's archive outright.
void checkUnproven(const uint8_t* data, size_t size, const zex_archive* salvaged, zex_decoder* decoder) {
    zex_archive_options options = ZEX_ARCHIVE_OPTIONS_INIT;
    options.flags = ZEX_OPEN_SALVAGE | ZEX_OPEN_SALVAGE_UNPROVEN;
    zex_archive* unproven = nullptr;
    int code = zex_archive_open_memory2(data, size, &options, &unproven);
    if (code == ZEX_NO_MEMORY) return;
    if (code != ZEX_OK) abort();
    zex_salvage_summary summary;
    if (zex_archive_salvage_summary(unproven, &summary, sizeof summary) != ZEX_OK) abort();
    size_t count = zex_archive_count(unproven);
    bool sound = true;
    for (size_t i = 0; i < count && summary.unproven != 0 && sound; ++i) {
        zex_salvage_info info;
        zex_entry e;
        if (zex_archive_salvage_info(unproven, i, &info, sizeof info) != ZEX_OK) abort();
        if (zex_archive_entry2(unproven, i, &e, sizeof e) != ZEX_OK) abort();
        if (info.verdict != ZEX_SALVAGE_RECOVERED && info.verdict != ZEX_SALVAGE_UNCHECKED) abort();
        if (info.verdict != ZEX_SALVAGE_RECOVERED) continue;
        if (e.uncompressed_size > OUTPUT_LIMIT) {
            sound = false;  // not proven here
            break;
        }
        uint64_t total = 0;
        uint32_t crc = 0;
        sound = zex_archive_open_member(unproven, i, decoder) == ZEX_OK && drain(decoder, &total, &crc) == ZEX_OK;
    }
    if (sound) {
        if (count != zex_archive_count(salvaged)) abort();
        for (size_t i = 0; i < count; ++i) {
            zex_salvage_info a;
            zex_salvage_info b;
            if (zex_archive_salvage_info(unproven, i, &a, sizeof a) != ZEX_OK) abort();
            if (zex_archive_salvage_info(salvaged, i, &b, sizeof b) != ZEX_OK) abort();
            if (a.verdict != b.verdict || a.header_offset != b.header_offset || a.good_size != b.good_size ||
                a.output_crc32 != b.output_crc32 || a.repair_count != b.repair_count)
                abort();
        }
    }
    zex_archive_close(unproven);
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
    if (summaryA.unproven != 0 || summaryB.unproven != 0) abort();
    checkUnproven(data, size, fromMemory, decoder);
    zex_archive_close(fromMemory);
    zex_archive_close(fromReader);
    return 0;
}
