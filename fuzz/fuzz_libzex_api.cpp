// SPDX-License-Identifier: MIT
// libzex's public interface on any input: the callback form, with reads in chunks the fuzzer
// chooses, the one-call form, the test form (no write function) and output on demand (read a
// number of bytes at a time the fuzzer chooses) must give the same result code, and all but the
// test form the same bytes, count and CRC-32, and keep their contracts (write chunks of 1 to ZEX_WINDOW_SIZE
// bytes, no read after the end, nothing past the compressed size or the output capacity).
//
// The input is either a member as an archive holds it, a local header followed by its data (the
// archive seeds begin so), or a short header of the fuzzer's own followed by the data:
//   local header: method, flags, CRC-32 and sizes from their fields; the time and date fields,
//                 which the decoders never read, choose the read chunks and the output capacity;
//   own header:   byte 0 the method (0 to 7), byte 1 the flags, bytes 2-4 the uncompressed size,
//                 bytes 5-6 the read chunks, byte 7 the output capacity; the CRC-32 is zero.
// The uncompressed size is capped, since Reduce and Implode produce that many bytes from any data.
#include <zex/zex.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "libzex/zip_format.h"

namespace {

const uint32_t MAX_OUTPUT = 1u << 18;  // bytes the writer accepts before it stops the decode

// CRC-32 of the ZIP polynomial, reflected, by a table of its own (not the library's).
uint32_t crc32Of(const uint8_t* data, size_t size) {
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            t[n] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) crc = (crc >> 8) ^ table[(crc ^ data[i]) & 0xFF];
    return ~crc;
}

// Lends the data in chunks whose sizes follow from the seed: 1 to 16 bytes, or up to 4096, or
// everything that is left, changing from chunk to chunk.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t position;
    uint32_t seed;
    bool ended;
};

size_t readChunk(void* context, const unsigned char** data) {
    Reader& r = *static_cast<Reader*>(context);
    if (r.ended) abort();  // called again after it returned 0
    r.seed = r.seed * 1103515245u + 12345u;
    uint32_t choice = r.seed >> 16;
    size_t n = (choice & 3) == 0 ? 1 + (choice >> 2) % 16 : (choice & 3) == 1 ? 1 + (choice >> 2) % 4096 : SIZE_MAX;
    n = std::min(n, r.size - r.position);
    if (n == 0) {
        r.ended = true;
        return 0;
    }
    *data = r.data + r.position;
    r.position += n;
    return n;
}

struct Writer {
    std::vector<uint8_t> bytes;
    bool stopped;
};

int writeChunk(void* context, const unsigned char* data, size_t size) {
    Writer& w = *static_cast<Writer*>(context);
    if (w.stopped || size == 0 || size > ZEX_WINDOW_SIZE) abort();
    if (w.bytes.size() + size > MAX_OUTPUT) {
        w.stopped = true;
        return 1;
    }
    w.bytes.insert(w.bytes.end(), data, data + size);
    return 0;
}

