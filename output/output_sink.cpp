// SPDX-License-Identifier: MIT
// The member's output handle: line-end conversion and writes, with the "Fatal write error." report.

#include "output/output_sink.h"

#include <cstdlib>

#include "platform/platform.h"
#include "common/run_state.h"

OutputWriter outputWriter;

// Option a: a CR is dropped before an LF (and at the end of a chunk, where it is held back until
// the next chunk shows what follows it); a bare LF gets its CR from the text-mode handle.
unsigned convertChunk(const uint8_t* data, unsigned n) {
    OutputWriter& s = outputWriter;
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
        bytes = outputWriter.conversionBuffer;
    }
    if (count == 0) return 0;
    int written = writeHandle(handle, bytes, static_cast<int>(count));
    if (written > 0) outputWriter.wroteAny = true;
    if (written == static_cast<int>(count)) return 0;
    // A console whose reader has gone (a pipe into head) was left on purpose: no failure.
    if (runOptions.toConsole && lastWriteFoundNoReader()) return 0;
    printErr("Fatal write error.\n");
    return 1;
}

// The chunk is lost on a failed write; decoding goes on all the same, so that the member's CRC-32
// is still checked, and the member ends with the write failure.
int writeDecodedChunk(void*, const unsigned char* data, size_t n) {
    if (writeChunk(outputWriter.outputHandle, data, static_cast<unsigned>(n)) != 0) outputWriter.writeFailed = true;
    return 0;
}

RunStatus finishSink() {
    OutputWriter& s = outputWriter;
    if (s.writeFailed) {
        s.crPending = false;
        return STATUS_WRITE_FAILED;
    }
    if (s.crPending) {
        s.crPending = false;
        static const uint8_t cr = '\r';
        int written = writeHandle(s.outputHandle, &cr, 1);
        if (written > 0) s.wroteAny = true;
        if (written != 1 && !(runOptions.toConsole && lastWriteFoundNoReader())) {
            printErr("Fatal write error.\n");
            return STATUS_WRITE_FAILED;
        }
    }
    return STATUS_OK;
}

RunStatus flushConsole() {
    if (flushStandardOutput()) return STATUS_OK;
    printErr("Fatal write error.\n");
    return STATUS_WRITE_FAILED;
}

void resetSink() {
    outputWriter.writeFailed = false;
    outputWriter.wroteAny = false;
}

static bool allocateOnce(uint8_t** slot, size_t size) {
    if (*slot == nullptr) *slot = static_cast<uint8_t*>(calloc(1, size));
    return *slot != nullptr;
}

bool allocateSinkBuffers(bool withConversionBuffer) {
    return !withConversionBuffer || allocateOnce(&outputWriter.conversionBuffer, CONVERSION_BUFFER_SIZE);
}

void resetOutputWriter() {
    uint8_t* conversion = outputWriter.conversionBuffer;
    outputWriter = OutputWriter{};
    outputWriter.conversionBuffer = conversion;
}
