#pragma once
// Reading what follows a record's signature: the central and local header bodies, the member
// name (with its 1024-character limit and case folding) and runs of bytes to pass over.

#include <cstdint>

#include "common/run_status.h"

constexpr int MEMBER_NAME_LIMIT = 1024;

extern char memberName[MEMBER_NAME_LIMIT + 1];
extern int16_t caseFoldFlag;

RunStatus readCentralHeader();
RunStatus readLocalHeader();
RunStatus readMemberName(uint16_t n);
RunStatus skipBytes(uint16_t n);
