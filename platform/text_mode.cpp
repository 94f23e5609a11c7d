// SPDX-License-Identifier: MIT
// Text mode for POSIX descriptors: a table of the handles whose LF leaves as CR LF.
#include "platform/text_mode.h"

#include <cerrno>
#include <unistd.h>

namespace {

constexpr int TEXT_MODE_SLOTS = 1024;
bool textModeHandle[TEXT_MODE_SLOTS];

}  // namespace

void setTextMode(int handle, bool on) {
    if (handle >= 0 && handle < TEXT_MODE_SLOTS) textModeHandle[handle] = on;
}

bool isTextMode(int handle) { return handle >= 0 && handle < TEXT_MODE_SLOTS && textModeHandle[handle]; }

bool writeAll(int fd, const uint8_t* data, size_t count) {
    while (count > 0) {
        ssize_t n = write(fd, data, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}
