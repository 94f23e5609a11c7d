#include "output/output_sink.h"

#include <cstring>

#include "platform/platform.h"
#include "run/options.h"

OutputSink outputSink;

namespace {

// Slicing by eight: table k gives the CRC of a byte followed by k zero bytes, so eight bytes are
// folded with eight independent lookups. The result is that of the byte-wise table method.
struct SlicedCrcTables {
    uint32_t t[8][256];
};

constexpr SlicedCrcTables makeSlicedTables() {
    SlicedCrcTables s{};
    for (int n = 0; n < 256; ++n) s.t[0][n] = CRC32_TABLE[static_cast<size_t>(n)];
    for (int k = 1; k < 8; ++k) {
        for (int n = 0; n < 256; ++n) {
            uint32_t c = s.t[k - 1][n];
            s.t[k][n] = CRC32_TABLE[c & 0xFF] ^ (c >> 8);
        }
    }
    return s;
}

constexpr SlicedCrcTables SLICED = makeSlicedTables();

}  // namespace

uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t n) {
    const auto& t = SLICED.t;
    while (n >= 8) {
        uint32_t low = crc ^ (static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                              static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24);
        uint32_t high = static_cast<uint32_t>(data[4]) | static_cast<uint32_t>(data[5]) << 8 |
                        static_cast<uint32_t>(data[6]) << 16 | static_cast<uint32_t>(data[7]) << 24;
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
              t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
        data += 8;
        n -= 8;
    }
    for (size_t i = 0; i < n; ++i) crc = CRC32_TABLE[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

unsigned convertChunk(const uint8_t* data, unsigned n) {
    OutputSink& s = outputSink;
    uint8_t* out = s.conversionBuffer;
    unsigned m = 0;
    if (s.crPending && data[0] != '\n') out[m++] = '\r';
    for (unsigned i = 0; i < n; ++i) {
        uint8_t b = data[i];
        if (b == '\r' && (i == n - 1 || data[i + 1] == '\n')) continue;
        out[m++] = b;
    }
    s.crPending = data[n - 1] == '\r';
    return m;
}

int writeChunk(int handle, const uint8_t* data, unsigned n) {
    const uint8_t* bytes = data;
    unsigned count = n;
    if (runOptions.convertText) {
        count = convertChunk(data, n);
        bytes = outputSink.conversionBuffer;
    }
    if (count == 0) return 0;
    int written = writeHandle(handle, bytes, static_cast<int>(count));
    if (written == static_cast<int>(count) || runOptions.toConsole) return 0;
    printErr("Fatal write error.\n");
    return 1;
}

RunStatus flushSink() {
    OutputSink& s = outputSink;
    if (s.pendingCount == 0) return STATUS_OK;
    s.runningCrc = crc32Update(s.runningCrc, s.windowBuffer, s.pendingCount);
    RunStatus status = STATUS_OK;
    if (!runOptions.testOnly && writeChunk(s.outputHandle, s.windowBuffer, s.pendingCount) != 0) {
        // The chunk is lost; the buffer is emptied all the same so that the window keeps its
        // alignment, and the member ends with the write failure.
        s.writeFailed = true;
        status = STATUS_WRITE_FAILED;
    }
    s.flushedCount += s.pendingCount;
    s.pendingCount = 0;
    return status;
}

RunStatus finishSink() {
    OutputSink& s = outputSink;
    RunStatus status = flushSink();
    if (status == STATUS_WRITE_FAILED || s.writeFailed) {
        s.crPending = false;
        return STATUS_WRITE_FAILED;
    }
    if (s.crPending) {
        s.crPending = false;
        static const uint8_t cr = '\r';
        int written = writeHandle(s.outputHandle, &cr, 1);
        if (written != 1 && !runOptions.toConsole) {
            printErr("Fatal write error.\n");
            return STATUS_WRITE_FAILED;
        }
    }
    return STATUS_OK;
}

void resetSink() {
    OutputSink& s = outputSink;
    s.pendingCount = 0;
    s.flushedCount = 0;
    s.runningCrc = 0xFFFFFFFFu;
    s.writeFailed = false;
    memset(s.windowBuffer, 0, WINDOW_SIZE);
}
