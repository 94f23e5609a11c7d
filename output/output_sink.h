#pragma once
// SPDX-License-Identifier: MIT
// Where a member's decoded bytes go: the line-end conversion of option a and the writes to the
// member's output handle. The decoder hands over each chunk of up to 8192 bytes as it leaves its
// window; a failed write is reported once per chunk, and the member then ends with the failure.

#include <cstddef>
#include <cstdint>

#include "common/run_status.h"
#include "zex/zex.h"

// The largest chunk the decoder hands over: its window.
constexpr uint32_t SINK_CHUNK_SIZE = 8192;
static_assert(SINK_CHUNK_SIZE == ZEX_WINDOW_SIZE, "a chunk is at most the decoder's window");
// A converted chunk can be one byte longer than the chunk: a CR held back from the chunk before.
constexpr size_t CONVERSION_BUFFER_SIZE = SINK_CHUNK_SIZE + 1;

struct OutputWriter {
    uint8_t* conversionBuffer = nullptr;  // CONVERSION_BUFFER_SIZE bytes, only with option a
    bool crPending = false;               // option a: the last chunk ended in a held-back CR
    bool writeFailed = false;             // a write of this member failed
    bool wroteAny = false;                // a write of this member put bytes out
    int outputHandle = -1;
};

extern OutputWriter outputWriter;

unsigned convertChunk(const uint8_t* data, unsigned n);
int writeChunk(int handle, const uint8_t* data, unsigned n);
// The decoder's writer: converts and writes one chunk to the member's handle. It never stops the
// decoder; a failed write is remembered in writeFailed.
int writeDecodedChunk(void* context, const unsigned char* data, size_t n);
// The member's end: the held-back CR of option a, and the member's write status.
RunStatus finishSink();
// Writes out what standard output has buffered (the comments): 0, or 50 after "Fatal write
// error." when standard output failed for any reason but a reader that has gone.
RunStatus flushConsole();
// The per-member reset.
void resetSink();
// Allocates the conversion buffer once per process, when asked for; false when it cannot be had.
bool allocateSinkBuffers(bool withConversionBuffer);
// The state of a run's start: no handle, nothing pending (the buffer is kept).
void resetOutputWriter();
