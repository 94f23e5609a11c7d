/* A stand-in for libzex's streaming form, used only while the library in this checkout does not
 * have it yet: zex_stream_read decodes the member whole through zex_decode at its first call,
 * into memory, then hands the bytes out. It gives the same bytes and verdicts for sound members;
 * it does not bound memory. setup.py leaves it out as soon as the library has zex_stream_read. */
#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zex/zex.h"

namespace {

// Each decoder address maps to one record in a shared linked list, which every entry point looks
// up and creates on first use. Opening only stores the member and its read function. The first
// read runs the whole decode, with readThrough feeding input and keep gathering output, then
// settles the verdict. That read and later ones copy out from data, where handed marks how far the
// caller has got and size where the output ends.
struct StandIn {
    const zex_decoder* decoder;
    StandIn* next;
    uint64_t limit;
    zex_member member;
    zex_read_fn read;
    void* readContext;
    bool open, decoded, readFailed, limitReached;
    unsigned char* data;
    size_t size, capacity, handed;
    int verdict;
    uint32_t crc;
};

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
StandIn* all = nullptr;

// The lock covers the search and insertion together, so two threads cannot add two records for one
// decoder; it does not guard the record's fields afterwards. A new record is zeroed, meaning not
// open and without a limit. Null means the allocation failed.
StandIn* standInOf(const zex_decoder* decoder) {
    pthread_mutex_lock(&lock);
    StandIn* s = all;
    while (s != nullptr && s->decoder != decoder) s = s->next;
    if (s == nullptr) {
        s = static_cast<StandIn*>(calloc(1, sizeof(StandIn)));
        if (s != nullptr) {
            s->decoder = decoder;
            s->next = all;
            all = s;
        }
    }
    pthread_mutex_unlock(&lock);
    return s;
}

// A failed read is passed on as end of input, so the flag is what later tells it from a genuine
// end.
size_t readThrough(void* context, const unsigned char** data) {
    StandIn* s = static_cast<StandIn*>(context);
    size_t n = s->read(s->readContext, data);
    if (n == ZEX_READ_FAILED) {
        s->readFailed = true;
        return 0;
    }
    return n;
}

int keep(void* context, const unsigned char* data, size_t size) {
    StandIn* s = static_cast<StandIn*>(context);
    // A limit of 0 means none. With limit 100 and 90 bytes held, a piece of 20 is cut to 10,
    // stored, and 1 is returned.
    bool over = s->limit != 0 && s->size + size > s->limit;
    if (over) {
        s->limitReached = true;
        size = s->limit - s->size;
    }
    if (s->size + size > s->capacity) {
        size_t capacity = s->capacity == 0 ? 65536 : s->capacity * 2;
        while (capacity < s->size + size) capacity *= 2;
        unsigned char* grown = static_cast<unsigned char*>(realloc(s->data, capacity));
        if (grown == nullptr) return 1;
        s->data = grown;
        s->capacity = capacity;
    }
    if (size > 0) memcpy(s->data + s->size, data, size);
    s->size += size;
    return over ? 1 : 0;
}

}  // namespace

extern "C" {

int zex_check_version_(unsigned long) { return ZEX_OK; }

void zex_decoder_set_limit(zex_decoder* decoder, uint64_t limit) {
    StandIn* s = standInOf(decoder);
    if (s != nullptr) s->limit = limit;
}

int zex_stream_open(zex_decoder* decoder, const zex_member* member, zex_read_fn read, void* readContext) {
    if (decoder == nullptr || member == nullptr || read == nullptr) return ZEX_BAD_ARGUMENTS;
    if (member->method < 0 || member->method > 6) return ZEX_UNSUPPORTED_METHOD;
    StandIn* s = standInOf(decoder);
    if (s == nullptr) return ZEX_BAD_ARGUMENTS;
    s->member = *member;
    s->read = read;
    s->readContext = readContext;
    s->open = true;
    // The buffer and its capacity survive reopening; only the counters restart.
    s->decoded = s->readFailed = s->limitReached = false;
    s->size = s->handed = 0;
    s->verdict = ZEX_MORE;
    return ZEX_OK;
}

int zex_stream_read(zex_decoder* decoder, void* output, size_t capacity, size_t* produced) {
    StandIn* s = standInOf(decoder);
    *produced = 0;
    if (s == nullptr || !s->open) return ZEX_BAD_ARGUMENTS;
    if (!s->decoded) {
        zex_result result{};
        int code = zex_decode(decoder, &s->member, readThrough, s, keep, s, &result);
        s->decoded = true;
        s->crc = result.crc32;
        // The flags outrank the decoder's own code, since a failed read or a reached limit also
        // disturbs the decode's result.
        if (s->readFailed) code = ZEX_READ_ERROR;
        else if (s->limitReached) code = ZEX_LIMIT_REACHED;
        else if (code == ZEX_OK && s->size != s->member.uncompressed_size) code = ZEX_SIZE_MISMATCH;
        s->verdict = code;
    }
    size_t n = s->size - s->handed;
    if (n > capacity) n = capacity;
    if (n > 0) memcpy(output, s->data + s->handed, n);
    s->handed += n;
    *produced = n;
    // The verdict accompanies the last bytes: 10 bytes read 4 at a time give ZEX_MORE twice, then
    // the verdict with the final 2.
    return s->handed < s->size ? ZEX_MORE : s->verdict;
}

int zex_decoder_report(const zex_decoder* decoder, zex_report* report) {
    StandIn* s = standInOf(decoder);
    memset(report, 0, sizeof *report);
    if (s == nullptr) return ZEX_BAD_ARGUMENTS;
    report->code = s->handed < s->size || !s->decoded ? ZEX_MORE : s->verdict;
    report->bytes_out = s->handed;
    report->crc32 = s->crc;
    return report->code;
}

}  // extern "C"
