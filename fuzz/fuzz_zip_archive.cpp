// SPDX-License-Identifier: MIT
// libzex's archive reader on any input: the input is the archive, opened both from memory and
// through a positioned-read function that fails the run on any read outside it. Both forms must
// agree on the result code, the entries and their fields; every entry's name must be found again
// by lookup; every member is streamed (decoded, and as raw bytes) to its verdict, with the output
// limited so that a small input cannot ask for gigabytes.
#include <zex/zex.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const uint64_t OUTPUT_LIMIT = 1u << 20;
const size_t MAX_ENTRIES = 64;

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

bool sameEntry(const zex_entry& a, const zex_entry& b) {
    return a.raw_name_size == b.raw_name_size && memcmp(a.raw_name, b.raw_name, a.raw_name_size) == 0 &&
           strcmp(a.name, b.name) == 0 && a.comment_size == b.comment_size &&
           memcmp(a.comment, b.comment, a.comment_size) == 0 && a.method == b.method && a.flags == b.flags &&
           a.compressed_size == b.compressed_size && a.uncompressed_size == b.uncompressed_size && a.crc32 == b.crc32 &&
           a.dos_date == b.dos_date && a.dos_time == b.dos_time && a.external_attributes == b.external_attributes &&
           a.local_header_offset == b.local_header_offset && a.host_system == b.host_system &&
           a.is_directory == b.is_directory && a.encrypted == b.encrypted;
}

// Reads the stream open on the decoder to its verdict; the count of bytes is checked against the
// limit.
void drain(zex_decoder* decoder) {
    static unsigned char buffer[4096];
    uint64_t total = 0;
    for (;;) {
        size_t produced = 0;
        int code = zex_stream_read(decoder, buffer, sizeof buffer, &produced);
        if (produced > sizeof buffer) abort();
        total += produced;
        if (total > OUTPUT_LIMIT) abort();
        if (code != ZEX_MORE) return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static zex_decoder* decoder = zex_decoder_new();
    // The code page from the input's last byte, so that every table is reached.
    const int codepages[] = {ZEX_CP437, ZEX_CP850, ZEX_CP866};
    int codepage = size > 0 ? codepages[data[size - 1] % 3] : 0;

    std::vector<uint8_t> copy(data, data + size);  // exactly the input's bytes, for the sanitizer
    zex_archive* inMemory = nullptr;
    int memoryCode = zex_archive_open_memory(copy.data(), copy.size(), codepage, &inMemory);
    Source source{data, size};
    zex_archive* read = nullptr;
    int readCode = zex_archive_open_reader(readAt, &source, size, codepage, &read);
    if (memoryCode != readCode) abort();
    if (memoryCode != ZEX_OK) {
        if (inMemory != nullptr || read != nullptr) abort();
        return 0;
    }
    size_t count = zex_archive_count(inMemory);
    if (count != zex_archive_count(read)) abort();
    zex_decoder_set_limit(decoder, OUTPUT_LIMIT);
    for (size_t i = 0; i < count && i < MAX_ENTRIES; ++i) {
        zex_entry a;
        zex_entry b;
        if (zex_archive_entry(inMemory, i, &a) != ZEX_OK || zex_archive_entry(read, i, &b) != ZEX_OK) abort();
        if (!sameEntry(a, b)) abort();
        size_t found = count;
        if (zex_archive_find(inMemory, a.name, &found) != ZEX_OK || found > i) abort();
        for (zex_archive* archive : {inMemory, read}) {
            if (zex_archive_open_member(archive, i, decoder) == ZEX_OK) drain(decoder);
            if (zex_archive_open_raw(archive, i, decoder) == ZEX_OK) drain(decoder);
        }
    }
    zex_archive_close(inMemory);
    zex_archive_close(read);
    return 0;
}
