#pragma once
// The operating-system services that the rest of zex uses: files, directories and the console.
// Handles are plain descriptors. A handle can be in text mode: every LF written through it
// leaves as CR LF, and a write reports the count of the caller's bytes.

#include <cstdint>

struct FileStatus {
    bool isDirectory;
    int32_t size;  // a file of 2 GiB or more reports its size wrapped to 32 bits
};

// Fails for a path that contains '?' or '*', and for a path that does not exist.
bool queryFileStatus(const char* path, FileStatus* status);
// As queryFileStatus, but a symbolic link is not followed: it reports what the link itself is,
// which is never a directory.
bool queryEntryStatus(const char* path, FileStatus* status);
// True when anything at all exists under the path (no wildcard rule, links not followed).
bool pathExists(const char* path);

int openForReading(const char* path);  // binary mode; -1 on failure
bool seekHandle(int handle, int32_t offset);
// Reads up to count bytes from the handle's position; the count delivered, 0 at the end, <0 on error.
int readHandle(int handle, void* buffer, int count);
// Lends the bytes from the handle's position on without copying them: a whole number of pieces
// of pieceSize bytes, as many as the read-ahead holds, and moves the position past them. They stay
// valid until the next read, seek or lend on any handle. 0 when the handle is not read ahead or
// fewer than pieceSize bytes are left; readHandle then serves as before.
int lendHandleBytes(int handle, int pieceSize, const uint8_t** data);

// Creates or truncates a file. Without the owner-write bit 0x80 in mode the file ends up read-only,
// but the returned handle still writes. Text mode turns LF into CR LF. -1 on failure.
// Only a regular file is ever written: a symbolic link, FIFO, device or socket under the name
// fails, and the open never blocks. An existing file that can be written but has other names
// (hard links) is not rewritten: the name is unlinked and gets a new file of its own.
int createFile(const char* path, unsigned mode, bool textMode);
// Writes count bytes; returns the number of the caller's bytes written, or -1 on error.
int writeHandle(int handle, const void* data, int count);
void closeHandle(int handle);
int duplicateStandardOutput();  // a text-mode handle writing where standard output writes
// Sets the last-write time from MS-DOS packed time and date words, read as local time.
void setFileDateTime(int handle, uint16_t dosTime, uint16_t dosDate);
// True when the directory was made, and also when another process made it meanwhile (the path is
// a directory now, not a link to one).
bool makeDirectory(const char* path);
// Writes "path: <text of the last failure>\n" (just the text and the line end for an empty path)
// to standard error.
void printErrorText(const char* path);

// Formatted writes. Standard output is in text mode; standard error gets the text as it is.
void printOut(const char* format, ...) __attribute__((format(printf, 1, 2)));
void printErr(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes a NUL-terminated string to standard output (text mode), as "%s" would.
void printOutText(const char* text);
void flushStandardOutput();

// Reads one line from standard input, at most maxChars characters (the line end included when it
// fits); the rest of a longer line stays for the next read. Returns the count read, 0 at the end.
int readInputLine(char* buffer, int maxChars);

// Run first, before anything is opened: opens /dev/null on each of the standard descriptors 0, 1
// and 2 that is closed, so that no file of the run takes its place. False when one stays closed.
bool guardStandardHandles();
// A write to a pipe without reader, or past the file-size limit, then fails as a write instead of
// ending the process.
void ignoreWriteSignals();

[[noreturn]] void endProcess(int status);
