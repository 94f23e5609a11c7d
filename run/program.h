#pragma once
// SPDX-License-Identifier: MIT
// The program: one run from the command line to the exit status.

// Parses, checks, resolves, allocates and runs; returns the exit status.
int zexMain(int argc, char** argv);
// Puts every piece of run state back to its start (for running several runs in one process).
void resetRunState();
