#pragma once
// SPDX-License-Identifier: MIT
// Sequences one run over the archive and produces its status.

#include "common/run_status.h"

RunStatus runArchive();
