#pragma once
// SPDX-License-Identifier: MIT
// The console: formatted writes to standard output (in text mode) and standard error, the handle
// duplicate through which members go to standard output, and the answer read from standard input.

#if defined(__GNUC__) || defined(__clang__)
#define ZEX_PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define ZEX_PRINTF_FORMAT(formatIndex, firstArgument)
#endif

// Formatted writes. Standard output is in text mode; standard error gets the text as it is.
void printOut(const char* format, ...) ZEX_PRINTF_FORMAT(1, 2);
void printErr(const char* format, ...) ZEX_PRINTF_FORMAT(1, 2);
// Writes a NUL-terminated string to standard output (text mode), as "%s" would.
void printOutText(const char* text);
// Writes out what standard output has buffered. False when a write of standard output failed
// since the last call, for any reason but a reader that has gone (a closed pipe is no failure).
bool flushStandardOutput();

// Names in messages. A name from an archive may hold any byte; shown as it is, it could move the
// cursor, retitle the window, clear the screen or forge a line of output. Shown, each byte below
// 0x20 and the byte 0x7F become '?', and when standard error is a terminal so does every byte
// above 0x7E (what a terminal makes of those depends on its character set). Elsewhere (a pipe, a
// log file) bytes above 0x7E are kept, so that a log keeps the names' own bytes.
constexpr int SHOWN_NAME_SIZE = 1100;  // the longest name a message shows, and its NUL
// Writes the name as it may be shown into out (SHOWN_NAME_SIZE bytes; a longer name is cut) and
// returns out.
const char* shownName(const char* name, char* out);

// A text-mode handle writing where standard output writes; -1 on failure.
int duplicateStandardOutput();

// Whether standard input reads the same file as the handle.
bool standardInputIsFileOf(int handle);

// Reads one line from standard input, at most maxChars characters (the line end included when it
// fits); the rest of a longer line stays for the next read. Returns the count read, 0 at the end.
int readInputLine(char* buffer, int maxChars);
