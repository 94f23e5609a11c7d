// The public interface of libzex: the decoder object's life, the dispatch by method, the
// member's verdict, and the one-call form over memory.

#include <cstdlib>
#include <cstring>
#include <new>

#include "decode/bit_reader.h"
#include "decode/crc32.h"
#include "decode/decoders.h"
#include "decode/output_window.h"
#include "decode/reference/plain_decoders.h"
#include "zex/zex.h"

namespace zex {

// Sets up the input, the bit reader and the output in turn, runs one method's decoder over them
// and judges the member by its CRC-32. The decoders return nothing, so damaged data shows up here
// only as a mismatch.
int decodeMember(zex_decoder* d, const zex_member* member, zex_read_fn read, void* readContext, zex_write_fn write,
                 void* writeContext, zex_result* result, DecoderForm form) {
    if (result != nullptr) *result = zex_result{0, 0};
    // A null writer is accepted: flushBytes then only counts the bytes and folds them into the
    // CRC-32, which tests a member without output.
    if (d == nullptr || member == nullptr || read == nullptr) return ZEX_BAD_ARGUMENTS;
    if (member->method < 0 || member->method > 6) return ZEX_UNSUPPORTED_METHOD;

    d->member = MemberParameters{member->method, member->flags, member->uncompressed_size};
    startInput(*d, read, readContext, member->compressed_size);
    resetBitReader(*d);
    startOutput(*d, write, writeContext);
    const bool fast = form == DecoderForm::FAST;
    switch (member->method) {
        case 0: fast ? copyStoredMember(*d) : copyStoredPlain(*d); break;
        case 1: fast ? runShrinkDecoder(*d) : runShrinkPlain(*d); break;
        case 2:
        case 3:
        case 4:
        case 5: fast ? runReduceDecoder(*d) : runReducePlain(*d); break;
        case 6: fast ? runImplodeDecoder(*d) : runImplodePlain(*d); break;
        default: break;  // refused above
    }
    // A decoder can end with a partly filled window. Without this flush those last bytes would be
    // missing from the writer, the count and the CRC-32.
    flushSink(*d);

    const OutputSink& s = d->sink;
    if (result != nullptr) *result = zex_result{s.bytesWritten, ~s.runningCrc};
    // Tested before the CRC-32, which leaves out the refused chunk and all output after it.
    if (s.stopped) return ZEX_STOPPED;
    return ~s.runningCrc == member->crc32 ? ZEX_OK : ZEX_CRC_MISMATCH;
}

}  // namespace zex

using namespace zex;

size_t zex_decoder_size(void) { return sizeof(zex_decoder); }

zex_decoder* zex_decoder_new(void) {
    void* memory = calloc(1, sizeof(zex_decoder));
    if (memory == nullptr) return nullptr;
    return new (memory) zex_decoder{};
}

// Pairs with the calloc in zex_decoder_new. No destructor runs, so zex_decoder must not gain
// members that need one.
void zex_decoder_free(zex_decoder* decoder) { free(decoder); }

int zex_decode(zex_decoder* decoder, const zex_member* member, zex_read_fn read, void* readContext, zex_write_fn write,
               void* writeContext, zex_result* result) {
    return decodeMember(decoder, member, read, readContext, write, writeContext, result, DecoderForm::FAST);
}

namespace {

// The one-call form's ends: the input lent in one chunk, the output copied into the caller's
// buffer while it has room.
struct MemoryInput {
    const unsigned char* data;
    size_t size;
};

// The first call lends everything and sets size to 0, so each later call returns 0.
size_t lendWholeInput(void* context, const unsigned char** data) {
    MemoryInput* in = static_cast<MemoryInput*>(context);
    size_t n = in->size;
    *data = in->data;
    in->size = 0;
    return n;
}

struct MemoryOutput {
    unsigned char* data;
    size_t capacity;
    size_t used;
};

// Returns 1, which stops the output, only when part of a chunk had to be left out. With a capacity
// of 10000, a first chunk of 8192 fits; of a second one, 1808 bytes are copied and the result is
// 1. A chunk that fills the buffer exactly still returns 0.
int copyIntoBuffer(void* context, const unsigned char* data, size_t size) {
    MemoryOutput* out = static_cast<MemoryOutput*>(context);
    size_t room = out->capacity - out->used;
    size_t n = size < room ? size : room;
    // The test keeps memcpy away from a null buffer, which is allowed when the capacity is 0.
    if (n > 0) memcpy(out->data + out->used, data, n);
    out->used += n;
    return n < size ? 1 : 0;
}

}  // namespace

int zex_decode_buffer(zex_decoder* decoder, const zex_member* member, const void* input, size_t inputSize, void* output,
                      size_t outputCapacity, zex_result* result) {
    if (result != nullptr) *result = zex_result{0, 0};
    if ((input == nullptr && inputSize != 0) || (output == nullptr && outputCapacity != 0)) return ZEX_BAD_ARGUMENTS;
    MemoryInput in{static_cast<const unsigned char*>(input), input == nullptr ? 0 : inputSize};
    MemoryOutput out{static_cast<unsigned char*>(output), output == nullptr ? 0 : outputCapacity, 0};
    int code = decodeMember(decoder, member, lendWholeInput, &in, copyIntoBuffer, &out, result, DecoderForm::FAST);
    // flushBytes does not count a refused chunk, so in the example of 8192 and 1808 bytes the
    // result would say 8192 while the buffer holds 10000. Count and CRC-32 are therefore taken
    // again from the buffer itself.
    if (code == ZEX_STOPPED && result != nullptr) {
        // The chunk that did not fit is in the buffer as far as it went.
        result->bytes_written = out.used;
        result->crc32 = ~crc32Update(0xFFFFFFFFu, out.data, out.used);
    }
    return code;
}

const char* zex_code_text(int code) {
    switch (code) {
        case ZEX_OK: return "ok";
        case ZEX_CRC_MISMATCH: return "CRC-32 mismatch";
        case ZEX_UNSUPPORTED_METHOD: return "unsupported method";
        case ZEX_STOPPED: return "stopped by the writer";
        case ZEX_BAD_ARGUMENTS: return "bad arguments";
        default: return "unknown result code";
    }
}

const char* zex_version(void) { return ZEX_VERSION_STRING; }
