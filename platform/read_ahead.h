#pragma once
// SPDX-License-Identifier: MIT
// Reading the archive: a file opened for reading, positioned and read through a read-ahead window,
// so that one system call brings many of the blocks that the reader above asks for one at a time.

#include <cstdint>

int openForReading(const char* path);  // binary mode; -1 on failure
bool seekHandle(int handle, int64_t offset);
// Reads up to count bytes from the handle's position; the count delivered, 0 at the end, <0 on error.
int readHandle(int handle, void* buffer, int count);
// Lends the bytes from the handle's position on without copying them: a whole number of pieces
// of pieceSize bytes, as many as the read-ahead holds, and moves the position past them. They stay
// valid until the next read, seek or lend on any handle. 0 when the handle is not read ahead or
// fewer than pieceSize bytes are left; readHandle then serves as before.
int lendHandleBytes(int handle, int pieceSize, const uint8_t** data);
// Closes a handle from openForReading, and its read-ahead with it.
void closeReadHandle(int handle);
