#pragma once
// Opening and closing the destination of one member's output.

#include <cstdint>

extern uint16_t creationMode;

// 0 when the file named by memberName is open in outputSink.outputHandle; 1 when refused or failed.
int openDestination();
void openConsoleDestination();
void closeDestination();
// Closes the output without dating it (a member given up or whose final write failed).
void abandonDestination();
