// SPDX-License-Identifier: MIT
// Text mode as a table of the handles whose LF leaves as CR LF; writes of whole buffers, and the
// record of the last failed write.
#include "platform/text_mode.h"

#include "platform/system_calls.h"

namespace {

constexpr int TEXT_MODE_SLOTS = 1024;
bool textModeHandle[TEXT_MODE_SLOTS];

bool lastWriteNoReader = false;  // the last failed write met a pipe without reader

}  // namespace

void setTextMode(int handle, bool on) {
    if (handle >= 0 && handle < TEXT_MODE_SLOTS) textModeHandle[handle] = on;
}

bool isTextMode(int handle) { return handle >= 0 && handle < TEXT_MODE_SLOTS && textModeHandle[handle]; }

bool writeAll(int fd, const uint8_t* data, size_t count) {
    while (count > 0) {
        long n = writeSome(fd, data, count);
        if (n <= 0) {
            noteWriteFailure();
            return false;
        }
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

void noteWriteFailure() { lastWriteNoReader = failureMeansNoReader(); }

bool lastFailedWriteFoundNoReader() { return lastWriteNoReader; }
