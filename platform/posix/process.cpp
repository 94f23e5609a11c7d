// SPDX-License-Identifier: MIT
// The process on POSIX: guarded standard descriptors, ignored write signals, the file that an
// ending signal removes (the signals held back while it is made), and its identifier.
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/system_calls.h"

bool guardStandardHandles() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is fd itself: those below it are open by now.
        int opened = open("/dev/null", O_RDWR);
        if (opened != fd) {
            if (opened >= 0) close(opened);
            return false;
        }
    }
    return true;
}

void ignoreWriteSignals() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

unsigned long processId() { return static_cast<unsigned long>(getpid()); }

namespace {

// The file that an ending signal removes. The handler reads it only while armed is set, and the
// name is written only while it is clear, so that the handler never sees half a name; every field
// is volatile, so that these writes stay in the order in which they are written.
struct SignalRemoval {
    volatile sig_atomic_t armed = 0;
    volatile int dir = -1;
    volatile char name[TEMPORARY_NAME_SIZE];
};

SignalRemoval signalRemoval;

constexpr int ENDING_SIGNALS[] = {SIGHUP, SIGINT, SIGTERM};

// Runs inside the signal, so it makes only async-signal-safe calls (unlinkat, signal, raise). The
// signal, back at its default action, then ends the process as it would have without the handler:
// the status that the parent sees is the same. The ending signals are blocked meanwhile, so the
// signal raised here arrives once the handler returns.
void removeAndEnd(int signalNumber) {
    if (signalRemoval.armed) unlinkat(signalRemoval.dir, const_cast<const char*>(signalRemoval.name), 0);
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void catchEndingSignals() {
    static bool caught = false;
    if (caught) return;
    caught = true;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = removeAndEnd;
    sigemptyset(&action.sa_mask);
    for (int s : ENDING_SIGNALS) sigaddset(&action.sa_mask, s);
    action.sa_flags = SA_RESTART;
    for (int s : ENDING_SIGNALS) {
        struct sigaction before;
        if (sigaction(s, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
}

}  // namespace

void removeIfEndedBySignal(DirectoryHandle dir, const char* name) {
    keepIfEndedBySignal();
    const size_t length = strlen(name);
    if (length >= sizeof signalRemoval.name) return;
    catchEndingSignals();
    signalRemoval.dir = dir;
    for (size_t i = 0; i <= length; ++i) signalRemoval.name[i] = name[i];
    signalRemoval.armed = 1;
}

void keepIfEndedBySignal() { signalRemoval.armed = 0; }

namespace {

// The signal mask from before holdEndingSignals, which releaseEndingSignals puts back: a signal
// that the process was started with blocked stays blocked.
sigset_t maskBeforeHold;

}  // namespace

void holdEndingSignals() {
    sigset_t ending;
    sigemptyset(&ending);
    for (int s : ENDING_SIGNALS) sigaddset(&ending, s);
    sigprocmask(SIG_BLOCK, &ending, &maskBeforeHold);
}

// A signal that came while they were held is delivered here, before sigprocmask returns.
void releaseEndingSignals() { sigprocmask(SIG_SETMASK, &maskBeforeHold, nullptr); }
