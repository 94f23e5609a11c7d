// SPDX-License-Identifier: MIT
// The console: standard output through a buffer of its own with zex's own LF to CR LF (the
// descriptor itself never converts, so nothing is converted twice), standard error written
// straight through, names made safe to show, and lines read from standard input.
#include "platform/console.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/system_calls.h"
#include "platform/text_mode.h"

namespace {

constexpr int STANDARD_OUTPUT = 1;
constexpr int STANDARD_ERROR = 2;

// Standard output's buffer, and whether a write of it failed (for a reason other than a reader
// that has gone) since flushStandardOutput last reported.
struct StandardOutput {
    uint8_t buffer[4096];
    size_t count = 0;
    bool failed = false;
};

StandardOutput standardOutput;

void writeOutBuffer() {
    StandardOutput& o = standardOutput;
    if (o.count == 0) return;
    if (!writeAll(STANDARD_OUTPUT, o.buffer, o.count) && !lastFailedWriteFoundNoReader()) o.failed = true;
    o.count = 0;
}

void putOut(uint8_t b) {
    StandardOutput& o = standardOutput;
    if (o.count == sizeof o.buffer) writeOutBuffer();
    o.buffer[o.count++] = b;
}

// Standard output is in text mode.
void writeStandardOutput(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\n') putOut('\r');
        putOut(static_cast<uint8_t>(text[i]));
    }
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
        writeOutBuffer();
        writeAll(STANDARD_ERROR, reinterpret_cast<const uint8_t*>(text), static_cast<size_t>(needed));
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

bool flushStandardOutput() {
    writeOutBuffer();
    bool ok = !standardOutput.failed;
    standardOutput.failed = false;
    return ok;
}

const char* shownName(const char* name, char* out) {
    static const bool terminal = isTerminal(STANDARD_ERROR);
    int n = 0;
    for (const char* p = name; *p != '\0' && n < SHOWN_NAME_SIZE - 1; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        bool harmless = c >= 0x20 && c != 0x7F && (c < 0x7F || !terminal);
        out[n++] = harmless ? static_cast<char>(c) : '?';
    }
    out[n] = '\0';
    return out;
}

int duplicateStandardOutput() {
    int fd = duplicateDescriptor(STANDARD_OUTPUT);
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
