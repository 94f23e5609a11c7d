// SPDX-License-Identifier: MIT
// Member extraction: routes the member's output, has libzex decode the member's data from the
// archive's input blocks, and judges the member by its CRC-32.

#include "archive/member_extractor.h"

#include "archive/input_buffer.h"
#include "libzex/zip_format.h"
#include "output/name_mapping.h"
#include "output/output_file.h"
#include "output/output_sink.h"
#include "platform/platform.h"
#include "common/run_state.h"

zex_decoder* memberDecoder = nullptr;

bool allocateMemberDecoder() {
    if (memberDecoder == nullptr) memberDecoder = zex_decoder_new();
    return memberDecoder != nullptr;
}

// Lends the decoder the archive's bytes from the input position on, as many as are at hand. The
// decoder stops at the member's compressed size by itself; the input buffer is left as though
// read block by block, so the next seek within its block needs no read.
size_t lendArchiveBlock(void*, const unsigned char** data) { return lendInput(data); }

namespace {

// The methods the old program decoded: 0 to 6. A higher one is given up before anything is read.
bool methodDecoded(uint16_t method) { return method <= zex::METHOD_IMPLODED; }

}  // namespace

RunStatus processMember(MemberRecord& member) {
    const RunOptions& options = runOptions;
    const bool decoded = methodDecoded(member.method);
    resetSink();
    RunStatus nameStatus = STATUS_OK;
    RunStatus consoleStatus = STATUS_OK;
    bool opened = false;

    if (options.testOnly) {
        if (!options.quiet) consoleStatus = flushConsole();
    } else if (options.toConsole) {
        if (decoded) {
            openConsoleDestination();
            opened = true;
        }
    } else {
        nameStatus = deriveOutputName(member);
        if (nameStatus == STATUS_ARCHIVE_ERROR) return STATUS_ARCHIVE_ERROR;
        // An unsupported method is given up before the file is opened, so that an existing
        // file of the member's name is never replaced by an empty one.
        if (decoded) {
            if (openDestination(member) != 0) return STATUS_WRITE_FAILED;
            opened = true;
        }
    }

    if (!decoded) return mergeStatus(consoleStatus, STATUS_WARNING);
    if (!options.testOnly && !options.quiet) consoleStatus = flushConsole();

    zex_member data{member.method, member.flags, member.compressedSize, member.uncompressedSize, member.crc32};
    int verdict = zex_decode(memberDecoder, &data, lendArchiveBlock, nullptr,
                             options.testOnly ? nullptr : writeDecodedChunk, nullptr, nullptr);

    if (finishSink() == STATUS_WRITE_FAILED) {
        if (opened) abandonDestination();
        return STATUS_WRITE_FAILED;
    }
    RunStatus status = mergeStatus(consoleStatus, opened ? closeDestination(member) : STATUS_OK);
    return mergeStatus(status, verdict == ZEX_OK ? nameStatus : STATUS_WARNING);
}
