// SPDX-License-Identifier: MIT
// The archive's read-ahead window: positioned reads of 64 KiB that follow a logical file
// position, forwards for the directory and the members, backwards for the end-record search.
#include "platform/read_ahead.h"

#include <cstring>

#include "platform/files.h"
#include "platform/system_calls.h"

namespace {

constexpr int READ_AHEAD_SIZE = 64 * 1024;

struct ReadAhead {
    int handle = -1;
    int64_t position = 0;     // the logical file position
    int64_t windowStart = 0;  // file offset of window[0]
    int windowCount = 0;      // valid bytes in the window
    uint8_t window[READ_AHEAD_SIZE];
};

ReadAhead readAhead;

// Loads the window so that it holds the byte at the logical position, if the file has it.
// A read that runs backwards (the end-record search) gets a window that ends at the request.
bool loadWindow(int count) {
    ReadAhead& r = readAhead;
    int64_t start = r.position;
    if (r.windowCount > 0 && r.position < r.windowStart && r.position + count >= r.windowStart - READ_AHEAD_SIZE) {
        start = r.position + count - READ_AHEAD_SIZE;
        if (start < 0) start = 0;
    }
    int n = readAt(r.handle, r.window, READ_AHEAD_SIZE, start);
    if (n < 0) {
        r.windowCount = 0;
        return false;
    }
    r.windowStart = start;
    r.windowCount = n;
    return r.position >= r.windowStart && r.position < r.windowStart + r.windowCount;
}

}  // namespace

// The first file opened for reading, the archive, is the one read ahead.
int openForReading(const char* path) {
    int fd = openFileForReading(path);
    if (fd >= 0 && readAhead.handle < 0) {
        readAhead.handle = fd;
        readAhead.position = 0;
        readAhead.windowCount = 0;
    }
    return fd;
}

bool seekHandle(int handle, int64_t offset) {
    if (handle == readAhead.handle && handle >= 0) {
        if (offset < 0) return false;
        readAhead.position = offset;
        return true;
    }
    return seekTo(handle, offset);
}

int readHandle(int handle, void* buffer, int count) {
    if (handle == readAhead.handle && handle >= 0) {
        ReadAhead& r = readAhead;
        uint8_t* out = static_cast<uint8_t*>(buffer);
        int done = 0;
        while (done < count) {
            bool inWindow = r.position >= r.windowStart && r.position < r.windowStart + r.windowCount;
            if (!inWindow && !loadWindow(count - done)) return done;
            int offset = static_cast<int>(r.position - r.windowStart);
            int take = r.windowCount - offset;
            if (take > count - done) take = count - done;
            memcpy(out + done, r.window + offset, static_cast<size_t>(take));
            done += take;
            r.position += take;
        }
        return done;
    }
    return readSome(handle, buffer, count);
}

int lendHandleBytes(int handle, int pieceSize, const uint8_t** data) {
    ReadAhead& r = readAhead;
    if (handle != r.handle || handle < 0 || pieceSize <= 0) return 0;
    int64_t ahead = r.windowStart + r.windowCount - r.position;
    if (r.position < r.windowStart || ahead < pieceSize) {
        if (!loadWindow(pieceSize)) return 0;
        ahead = r.windowStart + r.windowCount - r.position;
    }
    int n = static_cast<int>(ahead - ahead % pieceSize);
    if (n == 0) return 0;
    *data = r.window + (r.position - r.windowStart);
    r.position += n;
    return n;
}

void closeReadHandle(int handle) {
    if (handle < 0) return;
    if (handle == readAhead.handle) {
        readAhead.handle = -1;
        readAhead.windowCount = 0;
    }
    closeHandle(handle);
}
