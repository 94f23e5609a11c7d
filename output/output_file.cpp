// Opening a member's destination (with the overwrite question), and closing it with the member's
// date, time and read-only attribute.
#include "output/output_file.h"

#include "archive/entry_reader.h"
#include "archive/input_buffer.h"
#include "archive/zip_records.h"
#include "output/output_sink.h"
#include "platform/platform.h"
#include "common/run_state.h"

uint16_t creationMode = 0x1B6;

// Asks before replacing what exists under memberName; true when the answer replaces.
static bool confirmReplace() {
    printErr("%s Exists. Replace Y/N: [Y] ", memberName);
    char answer[16];
    int count = readInputLine(answer, 8);
    // Standard input at its end before any answer: refuse, so the file stays untouched.
    if (count == 0) return false;
    return answer[0] == 'Y' || answer[0] == 'y' || answer[0] == '\n';
}

int openDestination() {
    outputSink.crPending = false;
    // Anything already under the name, whatever its kind or permissions, brings the question.
    if (!runOptions.overwrite && entryExistsAt(WORKING_DIRECTORY, memberName) && !confirmReplace()) {
        uint16_t discard;
        while (readCompressedByte(&discard) != 0) {
        }
        return 1;
    }
    int handle = createFileAt(WORKING_DIRECTORY, memberName, creationMode & 0x180u, runOptions.convertText != 0);
    if (handle < 0) {
        printErr("Can't create output: %s\n", memberName);
        return 1;
    }
    outputSink.outputHandle = handle;
    return 0;
}

void openConsoleDestination() { outputSink.outputHandle = duplicateStandardOutput(); }

void closeDestination() {
    if (!runOptions.toConsole)
        setFileDateTime(outputSink.outputHandle, localHeader.lastModTime, localHeader.lastModDate);
    abandonDestination();
}

void abandonDestination() {
    closeHandle(outputSink.outputHandle);
    outputSink.outputHandle = -1;
}
