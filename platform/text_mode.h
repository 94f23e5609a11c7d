#pragma once
// SPDX-License-Identifier: MIT
// Inside the platform: which handles are in text mode, writes that go on until every byte is out,
// and the record of why the last write failed. Text mode is a property of the handle, as on
// MS-DOS: POSIX descriptors have none, and the Windows ones are all kept in binary mode, so that
// zex makes each CR LF itself, once.

#include <cstddef>
#include <cstdint>

void setTextMode(int handle, bool on);
bool isTextMode(int handle);

// Writes all count bytes, retrying after interruptions; false when the descriptor takes no more
// (the failure noted as by noteWriteFailure).
bool writeAll(int fd, const uint8_t* data, size_t count);
// Records why the write that just failed did so, and tells whether that was a pipe whose reader had
// gone (files.h, lastWriteFoundNoReader).
void noteWriteFailure();
bool lastFailedWriteFoundNoReader();
