// The command line: option letters and their conflicts, the archive name with its ".zip" rule,
// the patterns, and zexMain, which sets up one run and returns its status.
#include "run/options.h"

#include <cstdlib>
#include <cstring>

#include "archive/input_buffer.h"
#include "output/output_sink.h"
#include "platform/platform.h"
#include "run/run_driver.h"
#include "run/working_buffers.h"

RunOptions runOptions;
CommandLine commandLine;

void showBanner() { printErr("%s", BANNER); }

// Applies one option letter; false when the letter is not one of ours.
static bool applyLetter(RunOptions& o, char letter) {
    switch (letter) {
        case 'a': ++o.convertText; break;
        case 'c': ++o.toConsole; break;
        case 'd': ++o.makeDirs; break;
        case 'l': ++o.listLevel; break;
        case 'o': ++o.overwrite; break;
        case 'p':
            ++o.toConsole;
            o.quietLevel = static_cast<int16_t>(o.quietLevel + 2);
            break;
        case 'q': ++o.quietLevel; break;
        case 't': ++o.testOnly; break;
        case 'U': ++o.keepCase; break;
        case 'V': ++o.keepVersions; break;
        case 'v': o.listLevel = static_cast<int16_t>(o.listLevel + 2); break;
        case 'z': ++o.commentOnly; break;
        case 'e':
        case 'x': break;
        default: return false;
    }
    return true;
}

int parseOptions(int argc, char** argv, bool* bannerShown) {
    bool bannerPending = true;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        for (const char* c = argv[i] + 1; *c != '\0'; ++c) {
            if (!applyLetter(runOptions, *c) && bannerPending) {
                showBanner();
                bannerPending = false;
            }
        }
    }
    *bannerShown = !bannerPending;
    return i;
}

bool optionsConflict(const RunOptions& o) {
    return (o.testOnly && o.listLevel) || (o.testOnly && o.toConsole) || (o.listLevel && o.toConsole) ||
           (o.testOnly && o.convertText) || (o.convertText && o.listLevel);
}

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
    uint8_t* block = archiveInput.blockBuffer;
    archiveInput = ArchiveInput{};
    archiveInput.blockBuffer = block;
    uint8_t* window = outputSink.windowBuffer;
    uint8_t* conversion = outputSink.conversionBuffer;
    outputSink = OutputSink{};
    outputSink.windowBuffer = window;
    outputSink.conversionBuffer = conversion;
}

int zexMain(int argc, char** argv) {
    resetRunState();
    bool bannerShown = false;
    int nameIndex = parseOptions(argc, argv, &bannerShown);
    if (optionsConflict(runOptions)) return STATUS_USAGE;
    if (runOptions.quietLevel && runOptions.commentOnly) runOptions.quietLevel = 0;
    if (nameIndex >= argc) {
        if (!bannerShown) showBanner();
        return STATUS_USAGE;
    }
    if (!resolveArchiveName(argv[nameIndex])) return STATUS_NO_ARCHIVE;
    if (nameIndex + 1 < argc) {
        commandLine.selectAll = 0;
        commandLine.patternList = argv + nameIndex + 1;  // argv ends with a null entry
    }
    if (!allocateWorkingBuffers(runOptions.convertText != 0)) return STATUS_NO_MEMORY;
    return runArchive();
}
