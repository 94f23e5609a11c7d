#pragma once
// Where a member's decoded bytes go: the line-end conversion of option a and the writes to the
// member's output handle. The decoder hands over each chunk of up to 8192 bytes as it leaves its
// window; a failed write is reported once per chunk, and the member then ends with the failure.

#include <cstddef>
#include <cstdint>

#include "common/run_status.h"

constexpr uint32_t SINK_CHUNK_SIZE = 8192;
constexpr size_t SINK_BUFFER_SIZE = SINK_CHUNK_SIZE + 1;

struct OutputSink {
    uint8_t* windowBuffer = nullptr;      // 8193 bytes; the comment display's buffer
    uint8_t* conversionBuffer = nullptr;  // 8193 bytes, only with option a
    bool crPending = false;               // option a: the last chunk ended in a held-back CR
    bool writeFailed = false;             // a write of this member failed
    int outputHandle = -1;
};

extern OutputSink outputSink;

unsigned convertChunk(const uint8_t* data, unsigned n);
int writeChunk(int handle, const uint8_t* data, unsigned n);
// The decoder's writer: converts and writes one chunk to the member's handle. It never stops the
// decoder; a failed write is remembered in writeFailed.
int writeDecodedChunk(void* context, const unsigned char* data, size_t n);
// The member's end: the held-back CR of option a, and the member's write status.
RunStatus finishSink();
// The per-member reset.
void resetSink();
// Allocates the buffers once per process (the conversion buffer only when asked for); false when
// one cannot be had.
bool allocateSinkBuffers(bool withConversionBuffer);
// The state of a run's start: no handle, nothing pending (the buffers are kept).
void resetOutputSink();
