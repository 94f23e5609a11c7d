#pragma once
// Opening and closing the destination of one member's output.

#include "common/member_record.h"

// 0 when the file named by member.mappedName is open in outputWriter.outputHandle; 1 when the
// replacement was refused or the file could not be created.
int openDestination(const MemberRecord& member);
void openConsoleDestination();
// Dates a file with the member's date and time, and closes the output.
void closeDestination(const MemberRecord& member);
// Closes the output without dating it (a member given up or whose final write failed).
void abandonDestination();
