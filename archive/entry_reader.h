#pragma once
// SPDX-License-Identifier: MIT
// Reading what follows a record's signature: the central and local header bodies, the member
// name (with its 1024-character limit and case folding) and runs of bytes to pass over.

#include <cstdint>

#include "common/member_record.h"
#include "common/run_status.h"

RunStatus readCentralHeader();
// The case-fold flag of the central header just read: 1 for the hosts whose names are folded
// (MS-DOS, VMS, VM/CMS, CP/M) unless option U keeps the case.
int16_t centralCaseFold();
RunStatus readLocalHeader();
// Reads a name of n bytes into name (MEMBER_NAME_LIMIT + 1 bytes), folded when caseFold is 1.
RunStatus readMemberName(uint16_t n, int16_t caseFold, char* name);
RunStatus skipBytes(uint16_t n);
