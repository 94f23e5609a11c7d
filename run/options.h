#pragma once
// SPDX-License-Identifier: MIT
// The program's command line: the banner, the option letters and their conflicts.

#include "common/run_state.h"

constexpr const char* BANNER =
    "zex v1.1 - extracts, tests and lists old ZIP archives.  Usage: zex [-acdlopqtUVvz] archive[.zip] [pattern ...]\n";

void showBanner();
// Parses the option groups into runOptions; returns the index of the archive name argument,
// or argc when there is none. Sets *bannerShown when an unrecognised letter brought it out.
int parseOptions(int argc, char** argv, bool* bannerShown);
// The first conflict among the options, as the run would meet it: true when one holds.
bool optionsConflict(const RunOptions& options);
