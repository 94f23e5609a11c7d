// SPDX-License-Identifier: MIT
// The working buffers: the archive's input block, the output buffers and the decoder, allocated
// once per process and never released.
#include "run/working_buffers.h"

#include "archive/end_record.h"
#include "archive/input_buffer.h"
#include "archive/member_extractor.h"
#include "output/output_sink.h"

bool allocateWorkingBuffers(bool withConversionBuffer) {
    bool ok = allocateInputBuffer();
    ok = allocateCommentBuffer() && ok;
    ok = allocateSinkBuffers(withConversionBuffer) && ok;
    return allocateMemberDecoder() && ok;
}
