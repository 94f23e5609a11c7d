#pragma once
// SPDX-License-Identifier: MIT
// The status every stage returns; the largest one met becomes the exit status.

using RunStatus = int;

constexpr RunStatus STATUS_OK = 0;
constexpr RunStatus STATUS_WARNING = 1;
constexpr RunStatus STATUS_ARCHIVE_ERROR = 2;
constexpr RunStatus STATUS_BAD_DIRECTORY = 3;
constexpr RunStatus STATUS_NO_MEMORY = 4;
constexpr RunStatus STATUS_NO_ARCHIVE = 9;
constexpr RunStatus STATUS_USAGE = 10;
constexpr RunStatus STATUS_MULTI_DISK = 11;
constexpr RunStatus STATUS_WRITE_FAILED = 50;
constexpr RunStatus STATUS_EARLY_EOF = 51;

// Not an exit status: what a pass returns when a pattern's malformed class ended it. It is above
// every status, so that merging keeps it; the run driver turns it into the class error's message
// and status 1.
constexpr RunStatus STATUS_CLASS_ERROR = 1000;

inline RunStatus mergeStatus(RunStatus kept, RunStatus next) { return next > kept ? next : kept; }
