#pragma once
// SPDX-License-Identifier: MIT
// The real archives' members as member streams, for the tests that run the decoders over them.

#include <vector>

#include "tools/corpus_reader.h"
#include "tools/decode_state.h"

// Every member of the real archives in a method the library decodes, as a member stream with the
// CRC-32 of its header, beside its manifest row.
struct CorpusMemberStream {
    CorpusMember row;
    MemberStream stream;
};
const std::vector<CorpusMemberStream>& corpusMemberStreams();
