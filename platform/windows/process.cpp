// SPDX-License-Identifier: MIT
// The process on Windows: the standard descriptors guarded and put in binary mode (zex makes its
// own CR LF), and its identifier. Windows has no SIGPIPE or SIGXFSZ: a failed write already fails
// as a write.
#include "platform/process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/system_calls.h"

bool guardStandardHandles() {
    bool guarded = true;
    for (int fd = 0; fd <= 2; ++fd) {
        if (_get_osfhandle(fd) >= 0) continue;
        int opened = _wopen(L"NUL", _O_RDWR | _O_BINARY);
        if (opened < 0 || (opened != fd && _dup2(opened, fd) != 0)) guarded = false;
        if (opened >= 0 && opened != fd) _close(opened);
    }
    // Standard input keeps the text mode in which a console's CR LF reads as the line end of an
    // answer; the output streams carry exactly the bytes zex writes.
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
    return guarded;
}

void ignoreWriteSignals() {}

unsigned long processId() { return static_cast<unsigned long>(GetCurrentProcessId()); }

// Windows delivers Ctrl+C on a thread of its own, while the file is open on the main one and not
// shared for deletion: it could not be removed there. A temporary file that an interrupt leaves
// is passed over by the next run's names (createTemporaryFileAt).
void removeIfEndedBySignal(DirectoryHandle, const char*) {}
void keepIfEndedBySignal() {}
void holdEndingSignals() {}
void releaseEndingSignals() {}