// Whether this library decodes method: 0 to 6 always, and Deflate (8) where it was built with
// zlib, which is asked once by decoding the smallest Deflate stream (one empty final stored block).
bool decodedHere(int method) {
    static const bool deflate = [] {
        static const unsigned char empty[] = {0x03, 0x00};
        zex_member m{8, 0, sizeof empty, 0, 0};
        zex_decoder* d = zex_decoder_new();
        if (d == nullptr) abort();
        int code = zex_decode_buffer(d, &m, empty, sizeof empty, nullptr, 0, nullptr);
        zex_decoder_free(d);
        return code != ZEX_UNSUPPORTED_METHOD;
    }();
    return (method >= 0 && method <= 6) || (method == 8 && deflate);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static zex_decoder* decoder = zex_decoder_new();  // reused, as a caller would
    if (decoder == nullptr) abort();

    zex_member member;
    uint32_t chunkSeed, capacityChoice;
    const uint8_t* body;
    size_t bodySize;
    if (size >= zex::LOCAL_HEADER_SIZE && zex::hasSignature(data, zex::LOCAL_HEADER_SIGNATURE)) {
        const zex::ZipLocalFields local = zex::decodeLocalHeader(data);
        member.flags = local.flags;
        member.method = static_cast<int>(local.method);
        chunkSeed = local.dosTime;
        capacityChoice = local.dosDate & 0xFF;
        member.crc32 = local.crc32;
        member.compressed_size = local.compressedSize;
        member.uncompressed_size = local.uncompressedSize;
        size_t start =
            std::min(size, zex::LOCAL_HEADER_SIZE + static_cast<size_t>(local.nameLength) + local.extraLength);
        body = data + start;
        bodySize = size - start;
    } else if (size >= 8) {
        member.method = data[0] % 8;
        member.flags = data[1];
        member.uncompressed_size = data[2] | (data[3] << 8) | (static_cast<uint32_t>(data[4]) << 16);
        chunkSeed = zex::loadLittle16(data + 5);
        capacityChoice = data[7];
        member.crc32 = 0;
        body = data + 8;
        bodySize = size - 8;
        member.compressed_size = static_cast<uint32_t>(bodySize);
    } else {
        return 0;
    }
    member.uncompressed_size = std::min(member.uncompressed_size, MAX_OUTPUT);
    // The streaming form is lent the member's bytes that are present; when all of them are, 16
    // bytes beyond them that are not the member's follow, which a chunk may reach into but the
    // library must not take. When the data is cut short, the reader ends where it ends.
    const size_t available = std::min(bodySize, static_cast<size_t>(member.compressed_size));
    std::vector<uint8_t> input(body, body + available);
    input.insert(input.end(), 16, 0xA5);
    const size_t limit = available < member.compressed_size ? available : input.size();
    Reader reader{input.data(), limit, 0, chunkSeed, false};
    Writer writer{{}, false};
    zex_result streamed{0, 0};
    int streamCode = zex_decode(decoder, &member, readChunk, &reader, writeChunk, &writer, &streamed);
    if (streamCode == ZEX_BAD_ARGUMENTS) abort();
    if ((streamCode == ZEX_UNSUPPORTED_METHOD) != !decodedHere(member.method)) abort();
    if (streamed.bytes_written != writer.bytes.size()) abort();
    if (streamCode != ZEX_UNSUPPORTED_METHOD && streamed.crc32 != crc32Of(writer.bytes.data(), writer.bytes.size()))
        abort();
    if (streamCode == ZEX_STOPPED && !writer.stopped) abort();
    if (member.method == 0 && streamCode != ZEX_STOPPED && writer.bytes.size() != available) abort();
    // Without a write function (a test) the same member decodes to the same verdict.
    if (streamCode != ZEX_STOPPED) {
        Reader again{input.data(), limit, 0, chunkSeed ^ 0x5555u, false};
        if (zex_decode(decoder, &member, readChunk, &again, nullptr, nullptr, nullptr) != streamCode) abort();
    }

    // The one-call form, with room for all the streamed output, or for less. It is given the rest of
    // the fuzzer's bytes, beyond the compressed size too: it must stop reading at that size.
    size_t produced = writer.bytes.size();
    size_t capacity = produced;
    if (capacityChoice & 1) capacity = produced - std::min(produced, static_cast<size_t>(capacityChoice >> 1));
    std::vector<uint8_t> output(capacity + 64, 0x5A);
    zex_result buffered{0, 0};
    int bufferCode = zex_decode_buffer(decoder, &member, body, bodySize, output.data(), capacity, &buffered);
    if (std::any_of(output.begin() + static_cast<long>(capacity), output.end(), [](uint8_t b) { return b != 0x5A; }))
        abort();  // written past the capacity

    if (streamCode == ZEX_UNSUPPORTED_METHOD) {
        if (bufferCode != ZEX_UNSUPPORTED_METHOD) abort();
        return 0;
    }
    size_t common = std::min(produced, capacity);
    if (buffered.bytes_written != common) abort();
    if (common > 0 && memcmp(output.data(), writer.bytes.data(), common) != 0) abort();
    if (buffered.crc32 != crc32Of(output.data(), common)) abort();
    // When the writer stopped at the cap, the member has more than the buffer holds.
    if (streamCode == ZEX_STOPPED || capacity < produced) {
        if (bufferCode != ZEX_STOPPED) abort();
    } else if (bufferCode != streamCode) {
        abort();
    }

    // Output on demand, read a number of bytes at a time that the input chooses, must give what the
    // one-call form gives with room for MAX_OUTPUT bytes: the same bytes, and, when the member ends
    // within them, the same verdict and account.
    std::vector<uint8_t> whole(MAX_OUTPUT);
    zex_result wholeResult{0, 0};
    int wholeCode = zex_decode_buffer(decoder, &member, body, bodySize, whole.data(), whole.size(), &wholeResult);
    zex_report expected;
    zex_decoder_report(decoder, &expected);
    if ((wholeCode == ZEX_STOPPED) != (expected.code == ZEX_STOPPED)) abort();
    if (wholeCode != ZEX_STOPPED && wholeCode != streamCode) abort();
    static const size_t READ_SIZES[] = {1, 7, 8191, 8192, 65536, MAX_OUTPUT};
    const uint32_t choice = chunkSeed >> 8 & 7;
    const size_t readSize = choice < 6 ? READ_SIZES[choice] : 1 + chunkSeed % 9000;
    Reader again{input.data(), limit, 0, chunkSeed ^ 0x3333u, false};
    if (zex_stream_open(decoder, &member, readChunk, &again) != ZEX_OK) abort();
    std::vector<uint8_t> streamedBytes;
    std::vector<uint8_t> piece(readSize);
    int code = ZEX_MORE;
    while (code == ZEX_MORE && streamedBytes.size() < MAX_OUTPUT) {
        size_t n = 0;
        code = zex_stream_read(decoder, piece.data(), piece.size(), &n);
        if (n > piece.size() || (code == ZEX_MORE && n != piece.size())) abort();
        streamedBytes.insert(streamedBytes.end(), piece.begin(), piece.begin() + static_cast<long>(n));
    }
    if (streamedBytes.size() < wholeResult.bytes_written) abort();
    if (wholeResult.bytes_written > 0 && memcmp(streamedBytes.data(), whole.data(), wholeResult.bytes_written) != 0)
        abort();
    if (wholeCode != ZEX_STOPPED) {
        zex_report report;
        if (zex_decoder_report(decoder, &report) != code || code != expected.code) abort();
        if (streamedBytes.size() != wholeResult.bytes_written || report.bytes_out != expected.bytes_out) abort();
        if (report.bytes_in != expected.bytes_in || report.crc32 != expected.crc32) abort();
        if (report.reason != expected.reason) abort();
    } else if (code != ZEX_MORE && streamedBytes.size() <= MAX_OUTPUT) {
        abort();  // the one-call form found more than MAX_OUTPUT bytes, the stream fewer
    }
    return 0;
}
