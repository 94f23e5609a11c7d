#pragma once
// The one path by which decoded member data leaves: an 8192-byte buffer that is also the
// decoders' history window, the member's CRC-32, the line-end conversion of option a, and the
// writes to the member's output handle.

#include <array>
#include <cstddef>
#include <cstdint>

#include "run/run_status.h"

constexpr uint32_t WINDOW_SIZE = 8192;
constexpr uint32_t WINDOW_MASK = WINDOW_SIZE - 1;
constexpr size_t SINK_BUFFER_SIZE = WINDOW_SIZE + 1;

struct OutputSink {
    uint8_t* windowBuffer = nullptr;      // 8193 bytes; the byte produced at position q sits at q % 8192
    uint8_t* conversionBuffer = nullptr;  // 8193 bytes, only with option a
    uint32_t pendingCount = 0;            // bytes not yet flushed, 0 to 8192
    uint32_t flushedCount = 0;            // bytes of the member already flushed
    uint32_t runningCrc = 0xFFFFFFFFu;
    bool crPending = false;               // option a: the last chunk ended in a held-back CR
    bool writeFailed = false;             // a flush of this member failed
    int outputHandle = -1;
};

extern OutputSink outputSink;
// The table of the reflected CRC-32 with polynomial 0xEDB88320, the CRC of the ZIP format.
constexpr std::array<uint32_t, 256> makeCrc32Table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
inline constexpr std::array<uint32_t, 256> CRC32_TABLE = makeCrc32Table();

uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t n);
unsigned convertChunk(const uint8_t* data, unsigned n);
int writeChunk(int handle, const uint8_t* data, unsigned n);
RunStatus flushSink();
RunStatus finishSink();
// The per-member reset: counts and CRC start afresh, the window is zeroed.
void resetSink();

inline uint32_t bytesProduced() { return outputSink.flushedCount + outputSink.pendingCount; }

inline void putByte(uint8_t b) {
    OutputSink& s = outputSink;
    s.windowBuffer[s.pendingCount++] = b;
    if (s.pendingCount == WINDOW_SIZE) flushSink();
}
