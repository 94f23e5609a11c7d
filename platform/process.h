#pragma once
// SPDX-License-Identifier: MIT
// The process: its standard descriptors at start, the signals that would end it on a failed
// write, the file that a signal ending it takes away, and its end with a status.

#include "platform/directories.h"

// Run first, before anything is opened: opens /dev/null on each of the standard descriptors 0, 1
// and 2 that is closed, so that no file of the run takes its place. False when one stays closed.
bool guardStandardHandles();
// A write to a pipe without reader, or past the file-size limit, then fails as a write instead of
// ending the process.
void ignoreWriteSignals();

// A file of the run's own that is to go if a signal ends the process (an interrupt, a hang-up, a
// termination; on Windows a console event: Ctrl+C, Ctrl+Break, the console closed, logoff,
// shutdown) before the file is settled: the replacement written beside an existing file, which
// would otherwise be left behind under its hidden name. The process still ends by that signal. One
// file at a time; the name is copied. A signal that the process was started with ignored stays
// ignored.
void removeIfEndedBySignal(DirectoryHandle dir, const char* name);
// The file is settled (it has taken its name, or is removed): a signal leaves it alone.
void keepIfEndedBySignal();
// Hold back the ending signals from just before such a file is made until removeIfEndedBySignal
// has taken its name, and let them through again: a signal that comes in between then arrives
// once the file is known, and takes it away, instead of ending the process with the file left.
void holdEndingSignals();
void releaseEndingSignals();

[[noreturn]] void endProcess(int status);
