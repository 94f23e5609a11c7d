// SPDX-License-Identifier: MIT
// The end of the process: what standard output holds is written out before the exit.
#include "platform/process.h"

#include <cstdlib>

#include "platform/console.h"

void endProcess(int status) {
    flushStandardOutput();
    exit(status);
}
