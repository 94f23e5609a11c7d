#pragma once
// SPDX-License-Identifier: MIT
// Puts the run's ArchiveInput over bytes held in a memory file, as if the archive had been opened.

#include <cstdint>
#include <vector>

// Resets the run state, allocates the buffers and opens the bytes; returns the descriptor.
int openMemoryArchive(const std::vector<uint8_t>& bytes);
void closeMemoryArchive();
// The descriptor's file position: it moves only when the platform reads or seeks.
long memoryArchivePosition();
