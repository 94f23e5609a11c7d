#pragma once
// SPDX-License-Identifier: MIT
// Opening and closing the destination of one member's output.

#include "common/member_record.h"
#include "common/run_status.h"

// 0 when the file named by member.mappedName is open in outputWriter.outputHandle; 1 when the
// replacement was refused or the file could not be created.
int openDestination(const MemberRecord& member);
void openConsoleDestination();
// Dates a file with the member's date and time, closes the output, and lets a replacement take
// over the name: 0, or 50 when it cannot (after "Can't create output", the old file kept).
RunStatus closeDestination(const MemberRecord& member);
// Closes the output without dating it, after a failed write: a replacement is dropped and the old
// file kept; a new file keeps what was written, or goes when nothing was.
void abandonDestination();
