#include "decode/member_extractor.h"

#include <cstring>

#include "archive/input_buffer.h"
#include "archive/zip_records.h"
#include "decode/bit_reader.h"
#include "decode/decoders.h"
#include "output/name_mapping.h"
#include "output/output_file.h"
#include "output/output_sink.h"
#include "platform/platform.h"
#include "run/options.h"

// Copies the member's compressed bytes to the sink in runs: as many as the block, the member and
// the room before the flush point allow at once. The same bytes as taking them one by one.
static void copyStoredMember() {
    ArchiveInput& in = archiveInput;
    OutputSink& sink = outputSink;
    while (in.compressedLeft > 0) {
        if (in.bytesLeft == 0 && !refillInput()) break;
        uint32_t run = static_cast<uint32_t>(in.bytesLeft);
        if (static_cast<uint32_t>(in.compressedLeft) < run) run = static_cast<uint32_t>(in.compressedLeft);
        if (WINDOW_SIZE - sink.pendingCount < run) run = WINDOW_SIZE - sink.pendingCount;
        memcpy(sink.windowBuffer + sink.pendingCount, in.blockBuffer + in.cursor, run);
        in.cursor += static_cast<int>(run);
        in.bytesLeft = static_cast<int16_t>(in.bytesLeft - static_cast<int>(run));
        in.compressedLeft -= static_cast<int32_t>(run);
        sink.pendingCount += run;
        if (sink.pendingCount == WINDOW_SIZE) flushSink();
    }
    uint16_t word = 0;
    readCompressedByte(&word);  // the read that finds the data used up
}

void decodeMemberData() {
    switch (localHeader.method) {
        case 0: copyStoredMember(); break;
        case 1: runShrinkDecoder(); break;
        case 2:
        case 3:
        case 4:
        case 5: runReduceDecoder(); break;
        case 6: runImplodeDecoder(); break;
        default: break;
    }
}

RunStatus processMember() {
    const RunOptions& options = runOptions;
    resetBitReader();
    resetSink();
    RunStatus nameStatus = STATUS_OK;
    bool opened = false;

    if (options.testOnly) {
        if (options.quietLevel == 0) flushStandardOutput();
    } else if (options.toConsole) {
        if (localHeader.method <= 6) {
            openConsoleDestination();
            opened = true;
        }
    } else {
        nameStatus = deriveOutputName();
        if (nameStatus == STATUS_ARCHIVE_ERROR) return STATUS_ARCHIVE_ERROR;
        // An unsupported method is given up before the file is opened, so that an existing
        // file of the member's name is never replaced by an empty one.
        if (localHeader.method <= 6) {
            if (openDestination() != 0) return STATUS_WRITE_FAILED;
            opened = true;
        }
    }

    if (localHeader.method > 6) return STATUS_WARNING;
    if (!options.testOnly && options.quietLevel == 0) flushStandardOutput();

    decodeMemberData();

    if (finishSink() == STATUS_WRITE_FAILED) {
        if (opened) abandonDestination();
        return STATUS_WRITE_FAILED;
    }
    if (opened) closeDestination();
    uint32_t crc = ~outputSink.runningCrc;
    return crc == localHeader.crc32 ? nameStatus : STATUS_WARNING;
}
