#pragma once
// SPDX-License-Identifier: MIT
// Inside the platform: which handles are in text mode, and writes that go on until every byte is
// out. Text mode is a property of the handle, as on MS-DOS, since POSIX handles have none.

#include <cstddef>
#include <cstdint>

void setTextMode(int handle, bool on);
bool isTextMode(int handle);

// Writes all count bytes, retrying after interruptions; false when the descriptor takes no more.
bool writeAll(int fd, const uint8_t* data, size_t count);
