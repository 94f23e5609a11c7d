// SPDX-License-Identifier: MIT
// The run's ArchiveInput over a memory file, for unit tests of the archive reading.
#include "tools/memory_archive.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "archive/input_buffer.h"
#include "common/run_state.h"
#include "run/program.h"
#include "run/working_buffers.h"

// Backs the shared archiveInput with an anonymous memory file, so tests can read an archive
// without one on disk. Opening sets the run state afresh and aborts on failure; closing releases
// the descriptor.
int openMemoryArchive(const std::vector<uint8_t>& bytes) {
    resetRunState();
    if (!allocateWorkingBuffers(true)) abort();
    int fd = memfd_create("zex-archive", 0);
    if (fd < 0) abort();
    if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) abort();
    // The write left the offset at the end, where the first read would find nothing.
    lseek(fd, 0, SEEK_SET);
    archiveInput.archiveHandle = fd;
    archiveInput.blockStart = -INPUT_BLOCK_SIZE;  // nothing buffered yet
    commandLine.archiveLength = static_cast<int64_t>(bytes.size());
    return fd;
}

void closeMemoryArchive() {
    close(archiveInput.archiveHandle);
    archiveInput.archiveHandle = -1;
}

long memoryArchivePosition() { return static_cast<long>(lseek(archiveInput.archiveHandle, 0, SEEK_CUR)); }
