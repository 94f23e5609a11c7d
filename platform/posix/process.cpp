// SPDX-License-Identifier: MIT
// The process on POSIX: guarded standard descriptors, ignored write signals, the file that an
// ending signal removes, and its identifier.
#include "platform/process.h"

#include <atomic>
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
// name is written only while it is clear, so that the handler never sees half a name.
struct SignalRemoval {
    volatile sig_atomic_t armed = 0;
    int dir = -1;
    char name[TEMPORARY_NAME_SIZE];
};

SignalRemoval signalRemoval;

constexpr int ENDING_SIGNALS[] = {SIGHUP, SIGINT, SIGTERM};

// Runs inside the signal, so it makes only async-signal-safe calls (unlinkat, signal, raise). The
// signal, back at its default action, then ends the process as it would have without the handler:
// the status that the parent sees is the same. The ending signals are blocked meanwhile, so the
// signal raised here arrives once the handler returns.
void removeAndEnd(int signalNumber) {
    if (signalRemoval.armed) unlinkat(signalRemoval.dir, signalRemoval.name, 0);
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
    if (strlen(name) >= sizeof signalRemoval.name) return;
    catchEndingSignals();
    signalRemoval.dir = dir;
    strcpy(signalRemoval.name, name);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    signalRemoval.armed = 1;
}

void keepIfEndedBySignal() {
    signalRemoval.armed = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}
