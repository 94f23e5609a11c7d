// Shared pieces of the fuzz targets: the fuzzer's bytes as an archive file, and whole runs.
#include "fuzz_support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "run/options.h"
#include "tools/decode_harness.h"

std::string archiveFromBytes(const uint8_t* data, size_t size, int* fd) {
    *fd = memfd_create("zex-fuzz", 0);
    if (*fd < 0) abort();
    if (size > 0 && write(*fd, data, size) != static_cast<ssize_t>(size)) abort();
    lseek(*fd, 0, SEEK_SET);
    return "/proc/self/fd/" + std::to_string(*fd);
}

int runZex(const std::vector<std::string>& args) {
    std::vector<std::string> owned = args;
    std::vector<char*> argv;
    static char program[] = "zex";
    argv.push_back(program);
    for (std::string& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = zexMain(static_cast<int>(argv.size() - 1), argv.data());
    fflush(stdout);
    return status;
}

void silenceStandardOutput() {
    static bool done = false;
    if (done) return;
    done = true;
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        fflush(stdout);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
}

int fuzzDecoder(int firstMethod, const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    int method = firstMethod == 2 ? 2 + (data[0] & 3) : firstMethod;
    uint16_t flags = static_cast<uint16_t>(data[0] & 0x06);
    uint32_t uncompressedSize = static_cast<uint32_t>(data[1] | (data[2] << 8)) * 4;
    std::vector<uint8_t> compressed(data + 3, data + size);
    DecodeResult first = decodeStream(method, flags, compressed, uncompressedSize);
    DecodeResult second = decodeStream(method, flags, compressed, uncompressedSize);
    if (first.output != second.output || first.crc != second.crc) abort();
    return 0;
}
