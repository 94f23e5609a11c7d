// SPDX-License-Identifier: MIT
// The whole run in test mode over an archive made of the fuzzer's bytes, with and without a
// pattern, and in verbose list mode.
#include <unistd.h>

#include <cstdlib>

#include "fuzz_support.h"

static bool knownStatus(int s) {
    return s == 0 || s == 1 || s == 2 || s == 3 || s == 9 || s == 11 || s == 50 || s == 51;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silenceStandardOutput();
    int fd;
    std::string path = archiveFromBytes(data, size, &fd);
    int statuses[3] = {runZex({"-t", path}), runZex({"-tq", path, "*e*", "x?"}), runZex({"-v", path, "*"})};
    close(fd);
    for (int s : statuses) {
        if (!knownStatus(s)) abort();
    }
    return 0;
}
