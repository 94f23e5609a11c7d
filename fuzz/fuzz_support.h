#pragma once
// SPDX-License-Identifier: MIT
// Shared pieces of the fuzz targets: the fuzzer's bytes as an archive file, and whole runs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Writes the bytes to a memory file and returns its path under /proc/self/fd.
std::string archiveFromBytes(const uint8_t* data, size_t size, int* fd);
// Runs zex with the given arguments (argv[0] is supplied) and returns its status.
int runZex(const std::vector<std::string>& args);
// Sends standard output to /dev/null once, so comments and members do not flood the log.
void silenceStandardOutput();
// Runs a decoder over a raw member stream: the first byte chooses the flags (and with
// firstMethod 2 the Reduce factor) and whether the file ends short of the data, the next two the
// uncompressed size, the next two the data's place in the input blocks, the rest is the
// compressed data. The fast and the plain form must leave the same output and state.
int fuzzDecoder(int firstMethod, const uint8_t* data, size_t size);
