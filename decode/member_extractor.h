#pragma once
// One member from its compressed data to its verdict.

#include "run/run_status.h"

RunStatus processMember();
// Runs the member's method over its compressed data into the OutputSink (methods 0 to 6).
void decodeMemberData();
