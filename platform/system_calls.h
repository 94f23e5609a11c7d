#pragma once
// SPDX-License-Identifier: MIT
// Inside the platform: the calls that each operating system makes in its own way. platform/posix/
// and platform/windows/ each provide them, with the operations of the headers that are nothing but
// such calls (file status, creating files, directories, the standard descriptors at start); the
// rest of the platform (the console's buffer, the read-ahead window, text mode, writes, dates) is
// written once over them in platform/.
//
// Handles are C runtime descriptors on both systems. A call that fails leaves the reason where the
// system keeps it (errno, and on Windows the last error too) for failureMeansNoReader and the
// error texts.

#include <cstddef>
#include <cstdint>

#include "platform/directories.h"

// One write of up to count bytes, an interrupted one retried: the count written, 0 or less when
// the descriptor took nothing.
long writeSome(int fd, const uint8_t* data, size_t count);
// Whether the write that just failed did so because the reader of a pipe had gone.
bool failureMeansNoReader();
// One read at the descriptor's position, an interrupted one retried: the count delivered, 0 at
// the end, less than 0 on error.
int readSome(int fd, void* buffer, int count);
// One read at the offset that leaves the descriptor's own position alone; as readSome.
int readAt(int fd, void* buffer, int count, int64_t offset);
// Moves the descriptor's position to the offset from the start.
bool seekTo(int fd, int64_t offset);
// Opens the file for reading in binary mode, refusing a directory and never blocking on a FIFO
// or device; -1 on failure.
int openFileForReading(const char* path);
void closeDescriptor(int fd);
// A new descriptor for what fd writes to, not inherited by programs that zex might start.
int duplicateDescriptor(int fd);
bool isTerminal(int fd);
// As createNewFileAt, for the hidden file that is to replace another: one that may be removed by
// its name while it is still open, so that an end of the process that comes meanwhile can take it
// away (on Windows, an ordinary new file is not shared for deletion).
int createHiddenFileAt(DirectoryHandle dir, const char* name, unsigned permissions, bool textMode);
// The process's identifier, which makes a temporary name its own.
unsigned long processId();

// Sets an open file's last-write time to the seconds since 1970-01-01 00:00 UTC.
void setLastWriteTime(int handle, int64_t seconds);
