#pragma once
// SPDX-License-Identifier: MIT
// Finding the end-of-central-directory record, reading it, and showing comments.

#include <cstdint>

#include "common/run_status.h"

// Allocates the comment display's buffer once per process; false when it cannot be had.
bool allocateCommentBuffer();
// Searches backwards for the end record's signature; on success the ArchiveInput stands on it.
bool findEndRecord();
// Reads the record, shows the archive comment unless the run is quiet, and positions at the
// central directory: 0, 1 (the comment was cut short) or 51; 3 when the record lies past the first
// 4 GiB and the directory its offsets name does not run up to it.
RunStatus readEndRecord();
// Writes n bytes of comment from the archive to standard output: 0, or 51 when the archive ends first.
RunStatus showComment(uint16_t n);
