#include "tools/decode_harness.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/input_buffer.h"
#include "archive/zip_records.h"
#include "decode/bit_reader.h"
#include "decode/member_extractor.h"
#include "output/output_sink.h"
#include "platform/platform.h"
#include "run/options.h"
#include "run/working_buffers.h"

static int memoryFile(const char* name) {
    int fd = memfd_create(name, 0);
    if (fd < 0) abort();
    return fd;
}

DecodeResult decodeStream(int method, uint16_t flags, const std::vector<uint8_t>& compressed,
                          uint32_t uncompressedSize) {
    resetRunState();
    if (!allocateWorkingBuffers(false)) abort();
    int input = memoryFile("zex-member");
    if (!compressed.empty() &&
        write(input, compressed.data(), compressed.size()) != static_cast<ssize_t>(compressed.size()))
        abort();
    lseek(input, 0, SEEK_SET);
    int output = memoryFile("zex-output");

    // Opened by name, as the archive is, so that reads go through the platform's read-ahead.
    std::string inputPath = "/proc/self/fd/" + std::to_string(input);
    archiveInput.archiveHandle = openForReading(inputPath.c_str());
    if (archiveInput.archiveHandle < 0) abort();
    archiveInput.blockStart = -INPUT_BLOCK_SIZE;  // the first refill reads block 0
    archiveInput.cursor = 0;
    archiveInput.bytesLeft = 0;
    archiveInput.compressedLeft = static_cast<int32_t>(compressed.size());
    localHeader.method = static_cast<uint16_t>(method);
    localHeader.flags = flags;
    localHeader.uncompressedSize = uncompressedSize;

    resetBitReader();
    resetSink();
    outputSink.outputHandle = output;
    decodeMemberData();
    finishSink();

    DecodeResult result;
    result.crc = ~outputSink.runningCrc;
    off_t size = lseek(output, 0, SEEK_END);
    result.output.resize(static_cast<size_t>(size));
    if (size > 0 && pread(output, result.output.data(), static_cast<size_t>(size), 0) != size) abort();
    closeHandle(archiveInput.archiveHandle);
    close(input);
    close(output);
    outputSink.outputHandle = -1;
    archiveInput.archiveHandle = -1;
    return result;
}

uint32_t crc32Of(const std::vector<uint8_t>& data) {
    return ~crc32Update(0xFFFFFFFFu, data.data(), data.size());
}
