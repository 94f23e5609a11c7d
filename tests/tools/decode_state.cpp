#include "tools/decode_state.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "archive/input_buffer.h"
#include "archive/zip_records.h"
#include "decode/bit_reader.h"
#include "decode/decoders.h"
#include "decode/implode_decoder.h"
#include "output/output_sink.h"
#include "run/options.h"
#include "run/working_buffers.h"

namespace {

int memoryFile(const char* name) {
    int fd = memfd_create(name, 0);
    if (fd < 0) abort();
    return fd;
}

// Bytes that stand for whatever lies around the member in an archive.
void appendFiller(std::vector<uint8_t>* file, size_t n, uint32_t seed) {
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        file->push_back(static_cast<uint8_t>(x >> 24));
    }
}

}  // namespace

ImplodeOutcome decodeImplodeMember(const ImplodeMember& member, ImplodeForm form) {
    if (member.startOffset < 0 || member.startOffset >= INPUT_BLOCK_SIZE) abort();
    std::vector<uint8_t> file;
    appendFiller(&file, static_cast<size_t>(member.startOffset), 1);
    file.insert(file.end(), member.compressed.begin(), member.compressed.end());
    if (member.missingBytes == 0) appendFiller(&file, 700, 2);

    resetRunState();
    if (!allocateWorkingBuffers(false)) abort();
    int input = memoryFile("zex-archive");
    if (write(input, file.data(), file.size()) != static_cast<ssize_t>(file.size())) abort();
    lseek(input, 0, SEEK_SET);
    int output = memoryFile("zex-output");

    archiveInput.archiveHandle = input;
    archiveInput.blockStart = -INPUT_BLOCK_SIZE;
    archiveInput.cursor = 0;
    archiveInput.bytesLeft = 0;
    seekInput(member.startOffset);  // fails only for an empty file, which then gives no byte
    archiveInput.compressedLeft = static_cast<int32_t>(member.compressed.size() + member.missingBytes);
    localHeader.method = 6;
    localHeader.flags = member.flags;
    localHeader.uncompressedSize = member.uncompressedSize;

    resetBitReader();
    resetSink();
    outputSink.outputHandle = output;
    if (form == ImplodeForm::Tables) {
        runImplodeDecoder();
    } else {
        runImplodeDecoderReference();
    }

    ImplodeOutcome outcome;
    outcome.inputExhausted = bitReader.inputExhausted;
    outcome.bitBuffer = bitReader.bitBuffer;
    outcome.bitCount = bitReader.bitCount;
    outcome.compressedLeft = archiveInput.compressedLeft;
    outcome.inputPosition = inputPosition();
    outcome.bytesLeft = archiveInput.bytesLeft;
    finishSink();
    outcome.crc = ~outputSink.runningCrc;
    off_t size = lseek(output, 0, SEEK_END);
    outcome.output.resize(static_cast<size_t>(size));
    if (size > 0 && pread(output, outcome.output.data(), static_cast<size_t>(size), 0) != size) abort();
    close(input);
    close(output);
    outputSink.outputHandle = -1;
    archiveInput.archiveHandle = -1;
    return outcome;
}
