#include "output/output_sink.h"

#include <cstring>

#include "platform/platform.h"
#include "run/options.h"

OutputSink outputSink;

uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t n) {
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
