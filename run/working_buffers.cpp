// Allocates the working buffers once per process: the archive input block, the output buffer
// and, with option a, the line-end conversion buffer.
#include "run/working_buffers.h"

#include <cstdlib>
#include <cstring>

#include "archive/input_buffer.h"
#include "archive/member_extractor.h"
#include "output/output_sink.h"

static uint8_t* allocateOnce(uint8_t** slot, size_t size) {
    if (*slot == nullptr) {
        *slot = static_cast<uint8_t*>(malloc(size));
        if (*slot != nullptr) memset(*slot, 0, size);
    }
    return *slot;
}

bool allocateWorkingBuffers(bool withConversionBuffer) {
    bool ok = allocateOnce(&archiveInput.blockBuffer, INPUT_BUFFER_SIZE) != nullptr;
    ok = allocateOnce(&outputSink.windowBuffer, SINK_BUFFER_SIZE) != nullptr && ok;
    if (withConversionBuffer) ok = allocateOnce(&outputSink.conversionBuffer, SINK_BUFFER_SIZE) != nullptr && ok;
    if (memberDecoder == nullptr) memberDecoder = zex_decoder_new();
    ok = memberDecoder != nullptr && ok;
    if (ok) memset(overlapBytes(), 0, 3);
    return ok;
}
