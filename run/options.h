#pragma once
// The run's options and the command-line state that every stage reads.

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
    RunOptions options;
    char* archiveName = nullptr;  // resolved name, ".zip" appended when needed
    int32_t archiveLength = 0;
    int selectAll = 1;
    char** patternList = nullptr;  // null-terminated
};

extern RunOptions runOptions;
extern CommandLine commandLine;

constexpr const char* BANNER =
    "zex v1.1 - extracts, tests and lists old ZIP archives.  Usage: zex [-acdlopqtUVvz] archive[.zip] [pattern ...]\n";

void showBanner();
// Parses the option groups into runOptions; returns the index of the archive name argument,
// or argc when there is none. Sets *bannerShown when an unrecognised letter brought it out.
int parseOptions(int argc, char** argv, bool* bannerShown);
// The first conflict among the options, as the run would meet it: true when one holds.
bool optionsConflict(const RunOptions& options);
// The whole program: parse, check, resolve, allocate, run; returns the exit status.
int zexMain(int argc, char** argv);
// Puts every piece of run state back to its start (for running several runs in one process).
void resetRunState();
