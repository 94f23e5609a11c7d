// SPDX-License-Identifier: MIT
// The program's entry point: hands the command line to zexMain.
#include "platform/platform.h"
#include "run/program.h"
#include "common/run_status.h"

int main(int argc, char** argv) {
    // Before anything is opened: a closed standard descriptor would otherwise be taken by the
    // archive or an output file, and the console's bytes would land there.
    if (!guardStandardHandles()) endProcess(STATUS_NO_MEMORY);
    ignoreWriteSignals();
    endProcess(zexMain(argc, argv));
}
