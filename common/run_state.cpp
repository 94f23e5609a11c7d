// SPDX-License-Identifier: MIT
// The run's shared record, one per process.
#include "common/run_state.h"

RunOptions runOptions;
CommandLine commandLine;
