#pragma once
// SPDX-License-Identifier: MIT
// Files: the status of a file named by a path, the creation of output files, writes through
// handles (in text mode where asked), closing, and the last-write date and time.

#include <cstdint>

#include "platform/directories.h"

struct FileStatus {
    bool isDirectory;
    int64_t size;
};

// Fails for a path that contains '?' or '*', and for a path that does not exist.
bool queryFileStatus(const char* path, FileStatus* status);

// Output files are never rewritten in place: a name that is free gets a new file, and a file that
// is replaced gets a new file beside it, which takes over the name only once it is whole. So the
// old file stays as it was until then (a failed write keeps it), its other names (hard links) and
// an open reader of it (the archive itself) keep its bytes, and nothing is truncated in place.

// Creates a new file under a name that must be free, in dir. permissions are the owner/group/
// other bits the file is to have (less the process's umask); without owner write the file ends
// up read-only, but the returned handle still writes. Text mode turns LF into CR LF. A symbolic
// link or anything else under the name fails. -1 on failure.
int createNewFileAt(DirectoryHandle dir, const char* name, unsigned permissions, bool textMode);
// As createNewFileAt, under a fresh hidden name in dir that is written to temporaryName
// (TEMPORARY_NAME_SIZE bytes), for a file that is to replace another.
// ".zex-", the process number and a counter (at most 20 and 10 digits), ".tmp" and the end.
constexpr int TEMPORARY_NAME_SIZE = 48;
int createTemporaryFileAt(DirectoryHandle dir, unsigned permissions, bool textMode, char* temporaryName);
// Whether what exists under the name may be replaced: a regular file that could be opened for
// writing. A symbolic link, FIFO, device, socket or directory may not, and the test never blocks.
bool isReplaceableFileAt(DirectoryHandle dir, const char* name);
// Puts the entry from over the name to in one step (both in dir); false on failure.
bool renameEntryAt(DirectoryHandle dir, const char* from, const char* to);
// Removes a file's name from dir.
void removeFileAt(DirectoryHandle dir, const char* name);

// Writes count bytes; returns the number of the caller's bytes written, or -1 on error.
int writeHandle(int handle, const void* data, int count);
// Whether the last write that failed did so because the reader of a pipe had gone.
bool lastWriteFoundNoReader();
void closeHandle(int handle);
// Sets the last-write time from MS-DOS packed time and date words, read as local time.
void setFileDateTime(int handle, uint16_t dosTime, uint16_t dosDate);
