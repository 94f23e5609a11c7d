#pragma once
// SPDX-License-Identifier: MIT
// The process: its standard descriptors at start, the signals that would end it on a failed
// write, and its end with a status.

// Run first, before anything is opened: opens /dev/null on each of the standard descriptors 0, 1
// and 2 that is closed, so that no file of the run takes its place. False when one stays closed.
bool guardStandardHandles();
// A write to a pipe without reader, or past the file-size limit, then fails as a write instead of
// ending the process.
void ignoreWriteSignals();

[[noreturn]] void endProcess(int status);
