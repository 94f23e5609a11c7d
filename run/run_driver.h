#pragma once
// Sequences one run over the archive and produces its status.

#include "common/run_status.h"

// 0 when the archive is open in archiveInput.archiveHandle; 1 after the open-failure message.
int openArchive();
RunStatus runArchive();
