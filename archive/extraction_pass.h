#pragma once
// SPDX-License-Identifier: MIT
// The extraction pass over the central directory.
#include "common/run_status.h"

// Extracts, tests or writes to the console every selected member, in batches of 64 collected
// from the central directory; returns the largest status met, or STATUS_CLASS_ERROR when a
// pattern's malformed class ended the pass.
RunStatus runExtractionPass();
