#pragma once
// Files: the status of a file named by a path, the creation of output files, writes through
// handles (in text mode where asked), closing, and the last-write date and time.

#include <cstdint>

#include "platform/directories.h"

struct FileStatus {
    bool isDirectory;
    int32_t size;  // a file of 2 GiB or more reports its size wrapped to 32 bits
};

// Fails for a path that contains '?' or '*', and for a path that does not exist.
bool queryFileStatus(const char* path, FileStatus* status);

// Creates or truncates the file under the name in dir. Without the owner-write bit 0x80 in mode
// the file ends up read-only, but the returned handle still writes. Text mode turns LF into CR LF.
// -1 on failure. Only a regular file is ever written: a symbolic link, FIFO, device or socket
// under the name fails, and the open never blocks. An existing file that can be written but has
// other names (hard links) is not rewritten: the name is unlinked and gets a new file of its own.
int createFileAt(DirectoryHandle dir, const char* name, unsigned mode, bool textMode);
// Writes count bytes; returns the number of the caller's bytes written, or -1 on error.
int writeHandle(int handle, const void* data, int count);
void closeHandle(int handle);
// Sets the last-write time from MS-DOS packed time and date words, read as local time.
void setFileDateTime(int handle, uint16_t dosTime, uint16_t dosDate);
