// SPDX-License-Identifier: MIT
// Shared pieces of the fuzz targets: the fuzzer's bytes as an archive file, and whole runs.
#include "fuzz_support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/run_state.h"
#include "run/program.h"
#include "tools/decode_harness.h"
#include "tools/decode_state.h"

// The path resolves only while *fd stays open, so the caller must close it after the run that uses
// the path.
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
    // The pointers lead into owned's strings, so owned must not change until zexMain returns.
    for (std::string& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The count leaves out the closing null pointer: two arguments give argc 3.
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
        // Flushing first sends text already buffered to the old output rather than to /dev/null.
        fflush(stdout);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
}

int fuzzDecoder(int firstMethod, const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    MemberStream member;
    member.method = firstMethod == 2 ? 2 + (data[0] & 3) : firstMethod;
    member.flags = static_cast<uint16_t>(data[0] & 0x06);
    member.uncompressedSize = static_cast<uint32_t>(data[1] | (data[2] << 8)) * 4;
    member.startOffset = (data[3] | (data[4] << 8)) % 512;
    member.missingBytes = (data[0] & 0x80) ? (data[0] & 0x18) >> 3 : 0;
    member.behind = {'P', 'K', 3, 4};  // a local header's signature, as the next member's start
    member.compressed.assign(data + 5, data + size);
    // The fast form against the plain one, and the public interface over memory against both.
    DecodeOutcome fast;
    if (!compareForms(member, size, &fast).same) abort();
    if (member.missingBytes == 0) {
        DecodeResult whole = decodeStream(member.method, member.flags, member.compressed, member.uncompressedSize);
        if (whole.output != fast.output || whole.crc != fast.crc) abort();
    }
    return 0;
}
