// SPDX-License-Identifier: MIT
// Text mode on Windows: every descriptor is in the C runtime's binary mode, and zex turns LF into
// CR LF itself for the handles marked here, so that nothing is converted twice.
#include "platform/text_mode.h"

#include <windows.h>

#include <io.h>

#include "platform/windows/windows_internal.h"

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
        unsigned piece = count > 0x40000000u ? 0x40000000u : static_cast<unsigned>(count);
        int n = _write(fd, data, piece);
        if (n <= 0) {
            noteWriteFailure();
            return false;
        }
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}
