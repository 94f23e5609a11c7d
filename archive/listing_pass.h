#pragma once
// SPDX-License-Identifier: MIT
// The listing pass over the central directory (options l and v).
#include "common/run_status.h"

// Walks the whole central directory; with a list level above 1 shows the comments of the
// selected entries. The status tells whether the directory is sound: 0, 1, 3 or 51; or
// STATUS_CLASS_ERROR when a pattern's malformed class ended the walk.
RunStatus runListingPass();
