// SPDX-License-Identifier: MIT
// The process on Windows: the standard descriptors guarded and put in binary mode (zex makes its
// own CR LF), its identifier, and the hidden file that an ending console event (Ctrl+C, Ctrl+Break,
// the console closed) removes, as an ending signal does on POSIX. Windows has no SIGPIPE or
// SIGXFSZ: a failed write already fails as a write.
#include "platform/process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>

#include "platform/system_calls.h"
#include "platform/windows/windows_internal.h"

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

namespace {

// The file that an ending console event removes, and the lock that orders the main thread's notes
// of it with the event's handler. The system runs the handler on a thread that it starts in the
// process for the event while the main thread goes on, so the two meet only under the lock: the
// main thread takes it for each note and holds it from just before the file is made until its name
// is noted; the handler takes it, removes the file, and keeps it, so that the main thread makes no
// other hidden file before the process ends. The file is noted as the rest of the layer reaches
// it: its name relative to its directory, whose handle is duplicated for the note, so that the
// note holds the directory for as long as it is armed.
struct EventRemoval {
    SRWLOCK lock = SRWLOCK_INIT;
    bool armed = false;
    bool heldByMain = false;  // read and written by the main thread only
    HANDLE directory = nullptr;
    std::wstring leaf;
};

EventRemoval eventRemoval;

void lockByMain() {
    if (!eventRemoval.heldByMain) AcquireSRWLockExclusive(&eventRemoval.lock);
}

void unlockByMain() {
    if (!eventRemoval.heldByMain) ReleaseSRWLockExclusive(&eventRemoval.lock);
}

// Runs on the event's own thread for Ctrl+C, Ctrl+Break, the console's window closed, the user's
// logoff and the system's shutdown: every event whose default action ends the process. It does
// its small part and returns FALSE, so that the next handler, in the end the system's own, ends
// the process as that event ends it without zex. Ctrl+C that the process was started with ignored
// (a process group of its own) never reaches a handler and stays ignored.
BOOL WINAPI removeAndEnd(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: break;
        default: return FALSE;
    }
    AcquireSRWLockExclusive(&eventRemoval.lock);
    if (eventRemoval.armed) {
        // A read-only member's file got the attribute when it was made; it is taken away first.
        removeOwnFile(eventRemoval.directory, eventRemoval.leaf);
        eventRemoval.armed = false;
    }
    return FALSE;
}

// Installed once, before the lock is first taken: the console holds a lock of its own while it
// runs the handlers and takes it to install one, so installing one under this lock could wait on
// a handler that waits on this lock.
void catchEndingEvents() {
    static bool caught = false;
    if (caught) return;
    caught = true;
    SetConsoleCtrlHandler(removeAndEnd, TRUE);
}

// Drops the note's hold on its directory; under the lock.
void disarm() {
    eventRemoval.armed = false;
    if (eventRemoval.directory != nullptr) CloseHandle(eventRemoval.directory);
    eventRemoval.directory = nullptr;
}

}  // namespace

void removeIfEndedBySignal(DirectoryHandle dir, const char* name) {
    catchEndingEvents();
    HANDLE root = nullptr;
    std::wstring leaf;
    bool isDevice = false;
    HANDLE held = nullptr;
    const bool named =
        nameInDirectory(dir, name, &root, &leaf, &isDevice) &&
        DuplicateHandle(GetCurrentProcess(), root, GetCurrentProcess(), &held, 0, FALSE, DUPLICATE_SAME_ACCESS);
    lockByMain();
    disarm();
    eventRemoval.armed = named;
    if (named) {
        eventRemoval.directory = held;
        eventRemoval.leaf.swap(leaf);
    }
    unlockByMain();
}

void keepIfEndedBySignal() {
    lockByMain();
    disarm();
    unlockByMain();
}

void holdEndingSignals() {
    catchEndingEvents();
    AcquireSRWLockExclusive(&eventRemoval.lock);
    eventRemoval.heldByMain = true;
}

// An event that came while the lock was held is handled once it is let go, the file known.
void releaseEndingSignals() {
    eventRemoval.heldByMain = false;
    ReleaseSRWLockExclusive(&eventRemoval.lock);
}
