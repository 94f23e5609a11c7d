// The console on Windows: as on POSIX, standard output goes through stdio's buffer with zex's own
// LF to CR LF (the descriptor itself is in binary mode, so nothing is converted twice), standard
// error is written straight through, and the answer to the replace question is a line read from
// standard input (in text mode there, so that a console's CR LF ends the line as LF does).
#include "platform/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <io.h>

#include "platform/files.h"
#include "platform/text_mode.h"

namespace {

// Standard output goes through stdio's buffer in text mode.
void writeStandardOutput(const char* text, size_t length) {
    size_t start = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\n') {
            fwrite(text + start, 1, i - start, stdout);
            fputs("\r\n", stdout);
            start = i + 1;
        }
    }
    fwrite(text + start, 1, length - start, stdout);
}

void vprintTo(bool toStandardOutput, const char* format, va_list args) {
    char local[2048];
    va_list copy;
    va_copy(copy, args);
    int needed = vsnprintf(local, sizeof local, format, copy);
    va_end(copy);
    if (needed < 0) return;
    char* text = local;
    char* heap = nullptr;
    if (static_cast<size_t>(needed) >= sizeof local) {
        heap = static_cast<char*>(malloc(static_cast<size_t>(needed) + 1));
        if (heap == nullptr) return;
        vsnprintf(heap, static_cast<size_t>(needed) + 1, format, args);
        text = heap;
    }
    if (toStandardOutput) {
        writeStandardOutput(text, static_cast<size_t>(needed));
    } else {
        fflush(stdout);
        writeAll(2, reinterpret_cast<const uint8_t*>(text), static_cast<size_t>(needed));
    }
    free(heap);
}

}  // namespace

void printOut(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintTo(true, format, args);
    va_end(args);
}

void printErr(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintTo(false, format, args);
    va_end(args);
}

void printOutText(const char* text) { writeStandardOutput(text, strlen(text)); }

void flushStandardOutput() { fflush(stdout); }

int duplicateStandardOutput() {
    int fd = _dup(1);
    if (fd >= 0) setTextMode(fd, true);
    return fd;
}

int readInputLine(char* buffer, int maxChars) {
    int count = 0;
    while (count < maxChars) {
        int c = getchar();
        if (c == EOF) break;
        buffer[count++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buffer[count] = '\0';
    return count;
}
