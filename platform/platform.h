#pragma once
// SPDX-License-Identifier: MIT
// The operating-system services that the rest of zex uses, one header per concern: the console,
// files and their handles, directories, the archive's read-ahead and the process. Handles are plain
// descriptors. A handle can be in text mode: every LF written through it leaves as CR LF, and a
// write reports the count of the caller's bytes.

#include "platform/console.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/read_ahead.h"
