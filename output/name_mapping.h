#pragma once
// SPDX-License-Identifier: MIT
// Turns a member's stored name into the name of its output file.

#include "common/member_record.h"
#include "common/run_status.h"

constexpr int OUTPUT_NAME_LIMIT = 63;

// Sets member.mappedName from member.storedName: 0 mapped, 1 mapped and cut to 63 characters,
// 2 no usable name (mappedName is then empty). With option d the directories are made.
RunStatus deriveOutputName(MemberRecord& member);
