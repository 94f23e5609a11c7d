#pragma once
// SPDX-License-Identifier: MIT
// One member from its compressed data to its verdict: the output routed to a file, to standard
// output or nowhere, the data decoded by libzex, the CRC-32 checked.

#include "common/member_record.h"
#include "common/run_status.h"
#include "zex/zex.h"

// The run's decoder, allocated with the working buffers and used for every member.
extern zex_decoder* memberDecoder;
// Allocates the decoder once per process; false when it cannot be had.
bool allocateMemberDecoder();

// The decoder's read function: lends the rest of the archive's current input block.
size_t lendArchiveBlock(void* context, const unsigned char** data);
// Decodes the member whose local header was just read into the record; the archive input stands
// at its compressed data. Sets the record's mapped name when the member goes to a file.
RunStatus processMember(MemberRecord& member);
