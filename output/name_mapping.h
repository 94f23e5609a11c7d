#pragma once
// Turns the stored member name in memberName into the name of the output file, in place.

#include "common/run_status.h"

constexpr int OUTPUT_NAME_LIMIT = 63;

// 0 mapped, 1 mapped and cut to 63 characters, 2 no usable name (memberName keeps the stored name).
RunStatus deriveOutputName();
