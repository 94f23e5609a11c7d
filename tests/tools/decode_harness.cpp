// The simple decode harness: the public interface over memory.

#include "tools/decode_harness.h"

#include <cstdlib>

#include "decode/crc32.h"
#include "zex/zex.h"

namespace {

struct Lender {
    const std::vector<uint8_t>* bytes;
    bool lent;
};

size_t lendAll(void* context, const unsigned char** data) {
    Lender* l = static_cast<Lender*>(context);
    if (l->lent || l->bytes->empty()) return 0;
    l->lent = true;
    *data = l->bytes->data();
    return l->bytes->size();
}

int collect(void* context, const unsigned char* data, size_t size) {
    static_cast<std::vector<uint8_t>*>(context)->insert(static_cast<std::vector<uint8_t>*>(context)->end(), data,
                                                        data + size);
    return 0;
}

}  // namespace

DecodeResult decodeStream(int method, uint16_t flags, const std::vector<uint8_t>& compressed,
                          uint32_t uncompressedSize) {
    static zex_decoder* decoder = zex_decoder_new();
    if (decoder == nullptr) abort();
    zex_member member{method, flags, static_cast<uint32_t>(compressed.size()), uncompressedSize, 0};
    Lender lender{&compressed, false};
    DecodeResult result;
    zex_result r;
    zex_decode(decoder, &member, lendAll, &lender, collect, &result.output, &r);
    result.crc = r.crc32;
    return result;
}

uint32_t crc32Of(const std::vector<uint8_t>& data) { return ~zex::crc32Update(0xFFFFFFFFu, data.data(), data.size()); }
