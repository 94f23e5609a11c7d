#pragma once
// SPDX-License-Identifier: MIT
// The working buffers, allocated once per process and never released.

// False when one of them cannot be allocated.
bool allocateWorkingBuffers(bool withConversionBuffer);
