#pragma once
// SPDX-License-Identifier: MIT
// The run's shared record: the options and the command-line state that every stage reads. Set by
// the program before a run; archive reading, member selection and output read it.

#include <cstdint>

// One flag per option, set by its letter; a letter given again changes nothing, except that l
// given twice also shows the member comments, as v does (the old program counted its list level
// and showed comments above 1).
struct RunOptions {
    bool convertText = false;   // a
    bool toConsole = false;     // c, p
    bool makeDirs = false;      // d
    bool listing = false;       // l, v
    bool listComments = false;  // v, or l twice
    bool overwrite = false;     // o
    bool quiet = false;         // q, p
    bool testOnly = false;      // t
    bool keepCase = false;      // U
    bool keepVersions = false;  // V
    bool commentOnly = false;   // z
};

struct CommandLine {
    char* archiveName = nullptr;  // resolved name, ".zip" appended when needed
    int64_t archiveLength = 0;
    int selectAll = 1;
    char** patternList = nullptr;  // null-terminated
    // Standard input is the archive itself: its bytes are no answers to the question.
    bool inputIsArchive = false;
};

extern RunOptions runOptions;
extern CommandLine commandLine;
