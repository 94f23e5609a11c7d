#pragma once
// SPDX-License-Identifier: MIT
// The run's shared record: the options and the command-line state that every stage reads. Set by
// the program before a run; archive reading, member selection and output read it.

#include <cstdint>

struct RunOptions {
    int16_t convertText = 0;   // a
    int16_t toConsole = 0;     // c, p
    int16_t makeDirs = 0;      // d
    int16_t listLevel = 0;     // l (1), v (2)
    int16_t overwrite = 0;     // o
    int16_t quietLevel = 0;    // q (1), p (2)
    int16_t testOnly = 0;      // t
    int16_t keepCase = 0;      // U
    int16_t keepVersions = 0;  // V
    int16_t commentOnly = 0;   // z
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
