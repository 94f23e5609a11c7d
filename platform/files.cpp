// SPDX-License-Identifier: MIT
// Files: temporary names, writes with the text mode of the handle and the record of why the last
// one failed, closing, and dates set from MS-DOS time and date words read as local time.
#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/system_calls.h"
#include "platform/text_mode.h"

namespace {

// Writes data, turning each LF into CR LF; returns the number of source bytes whose
// translation reached the descriptor.
int writeTextMode(int fd, const uint8_t* data, int count) {
    uint8_t out[4096];
    int done = 0;
    while (done < count) {
        int used = 0;
        int taken = 0;
        while (done + taken < count && used < static_cast<int>(sizeof out) - 1) {
            uint8_t b = data[done + taken];
            if (b == '\n') out[used++] = '\r';
            out[used++] = b;
            ++taken;
        }
        if (!writeAll(fd, out, static_cast<size_t>(used))) return done > 0 ? done : -1;  // writeAll noted why
        done += taken;
    }
    return done;
}

}  // namespace

// The name holds the process's identifier and a counter, so that two runs in one directory, or
// two members of one run, never take each other's; a name that is taken all the same (left by a
// run that ended without removing it) is passed over for the next.
int createTemporaryFileAt(DirectoryHandle dir, unsigned permissions, bool textMode, char* temporaryName) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        ++counter;
        snprintf(temporaryName, TEMPORARY_NAME_SIZE, ".zex-%lu-%u.tmp", processId(), counter);
        int fd = createHiddenFileAt(dir, temporaryName, permissions, textMode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

int writeHandle(int handle, const void* data, int count) {
    if (count <= 0) return 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (isTextMode(handle)) return writeTextMode(handle, bytes, count);
    int done = 0;
    while (done < count) {
        long n = writeSome(handle, bytes + done, static_cast<size_t>(count - done));
        if (n < 0) {
            noteWriteFailure();
            return done > 0 ? done : -1;
        }
        if (n == 0) break;
        done += static_cast<int>(n);
    }
    return done;
}

bool lastWriteFoundNoReader() { return lastFailedWriteFoundNoReader(); }

void closeHandle(int handle) {
    if (handle < 0) return;
    setTextMode(handle, false);
    closeDescriptor(handle);
}

void setFileDateTime(int handle, uint16_t dosTime, uint16_t dosDate) {
    struct tm when;
    memset(&when, 0, sizeof when);
    when.tm_year = ((dosDate >> 9) & 0x7F) + 80;
    when.tm_mon = ((dosDate >> 5) & 0x0F) - 1;
    when.tm_mday = dosDate & 0x1F;
    when.tm_hour = (dosTime >> 11) & 0x1F;
    when.tm_min = (dosTime >> 5) & 0x3F;
    when.tm_sec = (dosTime & 0x1F) * 2;
    when.tm_isdst = -1;
    // mktime normalises fields out of range (day 0, month 13, hour 31) into a real date.
    time_t seconds = mktime(&when);
    if (seconds == static_cast<time_t>(-1)) return;
    setLastWriteTime(handle, static_cast<int64_t>(seconds));
}
