// SPDX-License-Identifier: MIT
// The program: the archive name with its ".zip" rule, the patterns, the working buffers, and the
// run over the archive; zexMain returns the exit status.
#include "run/program.h"

#include <cstdlib>
#include <cstring>

#include "archive/input_buffer.h"
#include "common/run_state.h"
#include "output/output_sink.h"
#include "platform/platform.h"
#include "run/options.h"
#include "run/run_driver.h"
#include "run/working_buffers.h"

// Copies the archive name, appending ".zip" when the name is not found or is a directory.
// Returns false when no file is found either way.
static bool resolveArchiveName(const char* given) {
    size_t length = strlen(given);
    char* name = static_cast<char*>(malloc(length + 5));
    if (name == nullptr) return false;
    memcpy(name, given, length + 1);
    FileStatus status;
    if (!queryFileStatus(name, &status) || status.isDirectory) memcpy(name + length, ".zip", 5);
    free(commandLine.archiveName);
    commandLine.archiveName = name;
    if (!queryFileStatus(name, &status)) return false;
    commandLine.archiveLength = status.size;
    return true;
}

void resetRunState() {
    runOptions = RunOptions{};
    commandLine.archiveLength = 0;
    commandLine.selectAll = 1;
    commandLine.patternList = nullptr;
    commandLine.inputIsArchive = false;
    resetArchiveInput();
    resetOutputWriter();
}

int zexMain(int argc, char** argv) {
    resetRunState();
    bool bannerShown = false;
    int nameIndex = parseOptions(argc, argv, &bannerShown);
    if (optionsConflict(runOptions)) return STATUS_USAGE;
    if (runOptions.quiet && runOptions.commentOnly) runOptions.quiet = false;
    if (nameIndex >= argc) {
        if (!bannerShown) showBanner();
        return STATUS_USAGE;
    }
    if (!resolveArchiveName(argv[nameIndex])) return STATUS_NO_ARCHIVE;
    if (nameIndex + 1 < argc) {
        commandLine.selectAll = 0;
        commandLine.patternList = argv + nameIndex + 1;  // argv ends with a null entry
    }
    if (!allocateWorkingBuffers(runOptions.convertText)) return STATUS_NO_MEMORY;
    RunStatus status = runArchive();
    // What standard output still holds leaves now; a console that cannot take it is a failed write.
    return mergeStatus(status, flushConsole());
}
