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
// True when anything at all exists under the path (no wildcard rule, links not followed).
bool pathExists(const char* path);

int openForReading(const char* path);  // binary mode; -1 on failure
bool seekHandle(int handle, int32_t offset);
// Reads up to count bytes from the handle's position; the count delivered, 0 at the end, <0 on error.
int readHandle(int handle, void* buffer, int count);

// Creates or truncates a file. Without the owner-write bit 0x80 in mode the file ends up read-only,
// but the returned handle still writes. Text mode turns LF into CR LF. -1 on failure.
int createFile(const char* path, unsigned mode, bool textMode);
// Writes count bytes; returns the number of the caller's bytes written, or -1 on error.
int writeHandle(int handle, const void* data, int count);
void closeHandle(int handle);
int duplicateStandardOutput();  // a text-mode handle writing where standard output writes
// Sets the last-write time from MS-DOS packed time and date words, read as local time.
void setFileDateTime(int handle, uint16_t dosTime, uint16_t dosDate);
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

[[noreturn]] void endProcess(int status);
