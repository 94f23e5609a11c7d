#pragma once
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
void flushStandardOutput();

// A text-mode handle writing where standard output writes; -1 on failure.
int duplicateStandardOutput();

// Reads one line from standard input, at most maxChars characters (the line end included when it
// fits); the rest of a longer line stays for the next read. Returns the count read, 0 at the end.
int readInputLine(char* buffer, int maxChars);
