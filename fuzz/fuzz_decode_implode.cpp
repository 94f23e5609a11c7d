// The Implode decoder over a raw member stream, in both forms: the table form must leave exactly
// what the one-bit tree walk leaves (output, bit reader state, input position).
#include <cstdlib>

#include "fuzz_support.h"
#include "tools/decode_state.h"

static bool sameOutcome(const ImplodeOutcome& a, const ImplodeOutcome& b) {
    return a.output == b.output && a.crc == b.crc && a.inputExhausted == b.inputExhausted &&
           a.bitBuffer == b.bitBuffer && a.bitCount == b.bitCount && a.compressedLeft == b.compressedLeft &&
           a.inputPosition == b.inputPosition && a.bytesLeft == b.bytesLeft;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    ImplodeMember member;
    member.flags = static_cast<uint16_t>(data[0] & 0x06);
    member.uncompressedSize = static_cast<uint32_t>(data[1] | (data[2] << 8)) * 4;
    member.startOffset = (data[3] | (data[4] << 8)) % 512;
    member.missingBytes = (data[0] & 0x80) ? (data[0] & 0x18) >> 3 : 0;
    member.compressed.assign(data + 5, data + size);
    ImplodeOutcome tables = decodeImplodeMember(member, ImplodeForm::Tables);
    ImplodeOutcome oneBit = decodeImplodeMember(member, ImplodeForm::OneBit);
    if (!sameOutcome(tables, oneBit)) abort();
    return 0;
}
